/*
 * Runs door and light requests one at a time on the manager's own executor. openDoor and
 * switchLight only queue a command, and execute later calls the matching Impl method, which asks
 * the server and reports the outcome through the notification interface. start must be given the
 * server, event bus and notification pointers before anything is queued. It starts the executor
 * and then subscribes to LAST_DOOR_CHANGED. Each such event is queued as a SetLastDoorCommand, so
 * lastDoor_ is not written from the event bus's thread; an empty extension passed to
 * openDoorInternal falls back to that stored door.
 */
#include <client_gui_base/io_manager.h>

#include <client_gui_base/call_events.h>
#include <client_gui_base/i_notification_interface.h>

#include <client_basic/client_log.h>
#include <client_core/core_types.h>
#include <client_core/i_server_requests.h>

#include <basic/printable.h>
#include <basic/sprintf.h>
#include <event_bus/i_event_consumer_manager.h>
#include <execution/generic_command.h>

namespace morl2_client {
namespace gui_base {

namespace {

using phone_data_types::Extension;

using OpenDoorCommand =
    execution::GenericCommandNgWithWithOneParameter<IIoManagerImpl, const Extension&,
                                                    &IIoManagerImpl::openDoorImpl>;
using SwitchLightCommand =
    execution::GenericCommandNgWithWithZeroParameters<IIoManagerImpl,
                                                      &IIoManagerImpl::switchLightImpl>;
using SetLastDoorCommand =
    execution::GenericCommandNgWithWithOneParameter<IIoManagerImpl, const Extension&,
                                                    &IIoManagerImpl::setLastDoorImpl>;

// Extensions reach the log escaped and cut: the last door comes from a call's partner.
constexpr std::size_t LOGGED_EXTENSION_LENGTH = 64;

// Every extension the manager logs goes through this, including the door that openDoorInternal
// finally resolves.
std::string forLog(const Extension& extension)
{
    return basic::printable(extension.get(), LOGGED_EXTENSION_LENGTH);
}

} // namespace

const char* const IoManager::NAME = "I/O manager";

// The executor gets its name and the standard wait policy here; start later calls
// AsyncExecutor::start.
IoManager::IoManager()
    : AsyncExecutor(NAME, execution::StandardWaitPolicy(), false)
{
}

IoManager::~IoManager()
{
    // stop returns at once unless the executor is STARTED, so destroying a manager that was never
    // started does nothing more.
    stop();
}

void IoManager::start(core::IServerRequests* serverInterface,
                      event_bus::IEventConsumerManager* eventBus,
                      INotificationInterface* notificationInterface)
{
    // None of the three pointers is owned or deleted here. They must stay valid until stop has
    // joined the thread, because queued commands use serverInterface_ and notificationInterface_.
    KVO_CHECK_VALID_POINTER(serverInterface, "I/O manager started without server interface!");
    KVO_CHECK_VALID_POINTER(eventBus, "I/O manager started without event bus!");
    KVO_CHECK_VALID_POINTER(notificationInterface,
                            "I/O manager started without notification interface!");
    serverInterface_ = serverInterface;
    eventBus_ = eventBus;
    notificationInterface_ = notificationInterface;
    // The executor is started before the consumer is added, so an event that arrives right away
    // already finds a running queue.
    AsyncExecutor::start();
    const bool registerSuccess = eventBus_->addConsumer(this, {events::LAST_DOOR_CHANGED});
    KVO_CHECK(registerSuccess, "Register did not work! Event bus not running?");
}

void IoManager::stop()
{
    // A manager that never reached STARTED has no registration to remove and no thread to join.
    if (status() != Status::STARTED)
        return;
    // The consumer is removed before the thread is stopped, so no new event can enqueue into an
    // executor that is shutting down.
    const bool unregisterSuccess = eventBus_->removeConsumer(this);
    KVO_CHECK(unregisterSuccess, "Unregister did not work! Event bus not running?");
    requestStop(false);
    join(false);
    eventBus_ = nullptr;
}

bool IoManager::openDoor(const Extension& extension)
{
    // The return value only tells whether the command was queued; whether the door opened arrives
    // through notifyDoorOpen. An empty extension means the last door.
    return enqueue(std::make_shared<OpenDoorCommand>(extension));
}

bool IoManager::switchLight()
{
    return enqueue(std::make_shared<SwitchLightCommand>());
}

const std::type_info& IoManager::getType() const
{
    return typeid(*this);
}

std::string IoManager::name() const
{
    return getName();
}

void IoManager::onEvent(const event_bus::EventPtr& event)
{
    // dataAs yields null when the payload is not a LastDoorChangedData; such an event is logged by
    // name and dropped.
    const auto* record = event->dataAs<LastDoorChangedData>();
    if (record == nullptr) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Consumed event '%' with unusable payload!",
                basic::printable(event->name(), LOGGED_EXTENSION_LENGTH));
        return;
    }
    // The extension is built here on the event bus's thread, and lastDoor_ changes only when the
    // queued command runs.
    const Extension extension(record->extension->valueRef());
    KVO_LOG(getLogChannel(), logging::DEBUG, "'%' is now last door!", forLog(extension));
    enqueue(std::make_shared<SetLastDoorCommand>(extension));
}

