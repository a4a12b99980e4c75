#pragma once
// The gui_base environment: creates, starts, stops and destroys the managers of call handling
// and the client services (call, video, audio, journal, phone book, IP camera and I/O manager).
// Every collaborator it hands them comes from the client core's environment and stays owned by
// it.
//
// Life: init → start → stop → deinit, on the one thread that starts and stops the client
// interface, each step inside the matching step of the client core's environment: init after
// the core's init, start after the core's start (the managers register at the running event
// bus), stop before the core's stop (the managers leave the bus, which the core then halts, and
// the video and audio managers use the media facade, which the core releases), deinit before
// the core's deinit.
//
// Stop, deinit and the destructor are safe in every state: a manager that never started or
// has stopped is not stopped again, deinit deletes only what exists and stops first. A start
// that failed part-way (a missing collaborator throws std::invalid_argument before the first
// manager that needs it) leaves the managers started so far running until stop.
//
// The provider gets six managers (journal, phone book, IP camera, call, audio, I/O); the video
// manager is reached only through the call manager.

#include <functional>
#include <memory>

namespace event_bus {
class IEventAcceptor;
class IEventConsumerManager;
} // namespace event_bus
namespace hvx_rest_api {
class HvxRestApi;
}
namespace kvoMedia {
class IKvoMedia;
}

namespace morl2_client {
namespace bsc {
class ManagerProvider;
}
namespace core {
class ClientConfiguration;
class IMqttConnector;
class INotificationInterface;
} // namespace core
namespace gui_base {

class AudioManager;
class CallManager;
class IConfigManager;
class INotificationInterface;
class IoManager;
class IpCameraManager;
class JournalManager;
class PhoneBookManager;
class VideoManager;

class Environment
{
public:
    // Registers the audio manager's worker with the media library while the result lives.
    using AudioThreadRegistrar = std::function<std::shared_ptr<void>()>;

    Environment();
    // Stops what still runs, then deletes the managers (they are no longer in a provider only
    // after deinit: destroy a started environment only after deinit).
    ~Environment();
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    // Creates the managers from the configuration and adds six of them to `provider` (not
    // owned). A second init first de-initialises what the first one built. Throws
    // std::invalid_argument for a video port range that is empty or runs past 65535; nothing
    // is created then.
    void init(bsc::ManagerProvider* provider, const core::ClientConfiguration& configuration,
              unsigned maxVisibleCalls, unsigned maxInvisibleCalls);
    // Starts the managers: phone book, journal, IP camera, audio, video, call, I/O. The provider
    // must hold the client core's server interface (a failed check otherwise). `restApi` and
    // `configManager` may be null (no gateway services, no store); every other collaborator is
    // required. `audioThreadRegistrar` replaces the media library's registration (tests).
    void start(core::INotificationInterface* coreNotifications,
               INotificationInterface* notifications, bsc::ManagerProvider* provider,
               event_bus::IEventConsumerManager* consumerManager,
               event_bus::IEventAcceptor* eventAcceptor, core::IMqttConnector* mqttConnector,
               hvx_rest_api::HvxRestApi* restApi, IConfigManager* configManager,
               kvoMedia::IKvoMedia* media,
               AudioThreadRegistrar audioThreadRegistrar = AudioThreadRegistrar());
    // Stops the running managers: I/O, IP camera, journal, phone book, call, video, audio.
    void stop();
    // Stops what runs, removes the managers from `provider` (may be null) and deletes them.
    void deinit(bsc::ManagerProvider* provider);

    // Null before init and after deinit. The call manager is what the client core's login
    // gets as its call manager and media observer.
    CallManager* callManager() const { return callManager_.get(); }

private:
    void deleteManagers();

    std::unique_ptr<CallManager> callManager_;
    std::unique_ptr<VideoManager> videoManager_;
    std::unique_ptr<AudioManager> audioManager_;
    std::unique_ptr<JournalManager> journalManager_;
    std::unique_ptr<PhoneBookManager> phoneBookManager_;
    std::unique_ptr<IpCameraManager> ipCameraManager_;
    std::unique_ptr<IoManager> ioManager_;
    // Set by start (also one that failed part-way), cleared by stop: deinit and the
    // destructor stop only then.
    bool started_ = false;
    event_bus::IEventAcceptor* eventAcceptor_ = nullptr; // set by start
};

} // namespace gui_base
} // namespace morl2_client
