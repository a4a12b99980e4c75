#pragma once
// The login state machine: from login data to "Logged in" and back, on a machine "Login" of
// the state-machine layer with its own worker thread and timed events.
//
// Threads:
// - The owner (the login manager) constructs, starts, stops and destroys the machine on its
//   own thread; the event operations may be called from any thread and only queue an event,
//   except rpcRelogin, which waits for the machine's answer at most for the relogin wait.
// - Every step (ILoginSteps), guard and timer of the table runs on the machine's worker.
//   The members the steps and guards use are the worker's alone while the machine runs.
// - The most derived class must call stop before it is destroyed: a step still running
//   while its object goes away would call into a destroyed object.

#include <client_core/core_types.h>
#include <client_core/i_login_state_machine.h>
#include <client_core/i_login_steps.h>
#include <client_core/login_timings.h>

#include <client_data_types/client_cfg_data.h>
#include <network/ip_address.h>
#include <rest_data_types/node.h>
#include <state_machine/state_machine.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace state_machine {
class TimedEventCreator;
}
namespace hvx_rest_api {
class TokenManager;
class HvxRestApi;
struct ServerManifestInfo;
} // namespace hvx_rest_api
namespace event_bus {
class EventBus;
class IEventAcceptor;
} // namespace event_bus

namespace morl2_client {
namespace core {

class INotificationInterface;
class RpcInterface;
class MqttConnector;
class CallManager;
class LoginManager;

// The steps come first: the table binds them as member pointers of this class.
class LoginStateMachine : protected ILoginSteps, public ILoginStateMachine
{
public:
    using EventId = state_machine::EventId;
    using EventPtr = state_machine::EventPtr;

    // Carried by no event; stands in three deferral lists only.
    static constexpr EventId NO_EVENT = 1;
    static constexpr EventId LOGOUT_EVENT = 2;
    static constexpr EventId RPC_RELOGIN_EVENT = 3;
    static constexpr EventId MQTT_RELOGIN_EVENT = 4;
    static constexpr EventId SIP_REGISTERED_EVENT = 5;
    static constexpr EventId SIP_REGISTER_FAILED_EVENT = 6;
    static constexpr EventId SIP_UNREGISTERED_EVENT = 7;
    static constexpr EventId ERROR_EVENT = 8;
    static constexpr EventId START_EVENT = 9;
    static constexpr EventId LOGIN_DATA_EVENT = 10;
    static constexpr EventId DELAY_EXPIRED_EVENT = 11;
    static constexpr EventId LOGIN2_EVENT = 12;
    static constexpr EventId LOGIN_POSSIBLE_EVENT = 13;
    static constexpr EventId SERVER_ONLINE_TIMEOUT_EVENT = 14;
    static constexpr EventId CANCEL_LOGIN_EVENT = 15;
    static constexpr EventId UNREGISTRATION_TIMEOUT_EVENT = 16;

    // The events, each named after its class in the machine's trace. Events that carry
    // secrets are never written to a log.
    class LogoutEvent : public state_machine::Event
    {
    public:
        LogoutEvent(bool stopAutoLogin, bool silent);
        const bool stopAutoLogin;
        const bool silent;
    };
    class RpcReloginEvent : public state_machine::Event
    {
    public:
        explicit RpcReloginEvent(std::uint64_t request);
        // Keys the answer to the one rpcRelogin that fired the event.
        const std::uint64_t request;
    };
    class LoginDataEvent : public state_machine::Event
    {
    public:
        LoginDataEvent(std::string server, std::string userName, std::string password,
                       bool passwordHashed, bool ignoreAccountInUse, bool autoLogin);
        const std::string server;
        const std::string userName;
        const std::string password;
        const bool passwordHashed;
        const bool ignoreAccountInUse;
        const bool autoLogin;
    };
    // Events without payload: MqttReloginEvent, SipRegisteredEvent, ..., by id.
    static EventPtr makeEvent(EventId id);
    static const char* eventName(EventId id);

    // The ten login settings, then the waits.
    LoginStateMachine(int clientType, std::string productName, std::string clientVersion,
                      int clientBuild, std::uint16_t rpcPort, std::uint16_t mqttPort,
                      std::wstring caFilePath, bool ignoreAccountInUse, int maxLoginAttempts,
                      std::uint64_t maxLoginDelay, const LoginTimings& timings = LoginTimings());
    ~LoginStateMachine() override;
    LoginStateMachine(const LoginStateMachine&) = delete;
    LoginStateMachine& operator=(const LoginStateMachine&) = delete;

