// The login machine's table on the layer, with steps that record themselves and keep the
// automatic-login data the guards read. The order of the recorded steps is the assertion.

#include "recorder.h"
#include "shapes/login_machine_table.h"

#include <state_machine/state_machine_log.h>
#include <state_machine/timed_event_creator.h>

#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

using namespace login_machine;
using namespace state_machine_test;
using state_machine::BehaviourError;
using state_machine::StateMachine;
using state_machine::TimedEventCreator;
using Entries = std::vector<std::string>;

namespace {

class LoginDataEvent : public Event
{
public:
    explicit LoginDataEvent(bool autoLogin)
        : Event(LOGIN_DATA_EVENT, "LoginDataEvent")
        , autoLogin(autoLogin)
    {}
    const bool autoLogin;
};

EventPtr event(EventId id)
{
    return std::make_shared<Event>(id, "LoginEvent");
}

// Records each step by name. The automatic-login data and the guards follow the machine's
// design with the desktop settings (one attempt, no random delay). `failing` steps raise the
// error event; `during` runs inside a do step, as if something arrived while it runs.
class RecordingSteps : public ILoginSteps
{
public:
    RecordingSteps(StateMachine& machine, Recorder& rec)
        : rec_(rec)
        , timer_(machine)
    {}

    void startTimer() { timer_.start(); }
    void haltTimer() { timer_.halt(); }

    std::set<std::string> failing;
    std::map<std::string, std::function<void()>> during;
    std::int64_t retryDelayMs = 60000;
    bool versionOk = true;

    void doLoggedOut(const Event&) override { step("doLoggedOut"); }
    void enterWaitingForLogin(const Event&) override
    {
        lastLoginSuccessful_ = false;
        step("enterWaitingForLogin");
    }
    void doMqttRelogin(const Event&) override { step("doMqttRelogin"); }
    void doDelayLogin(const Event&) override
    {
        step("doDelayLogin");
        timer_.createTimedEvent(event(DELAY_EXPIRED_EVENT), loginAttempts_ == 0 ? 0 : retryDelayMs);
    }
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
    void doCheckSystemVersion(const Event&) override { step("doCheckSystemVersion"); }
    void doRpcLogin(const Event&) override { step("doRpcLogin"); }
    void doCallManagerLogin(const Event&) override { step("doCallManagerLogin"); }
    void doGetConfig(const Event&) override { step("doGetConfig"); }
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

    void onLoginData(const Event& e) override
    {
        autoLogin_ = static_cast<const LoginDataEvent&>(e).autoLogin;
        lastLoginSuccessful_ = autoLogin_;
        step("onLoginData");
    }
    void onLoginStarting(const Event&) override { step("onLoginStarting"); }
    void onCancelLogin(const Event&) override
    {
        autoLogin_ = autoLoginAttempt_ = lastLoginSuccessful_ = false;
        loginAttempts_ = 0;
        step("onCancelLogin");
    }
    void onMqttReloginFailed(const Event&) override { step("onMqttReloginFailed"); }
    void doLoginError(const Event&) override { step("doLoginError"); }
    void onServerOnlineTimeout(const Event&) override { step("onServerOnlineTimeout"); }
    void onMqttReloginWhileWaiting(const Event&) override { step("onMqttReloginWhileWaiting"); }
    void onLogout(const Event&) override
    {
        autoLogin_ = autoLoginAttempt_ = lastLoginSuccessful_ = false;
        step("onLogout");
    }
    void onRpcReloginRefused(const Event&) override { step("onRpcReloginRefused"); }

    bool guardLoggedOutToDelayLogin(const Event&) override
    {
        return lastLoginSuccessful_ && autoLogin_
               && (autoLoginAttempt_ || (loginAttempts_ < MAX_LOGIN_ATTEMPTS && MAX_LOGIN_DELAY != 0));
    }
    bool guardLoggedOutToPreLoginCheck(const Event&) override
    {
        return lastLoginSuccessful_ && autoLogin_ && loginAttempts_ < MAX_LOGIN_ATTEMPTS
               && MAX_LOGIN_DELAY == 0;
    }
    bool versionCheckOk(const Event&) override { return versionOk; }

private:
    static constexpr int MAX_LOGIN_ATTEMPTS = 1;
    static constexpr int MAX_LOGIN_DELAY = 0;

