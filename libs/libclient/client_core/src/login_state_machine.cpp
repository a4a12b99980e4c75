/*
 * Drives the login through a state machine. Public calls become events fired into it, and its
 * behaviours run the login, MQTT, SIP and logout steps. fireEvent is the one way in, and it
 * refuses everything unless running_ is set under runMutex_. Timed events come from a
 * TimedEventCreator bound to the machine. A blocking RPC relogin caller waits on a table of
 * answers that the relogin behaviours fill in. Stopping has two steps: beginStop cuts waits short,
 * then stop drains and halts the machine and lets go of its collaborators.
 */
#include <client_core/client_log.h>
#include <client_core/login_state_machine.h>
#include <client_core/mqtt_connector.h>

#include <rest_data_types/rest_paths.h>

#include <state_machine/timed_event_creator.h>

#include <basic/sprintf.h>

#include <stdexcept>

namespace morl2_client {
namespace core {

using state_machine::Event;
using state_machine::EventPtr;

namespace {

// Event names indexed by EventId, position for position, as the numbers beside them show.
const char* const EVENT_NAMES[] = {
    "event",                      // 0
    "NoEvent",                    // 1
    "LogoutEvent",                // 2
    "RpcReloginEvent",            // 3
    "MqttReloginEvent",           // 4
    "SipRegisteredEvent",         // 5
    "SipRegisterFailedEvent",     // 6
    "SipUnregisteredEvent",       // 7
    "ErrorEvent",                 // 8
    "StartEvent",                 // 9
    "LoginDataEvent",             // 10
    "DelayExpiredEvent",          // 11
    "Login2Event",                // 12
    "LoginPossibleEvent",         // 13
    "ServerOnlineTimeoutEvent",   // 14
    "CancelLoginEvent",           // 15
    "UnregistrationTimeoutEvent", // 16
};

} // namespace

const char* LoginStateMachine::eventName(EventId id)
{
    // Any id below 0 or past the end of the table, which has 17 entries, falls back to the generic
    // "event".
    if (id < 0 || id >= static_cast<EventId>(sizeof(EVENT_NAMES) / sizeof(EVENT_NAMES[0])))
        return EVENT_NAMES[0];
    return EVENT_NAMES[id];
}

EventPtr LoginStateMachine::makeEvent(EventId id)
{
    // Events that carry data have their own types below. This builds the plain ones.
    return std::make_shared<Event>(id, eventName(id));
}

LoginStateMachine::LogoutEvent::LogoutEvent(bool stopAutoLogin, bool silent)
    : Event(LOGOUT_EVENT, "LogoutEvent")
    , stopAutoLogin(stopAutoLogin)
    , silent(silent)
{}

// request is the number rpcRelogin entered into relogins_. answerRpcRelogin finds the waiter by
// it.
LoginStateMachine::RpcReloginEvent::RpcReloginEvent(std::uint64_t request)
    : Event(RPC_RELOGIN_EVENT, "RpcReloginEvent")
    , request(request)
{}

LoginStateMachine::LoginDataEvent::LoginDataEvent(std::string server, std::string userName,
                                                  std::string password, bool passwordHashed,
                                                  bool ignoreAccountInUse, bool autoLogin)
    : Event(LOGIN_DATA_EVENT, "LoginDataEvent")
    , server(std::move(server))
    , userName(std::move(userName))
    , password(std::move(password))
    , passwordHashed(passwordHashed)
    , ignoreAccountInUse(ignoreAccountInUse)
    , autoLogin(autoLogin)
{}

LoginStateMachine::LoginStateMachine(int clientType, std::string productName,
                                     std::string clientVersion, int clientBuild,
                                     std::uint16_t rpcPort, std::uint16_t mqttPort,
                                     std::wstring caFilePath, bool ignoreAccountInUse,
                                     int maxLoginAttempts, std::uint64_t maxLoginDelay,
                                     const LoginTimings& timings)
    : clientType_(clientType)
    , productName_(std::move(productName))
    , clientVersion_(std::move(clientVersion))
    , clientBuild_(clientBuild)
    , rpcPort_(rpcPort)
    , mqttPort_(mqttPort)
    , caFilePath_(std::move(caFilePath))
    , ignoreAccountInUse_(ignoreAccountInUse)
    , maxLoginAttempts_(maxLoginAttempts)
    , maxLoginDelay_(maxLoginDelay)
    , timings_(timings)
{}

LoginStateMachine::~LoginStateMachine()
{
    // stop normally resets machine_ and timer_ already, so this only halts what was left behind
    // when stop was not called.
    std::lock_guard<std::recursive_mutex> lock(runMutex_);
    if (running_)
        KVO_LOG(getLogChannel(), logging::ERROR,
                "Login state machine destroyed without stop: halting it.");
    if (machine_)
        machine_->halt();
    if (timer_)
        timer_->halt();
}

void LoginStateMachine::start(INotificationInterface* notificationInterface,
                              RpcInterface* rpcInterface, MqttConnector* mqttConnector,
                              hvx_rest_api::TokenManager* tokenManager, CallManager* callManager,
                              LoginManager* loginManager, event_bus::EventBus* eventBus,
                              event_bus::IEventAcceptor* eventAcceptor,
                              hvx_rest_api::HvxRestApi* restApi)
{
    // A second start while a machine exists is refused. stop resets machine_, so start can run
    // again after it.
    if (machine_) {
        KVO_LOG(getLogChannel(), logging::ERROR, "The login state machine is already started.");
        return;
    }
    notificationInterface_ = notificationInterface;
    loginUnfinished_ = false;
    rpcInterface_ = rpcInterface;
    mqttConnector_ = mqttConnector;
    tokenManager_ = tokenManager;
    callManager_ = callManager;
    loginManager_ = loginManager;
    eventBus_ = eventBus;
    eventAcceptor_ = eventAcceptor;
    restApi_ = restApi;

    buildStateMachine();
    // A structure with defects never runs: the machine is dropped and start throws, with running_
    // still false and no timer created.
    const int defects = machine_->checkStructure();
    if (defects > 0) {
        KVO_LOG(getLogChannel(), logging::ERROR, "State machine has '%' defects!", defects);
        machine_.reset();
        throw std::runtime_error("State machine has defects!");
    }
    // The timer fires its events into this machine, so it is created only after the structure
    // check passes.
    timer_ = std::make_unique<state_machine::TimedEventCreator>(*machine_);
    timer_->start();
    onStarting();
    {
        // running_ becomes true before the machine starts, so fireEvent does not refuse events
        // fired while it starts.
        std::lock_guard<std::recursive_mutex> lock(runMutex_);
        running_ = true;
    }
    const bool startSucceeded = machine_->start();
    KVO_CHECK(startSucceeded, "Starting the state machine didn't work!");
}

void LoginStateMachine::beginStop()
{
    {
        // A relogin that waits for the server gives up now, not at its next try.
        std::lock_guard<std::mutex> lock(retryMutex_);
        // From here rpcRelogin refuses new requests, and a runMqttRelogin waiting between tries
        // wakes and stops retrying.
        stopping_ = true;
    }
    retryWake_.notify_all();
    // Every relogin already waiting is answered false now rather than when its bound runs out.
    answerPendingRelogins();
}

void LoginStateMachine::stop()
{
    // The hook runs even when the machine does not run.
    onStopping();
    {
        std::lock_guard<std::recursive_mutex> lock(runMutex_);
        if (!running_) {
            KVO_LOG(getLogChannel(), logging::DEBUG, "The login state machine does not run.");
            return;
        }
    }
    // What is queued (the owner's last cancel and logout) still runs; the logout chain does
    // not wait for reports that can no longer come in.
    {
        // Set again here to cover a stop that came without beginStop.
        std::lock_guard<std::mutex> lock(retryMutex_);
        stopping_ = true;
    }
    retryWake_.notify_all();
    // Ends a logout that waits for the unregistration report; every other state drops it.
    fireEvent(makeEvent(UNREGISTRATION_TIMEOUT_EVENT));
    // Queued events, including the timeout just fired, get timings_.stopDrain to run before the
    // machine halts.
    machine_->drainAndHalt(timings_.stopDrain);
    timer_->halt();
    {
        std::lock_guard<std::mutex> lock(retryMutex_);
        // A logout that never ran must not be picked up by a later start.
        pendingLogout_.reset();
    }
    {
        // Taken by every fire and by handlers on other threads: none is inside afterwards.
        std::lock_guard<std::recursive_mutex> lock(runMutex_);
        // From here fireEvent and ifRunning refuse everything.
        running_ = false;
    }
    KVO_LOG(getLogChannel(), logging::INFO, "Login state machine stopped in state '%'.",
            machine_->activeState());
    // Requests that arrived between beginStop and now are answered false as well.
    answerPendingRelogins();
    // The server-state handler holds this machine: it goes from the connector before the
    // machine does (the connector's thread runs no handler after the unsubscription). Once
    // the login has gone past the wait for the server, the topic is no longer subscribed.
    if (mqttConnector_ && serverStateSubscribed_.exchange(false)) {
        bool unsubscribed = false;
        mqttConnector_->unsubscribe(rest_paths::MQTT_SERVER_STATE.toString(false),
                                    rest_paths::MQTT_SERVER_STATE, unsubscribed);
        KVO_LOG(getLogChannel(), logging::DEBUG, "Server-state topic dropped at stop: %.",
                unsubscribed);
    }
    // A failing disconnect is only logged, so the rest of the teardown still runs.
    try {
        disconnectMqtt();
    } catch (const std::exception& e) {
        KVO_LOG(getLogChannel(), logging::ERROR, "MQTT logout failed! %", e.what());
    }
    timer_.reset();
    machine_.reset();
    notificationInterface_ = nullptr;
    rpcInterface_ = nullptr;
    mqttConnector_ = nullptr;
    callManager_ = nullptr;
    loginManager_ = nullptr;
    // Cleared last, so a later start begins without this stop's flag.
    stopping_ = false;
}

bool LoginStateMachine::fireEvent(EventPtr event)
{
    // runMutex_ is recursive, so the thread that holds it may fire again, for example inside an
    // action run by ifRunning.
    std::lock_guard<std::recursive_mutex> lock(runMutex_);
    if (!running_ || !machine_)
        return false;
    return machine_->fire(std::move(event));
}

bool LoginStateMachine::ifRunning(const std::function<void()>& action)
{
    // The action runs under runMutex_, so stop cannot set running_ false while the action is
    // inside.
    std::lock_guard<std::recursive_mutex> lock(runMutex_);
    if (!running_)
        return false;
    action();
    return true;
}

std::string LoginStateMachine::activeState() const
{
    std::lock_guard<std::recursive_mutex> lock(runMutex_);
    // Returns an empty string when the machine is not running.
    return running_ && machine_ ? machine_->activeState() : std::string();
}

bool LoginStateMachine::activate()
{
    return fireEvent(makeEvent(START_EVENT));
}

bool LoginStateMachine::setLoginData(const std::string& server, const std::string& userName,
                                     const std::string& password, bool passwordHashed,
                                     bool ignoreAccountInUse, bool autoLogin)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Event: login data %, %", server, userName);
    return fireEvent(std::make_shared<LoginDataEvent>(server, userName, password, passwordHashed,
                                                      ignoreAccountInUse, autoLogin));
}

bool LoginStateMachine::login()
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Event: login");
    return fireEvent(makeEvent(LOGIN2_EVENT));
}