    // Keeps the collaborators, builds the machine and starts it with its timed events.
    // Throws std::runtime_error when the structure has defects.
    void start(INotificationInterface* notificationInterface, RpcInterface* rpcInterface,
               MqttConnector* mqttConnector, hvx_rest_api::TokenManager* tokenManager,
               CallManager* callManager, LoginManager* loginManager, event_bus::EventBus* eventBus,
               event_bus::IEventAcceptor* eventAcceptor, hvx_rest_api::HvxRestApi* restApi);

    void stop() override;
    void beginStop() override;
    [[nodiscard]] bool activate() override;
    [[nodiscard]] bool setLoginData(const std::string& server, const std::string& userName,
                                    const std::string& password, bool passwordHashed,
                                    bool ignoreAccountInUse, bool autoLogin) override;
    [[nodiscard]] bool login() override;
    [[nodiscard]] bool cancelLogin() override;
    // Also ends the wait of an MQTT relogin for the server: the relogin gives up and the
    // logout goes on from there.
    [[nodiscard]] bool logout(bool stopAutoLogin, bool silent) override;
    void logoutComing() override;
    [[nodiscard]] bool rpcRelogin() override;
    [[nodiscard]] bool mqttRelogin() override;
    std::size_t pendingRelogins() override;
    [[nodiscard]] bool sipRegistered() override;
    [[nodiscard]] bool sipRegisterFailed() override;
    [[nodiscard]] bool sipUnregistered() override;

    // The server reports that it takes logins; nothing once the machine has stopped.
    [[nodiscard]] bool notifyLoginPossible();

    // The state the machine rests in (empty when it does not run); for logs and tests.
    std::string activeState() const;

protected:
    // Builds the composite "Pre-login check" in `region` with the deferral list `deferred`:
    // it completes when the login may go on to "RPC login" and may leave for `loggedOut`.
    virtual state_machine::Vertex& addPreLoginCheck(state_machine::StateMachine& machine,
                                                    std::vector<EventId> deferred,
                                                    state_machine::Region& region,
                                                    state_machine::Vertex& loggedIn,
                                                    state_machine::Vertex& loggedOut) = 0;
    virtual void onStarting() {}
    virtual void onStopping() {}
    virtual void onConfig(const std::string& /*endpointId*/) {}

    // For the steps (machine's thread).
    // Fires DelayExpiredEvent after `delay`.
    void startLoginDelay(std::chrono::milliseconds delay);
    void switchAutoLoginOff();
    const LoginTimings& timings() const { return timings_; }
    // Runs `action` while the machine runs, under the lock that stop takes before the
    // machine goes away (for handlers on other threads); false when it did not run.
    bool ifRunning(const std::function<void()>& action);
    // A step as a behaviour that never throws into the layer: BehaviourError passes;
    // anything else is logged at ERROR with `name`, sets KVO_INTERNAL_ERROR and, when
    // `raisesError`, raises ErrorEvent.
    state_machine::Behaviour guarded(const char* name, std::function<void(const Event&)> step,
                                     bool raisesError);

    // ---- The steps up to "Logged in" (login_steps.cpp)
    void doTokenManagerConnect(const Event& event) override;
    void doMqttLogin(const Event& event) override;
    void exitWaitingForPossibleLogin(const Event& event) override;
    void doRpcLogin(const Event& event) override;
    void doCallManagerLogin(const Event& event) override;
    void doGetConfig(const Event& event) override;
    void enterLoggedIn(const Event& event) override;
    void doLoginError(const Event& event) override;
    void onServerOnlineTimeout(const Event& event) override;
    void onMqttReloginWhileWaiting(const Event& event) override;

    // Resolves a host text to an IPv4 address (false when it cannot). The system resolver
    // unless a test sets another before start: tests cannot edit the host table.
    using HostResolver = std::function<bool(const std::string& host, network::IpAddress& address)>;
    void setHostResolver(HostResolver resolver) { hostResolver_ = std::move(resolver); }
    static bool resolveWithSystem(const std::string& host, network::IpAddress& address);
    // A server address that may be contacted: resolved, and not 0.0.0.0.
    static bool isUsableAddress(const network::IpAddress& address);

    // The operations of the steps (machine's thread, except onServerState).
    // An unusable server address is resolved again from the text the user entered; false
    // after an ERROR line when that fails too (nothing is contacted then).
    bool resolveServerAgain();
    bool connectTokenManager();
    // Connects with the token manager's access token as password; the device id of the token
    // into `deviceId` when given.
    bool connectMqtt(bool clearSubscriptions, std::string* deviceId);
    bool rpcLogin(bool isRelogin);
    bool requestConfig();
    void publishClientConfig();
    bool loginCallManager();
    void rpcLogout();
    [[noreturn]] void raiseError();
    // Raises the error event, with an INFO line, when the machine stops: a login step that
    // would talk to a peer does not begin then.
    void refuseWhenStopping(const char* step);
    // The server-state topic's handler, on the MQTT connector's thread; never throws.
    void onServerState(const rest_data_types::WildcardValues& values,
                       const std::vector<unsigned char>& payload);
    // At most 200 bytes of a peer's text for a log line, escaped as by basic::forLog (control
    // characters and bytes outside a well-formed UTF-8 sequence as "\xNN", a backslash as
    // "\\"), "..." after a cut.
    static std::string textForLog(const std::string& text);

