#pragma once
// The SIP side of the client core: after the JSON-RPC login it creates the client's SIP account
// in the media facade, registers it and keeps it until the logout unregisters and removes it;
// it turns every registration report of the facade into a regState, tells the GUI
// (notifySipState, while a SIP login is active) and publishes "SIP register state changed" on
// the client event bus.
//
// Abstract: the call manager of call handling derives from it and implements the hooks. The
// class owns the worker thread "Call Manager" that all call handling shares.
//
// Threads and waits:
// - setCallConfiguration, login and logout queue a job on the worker and wait for it without a
//   bound of their own (the facade, the MQTT connector and the server interface below bound
//   their own waits). They must not be called on the worker thread. A job the executor refuses
//   (not started, stopped) or drops at its stop makes the operation answer false.
// - onRegisterStateChanged runs on the facade's callback thread and only queues.
// - Members are touched on the worker only (and by start before the worker runs): no lock.

#include <client_core/core_types.h>

#include <kvomedia/i_kvo_media.h>
#include <kvomedia/i_kvo_media_cb.h>
#include <kvomedia/kvomedia_types.h>

#include <client_basic/manager.h>
#include <event_bus/i_event_acceptor.h>
#include <event_bus/i_event_consumer.h>
#include <event_bus/i_event_consumer_manager.h>
#include <execution/async_executor_ng.h>

