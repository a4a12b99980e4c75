#include <orvy/client_interface.h>

#include <client_core/client_environment.h>
#include <client_core/mqtt_connector.h>
#include <client_gui_base/call_manager.h>
#include <client_gui_base/environment.h>

#include <event_bus/event_bus.h>
#include <kvomedia/i_kvo_media.h>
#include <kvomedia/i_kvo_media_cb.h>

#include <string>
#include <vector>

namespace morl2_client {
namespace desktop {

namespace {

// The desktop client's login: one automatic attempt, no delay, no version file.
constexpr int MAX_LOGIN_ATTEMPTS = 1;
constexpr std::uint64_t MAX_LOGIN_DELAY = 0;

} // namespace

ClientInterface::ClientInterface(bsc::INotificationQueueCallback* callback,
                                 const core::ClientConfiguration& configuration)
    : ClientInterfaceBase(callback)
    , configuration_(configuration)
{
}

ClientInterface::~ClientInterface() = default;

bsc::ManagerProvider* ClientInterface::createEnvironment()
{
    clientEnvironment_ = std::make_unique<core::ClientEnvironment>();
    clientEnvironment_->init("Orvy", configuration_);
    guiBaseEnvironment_ = std::make_unique<gui_base::Environment>();
    guiBaseEnvironment_->init(clientEnvironment_->getManagerProvider(), configuration_, 1, 0);
    return clientEnvironment_->getManagerProvider();
}

void ClientInterface::startEnvironment()
{
    clientEnvironment_->start();
    auto* notifications = notificationInterface();
    event_bus::EventBus* eventBus = clientEnvironment_->getEventBus();
    guiBaseEnvironment_->start(
        notifications, notifications, clientEnvironment_->getManagerProvider(), eventBus, eventBus,
        clientEnvironment_->getMqttConnector(), clientEnvironment_->getHvxRestApi(), nullptr,
        clientEnvironment_->getKvoMedia().get());
    gui_base::CallManager* callManager = guiBaseEnvironment_->callManager();
    clientEnvironment_->initLogin(notifications, MAX_LOGIN_ATTEMPTS, MAX_LOGIN_DELAY, false,
                                  std::wstring(), callManager, {callManager});
}

// Stops only what runs: also after a start that failed at any step. The login manager goes
// first, in reverse of its start after the gui_base managers: its last act, the logout,
// unregisters the SIP account through the gui_base call manager, which must still run.
void ClientInterface::stopEnvironment()
{
    if (clientEnvironment_)
        clientEnvironment_->stopLogin();
    if (guiBaseEnvironment_)
        guiBaseEnvironment_->stop();
    if (clientEnvironment_)
        clientEnvironment_->stop();
}

void ClientInterface::onStarted() {}

// The requests in flight end first: no step of the shutdown waits for a peer's bound.
void ClientInterface::onStopping()
{
    if (clientEnvironment_)
        clientEnvironment_->abortRequests();
}

void ClientInterface::destroyEnvironment()
{
    if (guiBaseEnvironment_) {
        guiBaseEnvironment_->deinit(clientEnvironment_ ? clientEnvironment_->getManagerProvider()
                                                       : nullptr);
        guiBaseEnvironment_.reset();
    }
    if (clientEnvironment_) {
        clientEnvironment_->deinit();
        clientEnvironment_.reset();
    }
}

} // namespace desktop
} // namespace morl2_client