bool LoginStateMachine::cancelLogin()
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Event: cancel login");
    return fireEvent(makeEvent(CANCEL_LOGIN_EVENT));
}

bool LoginStateMachine::logout(bool stopAutoLogin, bool silent)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Event: logout");
    // Marked as pending before it is fired, so that a relogin retry loop waiting on retryWake_ can
    // take it over.
    auto event = std::make_shared<LogoutEvent>(stopAutoLogin, silent);
    {
        // Pending before it is queued: the worker may handle it at once.
        std::lock_guard<std::mutex> lock(retryMutex_);
        pendingLogout_ = event;
    }
    if (!fireEvent(event)) {
        // If not fired, the pending mark is removed by identity, so a newer logout stays pending.
        forgetPendingLogout(*event);
        return false;
    }
    // Wakes a runMqttRelogin that is waiting between tries.
    retryWake_.notify_all();
    return true;
}

void LoginStateMachine::logoutComing()
{
    answerPendingRelogins();
}

void LoginStateMachine::forgetPendingLogout(const Event& event)
{
    std::lock_guard<std::mutex> lock(retryMutex_);
    // Only this exact event is cleared. A logout fired later has replaced it and stays pending.
    if (pendingLogout_.get() == &event)
        pendingLogout_.reset();
}

void LoginStateMachine::runLogout(const Event& event)
{
    // Both paths, run and dropped, clear the pending mark, so a relogin retry cannot pick up a
    // logout that has already been handled.
    forgetPendingLogout(event);
    onLogout(event);
}

