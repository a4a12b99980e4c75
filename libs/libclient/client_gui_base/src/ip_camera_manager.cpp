/*
 * Keeps an in-memory list of IP cameras and makes every change to it through the manager's
 * executor. Public calls queue commands, and the Impl methods run one at a time, change ipCameras_
 * and answer through the notification interface. When a config manager is given, the list is
 * stored as the array section "cameras" of Camera structures that hold only a name and a URL.
 * Loading therefore numbers the cameras anew from 0 in stored order. A change made with save set
 * queues a save and marks it pending, and onStopping writes a save that is still pending;
 * LOGGED_OUT empties the list without saving.
 */
#include <client_gui_base/ip_camera_manager.h>

#include <client_gui_base/i_notification_interface.h>

#include <client_basic/client_log.h>
#include <client_core/core_events.h>
#include <client_core/core_types.h>

#include <basic/printable.h>
#include <basic/sprintf.h>
#include <dto/array.h>
#include <dto/structure.h>
#include <dto/value.h>
#include <event_bus/i_event_consumer_manager.h>
#include <execution/generic_command.h>

#include <algorithm>

namespace morl2_client {
namespace gui_base {

// One stored camera of the section "cameras": its name and URL (ids are given anew at load).
class Camera : public dto::Structure<Camera>
{
public:
    // The keys "name" and "url" registered here are the keys read from and written to the stored
    // section. Data saved under other keys would no longer match.
    explicit Camera(const std::string& name = "camera", const bool& optional = false)
        : Structure(name, optional)
        , name(addMember<dto::Value<std::string>>("name"))
        , url(addMember<dto::Value<std::string>>("url"))
    {
    }

