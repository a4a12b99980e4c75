/*
 * Owns the GUI base managers and runs their life cycle. init builds the video, audio, call,
 * journal, phone book, IP camera and I/O managers from the client configuration, and registers all
 * of them except the video manager with the manager provider. start hands each manager its
 * collaborators; stop halts the managers and waits for the event bus to run what they queued;
 * deinit unregisters and deletes them. The intended order is init, start, stop, deinit. init,
 * deinit and the destructor each stop first while started_ is set, and stop relies on started_ and
 * the kept event acceptor.
 */
#include <client_gui_base/environment.h>

#include <client_gui_base/audio_manager.h>
#include <client_gui_base/call_manager.h>
#include <client_gui_base/io_manager.h>
#include <client_gui_base/ip_camera_manager.h>
#include <client_gui_base/journal_manager.h>
#include <client_gui_base/phone_book_manager.h>
#include <client_gui_base/video_manager.h>

#include <client_basic/client_log.h>
#include <client_basic/manager.h>
#include <client_core/client_configuration.h>
#include <client_core/server_interface.h>

#include <basic/sprintf.h>
#include <event_bus/event.h>
#include <event_bus/i_event_acceptor.h>
#include <hvx_rest_api/hvx_rest_api.h>
#include <network/port.h>

#include <stdexcept>

namespace morl2_client {
namespace gui_base {

namespace {

// The one client type whose volumes are steps 1..9.
constexpr std::int32_t CLIENT_TYPE_NINE_STEPS = 6;
// Published at the end of the stop, for no consumer: the bus has run everything before it.
constexpr const char* STOPPED_EVENT = "gui base environment stopped";

// Tones, ringtone, volumes and echo-cancellation tables are copied one to one. Only nineSteps is
// derived: it is true when clientType is 6 and false for every other client type.
AudioManagerSettings audioSettings(const core::ClientConfiguration& c)
{
    AudioManagerSettings s;
    s.ringbackTone = c.ringbackTone;
    s.longCallWaitingTone = c.callWaitingLongTone;
    s.shortCallWaitingTone = c.callWaitingShortTone;
    s.busyTone = c.busyTone;
    s.secondRingbackTone = c.ringback2Tone;
    s.thirdWaitingTone = c.callWaitingShortTone2;
    s.ringtoneFile = c.ringtone;
    s.ringtoneVolume = c.ringVolume;
    s.voiceVolume = c.voiceVolume;
    s.microphoneVolume = c.micVolume;
    s.aecConfigTable = c.aecConfigTable;
    s.aecConfigWall = c.aecConfigWall;
    s.nineSteps = c.clientType == CLIENT_TYPE_NINE_STEPS;
    return s;
}

// A collaborator that the next manager needs: a missing one ends the start here.
template <typename T>
T* required(T* collaborator, const char* what)
{
    // Logs and throws at once. Because start has already set started_, the managers started before
    // the missing collaborator was found are still stopped by a later stop.
    if (collaborator == nullptr) {
        KVO_LOG(getLogChannel(), logging::ERROR, "GUI base environment started without %.", what);
        throw std::invalid_argument(
            basic::sprintf("GUI base environment started without %.", what));
    }
    return collaborator;
}

void logStep(const char* step, const char* manager)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "% %.", step, manager);
}

} // namespace

Environment::Environment() = default;

Environment::~Environment()
{
    // Only deinit removes the managers from a provider. The destructor stops and deletes them
    // without touching any provider.
    if (started_)
        stop();
    deleteManagers();
}

void Environment::init(bsc::ManagerProvider* provider,
                       const core::ClientConfiguration& configuration, unsigned maxVisibleCalls,
                       unsigned maxInvisibleCalls)
{
    KVO_CHECK_VALID_POINTER(provider, "No manager provider!");
    // A second init rebuilds everything. The old managers are stopped if they are running, removed
    // from this provider and deleted before new ones are made.
    if (callManager_ || videoManager_ || audioManager_ || journalManager_ || phoneBookManager_ ||
        ipCameraManager_ || ioManager_)
        deinit(provider);

    // The interval is widened to 64 bits before it is multiplied by 1000, so the product cannot
    // overflow a 32-bit int; for example, 30 becomes 30000. The auto-answer timeout below is
    // converted the same way.
    videoManager_ = std::make_unique<VideoManager>(
        configuration.videoActive, network::Port(configuration.videoPortRangeStart),
        configuration.videoPortRangeWidth,
        static_cast<std::int64_t>(configuration.videoSubscriptionRefreshInterval) * 1000);
    audioManager_ = std::make_unique<AudioManager>(audioSettings(configuration));
    callManager_ = std::make_unique<CallManager>(
        configuration.autoAnswerEnabled,
        static_cast<std::int64_t>(configuration.autoAnswerTalkTimeout) * 1000, maxVisibleCalls,
        maxInvisibleCalls);
    journalManager_ = std::make_unique<JournalManager>();
    phoneBookManager_ = std::make_unique<PhoneBookManager>();
    ipCameraManager_ = std::make_unique<IpCameraManager>();
    ioManager_ = std::make_unique<IoManager>();

    // The video manager is never added to the provider, here or in deinit. It reaches the call
    // manager directly in start.
    provider->addManager(journalManager_.get());
    provider->addManager(phoneBookManager_.get());
    provider->addManager(ipCameraManager_.get());
    provider->addManager(callManager_.get());
    provider->addManager(audioManager_.get());
    provider->addManager(ioManager_.get());
}