void LoginStateMachine::dropLogout(const Event& event)
{
    forgetPendingLogout(event);
    KVO_LOG(getLogChannel(), logging::DEBUG, "Logout dropped: nothing to log out from here.");
}

bool LoginStateMachine::mqttRelogin()
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Event: MQTT relogin");
    return fireEvent(makeEvent(MQTT_RELOGIN_EVENT));
}

bool LoginStateMachine::sipRegistered()
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Event: SIP registered");
    return fireEvent(makeEvent(SIP_REGISTERED_EVENT));
}

bool LoginStateMachine::sipRegisterFailed()
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Event: SIP register failed");
    return fireEvent(makeEvent(SIP_REGISTER_FAILED_EVENT));
}

bool LoginStateMachine::sipUnregistered()
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Event: SIP unregistered");
    return fireEvent(makeEvent(SIP_UNREGISTERED_EVENT));
}

bool LoginStateMachine::notifyLoginPossible()
{
    return fireEvent(makeEvent(LOGIN_POSSIBLE_EVENT));
}

// ---- relogin requests ----------------------------------------------------------------------

bool LoginStateMachine::rpcRelogin()
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Event: RPC relogin");
    // A stopping machine refuses at once instead of making the caller wait.
    if (stopping_)
        return false;
    std::uint64_t request = 0;
    {
        std::lock_guard<std::mutex> lock(reloginMutex_);
        request = ++lastRelogin_;
        // -1 means waiting, 0 refused and 1 granted. Example: the third request enters {3: -1};
        // when runRpcRelogin succeeds it becomes 1 and the caller returns true.
        relogins_[request] = -1;
    }
    bool answered = false;
    bool answer = false;
    if (fireEvent(std::make_shared<RpcReloginEvent>(request))) {
        std::unique_lock<std::mutex> lock(reloginMutex_);
        // On timeout the entry is still -1, so answer ends up false.
        answered = reloginAnswered_.wait_for(lock, timings_.reloginWait,
                                             [&] { return relogins_[request] >= 0; });
        answer = relogins_[request] == 1;
        // Erased in every case, so an answer that arrives later finds nothing and is logged and
        // dropped.
        relogins_.erase(request);
    } else {
        // Not fired because the machine is not running: the entry is erased and the request
        // refused at once.
        std::lock_guard<std::mutex> lock(reloginMutex_);
        relogins_.erase(request);
        return false;
    }
    if (!answered)
        KVO_LOG(getLogChannel(), logging::WARN,
                "RPC relogin % not answered within % ms: taken as failed.", request,
                timings_.reloginWait.count());
    return answer;
}

