/*
 * The Qt application object that runs the client's notifications on the GUI thread and builds and
 * tears down the back end and UI engine. notificationAvailable emits backendNotification, and a
 * queued connection defers each emission to the event loop, where onBackendNotification pops one
 * notification and executes it against this object; a throwing handler ends the process.
 * setClientInterface must come before init, and releaseClientInterface detaches the command port
 * and makes later notifications be skipped. It also maps error kinds to the UI engine's messages
 * and keeps quit-on-last-window in step with the tray setting.
 */
#include <VAdid/vadid_notification_sink.h>

#include "backend.h"
#include "local_settings.h"
#include "log_channel.h"
#include "ui_engine.h"

#include <VAdid/command_port.h>
#include <orvy/client_interface.h>

#include <basic/printable.h>
#include <basic/sprintf.h>

#include <QSystemTrayIcon>

#include <exception>

namespace dc_gui {

std::string VAdidErrorMsg::toString() const
{
    switch (value) {
    case KVO_ERROR_MSG_UNSPECIFIED:
        return "KVO_ERROR_MSG_UNSPECIFIED";
    case KVO_ERROR_MSG_SIP_PORT_IN_USE:
        return "KVO_ERROR_MSG_SIP_PORT_IN_USE";
    case KVO_ERROR_MSG_NO_AUDIO_DEVICE:
        return "KVO_ERROR_MSG_NO_AUDIO_DEVICE";
    }
    // Returned for a value outside the three listed enumerators.
    return "_ENUM_MACRO_FAILURE_";
}

VAdidNotificationSink::VAdidNotificationSink(int& argc, char** argv)
    : QApplication(argc, argv)
{
    // Queued also when emitted on the GUI thread: a handler never runs inside the push.
    connect(this, &VAdidNotificationSink::backendNotification, this,
            &VAdidNotificationSink::onBackendNotification, Qt::QueuedConnection);
    // What is still posted when the loop has ended belongs to a client that is shutting down.
    connect(this, &QCoreApplication::aboutToQuit, this, [this] { loopEnded_ = true; });
}

VAdidNotificationSink::~VAdidNotificationSink()
{
    // The engine goes before the back end, whose settings its windows still use while hiding.
    CUIEngine::destroyInstance();
    CBackend::destroyInstance();
}

void VAdidNotificationSink::setClientInterface(
    morl2_client::desktop::ClientInterface& clientInterface)
{
    clientInterface_ = &clientInterface;
    // Clearing both flags lets an object that was released, or whose loop ended, handle
    // notifications again, as a rebuilt GUI needs.
    released_ = false;
    loopEnded_ = false;
}

void VAdidNotificationSink::releaseClientInterface()
{
    // The command port is detached before the pointer is cleared, so the back end stops reaching
    // the client too.
    if (CBackend* backend = CBackend::instance())
        backend->commandPort().detach();
    clientInterface_ = nullptr;
    released_ = true;
    KVO_LOG(getLogChannel(), logging::INFO, "client interface released");
}

void VAdidNotificationSink::init()
{
    // init without a client interface fails this check instead of building a back end over
    // nothing.
    KVO_CHECK(clientInterface_, "No client interface set!");
    CBackend::createInstance(*clientInterface_);
    CUIEngine* engine = CUIEngine::createInstance();
    // The sinks are created at once so the back end has its video elements before any notification
    // runs.
    engine->instantiateVideoSinks();
    // Sets the policy for the current setting now; the connection below follows later changes.
    updateQuitOnLastWindowClosed();
    connect(CBackend::instance()->localSettings(),
            &CLocalSettings::showIconInNotificationAreaChanged, this,
            &VAdidNotificationSink::updateQuitOnLastWindowClosed);
}

namespace {

CUIEngine::ErrorMessage engineMessage(VAdidErrorMsg kind)
{
    // Any kind without its own message, including an unknown value, becomes the unspecified
    // message.
    switch (kind.value) {
    case VAdidErrorMsg::KVO_ERROR_MSG_SIP_PORT_IN_USE:
        return CUIEngine::ErrorMessageSIPPortInUse;
    case VAdidErrorMsg::KVO_ERROR_MSG_NO_AUDIO_DEVICE:
        return CUIEngine::ErrorMessageNoAudioDevice;
    default:
        return CUIEngine::ErrorMessageUnspecified;
    }
}

} // namespace

void VAdidNotificationSink::showErrorMsg(VAdidErrorMsg kind)
{
    KVO_LOG(getLogChannel(), logging::INFO, "show error msg %", kind);
    CUIEngine* engine = CUIEngine::instance();
    // Calling this before init, when no engine exists, fails the check.
    KVO_CHECK_VALID_POINTER(engine, "showErrorMsg before init!");
    engine->requestErrorMessage(engineMessage(kind));
}

void VAdidNotificationSink::showStartError(VAdidErrorMsg kind, const std::string& failure)
{
    KVO_LOG(getLogChannel(), logging::INFO, "show error msg % of the failed start '%'", kind,
            basic::forLog(failure));
    CUIEngine* engine = CUIEngine::instance();
    KVO_CHECK_VALID_POINTER(engine, "showStartError before init!");
    engine->requestStartErrorMessage(engineMessage(kind), QString::fromStdString(failure));
}

void VAdidNotificationSink::onShowMainWindow()
{
    KVO_LOG(getLogChannel(), logging::INFO, "show main window");
    if (CUIEngine* engine = CUIEngine::instance())
        emit engine->showApplicationRequested();
}

bool VAdidNotificationSink::quitOnLastWindowClosedFor(bool showIconInNotificationArea,
                                                      bool trayAvailable)
{
    // The program quits on closing the last window unless the icon is wanted and a tray exists:
    // only true and true gives false.
    return !(showIconInNotificationArea && trayAvailable);
}

void VAdidNotificationSink::updateQuitOnLastWindowClosed()
{
    CBackend* backend = CBackend::instance();
    if (!backend || !backend->localSettings())
        return;
    // The engine's view of the tray, which the windows' close buttons share.
    const CUIEngine* engine = CUIEngine::instance();
    // The engine's value was fixed at its creation; only without an engine is the tray queried
    // now.
    const bool trayAvailable =
        engine ? engine->systemTrayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
    setQuitOnLastWindowClosed(quitOnLastWindowClosedFor(
        backend->localSettings()->showIconInNotificationArea(), trayAvailable));
}

void VAdidNotificationSink::notificationAvailable()
{
    emit backendNotification();
}

void VAdidNotificationSink::onBackendNotification()
{
    // Checked first: after the loop ends a notification is skipped even though the client
    // interface is still set.
    if (loopEnded_) {
        KVO_LOG(getLogChannel(), logging::DEBUG,
                "notification after the event loop ended: not handled");
        return;
    }
    if (!clientInterface_) {
        // A missing interface is expected after release but an error before the first set, so the
        // two get different log levels.
        if (released_)
            KVO_LOG(getLogChannel(), logging::DEBUG,
                    "notification after the client interface was released: not handled");
        else
            KVO_LOG(getLogChannel(), logging::ERROR,
                    "notification before the client interface was set: nothing popped");
        return;
    }
    // Exactly one notification is popped per received signal; with no interface nothing is popped
    // and the queue keeps its entries.
    auto notification = clientInterface_->getNotificationDequeuer().pop();
    try {
        notification->execute(*this);
    } catch (const std::exception& e) {
        KVO_LOG(getLogChannel(), logging::EMERG, "a notification handler failed: %", e.what());
        // A handler exception is never allowed to unwind into the Qt event loop; the process ends
        // instead.
        KVO_FATAL_EXIT("a notification handler failed: %", e.what());
    } catch (...) {
        KVO_LOG(getLogChannel(), logging::EMERG,
                "a notification handler failed with an unknown exception");
        KVO_FATAL_EXIT("a notification handler failed with an unknown exception");
    }
}

} // namespace dc_gui
