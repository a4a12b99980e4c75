// The login machine on steps that record themselves and keep the automatic-login data the
// guards read, as the real steps do with the desktop settings (one attempt, no random
// delay). The order of the recorded steps, the state the machine rests in and the answers
// to relogin requests are the assertions.

#include <client_core/client_log.h>
#include <client_core/login_state_machine.h>

#include <state_machine/state_machine_log.h>

#include <state_machine_testing/recorder.h>

#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <set>
#include <thread>

using morl2_client::core::LoginStateMachine;
using morl2_client::core::LoginStatus;
using morl2_client::core::LoginTimings;
using morl2_client::core::VersionCheckStatus;
using state_machine::BehaviourError;
using state_machine::Event;
using state_machine::EventId;
using state_machine::EventPtr;
using state_machine_test::Probe;
using state_machine_test::Recorder;
using Entries = std::vector<std::string>;
using namespace std::chrono_literals;

namespace {

using M = LoginStateMachine;

// Long enough that no timer of the table fires unless a case shortens it.
LoginTimings quietTimings()
{
    LoginTimings t;
    t.serverOnline = 600s;
    t.mqttRetry = 600s;
    t.unregistrationReport = 600s;
    t.reloginWait = 600s;
    t.stopDrain = 60s;
    return t;
}

class RecordingMachine : public morl2_client::desktop_base::LoginStateMachine
{
public:
    // The base constructor's arguments are fixed for every case; only the timings change from case
    // to case.
    RecordingMachine(Recorder& rec, const LoginTimings& timings)
        : morl2_client::desktop_base::LoginStateMachine(2, "Desktop", "1.0.0", 7, 0, 0, L"", false,
                                                        1, 0, timings)
        , rec_(rec)
    {}
    // stop() runs in the destructor body, before any member is destroyed, so the machine is
    // stopped while probe, during and release still exist.
    ~RecordingMachine() override { stop(); }

