#pragma once
// Owns every component of the client core and wires them together: the event bus, the RPC
// and server interfaces, the login manager, the MQTT connector, the gateway's REST client
// with its token manager and policies, and the media engine with its callback fan-out.
//
// Life: init → start → initLogin → stop → deinit, called one after another from the one
// thread that drives the client (the thread registered with the media library in `start`).
// Start order: media engine, event bus, token manager, token policy, MQTT connector, RPC
// interface; initLogin then starts the login manager and the server interface. Stop runs in
// reverse: server interface, login manager, RPC interface, MQTT connector, token manager,
// token policy, event bus halted, media engine released last.
//
// Stop and destruction are safe in every state: `stop` stops only what runs and does nothing
// the second time, `deinit` deletes only what exists, and the destructor stops first. So a
// client whose start failed (the media engine throws kvoMedia::initFailed, e.g. 1006 for a
// SIP port in use; nothing after it has started) may simply destroy the environment.
//
// A stop first aborts the requests in flight (abortRequests): a login step that talks to a
// peer fails at once instead of waiting for its bound, the login machine drains what is left
// and halts; the logout at the end still goes out to a server that answers.
//
// The environment takes no lock; the components run their own executor threads.

#include <client_core/login_timings.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace event_bus {
class EventBus;
}
namespace hvx_rest_api {
class HvxRestApi;
class TokenManager;
} // namespace hvx_rest_api
namespace kvoMedia {
class IKvoMedia;
class IKvoMediaCb;
class IkvoMediaCbEventForwarder;
class KvoMediaThreadRegistration;
} // namespace kvoMedia
namespace oauth_client {
class TokenAuthorizationPolicy;
}
namespace rest_client {
class IEncryptionPolicy;
}

namespace morl2_client {
namespace bsc {
class ManagerProvider;
}
namespace core {

class CallManager;
class ClientConfiguration;
class INotificationInterface;
class KvoMediaCbImpl;
class LoginManager;
class MqttConnector;
class RpcInterface;
class ServerInterface;

class ClientEnvironment
{
public:
    ClientEnvironment();
    // Stops what still runs, then deletes everything.
    virtual ~ClientEnvironment();
    ClientEnvironment(const ClientEnvironment&) = delete;
    ClientEnvironment& operator=(const ClientEnvironment&) = delete;

    // Builds the core components (none runs yet). `configuration` must outlive the
    // environment. A second init replaces what an earlier one built (after stop).
    void init(const std::string& clientId, const ClientConfiguration& configuration);
    // Creates the media engine, then starts the bus, token handling, MQTT connector and RPC
    // interface. Throws kvoMedia::initFailed when the media engine cannot be created; then
    // nothing else has started.
    void start();
    // Hands the login manager and the server interface their collaborators and starts them;
    // registers the media observers in list order. `timings` shorten the login for tests.
    void initLogin(INotificationInterface* notificationInterface, int maxLoginAttempts,
                   std::uint64_t maxLoginDelay, bool readVersionFile,
                   const std::wstring& versionFilePath, CallManager* callManager,
                   const std::vector<kvoMedia::IKvoMediaCb*>& mediaObservers,
                   const LoginTimings& timings = LoginTimings());
    // Once the client has started: ends the gateway's transfers in flight and
    // fails every later one (the process's HTTP transfers, until the end of stop), ends the
    // JSON-RPC exchange in flight and bounds later ones by 1 s, gives up the MQTT connect in
    // flight and bounds the broker's other requests by 1 s. The first act of stopLogin and
    // stop; once is enough.
    void abortRequests();
    // Stops the login manager alone; `stop` then leaves it out. Its last act is the logout
    // (SIP, JSON-RPC, MQTT), which runs through the call manager given to initLogin: a client
    // whose call manager is stopped apart from this environment calls this before that stop,
    // as the login manager was started after the call manager.
    void stopLogin();
    // Stops what runs, in reverse order of the start, and releases the media engine.
    void stop();
    // Removes the managers from the provider and deletes the components (stops first when
    // something still runs).
    void deinit();

    event_bus::EventBus* getEventBus() const;
    bsc::ManagerProvider* getManagerProvider() const;
    MqttConnector* getMqttConnector() const;
    hvx_rest_api::HvxRestApi* getHvxRestApi() const;
    // Empty before start and after stop.
    std::shared_ptr<kvoMedia::IKvoMedia> getKvoMedia() const;

    // For tests: what the configuration made of the gateway's security.
    rest_client::IEncryptionPolicy* encryptionPolicy() const { return encryptionPolicy_.get(); }

private:
    void startKvoMedia(std::int32_t audioMode);

    // Declaration order is destruction order, reversed.
    std::unique_ptr<bsc::ManagerProvider> managerProvider_;
    std::unique_ptr<LoginManager> loginManager_;
    std::unique_ptr<ServerInterface> serverInterface_;
    std::unique_ptr<RpcInterface> rpcInterface_;
    std::shared_ptr<kvoMedia::IKvoMedia> kvoMedia_;
    std::shared_ptr<kvoMedia::KvoMediaThreadRegistration> kvoMediaThreadRegistration_;
    std::unique_ptr<KvoMediaCbImpl> kvoMediaCb_;
    // Outlives the media engine, which delivers through it until it is gone.
    std::unique_ptr<kvoMedia::IkvoMediaCbEventForwarder> kvoMediaCbEventForwarder_;
    std::unique_ptr<MqttConnector> mqttConnector_;
    std::unique_ptr<event_bus::EventBus> eventBus_;
    std::unique_ptr<hvx_rest_api::HvxRestApi> hvxRestApi_;
    std::unique_ptr<hvx_rest_api::TokenManager> tokenManager_;
    std::unique_ptr<oauth_client::TokenAuthorizationPolicy> tokenAuthorizationPolicy_;
    std::unique_ptr<rest_client::IEncryptionPolicy> encryptionPolicy_;
    const ClientConfiguration* configuration_ = nullptr;

    // What runs, so that stop touches only that.
    bool busStarted_ = false;
    bool tokenManagerStarted_ = false;
    bool observing_ = false;
    bool mqttStarted_ = false;
    bool rpcStarted_ = false;
    bool loginStarted_ = false;
    bool serverInterfaceStarted_ = false;
    bool aborted_ = false;
};

} // namespace core
} // namespace morl2_client