    dto::MemberPtr<dto::Value<std::string>> name;
    dto::MemberPtr<dto::Value<std::string>> url;
};

namespace {

using Impl = IIpCameraManagerImpl;
using ReqListCommand =
    execution::GenericCommandNgWithWithZeroParameters<Impl, &Impl::reqIpCameraListImpl>;
using AddCommand =
    execution::GenericCommandNgWithWithThreeParameters<Impl, const std::string&, const std::string&,
                                                       const bool&, &Impl::addIpCameraImpl>;
using SetCommand =
    execution::GenericCommandNgWithWithTwoParameters<Impl, const IpCamera&, const bool&,
                                                     &Impl::setIpCameraImpl>;
using DeleteCommand =
    execution::GenericCommandNgWithWithTwoParameters<Impl, const unsigned int&, const bool&,
                                                     &Impl::deleteIpCameraImpl>;
using StartObservationCommand =
    execution::GenericCommandNgWithWithOneParameter<Impl, const IpCamera&,
                                                    &Impl::startIpCameraObservationImpl>;
using StopObservationCommand =
    execution::GenericCommandNgWithWithOneParameter<Impl, const IpCamera&,
                                                    &Impl::stopIpCameraObservationImpl>;
using LoadCommand = execution::GenericCommandNgWithWithZeroParameters<Impl, &Impl::loadConfigImpl>;
using SaveCommand = execution::GenericCommandNgWithWithZeroParameters<Impl, &Impl::saveConfigImpl>;
using ClearCommand =
    execution::GenericCommandNgWithWithZeroParameters<Impl, &Impl::clearIpCamerasImpl>;

// Load and save both use this name, so they always address the same array.
const char* const SECTION = "cameras";
// Names and URLs come from the user: escaped and cut in log lines.
constexpr std::size_t LOGGED_TEXT_LENGTH = 200;

// Maps the found or not-found result of set and delete to a notification status.
core::NotificationStatus statusOf(bool ok)
{
    return ok ? core::NotificationStatus::KVO_OK : core::NotificationStatus::KVO_FAILED;
}

} // namespace

const char* const IpCameraManager::NAME = "IP camera manager";
// name() returns this string, while the executor is named with NAME.
const char* const IpCameraManager::CONSUMER_NAME = "IpCameraManager";

IpCameraManager::IpCameraManager()
    : AsyncExecutor(NAME, execution::StandardWaitPolicy(), false)
{
}

IpCameraManager::~IpCameraManager()
{
    stop();
}

void IpCameraManager::start(INotificationInterface* notifications, IConfigManager* configManager,
                            event_bus::IEventConsumerManager* eventBus)
{
    // configManager is not checked and may be null. In that case load and save do nothing and the
    // list lives only in memory.
    KVO_CHECK_VALID_POINTER(notifications,
                            "IP camera manager started without notification interface!");
    KVO_CHECK_VALID_POINTER(eventBus, "IP camera manager started without event bus!");
    notifications_ = notifications;
    configManager_ = configManager;
    eventBus_ = eventBus;
    AsyncExecutor::start();
    if (configManager_ != nullptr)
        configManager_->addConsumer(this);
    const bool registerSuccess = eventBus_->addConsumer(this, {events::LOGGED_OUT});
    KVO_CHECK(registerSuccess, "Register did not work! Event bus not running?");
}

void IpCameraManager::stop()
{
    if (status() != Status::STARTED)
        return;
    // The config manager is detached first and then the event bus, both before the thread is
    // stopped, so neither keeps a link to a stopping executor.
    if (configManager_ != nullptr)
        configManager_->removeConsumer(this);
    const bool unregisterSuccess = eventBus_->removeConsumer(this);
    KVO_CHECK(unregisterSuccess, "Unregister did not work! Event bus not running?");
    requestStop(false);
    join(false);
    eventBus_ = nullptr;
}

bool IpCameraManager::reqIpCameraList()
{
    return enqueue(std::make_shared<ReqListCommand>());
}

// The return value only tells whether the command was queued; the new camera with its id comes
// back through notifyAddIpCamera.
bool IpCameraManager::addIpCamera(const std::string& name, const std::string& url, const bool& save)
{
    return enqueue(std::make_shared<AddCommand>(name, url, save));
}

bool IpCameraManager::setIpCamera(const IpCamera& camera, const bool& save)
{
    return enqueue(std::make_shared<SetCommand>(camera, save));
}

// An unknown id is reported as KVO_FAILED through notifyDeleteIpCamera, not by this return value.
bool IpCameraManager::deleteIpCamera(const unsigned int& id, const bool& save)
{
    return enqueue(std::make_shared<DeleteCommand>(id, save));
}

bool IpCameraManager::startIpCameraObservation(const IpCamera& camera)
{
    return enqueue(std::make_shared<StartObservationCommand>(camera));
}

bool IpCameraManager::stopIpCameraObservation(const IpCamera& camera)
{
    return enqueue(std::make_shared<StopObservationCommand>(camera));
}

void IpCameraManager::saveConfig()
{
    // Unlike queueSave, this leaves savePending_ untouched, so onStopping does not write for it.
    enqueue(std::make_shared<SaveCommand>());
}

void IpCameraManager::loadConfig()
{
    enqueue(std::make_shared<LoadCommand>());
}

const std::type_info& IpCameraManager::getType() const
{
    return typeid(*this);
}

std::string IpCameraManager::name() const
{
    return CONSUMER_NAME;
}

void IpCameraManager::onEvent(const event_bus::EventPtr& event)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Event received %!", event->name());
    // Only LOGGED_OUT is subscribed; the name check keeps any other event from clearing the list.
    if (event->name() == events::LOGGED_OUT)
        enqueue(std::make_shared<ClearCommand>());
}

std::string IpCameraManager::urlForLog(const std::string& url)
{
    std::string text = url;
    // The query is cut first, so an '@' inside it is not taken as the end of the user information.
    const std::size_t query = text.find_first_of("?#");
    const bool cut = query != std::string::npos;
    if (cut)
        text.erase(query);
    // Everything up to the last '@' is taken for user information: a password with an
    // unescaped '/' or '@' in it must not show either.
    const std::size_t at = text.rfind('@');
    if (at != std::string::npos) {
        const std::size_t scheme = text.find("://");
        const std::size_t authority =
            scheme != std::string::npos && scheme < at ? scheme + 3 : std::size_t(0);
        text.erase(authority, at + 1 - authority);
    }
    if (cut)
        text += "?...";
    return basic::printable(text, LOGGED_TEXT_LENGTH);
}

bool IpCameraManager::execute(ItemPtr item)
{
    item->execute(*this);
    return true;
}

void IpCameraManager::onStopping()
{
    // A save queued by queueSave that has not yet run is written here by calling saveConfigImpl
    // directly.
    if (savePending_)
        saveConfigImpl();
}

void IpCameraManager::reqIpCameraListImpl()
{
    // Sends the whole current list. It answers reqIpCameraList and is also the last step of
    // loading.
    notifications_->notifyReqIpCameraList(core::NotificationStatus::KVO_OK, ipCameras_);
}

void IpCameraManager::addIpCameraImpl(const std::string& name, const std::string& url,
                                      const bool& save)
{
    // One more than the largest id in use: ids of remaining cameras are never given twice.
    unsigned int id = 0;
    for (const IpCamera& camera : ipCameras_)
        id = std::max(id, camera.id + 1);
    KVO_LOG(getLogChannel(), logging::DEBUG, "Adding camera '%' at url '%' with id '%'.",
            basic::printable(name, LOGGED_TEXT_LENGTH), urlForLog(url), id);
    IpCamera camera;
    camera.id = id;
    camera.name = name;
    camera.url = url;
    // Name and URL are taken as given; neither is checked for emptiness or duplicates.
    ipCameras_.push_back(camera);
    if (save)
        queueSave();
    // Adding cannot fail here, so the status is always KVO_OK.
    notifications_->notifyAddIpCamera(core::NotificationStatus::KVO_OK, camera);
}

void IpCameraManager::setIpCameraImpl(const IpCamera& camera, const bool& save)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Updating camera '%' with name '%' at url '%'.",
            camera.id, basic::printable(camera.name, LOGGED_TEXT_LENGTH), urlForLog(camera.url));
    // Cameras are matched by id only, and the id itself is never changed. An IpCamera with an
    // unknown id changes nothing and yields KVO_FAILED.
    const auto it = std::find_if(ipCameras_.begin(), ipCameras_.end(),
                                 [&](const IpCamera& c) { return c.id == camera.id; });
    const bool found = it != ipCameras_.end();
    if (found) {
        it->name = camera.name;
        it->url = camera.url;
        // A save is queued only for an existing camera; a miss with save set writes nothing.
        if (save)
            queueSave();
    }
    notifications_->notifySetIpCamera(statusOf(found));
}