    void startMachine()
    {
        // All nine collaborators are null; the steps overridden below record their names instead
        // of using them.
        start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    // Steps that raise ErrorEvent, those that throw a std::exception, the call of a step
    // that raises (1 = the first), and events fired from inside a step.
    std::set<std::string> failing;
    // Each named step throws std::runtime_error; the case "a step that throws raises the error
    // event" expects this to end as KVO_INTERNAL_ERROR.
    std::set<std::string> throwing;
    // A step fails only on the call whose 1-based count matches, e.g. {"doRpcRelogin", 2} lets the
    // first relogin succeed and fails the second.
    std::map<std::string, int> failingCall;
    // The events are fired through kit while the step is still running, so a case can check
    // whether the current state defers or discards them.
    std::map<std::string, std::vector<EventPtr>> during;
    // A step that waits, inside, until the test releases it.
    std::string blocking;
    // set_value may be called only once. A case with a blocking step releases it either by
    // releaseStep or by stopAsManager, never both.
    std::promise<void> release;
    // This is 600000 ms, far beyond any case, so a retry scheduled by doDelayLogin leaves the
    // machine resting in "Delay login".
    std::int64_t retryDelayMs = 600000;
    // This is the answer checkSystemVersion gives; false makes the check report KVO_WRONG_VERSION.
    bool versionOk = true;

    // Null until start() builds the table through addPreLoginCheck. step() and disconnectMqtt use
    // it from then on.
    state_machine::StateMachine* kit = nullptr;
    std::unique_ptr<Probe> probe;

    // Read after run() has settled or stopped the machine, for comparison with Case::status.
    LoginStatus status() const { return loginStatus_; }
    // Used by afterTimers: the delay timer's DelayExpiredEvent reaches a state that discards it,
    // and the machine log reports that discard.
    void timedMarker(std::chrono::milliseconds delay) { startLoginDelay(delay); }

protected:
    // Capturing the machine here is the only point where the test sees the state_machine object;
    // the base table is built unchanged by the delegated call.
    state_machine::Vertex& addPreLoginCheck(state_machine::StateMachine& machine,
                                            std::vector<EventId> deferred,
                                            state_machine::Region& region,
                                            state_machine::Vertex& loggedIn,
                                            state_machine::Vertex& loggedOut) override
    {
        kit = &machine;
        probe = std::make_unique<Probe>(machine, rec_);
        return morl2_client::desktop_base::LoginStateMachine::addPreLoginCheck(
            machine, std::move(deferred), region, loggedIn, loggedOut);
    }

    void doLoggedOut(const Event&) override { step("doLoggedOut"); }
    // Mirrors the real step: resting in "Waiting for login" marks the last login as unsuccessful,
    // for the guards to read.
    void enterWaitingForLogin(const Event&) override
    {
        lastLoginSuccessful_ = false;
        step("enterWaitingForLogin");
    }
    void doMqttRelogin(const Event&) override
    {
        // A failing relogin met the server down: a logged-in client's relogin waits for it.
        tokenUnanswered_ = true;
        step("doMqttRelogin");
    }
    // The first attempt (loginAttempts_ == 0) is not delayed. After a failed attempt,
    // doStartingLogin has raised the count to 1, so the delay is retryDelayMs.
    void doDelayLogin(const Event&) override
    {
        step("doDelayLogin");
        // The delay is 0 for the first attempt and retryDelayMs after that.
        startLoginDelay(std::chrono::milliseconds(loginAttempts_ == 0 ? 0 : retryDelayMs));
    }
    // autoLoginAttempt_ takes a copy of autoLogin_ at the start of each attempt. The attempt count
    // grows here and returns to 0 only in enterLoggedIn and onCancelLogin.
    void doStartingLogin(const Event&) override
    {
        autoLoginAttempt_ = autoLogin_;
        ++loginAttempts_;
        step("doStartingLogin");
    }
    void doTokenManagerConnect(const Event&) override { step("doTokenManagerConnect"); }
    void doMqttLogin(const Event&) override { step("doMqttLogin"); }
    void exitWaitingForPossibleLogin(const Event&) override
    {
        step("exitWaitingForPossibleLogin");
    }
    void doRpcLogin(const Event&) override { step("doRpcLogin"); }
    void doCallManagerLogin(const Event&) override { step("doCallManagerLogin"); }
    void doGetConfig(const Event&) override { step("doGetConfig"); }
    // Resetting the count means the next failure after a success is retried without delay, as in
    // the first attempt.
    void enterLoggedIn(const Event&) override
    {
        lastLoginSuccessful_ = true;
        loginAttempts_ = 0;
        step("enterLoggedIn");
    }
    void doRpcRelogin(const Event&) override { step("doRpcRelogin"); }
    void doCallManagerLogout(const Event&) override { step("doCallManagerLogout"); }
    void doMqttLogout(const Event&) override { step("doMqttLogout"); }
    void doRpcLogout(const Event&) override { step("doRpcLogout"); }

    // The static_cast relies on this handler being bound to LoginDataEvent only. With automatic
    // login on, the last login counts as successful.
    void onLoginData(const Event& e) override
    {
        autoLogin_ = static_cast<const LoginDataEvent&>(e).autoLogin;
        lastLoginSuccessful_ = autoLogin_;
        step("onLoginData");
    }
    void onLoginStarting(const Event&) override { step("onLoginStarting"); }
    // Switching automatic login off and clearing the count keeps a late DelayExpiredEvent from
    // starting another attempt (see CancelInDelayLogin...).
    void onCancelLogin(const Event&) override
    {
        switchAutoLoginOff();
        loginAttempts_ = 0;
        step("onCancelLogin");
    }
    void onMqttReloginFailed(const Event&) override { step("onMqttReloginFailed"); }
    void doLoginError(const Event&) override { step("doLoginError"); }
    void onServerOnlineTimeout(const Event&) override { step("onServerOnlineTimeout"); }
    void onMqttReloginWhileWaiting(const Event&) override { step("onMqttReloginWhileWaiting"); }
    // Only a logout that carries stopAutoLogin switches automatic login off; others keep it for
    // the next login.
    void onLogout(const Event& e) override
    {
        if (static_cast<const LogoutEvent&>(e).stopAutoLogin)
            switchAutoLoginOff();
        step("onLogout");
    }
    void onRpcReloginRefused(const Event&) override { step("onRpcReloginRefused"); }
    // A name in `throwing` or `failing` still makes this throw through step() before any status is
    // returned.
    VersionCheckStatus checkSystemVersion() override
    {
        step("checkSystemVersion");
        return versionOk ? VersionCheckStatus::KVO_VERSION_OK : VersionCheckStatus::KVO_WRONG_VERSION;
    }
    // Records without step(), so it can neither fail nor fire events. The state name shows where
    // the stop found the machine, e.g. "disconnectMqtt in Ready".
    void disconnectMqtt() override { rec_.add("disconnectMqtt in " + kit->activeState()); }

private:
    // The order matters. The name is recorded first, so a failing step still appears. `during`
    // events fire before any blocking or throwing. `throwing` wins over `failing`.
    void step(const std::string& name)
    {
        rec_.add(name);
        // calls_ lives as long as this machine; the test makes a new machine per case, so counts
        // start at 0 each time.
        const int call = ++calls_[name];
        for (const EventPtr& e : during[name])
            kit->fire(e);
        if (name == blocking) {
            // The 60 s bound turns a missing release into a test failure instead of a hang.
            EXPECT_EQ(release.get_future().wait_for(60s), std::future_status::ready);
        }
        if (throwing.count(name))
            throw std::runtime_error("step broke");
        auto nth = failingCall.find(name);
        if (failing.count(name) || (nth != failingCall.end() && nth->second == call))
            throw BehaviourError(makeEvent(ERROR_EVENT));
    }

    // The fixture declares rec before machine, so the recorder outlives the machine, whose stop
    // may still record.
    Recorder& rec_;
    std::map<std::string, int> calls_;
};

// One thing a case does, in order.
struct Action
{
    // Fire sends one event. LoginData and Logout call the public API with `flag`. Relogin collects
    // the answer. Until waits for a recorded step. Sync settles. Release frees the blocking step.
    // Stop mimics the manager. Marker waits for timers.
    enum Kind { Fire, LoginData, Logout, Relogin, Until, Sync, Release, Stop, Marker };
    Kind kind;
    EventId id = 0;
    // For LoginData it is the automatic-login flag; for Logout it is the second argument of
    // logout().
    bool flag = false;
    std::string step = {};
    std::chrono::milliseconds delay{0};
};

// Aggregate initialisation fills the members in declaration order; the ones left out keep their
// defaults.
Action fire(EventId id) { return {Action::Fire, id}; }
Action loginData(bool autoLogin) { return {Action::LoginData, 0, autoLogin}; }
Action logout(bool silent = false) { return {Action::Logout, 0, silent}; }
Action relogin() { return {Action::Relogin}; }
Action until(const std::string& step) { return {Action::Until, 0, false, step}; }
Action settle() { return {Action::Sync}; }
Action releaseStep() { return {Action::Release}; }
// The login manager's stop: cancel, logout, then the machine's stop.
Action stopAsManager() { return {Action::Stop}; }
// Waits until a timed event due after `delay` has reached the machine, so every timer due
// before it has been handled too.
Action afterTimers(std::chrono::milliseconds delay) { return {Action::Marker, 0, false, {}, delay}; }

// The steps from login() up to waiting for the server's ONLINE.
const Entries road = {"onLoginStarting", "doStartingLogin", "doTokenManagerConnect",
                      "doMqttLogin"};
// The steps from LOGIN_POSSIBLE_EVENT to "Logged in".
const Entries afterServerOnline = {"exitWaitingForPossibleLogin", "checkSystemVersion",
                                   "doRpcLogin",  "doCallManagerLogin",
                                   "doGetConfig", "enterLoggedIn"};
// The unwind after the MQTT login has run but the JSON-RPC login has not.
const Entries unwindToWaiting = {"doMqttLogout", "doLoggedOut", "enterWaitingForLogin"};
// The full unwind after a logout from "Logged in", once the SIP unregistration is reported or its
// timer ends.
const Entries logoutChain = {"doCallManagerLogout", "doRpcLogout", "doMqttLogout",
                             "doLoggedOut", "enterWaitingForLogin"};

// `a` is taken by value, so road + afterServerOnline leaves both constants unchanged.
Entries operator+(Entries a, const Entries& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Where a case begins.
enum class From { Started, WaitingForLogin, WaitingForServer, LoggedIn };

class LoginMachine : public ::testing::Test
{
protected:

    // The previous machine, if any, is destroyed here, which stops it.
    void make(const LoginTimings& timings = quietTimings())
    {
        machine = std::make_unique<RecordingMachine>(rec, timings);
    }

    // Starts the machine and brings it, without recording, to where a case begins.
    void bringTo(From from)
    {
        machine->startMachine();
        sync();
        if (from == From::Started)
            return;
        ASSERT_TRUE(machine->activate());
        // The last argument is automatic login. With it on (WaitingForServer) the machine runs on
        // by itself to doMqttLogin; with it off it rests in "Waiting for login".
        ASSERT_TRUE(machine->setLoginData("server", "user", "secret", false, false,
                                          from == From::WaitingForServer));
        ASSERT_TRUE(rec.waitFor(from == From::WaitingForServer ? "doMqttLogin"
                                                               : "enterWaitingForLogin"));
        // LoggedIn goes through WaitingForLogin first, then a manual login() and the server's
        // ONLINE.
        if (from == From::LoggedIn) {
            ASSERT_TRUE(machine->login());
            ASSERT_TRUE(machine->notifyLoginPossible());
            ASSERT_TRUE(rec.waitFor("enterLoggedIn"));
        }
        sync();
        // The set-up steps are dropped, so each case compares only what its own actions record.
        rec.take();
    }

    void sync() { machine->probe->sync(); }

    // Events that have a public entry point go through it, so the accepted/refused result is
    // checked. Any other id is fired raw through kit.
    void fireInto(EventId id)
    {
        switch (id) {
        case M::LOGIN2_EVENT: EXPECT_TRUE(machine->login()); break;
        case M::CANCEL_LOGIN_EVENT: EXPECT_TRUE(machine->cancelLogin()); break;
        case M::MQTT_RELOGIN_EVENT: EXPECT_TRUE(machine->mqttRelogin()); break;
        case M::SIP_REGISTERED_EVENT: EXPECT_TRUE(machine->sipRegistered()); break;
        case M::SIP_REGISTER_FAILED_EVENT: EXPECT_TRUE(machine->sipRegisterFailed()); break;
        case M::SIP_UNREGISTERED_EVENT: EXPECT_TRUE(machine->sipUnregistered()); break;
        case M::LOGIN_POSSIBLE_EVENT: EXPECT_TRUE(machine->notifyLoginPossible()); break;
        default: EXPECT_TRUE(machine->kit->fire(M::makeEvent(id)));
        }
    }

    // Runs the actions; the relogin answers are collected in order.
    void run(const std::vector<Action>& actions)
    {
        // After a Stop no further sync() or activeState() read is made, since the machine is
        // stopped.
        bool stopped = false;
        for (const Action& a : actions) {
            switch (a.kind) {
            case Action::Fire: fireInto(a.id); break;
            case Action::LoginData:
                EXPECT_TRUE(machine->setLoginData("server", "user", "secret", false, false, a.flag));
                break;
            case Action::Logout: EXPECT_TRUE(machine->logout(true, a.flag)); break;
            case Action::Relogin: answers.push_back(machine->rpcRelogin()); break;
            case Action::Until: EXPECT_TRUE(rec.waitFor(a.step)) << a.step; break;
            case Action::Sync: sync(); break;
            case Action::Release: machine->release.set_value(); break;
            case Action::Stop:
                // The state is read before the cancel and logout. E.g. "stop in Delay login"
                // expects "Delay login" although the steps then go on to "Waiting for login".
                rested = machine->activeState();
                EXPECT_TRUE(machine->cancelLogin());
                EXPECT_TRUE(machine->logout(true, false));
                // The step blocked on the promise returns before stop() is called.
                if (!machine->blocking.empty())
                    machine->release.set_value();
                machine->stop();
                stopped = true;
                break;
            case Action::Marker: {
                // machineLog is cleared at the start of each case, so a line found here belongs to
                // the current case.
                const std::string line = "event 'DelayExpiredEvent' discarded";
                machine->timedMarker(a.delay);
                // This polls every 1 ms for at most 30 s; the EXPECT below fails if the line never
                // came.
                const auto deadline = std::chrono::steady_clock::now() + 30s;
                while (!machineLog.containsPart(logging::TRACE, line)
                       && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(1ms);
                EXPECT_TRUE(machineLog.containsPart(logging::TRACE, line));
                break;
            }
            }
        }
        // Without a Stop the machine is settled first, so `rested` is the state after the last
        // action's effects.
        if (!stopped) {
            sync();
            rested = machine->activeState();
        }
    }

    // The client log holds the warnings named in Case::warning.
    log_testing::LogCapture log{morl2_client::getLogChannel()};
    // The state-machine log holds the TRACE discard lines that Marker waits for.
    log_testing::LogCapture machineLog{state_machine::getLogChannel()};
    Recorder rec;
    std::unique_ptr<RecordingMachine> machine;
    // rpcRelogin() results in call order, e.g. {false, false} for a relogin answered late and one
    // refused.
    std::vector<bool> answers;
    std::string rested;
};

// The rows initialise this positionally. The empty {} in a row skip fields, so the field order
// must not change. E.g. "a step that throws" skips five fields to reach `throwing`.
struct Case
{
    const char* name;
    From from;
    std::vector<Action> actions;
    Entries steps;
    std::string state;
    std::vector<bool> answers = {};
    // Machine set-up.
    std::set<std::string> failing = {};
    // Event ids rather than events; the test makes a fresh event per id for each case.
    std::map<std::string, std::vector<EventId>> during = {};
    std::string blocking = {};
    // This is applied on top of quietTimings(), e.g. serverOnline = 1ms to hit the server-wait
    // timeout.
    std::function<void(LoginTimings&)> timings = {};
    std::set<std::string> throwing = {};
    std::map<std::string, int> failingCall = {};
    // Expected besides.
    LoginStatus status = LoginStatus::KVO_OK;
    // This is a substring looked for in the client log; empty means it is not checked.
    std::string warning = {};
};

using F = From;

const std::vector<Case>& cases()
{
    const std::vector<EventId> login2 = {M::LOGIN2_EVENT};
    const std::vector<EventId> cancel = {M::CANCEL_LOGIN_EVENT};
    // Built once, on the first call; login2 and cancel are copied into the rows then.
    static const std::vector<Case> rows = {
        // login() anywhere but "Waiting for login" is discarded.
        {"login in every step is discarded", F::WaitingForLogin,
         {fire(M::LOGIN2_EVENT), until("doMqttLogin"), settle(), fire(M::LOGIN2_EVENT),
          fire(M::LOGIN_POSSIBLE_EVENT), until("enterLoggedIn"), fire(M::LOGIN2_EVENT)},
         road + afterServerOnline, "Logged in", {}, {},
         {{"doStartingLogin", login2}, {"doTokenManagerConnect", login2}, {"doMqttLogin", login2},
          {"checkSystemVersion", login2}, {"doRpcLogin", login2}, {"doCallManagerLogin", login2},
          {"doGetConfig", login2}}},
        {"login in Delay login is discarded", F::WaitingForServer,
         {fire(M::LOGIN_POSSIBLE_EVENT), fire(M::LOGIN2_EVENT)},
         {"exitWaitingForPossibleLogin", "checkSystemVersion", "doRpcLogin", "doLoginError",
          "doLoggedOut", "onLoginStarting", "doDelayLogin"},
         "Delay login", {}, {"doRpcLogin"}},

        // Cancel: deferred until the server wait handles it, or discarded after it.
        {"cancel deferred in Starting login", F::WaitingForLogin,
         {fire(M::LOGIN2_EVENT), until("enterWaitingForLogin")},
         road + Entries{"exitWaitingForPossibleLogin", "onCancelLogin"} + unwindToWaiting,
         "Waiting for login", {}, {}, {{"doStartingLogin", cancel}}},
        {"cancel deferred in Token manager connect", F::WaitingForLogin,
         {fire(M::LOGIN2_EVENT), until("enterWaitingForLogin")},
         road + Entries{"exitWaitingForPossibleLogin", "onCancelLogin"} + unwindToWaiting,
         "Waiting for login", {}, {}, {{"doTokenManagerConnect", cancel}}},
        {"cancel deferred in MQTT login", F::WaitingForLogin,
         {fire(M::LOGIN2_EVENT), until("enterWaitingForLogin")},
         road + Entries{"exitWaitingForPossibleLogin", "onCancelLogin"} + unwindToWaiting,
         "Waiting for login", {}, {}, {{"doMqttLogin", cancel}}},
        {"cancel taken while waiting for the server", F::WaitingForServer,
         {fire(M::CANCEL_LOGIN_EVENT)},
         Entries{"exitWaitingForPossibleLogin", "onCancelLogin"} + unwindToWaiting,
         "Waiting for login"},
        {"cancel deferred through the version check is discarded", F::WaitingForServer,
         {fire(M::LOGIN_POSSIBLE_EVENT)}, afterServerOnline, "Logged in", {}, {},
         {{"checkSystemVersion", cancel}}},
        {"cancel deferred through RPC login is discarded", F::WaitingForServer,
         {fire(M::LOGIN_POSSIBLE_EVENT)}, afterServerOnline, "Logged in", {}, {},
         {{"doRpcLogin", cancel}}},

        // Relogin requests.
        {"relogin while waiting for login is refused in place", F::WaitingForLogin,
         {relogin()}, {"onRpcReloginRefused"}, "Waiting for login", {false}},
        {"relogin during the server wait is refused and the login completes",
         F::WaitingForServer, {relogin(), fire(M::LOGIN_POSSIBLE_EVENT)},
         Entries{"onRpcReloginRefused"} + afterServerOnline, "Logged in", {false}},
        {"relogin while logged in", F::LoggedIn, {relogin()},
         {"doRpcRelogin", "enterLoggedIn"}, "Logged in", {true}},
        {"relogin failing while logged in logs out", F::LoggedIn,
         {relogin(), fire(M::SIP_UNREGISTERED_EVENT)}, Entries{"doRpcRelogin"} + logoutChain,
         "Waiting for login", {false}, {"doRpcRelogin"}},
        {"relogin wait ends, its late answer is dropped", F::WaitingForLogin,
         {fire(M::LOGIN2_EVENT), fire(M::LOGIN_POSSIBLE_EVENT), until("doGetConfig"), relogin(),
          releaseStep(), settle(), relogin()},
         road + afterServerOnline
             + Entries{"doRpcRelogin", "enterLoggedIn", "doRpcRelogin", "doCallManagerLogout"},
         "Call manager logout", {false, false}, {}, {}, "doGetConfig",
         [](LoginTimings& t) { t.reloginWait = 20ms; }, {}, {{"doRpcRelogin", 2}},
         LoginStatus::KVO_OK, "not answered within 20 ms"},

        // Failing steps.
        {"Call manager login failing goes on with the JSON-RPC logout", F::WaitingForLogin,
         {fire(M::LOGIN2_EVENT), fire(M::LOGIN_POSSIBLE_EVENT)},
         road
             + Entries{"exitWaitingForPossibleLogin", "checkSystemVersion", "doRpcLogin",
                       "doCallManagerLogin", "doLoginError", "doRpcLogout"}
             + unwindToWaiting,
         "Waiting for login", {}, {"doCallManagerLogin"}},
        {"a step that throws raises the error event", F::WaitingForLogin,
         {fire(M::LOGIN2_EVENT), fire(M::LOGIN_POSSIBLE_EVENT)},
         road
             + Entries{"exitWaitingForPossibleLogin", "checkSystemVersion", "doRpcLogin",
                       "doLoginError", "doLoggedOut", "enterWaitingForLogin"},
         "Waiting for login", {}, {}, {}, {}, {}, {"doRpcLogin"}, {},
         LoginStatus::KVO_INTERNAL_ERROR, "Login step in 'RPC login' failed"},
        {"a version check that throws refuses the login", F::WaitingForServer,
         {fire(M::LOGIN_POSSIBLE_EVENT)},
         {"exitWaitingForPossibleLogin", "checkSystemVersion", "doLoginError", "doLoggedOut",
          "onLoginStarting", "doDelayLogin"},
         "Delay login", {}, {}, {}, {}, {}, {"checkSystemVersion"}, {},
         LoginStatus::KVO_INTERNAL_ERROR},
        {"Token manager connect failing", F::WaitingForLogin, {fire(M::LOGIN2_EVENT)},
         {"onLoginStarting", "doStartingLogin", "doTokenManagerConnect", "doLoginError",
          "doLoggedOut", "enterWaitingForLogin"},
         "Waiting for login", {}, {"doTokenManagerConnect"}},
        {"MQTT login failing skips the MQTT logout", F::WaitingForLogin, {fire(M::LOGIN2_EVENT)},
         road + Entries{"doLoginError", "doLoggedOut", "enterWaitingForLogin"},
         "Waiting for login", {}, {"doMqttLogin"}},
        {"no ONLINE within the server wait", F::WaitingForLogin,
         {fire(M::LOGIN2_EVENT), until("enterWaitingForLogin")},
         road + Entries{"exitWaitingForPossibleLogin", "onServerOnlineTimeout"} + unwindToWaiting,
         "Waiting for login", {}, {}, {}, {}, [](LoginTimings& t) { t.serverOnline = 1ms; }},
        {"MQTT relogin during the server wait unwinds and retries", F::WaitingForServer,
         {fire(M::MQTT_RELOGIN_EVENT)},
         {"exitWaitingForPossibleLogin", "onMqttReloginWhileWaiting", "doMqttLogout",
          "doLoggedOut", "onLoginStarting", "doDelayLogin"},
         "Delay login"},

        // MQTT relogins.
        {"MQTT relogin while waiting for login", F::WaitingForLogin,
         {fire(M::MQTT_RELOGIN_EVENT)}, {"doMqttRelogin", "enterWaitingForLogin"},
         "Waiting for login"},
        {"failed MQTT relogin is retried", F::WaitingForLogin,
         {fire(M::MQTT_RELOGIN_EVENT), until("onMqttReloginFailed"), settle(),
          afterTimers(50ms)},
         {"doMqttRelogin", "onMqttReloginFailed", "enterWaitingForLogin", "doMqttRelogin",
          "enterWaitingForLogin"},
         "Waiting for login", {}, {}, {}, {}, [](LoginTimings& t) { t.mqttRetry = 1ms; }, {},
         {{"doMqttRelogin", 1}}},
        {"a retry pending at login() is cancelled", F::WaitingForLogin,
         {fire(M::MQTT_RELOGIN_EVENT), until("enterWaitingForLogin"),
          fire(M::LOGIN_POSSIBLE_EVENT), until("enterLoggedIn"), afterTimers(50ms)},
         Entries{"doMqttRelogin", "onMqttReloginFailed", "enterWaitingForLogin"} + road
             + afterServerOnline,
         "Logged in", {}, {"doMqttRelogin"}, {{"doMqttRelogin", {M::LOGIN2_EVENT}}}, {},
         [](LoginTimings& t) { t.mqttRetry = 1ms; }},
        // A login that gave up keeps no connection alive: its loss is not reconnected while
        // waiting, the next login connects with its own token; a login that succeeded since
        // brings the reconnects back.
        {"no MQTT reconnect while waiting after a failed login", F::WaitingForLogin,
         {fire(M::LOGIN2_EVENT), until("enterWaitingForLogin"), fire(M::MQTT_RELOGIN_EVENT),
          fire(M::LOGIN2_EVENT), until("doMqttLogin"), fire(M::LOGIN_POSSIBLE_EVENT),
          until("enterLoggedIn"), logout(), fire(M::SIP_UNREGISTERED_EVENT),
          fire(M::MQTT_RELOGIN_EVENT), until("doMqttRelogin")},
         Entries{"onLoginStarting", "doStartingLogin", "doTokenManagerConnect", "doLoginError",
                 "doLoggedOut", "enterWaitingForLogin"}
             + road + afterServerOnline + Entries{"onLogout"} + logoutChain
             + Entries{"doMqttRelogin", "enterWaitingForLogin"},
         "Waiting for login", {}, {}, {}, {}, {}, {}, {{"doTokenManagerConnect", 1}}},
        {"MQTT relogin while logged in", F::LoggedIn, {fire(M::MQTT_RELOGIN_EVENT)},
         {"doMqttRelogin", "enterLoggedIn"}, "Logged in"},
        // The relogin waits for the server (far beyond the test's bounds): a logout ends the
        // wait and goes on as from "Logged in"; the relogin leaves no failure behind.
        {"logout while the MQTT relogin waits for the server", F::LoggedIn,
         {fire(M::MQTT_RELOGIN_EVENT), until("doMqttRelogin"), logout(),
          fire(M::SIP_UNREGISTERED_EVENT)},
         Entries{"doMqttRelogin", "onLogout"} + logoutChain, "Waiting for login", {},
         {"doMqttRelogin"}, {}, {}, [](LoginTimings& t) { t.serverOnline = 1200s; }, {}, {},
         LoginStatus::KVO_OK, "MQTT relogin given up for a logout."},

        // Logout and the loss of the registration.
        {"logout with the unregistration reported", F::LoggedIn,
         {logout(), fire(M::SIP_UNREGISTERED_EVENT)}, Entries{"onLogout"} + logoutChain,
         "Waiting for login"},
        {"logout without an unregistration report", F::LoggedIn,
         {logout(), until("enterWaitingForLogin")}, Entries{"onLogout"} + logoutChain,
         "Waiting for login", {}, {}, {}, {},
         [](LoginTimings& t) { t.unregistrationReport = 1ms; }, {}, {}, LoginStatus::KVO_OK,
         "SIP unregistration not reported within 1 ms"},
        {"registration lost while logged in", F::LoggedIn,
         {fire(M::SIP_REGISTER_FAILED_EVENT), fire(M::SIP_UNREGISTERED_EVENT)}, logoutChain,
         "Waiting for login"},
        {"SIP registered is discarded", F::LoggedIn, {fire(M::SIP_REGISTERED_EVENT)}, {},
         "Logged in"},

        // Stop, after the login manager's cancel and logout.
        {"stop before login data", F::Started, {stopAsManager()}, {"disconnectMqtt in Ready"},
         "Ready"},
        {"stop while waiting for login", F::WaitingForLogin, {stopAsManager()},
         {"disconnectMqtt in Waiting for login"}, "Waiting for login"},
        {"stop in Delay login", F::WaitingForServer,
         {fire(M::LOGIN_POSSIBLE_EVENT), until("doDelayLogin"), settle(), stopAsManager()},
         {"exitWaitingForPossibleLogin", "checkSystemVersion", "doRpcLogin", "doLoginError",
          "doLoggedOut", "onLoginStarting", "doDelayLogin", "onCancelLogin", "doLoggedOut",
          "enterWaitingForLogin", "disconnectMqtt in Waiting for login"},
         "Delay login", {}, {"doRpcLogin"}},
        {"stop while waiting for the server", F::WaitingForServer, {stopAsManager()},
         Entries{"exitWaitingForPossibleLogin", "onCancelLogin"} + unwindToWaiting
             + Entries{"disconnectMqtt in Waiting for login"},
         "Waiting for possible login"},
        {"stop while logged in logs out", F::LoggedIn, {stopAsManager()},
         Entries{"onLogout"} + logoutChain + Entries{"disconnectMqtt in Waiting for login"},
         "Logged in"},
        {"stop while the logout waits for the unregistration", F::LoggedIn,
         {logout(), until("doCallManagerLogout"), settle(), stopAsManager()},
         Entries{"onLogout"} + logoutChain + Entries{"disconnectMqtt in Waiting for login"},
         "Call manager logout"},
        {"stop during RPC login: the login completes, then the logout", F::WaitingForServer,
         {fire(M::LOGIN_POSSIBLE_EVENT), until("doRpcLogin"), stopAsManager()},
         afterServerOnline + Entries{"onLogout"} + logoutChain
             + Entries{"disconnectMqtt in Waiting for login"},
         "Waiting for possible login", {}, {}, {}, "doRpcLogin"},
    };
    return rows;
}

} // namespace

// Each case gets a fresh machine and fresh logs, so no count, timer or log line carries over from
// the case before.
TEST_F(LoginMachine, EventSequencesLeadToTheirStepsAndStates)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        log.clear();
        machineLog.clear();
        LoginTimings timings = quietTimings();
        if (c.timings)
            c.timings(timings);
        make(timings);
        // failing, throwing, failingCall and during are in place before bringTo, so same-named
        // steps of the set-up would be affected too. blocking is set only after it.
        machine->failing = c.failing;
        machine->throwing = c.throwing;
        machine->failingCall = c.failingCall;
        for (const auto& d : c.during)
            for (EventId id : d.second)
                machine->during[d.first].push_back(M::makeEvent(id));
        bringTo(c.from);
        machine->blocking = c.blocking;
        answers.clear();
        run(c.actions);
        // take() returns what was recorded since the set-up's take.
        EXPECT_EQ(rec.take(), c.steps);
        EXPECT_EQ(rested, c.state);
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(machine->status(), c.status);
        if (!c.warning.empty()) {
            EXPECT_TRUE(log.anyLineContains(c.warning)) << c.warning;
        }
        // Destroying the machine stops it. The take() after it drops what the stop recorded (e.g.
        // disconnectMqtt).
        machine.reset();
        rec.take();
    }
}

TEST_F(LoginMachine, LoginDataBeforeActivationIsDeferredInReady)
{
    make();
    bringTo(From::Started);
    run({loginData(false)});
    EXPECT_EQ(rec.take(), Entries{});
    // START_EVENT goes raw through kit. Only then does the deferred login data run onLoginData,
    // and the machine moves on.
    run({fire(M::START_EVENT)});
    EXPECT_EQ(rec.take(), (Entries{"onLoginData", "doLoggedOut", "enterWaitingForLogin"}));
    EXPECT_EQ(rested, "Waiting for login");
}

TEST_F(LoginMachine, AutomaticLoginRunsTheWholeRoadAndRetriesAfterAFailure)
{
    make();
    bringTo(From::Started);
    // With automatic login on and no attempt yet, doDelayLogin uses a 0 ms delay, so the login
    // runs straight through to doMqttLogin.
    run({fire(M::START_EVENT), loginData(true), until("doMqttLogin")});
    EXPECT_EQ(rec.take(), (Entries{"onLoginData", "doLoggedOut", "onLoginStarting",
                                   "doDelayLogin", "doStartingLogin", "doTokenManagerConnect",
                                   "doMqttLogin"}));
    run({fire(M::LOGIN_POSSIBLE_EVENT)});
    EXPECT_EQ(rec.take(), afterServerOnline);

    // Keeping automatic login, a relogin refused by the version check is retried after a
    // delay ("Delay login" through the first guard).
    machine->versionOk = false;
    run({logout(), fire(M::SIP_UNREGISTERED_EVENT)});
    EXPECT_EQ(rec.take(), Entries{"onLogout"} + logoutChain);
    // enterLoggedIn reset the count to 0, and doStartingLogin raises it to 1. The refused
    // attempt's doDelayLogin therefore waits retryDelayMs (600 s), and the machine rests in "Delay
    // login".
    run({loginData(true), fire(M::LOGIN2_EVENT), fire(M::LOGIN_POSSIBLE_EVENT)});
    EXPECT_EQ(rec.take(), (Entries{"onLoginData"} + road
                           + Entries{"exitWaitingForPossibleLogin", "checkSystemVersion",
                                     "doLoginError", "doLoggedOut", "onLoginStarting",
                                     "doDelayLogin"}));
    EXPECT_EQ(rested, "Delay login");
}

TEST_F(LoginMachine, WithoutAutomaticLoginNothingHappensUntilLogin)
{
    make();
    bringTo(From::WaitingForLogin);
    // Neither event has an effect in "Waiting for login" without automatic login.
    run({fire(M::SIP_REGISTERED_EVENT), fire(M::DELAY_EXPIRED_EVENT)});
    EXPECT_EQ(rec.take(), Entries{});
    run({loginData(false)});
    EXPECT_EQ(rec.take(), Entries{"onLoginData"});
    run({fire(M::LOGIN2_EVENT)});
    EXPECT_EQ(rec.take(), road);
}

TEST_F(LoginMachine, CancelInDelayLoginSwitchesAutomaticLoginOffAndTheLateTimerIsDiscarded)
{
    make();
    // The failed RPC login is retried after retryDelayMs, so the machine waits in "Delay login"
    // when the cancel comes.
    machine->failing = {"doRpcLogin"};
    bringTo(From::WaitingForServer);
    run({fire(M::LOGIN_POSSIBLE_EVENT)});
    EXPECT_EQ(rec.take(), (Entries{"exitWaitingForPossibleLogin", "checkSystemVersion",
                                   "doRpcLogin", "doLoginError", "doLoggedOut",
                                   "onLoginStarting", "doDelayLogin"}));
    run({fire(M::CANCEL_LOGIN_EVENT)});
    EXPECT_EQ(rec.take(), (Entries{"onCancelLogin", "doLoggedOut", "enterWaitingForLogin"}));
    // The retry's timer comes late.
    run({fire(M::DELAY_EXPIRED_EVENT)});
    EXPECT_EQ(rec.take(), Entries{});
}

TEST_F(LoginMachine, LogoutAndRpcReloginWhileGetConfigRunsWaitForLoggedIn)
{
    make();
    // Both events are fired from inside doGetConfig. They are handled only after "Logged in" is
    // entered, the relogin before the logout. RpcReloginEvent is fired raw, so no answer is
    // collected.
    machine->during["doGetConfig"] = {std::make_shared<M::RpcReloginEvent>(0),
                                      std::make_shared<M::LogoutEvent>(true, false)};
    bringTo(From::WaitingForServer);
    run({fire(M::LOGIN_POSSIBLE_EVENT), until("doCallManagerLogout")});
    EXPECT_EQ(rec.take(), (afterServerOnline
                           + Entries{"doRpcRelogin", "enterLoggedIn", "onLogout",
                                     "doCallManagerLogout"}));
}

TEST_F(LoginMachine, EventsAfterStopAreRefusedAndStopWithoutStartDoesNothing)
{
    make();
    // A stop before any start records nothing, and events are refused afterwards.
    machine->stop();
    EXPECT_FALSE(machine->login());
    EXPECT_FALSE(machine->rpcRelogin());
    bringTo(From::WaitingForLogin);
    machine->stop();
    rec.take();
    EXPECT_FALSE(machine->login());
    EXPECT_FALSE(machine->notifyLoginPossible());
    EXPECT_FALSE(machine->rpcRelogin());
    // After stop() the machine reports no active state.
    EXPECT_EQ(machine->activeState(), "");
    machine->stop();
    EXPECT_EQ(rec.take(), Entries{});
}

TEST_F(LoginMachine, LogsNeitherPasswordNorEventPayloads)
{
    make();
    bringTo(From::WaitingForLogin);
    // The password is distinctive, so any log line holding it would be found by the check below.
    ASSERT_TRUE(machine->setLoginData("server.example", "anna", "s3cr3t-pw", false, false, false));
    run({settle()});
    EXPECT_TRUE(log.containsPart(logging::DEBUG, "Event: login data server.example, anna"));
    EXPECT_FALSE(log.anyLineContains("s3cr3t-pw"));
}