#include <network/ip_address.h>
#include <network/port.h>
#include <types/compact_uuid.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace morl2_client {
namespace core {

class IServerRequests;
class IMqttConnector;
class INotificationInterface;

// The client call type of an incoming media call's type; unknown types give
// KVO_NOT_SPECIFIED (KVO_DOOR_DIRECT_CALL never results).
[[nodiscard]] CallType toCallType(std::int32_t mediaCallType);
// The regState of a media account's registration state: 1, 2 and 3 keep their value, every
// other value gives KVO_UNREGISTERED.
[[nodiscard]] regState toRegState(std::int32_t mediaRegState);

class CallManager : public bsc::IManager,
                    public kvoMedia::IKvoMediaCb,
                    public execution::AsyncExecutorNg<execution::StandardWaitPolicy, std::shared_ptr>,
                    public event_bus::IEventConsumer
{
public:
    // `unregisterSettle`: how long the worker pauses after a successful un-registration
    // request before it removes the account, so that the registrar's answer still finds it.
    explicit CallManager(std::chrono::milliseconds unregisterSettle = std::chrono::milliseconds(1000));
    ~CallManager() override;

    CallManager(const CallManager&) = delete;
    CallManager& operator=(const CallManager&) = delete;

    // Stores the collaborators (not owned; they outlive the worker), then starts the worker.
    // The server requests are only held for the derived class (null where it needs none).
    void start(kvoMedia::IKvoMedia& media, IServerRequests* serverInterface,
               IMqttConnector& mqttConnector,
               event_bus::IEventAcceptor& eventAcceptor,
               event_bus::IEventConsumerManager& eventConsumerManager,
               INotificationInterface& notificationInterface);

    // The call-related part of the server's client configuration. False when the worker
    // refused the job (nothing stored).
    [[nodiscard]] bool setCallConfiguration(int ctiMode,
                                            const types::CompactUuid& ctiPhoneEndpointId,
                                            const types::CompactUuid& endpointUuid,
                                            bool allowDoorDirectCall, bool allowObservation,
                                            bool manPictureStore);

    // The SIP login: creates and registers the account (after logging out another user
    // first). `loggedIn` (also the result) is true when the account is created, its
    // registration requested and onSipLoggedIn agreed; the registration's outcome arrives later
    // as a report. A registrar of 0.0.0.0 (any text that is no address) or port 0 is refused.
    [[nodiscard]] bool login(const std::string& accountId, const std::string& userName,
                             const std::string& password,
                             const network::IpAddress& registrarAddress,
                             network::Port registrarPort, int registrationTimeout, bool& loggedIn);

    // The SIP logout: onSipLogout, then un-registration and removal of the account. `success`
    // (also the result) is false without a SIP login or when the un-registration was refused.
    [[nodiscard]] bool logout(bool& success);
    // Waits, at most `bound`, until the calls that the last SIP logout ended have stopped their
    // video at the server, which the JSON-RPC logout would refuse afterwards. True when they
    // have, or when nothing is to be waited for (here: never). Not on the worker thread.
    virtual bool waitForLoggedOutCalls(std::chrono::milliseconds bound);

    // bsc::IManager
    const std::type_info& getType() const override;

    // kvoMedia::IKvoMediaCb, on the facade's callback thread.
    void onRegisterStateChanged(const kvoMedia::KvoAccount& account) override;
    void onIncomingCall(const kvoMedia::KvoCall& call) override;
    void onCallStateChanged(const kvoMedia::KvoCall& call) override;
    void onEndOfRingtone() override;
    void onEndOfDialtone() override;
    void onSnapshotReady(const std::string& path, const std::string& sipCallId,
                         bool last) override;
    void onMessageRecd(const kvoMedia::KvoAccount& account, const std::string& body,
                       const std::string& contentType) override;
    void onMessageStatus(const kvoMedia::KvoAccount& account, std::int32_t status,
                         const std::string& reason) override;
    void onAudioDeviceReselectFailed() override;

    // event_bus::IEventConsumer: "CallManager"; every event goes to handleEvent. The core part
    // never registers itself at the bus; the derived class does, for the events it wants.
    std::string name() const override;
    void onEvent(const event_bus::EventPtr& event) override;

protected:
    // Hooks of the derived call manager.
    virtual void handleEvent(const event_bus::EventPtr& event) = 0;
    // On the worker, as its run loop ends.
    virtual void onExecutorThreadEnd() = 0;
    // On the worker, at the start of every SIP logout.
    virtual void onSipLogout() = 0;
    // On the worker, after a successful registration request; false makes the login fail.
    virtual bool onSipLoggedIn();

    // Executor hooks: register the worker with the media library; end of the run loop.
    void onThreadStarted() override;
    void onStopping() override;

    // Collaborators (set by start).
    kvoMedia::IKvoMedia* media_ = nullptr;
    IServerRequests* serverInterface_ = nullptr;
    IMqttConnector* mqttConnector_ = nullptr;
    event_bus::IEventAcceptor* eventAcceptor_ = nullptr;
    event_bus::IEventConsumerManager* eventConsumerManager_ = nullptr;
    INotificationInterface* notificationInterface_ = nullptr;

    // Call configuration of the server (setCallConfiguration); ctiMode_ 1 is CTI mode.
    int ctiMode_ = 0;
    types::CompactUuid ctiPhoneEndpointId_;
    types::CompactUuid endpointUuid_;
    bool allowDoorDirectCall_ = false;
    bool allowObservation_ = false;
    bool manPictureStore_ = false;

    // The registrar of the current SIP login (set by a successful login).
    network::IpAddress registrarAddress_;
    network::Port registrarPort_;

    kvoMedia::KvoAccount sipAccount_;
    std::shared_ptr<kvoMedia::KvoMediaThreadRegistration> mediaThreadRegistration_;
    bool sipLoggedIn_ = false;
    std::string sipUser_;

private:
    bool doLogin(const std::string& accountId, const std::string& userName,
                 const std::string& password, const network::IpAddress& registrarAddress,
                 network::Port registrarPort, int registrationTimeout);
    bool doLogout();
    bool removeSipAccount();
    void reportRegisterState(const kvoMedia::KvoAccount& account);
    // Queues the job and waits for it; false when it was refused or dropped unexecuted.
    [[nodiscard]] bool runAndWait(const std::function<void()>& job);

    const std::chrono::milliseconds unregisterSettle_;
};

} // namespace core
} // namespace morl2_client