std::size_t LoginStateMachine::pendingRelogins()
{
    std::lock_guard<std::mutex> lock(reloginMutex_);
    return relogins_.size();
}

void LoginStateMachine::answerRpcRelogin(const Event& event, bool answer)
{
    // Only RpcReloginEvent carries a request number. Other events get no answer here.
    const auto* relogin = dynamic_cast<const RpcReloginEvent*>(&event);
    if (!relogin)
        return;
    {
        std::lock_guard<std::mutex> lock(reloginMutex_);
        auto found = relogins_.find(relogin->request);
        if (found == relogins_.end()) {
            KVO_LOG(getLogChannel(), logging::DEBUG,
                    "Answer to RPC relogin % dropped: nobody waits for it any more.",
                    relogin->request);
            return;
        }
        // Only the first answer counts, so one set by answerPendingRelogins is not overwritten.
        if (found->second < 0)
            found->second = answer ? 1 : 0;
    }
    reloginAnswered_.notify_all();
}

void LoginStateMachine::answerPendingRelogins()
{
    {
        std::lock_guard<std::mutex> lock(reloginMutex_);
        // Only entries still waiting are set to refused.
        for (auto& relogin : relogins_)
            if (relogin.second < 0)
                relogin.second = 0;
    }
    reloginAnswered_.notify_all();
}