void IpCameraManager::deleteIpCameraImpl(const unsigned int& id, const bool& save)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Deliting camera with id '%'.", id);
    const auto it = std::find_if(ipCameras_.begin(), ipCameras_.end(),
                                 [&](const IpCamera& c) { return c.id == id; });
    const bool found = it != ipCameras_.end();
    if (found) {
        // The other cameras keep their ids; nothing is numbered anew before the next load.
        ipCameras_.erase(it);
        if (save)
            queueSave();
    }
    notifications_->notifyDeleteIpCamera(statusOf(found), id);
}

void IpCameraManager::startIpCameraObservationImpl(const IpCamera&)
{
    // The camera argument is ignored and KVO_OK is always reported; the same holds for stopping.
    notifications_->notifyVideoStartIpCameraObservation(core::NotificationStatus::KVO_OK);
}

void IpCameraManager::stopIpCameraObservationImpl(const IpCamera&)
{
    notifications_->notifyVideoStopIpCameraObservation(core::NotificationStatus::KVO_OK);
}

void IpCameraManager::loadConfigImpl()
{
    if (configManager_ == nullptr)
        return;
    // The list is emptied before reading, so a failed read leaves it empty instead of keeping the
    // earlier cameras. Without a config manager, the list is left as it is.
    ipCameras_.clear();
    dto::Array<Camera> cameras(SECTION);
    if (!configManager_->readArraySection(cameras)) {
        // No section, or one that does not fit: nothing of it is taken.
        KVO_LOG(getLogChannel(), logging::WARN, "Load config: no usable section '%'.", SECTION);
        cameras.clearItems();
    }
    for (const auto& camera : cameras.getElements())
        addIpCameraImpl(camera->name->valueRef(), camera->url->valueRef(), false);
    KVO_LOG(getLogChannel(), logging::DEBUG, "Load config: added '%' cameras.", ipCameras_.size());
    reqIpCameraListImpl();
}

void IpCameraManager::saveConfigImpl()
{
    // The flag is cleared first, also when there is no config manager, so onStopping does not try
    // again a save that cannot be made. Each queued SaveCommand still writes when it runs.
    savePending_ = false;
    if (configManager_ == nullptr)
        return;
    KVO_LOG(getLogChannel(), logging::DEBUG, "Save config: saving '%' cameras.", ipCameras_.size());
    dto::Array<Camera> cameras(SECTION);
    for (const IpCamera& camera : ipCameras_) {
        // The static_cast relies on addNewItem of a dto::Array<Camera> creating Camera elements.
        Camera* element = static_cast<Camera*>(cameras.addNewItem());
        *element->name = camera.name;
        *element->url = camera.url;
    }
    // The whole section is rewritten from ipCameras_. Ids are not stored, only names and URLs in
    // list order.
    configManager_->writeArraySection(cameras);
}

void IpCameraManager::clearIpCamerasImpl()
{
    // Only memory is cleared: no save is queued, so the stored section still holds the cameras for
    // the next load.
    ipCameras_.clear();
}

void IpCameraManager::queueSave()
{
    // The flag is set before queueing, so onStopping covers a save that the queue does not reach.
    savePending_ = true;
    enqueue(std::make_shared<SaveCommand>());
}

} // namespace gui_base
} // namespace morl2_client