    // The version check's comparison (version_check.cpp): the manifest fetched, then the
    // decision on it, reported to the GUI.
    VersionCheckStatus checkClientVersion(const std::string& serverIp);
    VersionCheckStatus decideClientVersion(const hvx_rest_api::ServerManifestInfo& manifest);
    void readManifestVersions(const hvx_rest_api::ServerManifestInfo& manifest);

    // The server's client configuration ("reqConfig"), reset when logged out.
    client_data_types::KVOClientCfgData clientCfgData_;
    // From the manifest: "<version> Build <n>" of the server; this product's required version.
    std::string systemVersion_;
    std::string requiredClientVersion_;
    std::int32_t requiredClientBuild_ = 0;
    HostResolver hostResolver_ = &LoginStateMachine::resolveWithSystem;

    // ---- Relogin and logout (login_chain.cpp)
    void doMqttRelogin(const Event& event) override;
    void doRpcRelogin(const Event& event) override;
    void doCallManagerLogout(const Event& event) override;
    void doMqttLogout(const Event& event) override;
    void doRpcLogout(const Event& event) override;
    void onMqttReloginFailed(const Event& event) override;
    void onLogout(const Event& event) override;
    void onRpcReloginRefused(const Event& event) override;
    void disconnectMqtt() override;
    // Subscribes the recorded topics again; false (KVO_MQTT_LOGIN_FAILED) when one failed.
    bool resubscribeMqtt();
    // Starts the SIP unregistration; false when the call manager refused it.
    bool logoutCallManager();

    // ---- Login data and automatic login (login_data.cpp)
    void doLoggedOut(const Event& event) override;
    void enterWaitingForLogin(const Event& event) override;
    void doDelayLogin(const Event& event) override;
    void doStartingLogin(const Event& event) override;
    void onLoginData(const Event& event) override;
    void onLoginStarting(const Event& event) override;
    void onCancelLogin(const Event& event) override;

    // Splits the server text at its last ":" into host and JSON-RPC port and resolves the
    // host into serverAddress_ (unusable when it does not resolve); a port text that is no
    // 16-bit number leaves serverPort_ as it was. True when the address is usable.
    bool parseServerAddress(const std::string& server);
    // The host through the resolver seam; false, `address` unchanged, unless the answer is
    // usable (never 0.0.0.0).
    bool resolveHostName(const std::string& host, network::IpAddress& address);
    // Whether serverAddress_ may be contacted.
    bool hasServerAddress() const { return isUsableAddress(serverAddress_); }
    // serverAddress_ as text, empty when it may not be contacted.
    std::string serverAddressText() const;
    // The random delay before an automatic login, in whole seconds: 0 to D + 1, where D is
    // maxLoginDelay_, or the automatic retry delay for a retry when maxLoginDelay_ is 0.
    static std::uint64_t drawLoginDelay(std::uint64_t maxLoginDelay, bool autoLoginAttempt,
                                        std::uint64_t autoRetryDelay, std::mt19937& generator);

    // The login settings.
    const int clientType_;
    const std::string productName_;
    std::string clientVersion_;
    int clientBuild_;
    const std::uint16_t rpcPort_;
    const std::uint16_t mqttPort_;
    const std::wstring caFilePath_;
    const bool ignoreAccountInUse_;
    const int maxLoginAttempts_;
    const std::uint64_t maxLoginDelay_;

    // The login data, as the latest LoginDataEvent gave them.
    std::string originalServerName_;
    network::IpAddress serverAddress_;
    std::uint16_t serverPort_ = rpcPort_;
    std::string userName_;
    // The hashed password.
    std::string password_;
    bool userIgnoreAccountInUse_ = false;

    // The data the guards read and the steps change.
    bool autoLogin_ = false;
    bool autoLoginAttempt_ = false;
    bool lastLoginSuccessful_ = true;
    std::int32_t loginAttempts_ = 0;
    bool silent_ = false;
    LoginStatus loginStatus_ = LoginStatus::KVO_OK;
    // The last MQTT connect found no token because the gateway did not answer.
    bool tokenUnanswered_ = false;