void Environment::start(core::INotificationInterface* coreNotifications,
                        INotificationInterface* notifications, bsc::ManagerProvider* provider,
                        event_bus::IEventConsumerManager* consumerManager,
                        event_bus::IEventAcceptor* eventAcceptor,
                        core::IMqttConnector* mqttConnector, hvx_rest_api::HvxRestApi* restApi,
                        IConfigManager* configManager, kvoMedia::IKvoMedia* media,
                        AudioThreadRegistrar audioThreadRegistrar)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Starting GUI base environment.");
    KVO_CHECK_VALID_POINTER(callManager_.get(), "GUI base environment started before init!");
    KVO_CHECK_VALID_POINTER(provider, "No manager provider!");
    // The server interface is looked up, not created, so it must already be registered. If it is
    // missing, start fails before started_ is set, and stop is not run for this attempt.
    auto* serverInterface = provider->getManager<core::ServerInterface>();
    KVO_CHECK(serverInterface, "No server interface!");
    // From here on stop has something to do, also when a later step throws.
    started_ = true;

    // Each collaborator is checked just before the first manager that needs it. A missing media
    // facade therefore throws only after the phone book, journal and IP camera managers are
    // already running, and stop then halts them.
    required(notifications, "notification interface");
    required(consumerManager, "event consumer manager");
    required(eventAcceptor, "event acceptor");
    // eventAcceptor_ is kept so that stop can wait on the bus. If start throws before this line,
    // stop skips that wait.
    eventAcceptor_ = eventAcceptor;
    required(mqttConnector, "MQTT connector");
    logStep("Starting", PhoneBookManager::NAME);
    // restApi is optional: without it, the phone book and journal managers receive a null API.
    // configManager is passed on without a check.
    phoneBookManager_->start(notifications, consumerManager, eventAcceptor, mqttConnector,
                             restApi != nullptr ? restApi->getPhonebookApi() : nullptr);
    logStep("Starting", JournalManager::NAME);
    journalManager_->start(notifications, consumerManager, phoneBookManager_.get(), mqttConnector,
                           serverInterface, restApi != nullptr ? restApi->getPhoneApi() : nullptr);
    logStep("Starting", IpCameraManager::NAME);
    ipCameraManager_->start(notifications, configManager, consumerManager);
    required(media, "media facade");
    logStep("Starting", AudioManager::NAME);
    audioManager_->start(media, notifications, eventAcceptor, configManager,
                         std::move(audioThreadRegistrar));
    logStep("Starting", "video manager");
    videoManager_->start(media, serverInterface, notifications);
    required(coreNotifications, "core notification interface");
    logStep("Starting", "call manager");
    // The call manager takes the video, audio and phone book managers by reference, so it is
    // started after all three.
    callManager_->start(*media, serverInterface, *videoManager_, *audioManager_, *mqttConnector,
                        *eventAcceptor, *consumerManager, *phoneBookManager_, *coreNotifications,
                        *notifications);
    logStep("Starting", IoManager::NAME);
    ioManager_->start(serverInterface, consumerManager, notifications);
    KVO_LOG(getLogChannel(), logging::DEBUG, "Started GUI base environment.");
}

// Each manager's stop does nothing on a manager that does not run.
void Environment::stop()
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Stopping GUI base environment.");
    // The order runs I/O, IP camera, journal and phone book first, then the call manager, and only
    // then the video and audio managers it uses.
    if (ioManager_) {
        logStep("Stopping", IoManager::NAME);
        ioManager_->stop();
    }
    if (ipCameraManager_) {
        logStep("Stopping", IpCameraManager::NAME);
        ipCameraManager_->stop();
    }
    if (journalManager_) {
        logStep("Stopping", JournalManager::NAME);
        journalManager_->stop();
    }
    if (phoneBookManager_) {
        logStep("Stopping", PhoneBookManager::NAME);
        phoneBookManager_->stop();
    }
    if (callManager_) {
        logStep("Stopping", "call manager");
        callManager_->stop();
    }
    if (videoManager_) {
        logStep("Stopping", "video manager");
        videoManager_->stop();
    }
    if (audioManager_) {
        logStep("Stopping", AudioManager::NAME);
        audioManager_->stop();
    }
    // The managers' removals from the bus are only queued: wait until the bus has run them
    // (and every event queued before), so that none of them hears of an event once deleted.
    if (eventAcceptor_ != nullptr)
        eventAcceptor_->acceptEventAndWait(event_bus::makeEvent(STOPPED_EVENT));
    // started_ is cleared only after the wait, so a later deinit or the destructor does not stop a
    // second time.
    started_ = false;
    KVO_LOG(getLogChannel(), logging::DEBUG, "Stopped GUI base environment.");
}

void Environment::deinit(bsc::ManagerProvider* provider)
{
    if (started_)
        stop();
    // A null provider skips unregistering, but the managers are still stopped and deleted.
    if (provider != nullptr) {
        provider->removeManager(ioManager_.get());
        provider->removeManager(ipCameraManager_.get());
        provider->removeManager(phoneBookManager_.get());
        provider->removeManager(journalManager_.get());
        provider->removeManager(audioManager_.get());
        provider->removeManager(callManager_.get());
    }
    deleteManagers();
}

// The call manager goes before the audio and video managers it refers to.
void Environment::deleteManagers()
{
    // After these resets all seven pointers are null, which is what init checks to decide whether
    // an old set must be torn down.
    ioManager_.reset();
    ipCameraManager_.reset();
    phoneBookManager_.reset();
    journalManager_.reset();
    callManager_.reset();
    audioManager_.reset();
    videoManager_.reset();
}

} // namespace gui_base
} // namespace morl2_client