// ---- timers ---------------------------------------------------------------------------------

std::uint64_t LoginStateMachine::startTimer(EventId id, std::chrono::milliseconds delay)
{
    // Without a timer no event is scheduled and INVALID_HANDLE is returned, which cancelTimer
    // accepts.
    return timer_ ? timer_->createTimedEvent(makeEvent(id), delay.count())
                  : state_machine::TimedEventCreator::INVALID_HANDLE;
}

void LoginStateMachine::cancelTimer(std::uint64_t& handle)
{
    // The handle is reset in every case, so a second cancel only resets it again.
    if (handle != state_machine::TimedEventCreator::INVALID_HANDLE && timer_)
        timer_->cancel(handle);
    handle = state_machine::TimedEventCreator::INVALID_HANDLE;
    // For the MQTT retry timer, the retry event is forgotten as well. If the timer had already
    // fired it, liveMqttRelogin now sees it as stale and drops it.
    if (&handle == &mqttReloginTimer_)
        pendingMqttRetry_.reset();
}

void LoginStateMachine::startLoginDelay(std::chrono::milliseconds delay)
{
    startTimer(DELAY_EXPIRED_EVENT, delay);
}

void LoginStateMachine::switchAutoLoginOff()
{
    // With lastLoginSuccessful_ and autoLogin_ false, neither logged-out guard can pass.
    autoLogin_ = false;
    autoLoginAttempt_ = false;
    lastLoginSuccessful_ = false;
}

// ---- the steps as behaviours -----------------------------------------------------------------

state_machine::Behaviour LoginStateMachine::guarded(const char* name,
                                                    std::function<void(const Event&)> step,
                                                    bool raisesError)
{
    // A BehaviourError already names an event for the machine and passes through unchanged. Any
    // other exception is logged and sets KVO_INTERNAL_ERROR.
    return [this, name, step = std::move(step), raisesError](const Event& event) {
        const char* failure = nullptr;
        std::string what;
        try {
            step(event);
            return;
        } catch (const state_machine::BehaviourError&) {
            throw;
        } catch (const std::exception& e) {
            failure = "exception";
            what = e.what();
        } catch (...) {
            // what stays empty for an exception that is not a std::exception.
            failure = "unknown exception";
        }
        KVO_LOG(getLogChannel(), logging::ERROR, "Login step in '%' failed with %: %", name,
                failure, what);
        loginStatus_ = LoginStatus::KVO_INTERNAL_ERROR;
        // With raisesError the failure becomes an ERROR_EVENT. Without it the behaviour returns
        // normally after logging.
        if (raisesError)
            throw state_machine::BehaviourError(makeEvent(ERROR_EVENT));
    };
}