    // The collaborators, kept by start and cleared by stop.
    INotificationInterface* notificationInterface_ = nullptr;
    RpcInterface* rpcInterface_ = nullptr;
    MqttConnector* mqttConnector_ = nullptr;
    hvx_rest_api::TokenManager* tokenManager_ = nullptr;
    CallManager* callManager_ = nullptr;
    LoginManager* loginManager_ = nullptr;
    event_bus::EventBus* eventBus_ = nullptr;
    event_bus::IEventAcceptor* eventAcceptor_ = nullptr;
    hvx_rest_api::HvxRestApi* restApi_ = nullptr;

private:
    using Step = void (LoginStateMachine::*)(const Event&);

    void buildStateMachine();
    bool fireEvent(EventPtr event);
    void answerRpcRelogin(const Event& event, bool answer);
    void answerPendingRelogins();
    void cancelTimer(std::uint64_t& handle);
    std::uint64_t startTimer(EventId id, std::chrono::milliseconds delay);

    bool guardLoggedOutToDelayLogin(const Event& event);
    bool guardLoggedOutToPreLoginCheck(const Event& event);
    // False for an MQTT retry fired before its timer was cancelled.
    bool liveMqttRelogin(const Event& event);
    // While waiting for a login: as liveMqttRelogin, and false after a login that did not
    // reach "Logged in" (its connection is not kept alive; the next login connects anew).
    bool reconnectWhileWaiting(const Event& event);

    // The machine's own parts of the table, around the steps.
    void runStartingLogin(const Event& event);
    void runEnterLoggedIn(const Event& event);
    // The MQTT relogin of a logged-in client: once the gateway did not answer for a token (the
    // server restarts), tried again every MQTT retry interval within the server-online bound;
    // a stop ends the wait, a logout ends it and goes on as the logout of "Logged in".
    void runMqttRelogin(const Event& event);
    // A logout handled (onLogout), or one that no state takes (dropped): either way no longer
    // pending.
    void runLogout(const Event& event);
    void dropLogout(const Event& event);
    // The pending logout is forgotten when it is this event.
    void forgetPendingLogout(const Event& event);
    void runMqttLogin(const Event& event);
    void leaveWaitingForPossibleLogin(const Event& event);
    void leaveWaitingForLogin(const Event& event);
    void runMqttReloginFailed(const Event& event);
    void runCallManagerLogout(const Event& event);
    void leaveCallManagerLogout(const Event& event);
    void onUnregistrationTimeout(const Event& event);
    void runRpcRelogin(const Event& event);
    void refuseRpcRelogin(const Event& event);

    const LoginTimings timings_;

    mutable std::recursive_mutex runMutex_;
    bool running_ = false; // under runMutex_
    std::atomic<bool> stopping_{false};
    // The server-state topic is subscribed: from the MQTT login until "Waiting for possible
    // login" is left. Read by stop once the machine is halted.
    std::atomic<bool> serverStateSubscribed_{false};
    std::unique_ptr<state_machine::StateMachine> machine_;
    std::unique_ptr<state_machine::TimedEventCreator> timer_;

    // The worker's alone.
    std::uint64_t serverOnlineTimer_ = 0;
    std::uint64_t mqttReloginTimer_ = 0;
    std::uint64_t unregistrationTimer_ = 0;
    EventPtr pendingMqttRetry_;
    // A login has started and has not reached "Logged in" (yet, or at all).
    bool loginUnfinished_ = false;
    // Set by stop: a relogin that waits for the server gives up.
    std::mutex retryMutex_;
    std::condition_variable retryWake_;
    // The latest logout fired and neither handled nor dropped yet (under retryMutex_): a
    // relogin that waits for the server gives up for it.
    std::shared_ptr<const LogoutEvent> pendingLogout_;

    // Relogin requests still waiting, by request number, with their answer once given.
    std::mutex reloginMutex_;
    std::condition_variable reloginAnswered_;
    std::uint64_t lastRelogin_ = 0;
    std::map<std::uint64_t, int> relogins_; // -1 no answer yet, 0 false, 1 true
};

} // namespace core

namespace desktop_base {

// The desktop's machine: "Pre-login check" runs the version check.
class LoginStateMachine : public core::LoginStateMachine
{
public:
    using core::LoginStateMachine::LoginStateMachine;

protected:
    state_machine::Vertex& addPreLoginCheck(state_machine::StateMachine& machine,
                                            std::vector<EventId> deferred,
                                            state_machine::Region& region,
                                            state_machine::Vertex& loggedIn,
                                            state_machine::Vertex& loggedOut) override;
    // The version check (version_check.cpp).
    [[nodiscard]] core::VersionCheckStatus checkSystemVersion() override;

    bool versionCheckOk_ = false;
};

} // namespace desktop_base
} // namespace morl2_client