bool IoManager::execute(ItemPtr item)
{
    // Each queued item calls back into one Impl method of this manager, and true is returned
    // whatever that method did.
    item->execute(*this);
    return true;
}

void IoManager::openDoorImpl(const Extension& extension)
{
    openDoorInternal(extension);
}

void IoManager::openLastDoorImpl(bool& ok)
{
    // The empty extension makes openDoorInternal use lastDoor_. ok is false when no last door was
    // set, even though a request was still sent.
    ok = openDoorInternal(Extension());
}

void IoManager::switchLightImpl()
{
    client_data_types::Statuscode status;
    serverInterface_->switchLight(status);
    if (status != client_data_types::Statuscode::OK)
        KVO_LOG(getLogChannel(), logging::ERROR, "Switching light failed!");
    // The notification is sent on success and on failure alike, with the status mapped by
    // notificationStatusFromStatuscode.
    notificationInterface_->notifyDoorLight(core::notificationStatusFromStatuscode(status));
}

void IoManager::setLastDoorImpl(const Extension& extension)
{
    // Overwrites any earlier last door. An empty extension is stored as it is and later makes
    // openLastDoorImpl report false.
    lastDoor_ = extension;
    KVO_LOG(getLogChannel(), logging::INFO, "setLastDoorImpl '%'!", forLog(lastDoor_));
    notificationInterface_->notifyLastDoorSet(lastDoor_);
}

bool IoManager::openDoorInternal(const Extension& extension)
{
    KVO_LOG(getLogChannel(), logging::ERROR, "openDoorInternal '%'!", forLog(extension));
    // Example: openDoor("12") sends 12, while openDoor("") with lastDoor_ "7" sends 7.
    const Extension door = extension.get().empty() ? lastDoor_ : extension;
    KVO_LOG(getLogChannel(), logging::ERROR, "openDoorInternal new extension '%'!", forLog(door));
    // One request per command: the server interface does not repeat a door opening whose
    // reply was lost, and neither does this manager.
    client_data_types::Statuscode status;
    serverInterface_->openDoor(door, status);
    if (status != client_data_types::Statuscode::OK)
        KVO_LOG(getLogChannel(), logging::ERROR, "Opening door with extension '%' failed!",
                forLog(door));
    notificationInterface_->notifyDoorOpen(core::notificationStatusFromStatuscode(status));
    // Tells only whether a non-empty door was used, not whether the server accepted it; that
    // status went to notifyDoorOpen above.
    return !door.get().empty();
}

} // namespace gui_base
} // namespace morl2_client