bool LoginStateMachine::guardLoggedOutToDelayLogin(const Event&)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "guardLoggedOutToDelayLogin %, %, %, %, %",
            lastLoginSuccessful_, autoLogin_, autoLoginAttempt_, loginAttempts_,
            maxLoginAttempts_);
    // Example: lastLoginSuccessful_ and autoLogin_ true, autoLoginAttempt_ false, loginAttempts_ 2
    // and maxLoginAttempts_ 3. This guard passes with maxLoginDelay_ 5000 and fails with 0, where
    // guardLoggedOutToPreLoginCheck passes instead. With autoLoginAttempt_ true, the attempt count
    // and delay no longer matter here.
    return lastLoginSuccessful_ && autoLogin_
           && (autoLoginAttempt_ || (loginAttempts_ < maxLoginAttempts_ && maxLoginDelay_ != 0));
}

bool LoginStateMachine::guardLoggedOutToPreLoginCheck(const Event&)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "guardLoggedOutToPreLoginCheck %, %, %, %, %",
            lastLoginSuccessful_, autoLogin_, autoLoginAttempt_, loginAttempts_,
            maxLoginAttempts_);
    // Reaching maxLoginAttempts_ closes this guard: at 3 attempts out of 3 it fails.
    return lastLoginSuccessful_ && autoLogin_ && loginAttempts_ < maxLoginAttempts_
           && maxLoginDelay_ == 0;
}

void LoginStateMachine::runStartingLogin(const Event& event)
{
    // loginUnfinished_ stays true until runEnterLoggedIn runs, so reconnectWhileWaiting can tell
    // whether the last login reached logged in.
    loginUnfinished_ = true;
    doStartingLogin(event);
}

void LoginStateMachine::runEnterLoggedIn(const Event& event)
{
    loginUnfinished_ = false;
    enterLoggedIn(event);
}

void LoginStateMachine::runMqttRelogin(const Event& event)
{
    // One deadline covers all tries. Example: with serverOnline 60000 ms and mqttRetry 5000 ms, a
    // try that fails 56 s after the first one started is rethrown, since 56 + 5 goes past 60.
    const auto deadline = std::chrono::steady_clock::now() + timings_.serverOnline;
    // Once the gateway was found down, the server restarts: its broker may come up after it.
    bool serverDown = false;
    // "Logged in" tells this status again; a failed try must not leave its own.
    const LoginStatus status = loginStatus_;
    for (;;) {
        // Reset before each try. If a failed try leaves it set, the server counts as down for all
        // later tries.
        tokenUnanswered_ = false;
        try {
            doMqttRelogin(event);
            loginStatus_ = status;
            return;
        } catch (const state_machine::BehaviourError&) {
            serverDown = serverDown || tokenUnanswered_;
            // A failure is passed straight on to the machine if there is no sign yet of the server
            // being down, if a stop is under way, or if the next try would pass the deadline.
            if (!serverDown || stopping_
                || std::chrono::steady_clock::now() + timings_.mqttRetry > deadline)
                throw;
        }
        KVO_LOG(getLogChannel(), logging::INFO,
                "MQTT relogin: the server did not answer, next try in % ms.",
                timings_.mqttRetry.count());
        EventPtr logout;
        {
            std::unique_lock<std::mutex> lock(retryMutex_);
            // Wakes early for a stop or for a logout fired in the meantime. The logout is moved
            // out of pendingLogout_, so it is taken only once.
            retryWake_.wait_for(lock, timings_.mqttRetry,
                                [this] { return stopping_.load() || pendingLogout_; });
            logout = std::move(pendingLogout_);
        }
        if (logout) {
            // The user's logout goes first: it takes over from here, as from "Logged in".
            KVO_LOG(getLogChannel(), logging::INFO, "MQTT relogin given up for a logout.");
            loginStatus_ = status;
            // The logout travels as the BehaviourError's event, and the status from before the
            // relogin is kept.
            throw state_machine::BehaviourError(logout);
        }
    }
}

void LoginStateMachine::runMqttLogin(const Event& event)
{
    doMqttLogin(event);
    // The handle is kept so that leaving the waiting state can cancel the timeout.
    serverOnlineTimer_ = startTimer(SERVER_ONLINE_TIMEOUT_EVENT, timings_.serverOnline);
}

