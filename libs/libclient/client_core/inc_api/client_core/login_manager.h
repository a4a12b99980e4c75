#pragma once
// The client's login to the server: keeps the login settings, the last login data and the
// server version, owns the login state machine and turns login commands of the GUI, the loss
// of the MQTT connection, relogin requests of the server interface and SIP registration
// reports on the event bus into events of that machine.
//
// Threads and waits:
// - One worker thread, the executor "Login Manager", runs every ILoginManagerImpl operation
//   in queue order. The public operations only queue and return, except rpcRelogin, which
//   waits for its answer at most for the relogin wait (LoginTimings::reloginWait) and then
//   answers false with a WARN line; an answer that comes later is dropped.
// - setEnvironment, init, start, stop and the destructor belong to the owner's thread and
//   run while the worker does not (start starts it, stop ends it).
// - onEvent runs on the event bus's thread and fires into the machine under `machineMutex_`;
//   stop takes the machine away under the same mutex first, so a report delivered after
//   that is dropped. The worker reads the machine without that lock: it is only replaced
//   while the worker does not run.
// - Waits: server interface -> login manager -> login machine, each bounded by the relogin
//   wait; the machine's steps never wait for the login manager (they only queue on it).
// - Operations queued after stop has begun are dropped (DEBUG), so the machine's last
//   steps during its drain leave no trace here.

#include <client_core/core_types.h>
#include <client_core/i_mqtt_connector.h>
#include <client_core/i_rpc_relogin.h>
#include <client_core/login_timings.h>

#include <client_basic/manager.h>
#include <event_bus/i_event_consumer.h>
#include <execution/async_executor.h>
#include <execution/command.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace event_bus {
class EventBus;
class IEventAcceptor;
} // namespace event_bus
namespace hvx_rest_api {
class TokenManager;
class HvxRestApi;
} // namespace hvx_rest_api

namespace morl2_client {
namespace core {

class CallManager;
class ILoginStateMachine;
class INotificationInterface;
class MqttConnector;
class RpcInterface;

// One relogin request of the server interface; answered once, by the worker or by the
// requester giving up.
class ReloginRequest;

// The executor-side operations of the login manager: each runs on the worker thread.
class ILoginManagerImpl
{
public:
    virtual ~ILoginManagerImpl() = default;