    void step(const std::string& name)
    {
        rec_.add(name);
        auto hook = during.find(name);
        if (hook != during.end())
            hook->second();
        if (failing.count(name))
            throw BehaviourError(event(ERROR_EVENT));
    }

    Recorder& rec_;
    TimedEventCreator timer_;
    bool autoLogin_ = false;
    bool autoLoginAttempt_ = false;
    bool lastLoginSuccessful_ = true;
    int loginAttempts_ = 0;
};

const Entries loginRoad = {"doStartingLogin", "doTokenManagerConnect", "doMqttLogin"};
const Entries afterServerOnline = {"exitWaitingForPossibleLogin", "doCheckSystemVersion",
                                   "doRpcLogin",  "doCallManagerLogin",
                                   "doGetConfig", "enterLoggedIn"};

Entries operator+(Entries a, const Entries& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class LoginMachine : public ::testing::Test
{
protected:
    LoginMachine()
        : machine("Login")
        , steps(machine, rec)
    {}

    void start()
    {
        ASSERT_EQ(buildLoginMachine(machine, steps), 0);
        probe = std::make_unique<Probe>(machine, rec);
        steps.startTimer();
        ASSERT_TRUE(machine.start());
        probe->sync();
    }

    // Activated, then login data: up to "Waiting for login" or, with automatic login, to
    // "Waiting for possible login".
    void startWithLoginData(bool autoLogin)
    {
        start();
        feedUntil({event(START_EVENT), std::make_shared<LoginDataEvent>(autoLogin)},
                  autoLogin ? "doMqttLogin" : "enterWaitingForLogin");
        rec.take();
    }

    Entries feed(std::vector<EventPtr> events)
    {
        for (auto& e : events)
            EXPECT_TRUE(machine.fire(e));
        probe->sync();
        return rec.take();
    }

    // For events that lead to events fired later (by a timer or a step): waits for the
    // step that ends the sequence before the machine is probed.
    Entries feedUntil(std::vector<EventPtr> events, const std::string& last)
    {
        for (auto& e : events)
            EXPECT_TRUE(machine.fire(e));
        EXPECT_TRUE(rec.waitFor(last));
        return feed({});
    }

    ~LoginMachine() override
    {
        steps.haltTimer();
        machine.halt();
    }

    StateMachine machine;
    Recorder rec;
    RecordingSteps steps;
    std::unique_ptr<Probe> probe;
};

} // namespace

TEST_F(LoginMachine, LoginDataBeforeActivationIsDeferredInReady)
{
    start();
    EXPECT_EQ(feed({std::make_shared<LoginDataEvent>(false)}), Entries{});
    EXPECT_EQ(feed({event(START_EVENT)}),
              (Entries{"onLoginData", "doLoggedOut", "enterWaitingForLogin"}));
}

TEST_F(LoginMachine, AutomaticLoginRunsTheWholeRoadAndRetriesAfterAFailure)
{
    start();
    EXPECT_EQ(feedUntil({event(START_EVENT), std::make_shared<LoginDataEvent>(true)},
                        "doMqttLogin"),
              (Entries{"onLoginData", "doLoggedOut", "onLoginStarting", "doDelayLogin"}
               + loginRoad));
    EXPECT_EQ(feed({event(LOGIN_POSSIBLE_EVENT)}), afterServerOnline);

    // Relogin refused by the version check: a retry waits in "Delay login" (transition 4).
    steps.versionOk = false;
    EXPECT_EQ(feed({event(LOGOUT_EVENT)}), (Entries{"onLogout", "doCallManagerLogout"}));
    EXPECT_EQ(feed({event(SIP_UNREGISTERED_EVENT)}),
              (Entries{"doRpcLogout", "doMqttLogout", "doLoggedOut", "enterWaitingForLogin"}));
    EXPECT_EQ(feed({std::make_shared<LoginDataEvent>(true), event(LOGIN2_EVENT),
                    event(LOGIN_POSSIBLE_EVENT)}),
              (Entries{"onLoginData", "onLoginStarting"} + loginRoad
               + Entries{"exitWaitingForPossibleLogin", "doCheckSystemVersion", "doLoginError",
                         "doLoggedOut", "onLoginStarting", "doDelayLogin"}));
}

TEST_F(LoginMachine, WithoutAutomaticLoginNothingHappensUntilLogin)
{
    startWithLoginData(false);
    EXPECT_EQ(feed({event(SIP_REGISTERED_EVENT), event(DELAY_EXPIRED_EVENT)}), Entries{});
    EXPECT_EQ(feed({std::make_shared<LoginDataEvent>(false)}), Entries{"onLoginData"});
    EXPECT_EQ(feed({event(LOGIN2_EVENT)}), (Entries{"onLoginStarting"} + loginRoad));
}

TEST_F(LoginMachine, LoginWhileALoginRunsIsDiscarded)
{
    steps.during["doMqttLogin"] = [this] { machine.fire(event(LOGIN2_EVENT)); };
    startWithLoginData(false);
    EXPECT_EQ(feed({event(LOGIN2_EVENT), event(LOGIN2_EVENT)}),
              (Entries{"onLoginStarting"} + loginRoad));
    EXPECT_EQ(feed({event(LOGIN_POSSIBLE_EVENT)}), afterServerOnline);
}

TEST_F(LoginMachine, CancelInDelayLoginSwitchesAutomaticLoginOffAndTheLateTimerIsDiscarded)
{
    steps.failing = {"doRpcLogin"};
    startWithLoginData(true);
    EXPECT_EQ(feed({event(LOGIN_POSSIBLE_EVENT)}),
              (Entries{"exitWaitingForPossibleLogin", "doCheckSystemVersion", "doRpcLogin",
                       "doLoginError", "doLoggedOut", "onLoginStarting", "doDelayLogin"}));
    EXPECT_EQ(feed({event(CANCEL_LOGIN_EVENT)}),
              (Entries{"onCancelLogin", "doLoggedOut", "enterWaitingForLogin"}));
    // The retry's timer comes late.
    EXPECT_EQ(feed({event(DELAY_EXPIRED_EVENT)}), Entries{});
}

TEST_F(LoginMachine, CancelWhileMqttLoginRunsIsHandledInWaitingForPossibleLogin)
{
    steps.during["doMqttLogin"] = [this] { machine.fire(event(CANCEL_LOGIN_EVENT)); };
    startWithLoginData(false);
    EXPECT_EQ(feedUntil({event(LOGIN2_EVENT)}, "enterWaitingForLogin"),
              (Entries{"onLoginStarting"} + loginRoad
               + Entries{"exitWaitingForPossibleLogin", "onCancelLogin", "doMqttLogout",
                         "doLoggedOut", "enterWaitingForLogin"}));
}

TEST_F(LoginMachine, RpcReloginWhileWaitingForLoginIsRefusedThroughTheRootHistory)
{
    startWithLoginData(false);
    EXPECT_EQ(feed({event(RPC_RELOGIN_EVENT)}),
              (Entries{"onRpcReloginRefused", "enterWaitingForLogin"}));
}

TEST_F(LoginMachine, LogoutAndRpcReloginWhileGetConfigRunsWaitForLoggedIn)
{
    steps.during["doGetConfig"] = [this] {
        machine.fire(event(RPC_RELOGIN_EVENT));
        machine.fire(event(LOGOUT_EVENT));
    };
    startWithLoginData(true);
    EXPECT_EQ(feedUntil({event(LOGIN_POSSIBLE_EVENT)}, "onLogout"),
              (afterServerOnline
               + Entries{"doRpcRelogin", "enterLoggedIn", "onLogout", "doCallManagerLogout"}));
}

TEST_F(LoginMachine, FailingCallManagerLoginIsLoggedAsUnhandledErrorEvent)
{
    log_testing::LogCapture log(state_machine::getLogChannel());
    steps.failing = {"doCallManagerLogin"};
    startWithLoginData(false);
    EXPECT_EQ(feed({event(LOGIN2_EVENT), event(LOGIN_POSSIBLE_EVENT)}),
              (Entries{"onLoginStarting"} + loginRoad
               + Entries{"exitWaitingForPossibleLogin", "doCheckSystemVersion", "doRpcLogin",
                         "doCallManagerLogin"}));
    EXPECT_TRUE(log.containsPart(logging::WARN, "raised in state 'Call manager login' was not "
                                                "handled"));
}