void LoginStateMachine::leaveWaitingForPossibleLogin(const Event& event)
{
    // Both timers are cancelled on leaving, so neither the server-online timeout nor a pending
    // retry fires into a later state.
    cancelTimer(serverOnlineTimer_);
    cancelTimer(mqttReloginTimer_);
    exitWaitingForPossibleLogin(event);
}

void LoginStateMachine::leaveWaitingForLogin(const Event&)
{
    cancelTimer(mqttReloginTimer_);
}

namespace {

// The retry of a failed MQTT relogin, told apart from a request.
class MqttRetryEvent : public Event
{
public:
    MqttRetryEvent()
        : Event(LoginStateMachine::MQTT_RELOGIN_EVENT, "MqttReloginEvent")
    {}
};

} // namespace

void LoginStateMachine::runMqttReloginFailed(const Event& event)
{
    onMqttReloginFailed(event);
    // Any earlier retry is cancelled first, so only one retry is live at a time.
    cancelTimer(mqttReloginTimer_);
    // A new event object each time. liveMqttRelogin tells the current retry from older ones by its
    // address.
    pendingMqttRetry_ = std::make_shared<MqttRetryEvent>();
    if (timer_)
        mqttReloginTimer_ = timer_->createTimedEvent(pendingMqttRetry_, timings_.mqttRetry.count());
}

bool LoginStateMachine::liveMqttRelogin(const Event& event)
{
    // A relogin request, a plain MQTT_RELOGIN_EVENT, always goes through.
    if (!dynamic_cast<const MqttRetryEvent*>(&event))
        return true;
    if (pendingMqttRetry_.get() == &event)
        return true;
    KVO_LOG(getLogChannel(), logging::DEBUG, "MQTT retry after its cancel dropped.");
    return false;
}

bool LoginStateMachine::reconnectWhileWaiting(const Event& event)
{
    if (!liveMqttRelogin(event))
        return false;
    // Reconnects only after a login that reached logged in.
    if (!loginUnfinished_)
        return true;
    // The token of a login that gave up is not used again: the next login brings its own.
    KVO_LOG(getLogChannel(), logging::DEBUG,
            "MQTT reconnect skipped: the last login did not succeed, the next one connects.");
    return false;
}

void LoginStateMachine::runCallManagerLogout(const Event& event)
{
    doCallManagerLogout(event);
    // While stopping, the timeout is fired at once so the logout chain ends without waiting.
    if (stopping_) {
        // The report would come from outside, which a stopping machine no longer hears.
        KVO_LOG(getLogChannel(), logging::INFO,
                "Stopping: the SIP unregistration report is not awaited.");
        fireEvent(makeEvent(UNREGISTRATION_TIMEOUT_EVENT));
        return;
    }
    // leaveCallManagerLogout cancels this timer when the report comes in first.
    unregistrationTimer_ = startTimer(UNREGISTRATION_TIMEOUT_EVENT, timings_.unregistrationReport);
}

void LoginStateMachine::leaveCallManagerLogout(const Event&)
{
    cancelTimer(unregistrationTimer_);
}

void LoginStateMachine::onUnregistrationTimeout(const Event&)
{
    // The warning is only for a real timeout. During a stop, the stop code fires this timeout
    // itself.
    if (!stopping_)
        KVO_LOG(getLogChannel(), logging::WARN, "SIP unregistration not reported within % ms",
                timings_.unregistrationReport.count());
}

void LoginStateMachine::runRpcRelogin(const Event& event)
{
    // Any failure answers the waiter false before rethrowing, so the caller does not sit out its
    // full bound.
    try {
        doRpcRelogin(event);
    } catch (...) {
        answerRpcRelogin(event, false);
        throw;
    }
    answerRpcRelogin(event, true);
}

void LoginStateMachine::refuseRpcRelogin(const Event& event)
{
    // A refused relogin is answered false before the hook runs.
    answerRpcRelogin(event, false);
    onRpcReloginRefused(event);
}

} // namespace core
} // namespace morl2_client