    virtual void rpcRelogin(const std::shared_ptr<ReloginRequest>& request) = 0;
    virtual void logout(bool clearLoginData, bool silent, bool keepAutoLogin) = 0;
    virtual void setLoginData(const std::string& server, const std::string& userName,
                              const std::string& password, bool passwordHashed,
                              bool ignoreAccountInUse, bool autoLogin) = 0;
    virtual void login() = 0;
    virtual void cancelLogin() = 0;
    virtual void mqttRelogin() = 0;
    virtual void requestSavedLoginData() = 0;
    virtual void updateLoginData(const LoginData& loginData, bool publish,
                                 const std::string& originalServerName) = 0;
    virtual void setServerVersion(const std::string& version) = 0;
};

class LoginManager : public bsc::IManager,
                     public IMqttConnectionStateCallback,
                     public event_bus::IEventConsumer,
                     public IRpcRelogin
{
public:
    // The manager's collaborators, handed to the login machine by init (not owned).
    struct Collaborators
    {
        RpcInterface* rpcInterface = nullptr;
        CallManager* callManager = nullptr;
        MqttConnector* mqttConnector = nullptr;
        hvx_rest_api::TokenManager* tokenManager = nullptr;
        event_bus::IEventAcceptor* eventPublisher = nullptr;
        event_bus::EventBus* eventBus = nullptr;
        INotificationInterface* notificationInterface = nullptr;
        hvx_rest_api::HvxRestApi* restApi = nullptr;
    };

    LoginManager(int clientType, std::string productName, std::string clientVersion,
                 std::uint16_t rpcPort, std::uint16_t mqttPort, std::wstring caFilePath,
                 bool ignoreAccountInUse, int clientBuild);
    // Stops the manager when its owner did not.
    ~LoginManager() override;
    LoginManager(const LoginManager&) = delete;
    LoginManager& operator=(const LoginManager&) = delete;

    // ---- life cycle (owner's thread, worker not running)
    void setEnvironment(event_bus::IEventAcceptor* eventPublisher, event_bus::EventBus* eventBus,
                        INotificationInterface* notificationInterface);
    // setEnvironment, the client-version file when asked for, then the login machine, built
    // and started with the collaborators. A client-version file that is no device manifest
    // throws (bsp_definition::DeviceManifest::Exception) before any machine exists.
    void init(RpcInterface* rpcInterface, CallManager* callManager, MqttConnector* mqttConnector,
              hvx_rest_api::TokenManager* tokenManager, event_bus::IEventAcceptor* eventPublisher,
              event_bus::EventBus* eventBus, INotificationInterface* notificationInterface,
              hvx_rest_api::HvxRestApi* restApi, bool readVersionFile,
              const std::wstring& versionFilePath, int maxLoginAttempts,
              std::uint64_t maxLoginDelay, const LoginTimings& timings = LoginTimings());
    // Starts the worker, subscribes "SIP register state changed", activates the machine.
    void start();
    // Tells the machine that it stops (no login step begins from then on, waiting relogins are
    // answered false), unsubscribes, lets the worker run what is queued and then the machine's
    // cancel and logout (stop automatic login, not silent), stops and deletes the machine. Each
    // step only on what exists: safe without init or start, and twice.
    void stop();
    // Version and build from a device manifest file (see the source for the file rules).
    void readClientVersion(const std::wstring& path);

    // ---- public operations (any thread): queue and return
    void login();
    void cancelLogin();
    void logout(bool clearLoginData, bool silent, bool keepAutoLogin);
    void setLoginData(const std::string& server, const std::string& userName,
                      const std::string& password, bool passwordHashed, bool ignoreAccountInUse,
                      bool autoLogin);
    void updateLoginData(const LoginData& loginData, bool publish,
                         const std::string& originalServerName);
    void requestSavedLoginData();
    void setServerVersion(const std::string& version);
    // IRpcRelogin: waits for the machine's answer, at most for the relogin wait. `result`
    // is left as preset when the manager does not run.
    void rpcRelogin(bool& result) override;
    // IMqttConnectionStateCallback: the machine's MQTT relogin.
    void onConnectionLost() override;
    // The machine's rpcRelogin calls still waiting for their answer; 0 without a machine.
    std::size_t pendingRelogins() const;

    // bsc::IManager
    const std::type_info& getType() const override;
    // event_bus::IEventConsumer: "Login manager"; handles "SIP register state changed".
    std::string name() const override;
    void onEvent(const event_bus::EventPtr& event) override;

    // For tests: the configured or read client version and build.
    std::string clientVersion() const { return clientVersion_; }
    int clientBuild() const { return clientBuild_; }

protected:
    // Builds and starts the login machine (the desktop machine by default); tests put a
    // machine of their own in its place.
    virtual std::unique_ptr<ILoginStateMachine>
    createStateMachine(const Collaborators& collaborators, int maxLoginAttempts,
                       std::uint64_t maxLoginDelay, const LoginTimings& timings);

    const int clientType_;
    const std::string productName_;
    std::string clientVersion_;
    const std::uint16_t rpcPort_;
    const std::uint16_t mqttPort_;
    const std::wstring caFilePath_;
    const bool ignoreAccountInUse_;
    int clientBuild_;

private:
    class Worker;
    class Executor;
    using CommandPtr = std::shared_ptr<execution::Command<ILoginManagerImpl>>;

    bool queue(CommandPtr command);

    event_bus::IEventAcceptor* eventPublisher_ = nullptr;
    event_bus::EventBus* eventBus_ = nullptr;
    INotificationInterface* notificationInterface_ = nullptr;

    // Worker-side data: touched only by the worker once it runs.
    LoginData loginData_;
    std::string serverVersion_;
    // No operation sets it: published as the empty text.
    std::string accessToken_;

    LoginTimings timings_;
    std::unique_ptr<Worker> worker_;
    std::unique_ptr<Executor> executor_;
    bool subscribed_ = false;
    // Set when stop begins: later operations are dropped without the executor's WARN.
    std::atomic<bool> stopping_{false};

    mutable std::mutex machineMutex_;
    std::unique_ptr<ILoginStateMachine> loginStateMachine_; // under machineMutex_
    std::atomic<std::uint64_t> lastRelogin_{0};
};

} // namespace core
} // namespace morl2_client
