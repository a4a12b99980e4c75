/*
 * Turns client requests into jobs on an asynchronous executor. There a worker calls the RPC
 * interface, renews the session once when it was lost, converts replies into list items and
 * reports them. Blocking methods such as startCall, openDoor or findContact go through runAndWait,
 * which enqueues the job and waits for it. queue posts jobs whose results reach the caller only
 * through the notification interface. A request takes the path ServerInterface → executor →
 * Worker::withRelogin → RpcInterface, which adds its own exchange lock. The worker's relogin, RPC,
 * notification and event pointers are filled in by start before the executor starts, so every job
 * relies on start having run.
 */
#include <client_core/server_interface.h>

#include <basic/printable.h>
#include <client_core/client_log.h>
#include <client_core/i_notification_interface.h>
#include <client_core/i_rpc_relogin.h>
#include <client_core/rpc_interface.h>

#include <execution/async_executor_ng.h>
#include <finder/finder.h>
#include <log/log.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <sys/stat.h>

namespace morl2_client {
namespace core {

const char* const ServerInterface::CONTACT_DATA_UPDATED = "contact data updated";
const char* const ServerInterface::IMAGE_DATA_CHANGED = "image data changed";
// Passed through logging::dataPath before it is opened.
const char* const ServerInterface::LICENCE_FILE = "/KVO/licences/licences.txt";

namespace {

using Statuscode = client_data_types::Statuscode;

// Whether a request changes something at the installation, so that a reply lost on the way
// (-5) may hide that the server carried it out.
enum class Effect { NONE, AT_INSTALLATION };

// The licence file's whole content; false when it is missing, no regular file, empty or
// unreadable.
bool readLicenceFile(const std::string& path, std::string& text)
{
    struct stat info
    {
    };
    // A size of 0 is refused before opening, so an empty file never reaches the stream copy.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0)
        return false;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::ostringstream content;
    // Copies the whole file through the stream buffer; only a bad stream counts as a read error.
    content << file.rdbuf();
    if (file.bad())
        return false;
    // text is assigned before the final check, so a read that yields nothing still overwrites it
    // with an empty string.
    text = content.str();
    return !text.empty();
}

} // namespace

// Keeps the server's order and drops, with a log line, each entry that has a negative id or an
// empty name. For example, named images with ids 4, -1 and 7 give two items, 4 and 7.
std::vector<ImageListItem>
ServerInterface::toImageList(const std::vector<video_data_types::Image>& images)
{
    std::vector<ImageListItem> items;
    for (const auto& image : images) {
        if (image.id < 0) {
            KVO_LOG(getLogChannel(), logging::ERROR, "ignore imageitem, invalid imageid '%'",
                    image.id);
            continue;
        }
        if (image.name.empty()) {
            KVO_LOG(getLogChannel(), logging::ERROR, "ignore imageitem id '%', camName empty",
                    image.id);
            continue;
        }
        KVO_LOG(getLogChannel(), logging::TRACE,
                "image id '%', cameraName '%', date '%', callid '%'", image.id,
                basic::forLog(image.name), basic::forLog(image.time),
                image.uuid.toString(types::CompactUuid::HEX_DASHED));
        items.push_back(toImageListItem(image));
    }
    return items;
}

// Executor that runs every ServerInterface job; it is constructed with a fixed name and the
// standard wait policy.
class ServerInterface::Executor : public execution::AsyncExecutorNg<>
{
public:
    Executor()
        : AsyncExecutorNg("Server Interface", execution::StandardWaitPolicy(), false)
    {
    }
};

// What runs on the executor thread.
class ServerInterface::Worker
{
public:
    explicit Worker(Finder finder)
        : finder_(std::move(finder))
    {
    }

    // Non-owning pointers set by ServerInterface::start; they stay null until then, and jobs
    // dereference them without checks.
    IRpcRelogin* relogin_ = nullptr;
    RpcInterface* rpc_ = nullptr;
    INotificationInterface* notifications_ = nullptr;
    event_bus::IEventAcceptor* eventAcceptor_ = nullptr;

    // Runs the request; after NOLOGIN, CONNECT or INVSIGNATURE one relogin and, when it
    // worked, one repetition. A request with an effect at the installation is not repeated
    // after CONNECT: the server may have carried it out before the reply was lost.
    void withRelogin(Statuscode& status, const std::function<void(Statuscode&)>& request,
                     Effect effect = Effect::NONE)
    {
        // The RPC interface writes a status whenever it runs the request; one it refused
        // (stopping) leaves this failure.
        status = Statuscode::UNDEFINED;
        request(status);
        // Example: a first reply of NOLOGIN triggers rpcRelogin. When that reports success the
        // request runs again, and its status, whatever it is, is final, so a session is renewed at
        // most once per call.
        const bool sessionLost = status == Statuscode::NOLOGIN || status == Statuscode::CONNECT ||
                                 status == Statuscode::INVSIGNATURE;
        if (!sessionLost)
            return;
        // Only CONNECT is held back for such requests; NOLOGIN and INVSIGNATURE still lead to a
        // relogin and one repetition.
        if (status == Statuscode::CONNECT && effect == Effect::AT_INSTALLATION) {
            KVO_LOG(getLogChannel(), logging::INFO,
                    "Request failed with status '%'. Not repeated: the server may have "
                    "carried it out.",
                    status.toString());
            return;
        }
        KVO_LOG(getLogChannel(), logging::INFO,
                "Request failed with status '%'. Triggering relogin.", status.toString());
        bool loggedIn = false;
        relogin_->rpcRelogin(loggedIn);
        // After a failed relogin the caller sees the status of the first attempt.
        if (!loggedIn) {
            KVO_LOG(getLogChannel(), logging::INFO, "Relogin failed!");
            return;
        }
        request(status);
    }

    // Looks up the first door whose number equals callNumber exactly; displayName changes only on
    // a match, and found stays false when the list request fails.
    void findContact(const std::string& callNumber, std::string& displayName, bool& found)
    {
        found = false;
        std::vector<client_data_types::KVODoorDevData> doors;
        Statuscode status;
        // Cleared inside the request, so a repeat after relogin does not append to the first
        // attempt's results.
        withRelogin(status, [&](Statuscode& s) {
            doors.clear();
            rpc_->reqDoorList(doors, s);
        });
        if (status != Statuscode::OK)
            return;
        KVO_LOG(getLogChannel(), logging::INFO, "Got contact list with % items.", doors.size());
        for (const auto& door : doors) {
            KVO_LOG(getLogChannel(), logging::DEBUG, "contact name '%', callno '%'",
                    basic::forLog(door.name), basic::forLog(door.number));
            if (door.number == callNumber) {
                displayName = door.name;
                found = true;
                return;
            }
        }
    }

    void getImageList(std::vector<ImageListItem>& items, Statuscode& status)
    {
        std::vector<video_data_types::Image> images;
        withRelogin(status, [&](Statuscode& s) {
            images.clear();
            rpc_->reqImageList(images, s);
        });
        if (status != Statuscode::OK)
            return;
        KVO_LOG(getLogChannel(), logging::INFO, "got image list with % items", images.size());
        // items is replaced only on OK; on failure the caller's vector keeps its content.
        items = ServerInterface::toImageList(images);
    }

    void requestContactList()
    {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Requesting contact list.");
        std::vector<client_data_types::KVODoorDevData> doors;
        Statuscode status;
        withRelogin(status, [&](Statuscode& s) {
            doors.clear();
            rpc_->reqDoorList(doors, s);
        });
        std::vector<ContactListItem> items;
        if (status == Statuscode::OK) {
            KVO_LOG(getLogChannel(), logging::INFO, "Got contact list with % items.", doors.size());
            for (const auto& door : doors) {
                KVO_LOG(getLogChannel(), logging::DEBUG, "contact name '%', callno '%'",
                        basic::forLog(door.name), basic::forLog(door.number));
                items.push_back(toContactListItem(door));
            }
        }
        // Notified whatever the outcome; on failure the list is empty and the status carries the
        // error.
        notifications_->notifyReqContactList(notificationStatusFromStatuscode(status), items);
        KVO_LOG(getLogChannel(), logging::DEBUG, "Requested contact list.");
    }

    void requestCameraList()
    {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Requesting camera list.");
        std::vector<client_data_types::KVOCamDevData> cameras;
        Statuscode status;
        withRelogin(status, [&](Statuscode& s) {
            cameras.clear();
            rpc_->reqCamList(cameras, s);
        });
        std::vector<CameraListItem> items;
        if (status == Statuscode::OK) {
            KVO_LOG(getLogChannel(), logging::INFO, "got camera list with % items", cameras.size());
            for (const auto& camera : cameras) {
                KVO_LOG(getLogChannel(), logging::DEBUG, "camera name '%', callno '%'",
                        basic::forLog(camera.name), basic::forLog(camera.number));
                // The index is taken before the push, so cameras are numbered 0, 1, 2 and so on in
                // server order.
                items.push_back(toCameraListItem(camera, static_cast<std::int32_t>(items.size())));
            }
        }
        notifications_->notifyReqCamList(notificationStatusFromStatuscode(status), items);
        KVO_LOG(getLogChannel(), logging::DEBUG, "Requested camera list.");
    }

    void requestImageList()
    {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Requesting image list.");
        std::vector<ImageListItem> items;
        Statuscode status;
        getImageList(items, status);
        notifications_->notifyReqImageList(notificationStatusFromStatuscode(status), items);
        KVO_LOG(getLogChannel(), logging::DEBUG, "Requested image list.");
    }

    void requestImage(int imageId)
    {
        KVO_LOG(getLogChannel(), logging::TRACE, "Requesting image data of image with ID '%'.",
                imageId);
        video_data_types::Image image;
        Statuscode status;
        withRelogin(status, [&](Statuscode& s) {
            // Reset on each attempt, so a repeat after relogin starts from a default image.
            image = video_data_types::Image();
            rpc_->reqImage(imageId, image, s);
        });
        ImageData result;
        if (status == Statuscode::OK) {
            result = toImageData(image);
            if (result.content.empty()) {
                KVO_LOG(getLogChannel(), logging::ERROR,
                        "Empty content for image with ID '%', camera '%'.", image.id,
                        basic::forLog(image.name));
                // An OK reply with no content is reported as INVALID_DATA.
                status = Statuscode::INVALID_DATA;
            }
        }
        notifications_->notifyReqImage(notificationStatusFromStatuscode(status), result);
    }

    // Both deletion paths share this method: the event bus hears of the change only on OK, and it
    // hears before the notification is sent.
    void deleteImages(const std::function<void(Statuscode&)>& request)
    {
        Statuscode status;
        withRelogin(status, request);
        if (status == Statuscode::OK)
            eventAcceptor_->acceptEvent(event_bus::makeEvent(IMAGE_DATA_CHANGED));
        notifications_->notifyDelImage(notificationStatusFromStatuscode(status));
    }

    void takeSnapshot(const Extension& extension, const CallId& callId)
    {
        KVO_LOG(getLogChannel(), logging::DEBUG,
                "Taking snapshot. Remote extension '%', call ID '%'.",
                basic::forLog(extension.get()), basic::forLog(callId.get()));
        Statuscode status;
        // Marked as an effect at the installation, so a lost reply does not lead to a second
        // snapshot.
        withRelogin(
            status, [&](Statuscode& s) { rpc_->takeSnapshot(extension, callId, s); },
            Effect::AT_INSTALLATION);
        notifications_->notifyVideoSnapshot(notificationStatusFromStatuscode(status));
    }

    void findServers()
    {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Finding servers.");
        std::vector<std::string> answers;
        finder_(answers);
        std::vector<ServerListItem> servers;
        for (const auto& answer : answers) {
            KVO_LOG(getLogChannel(), logging::TRACE, "device: '%'", basic::forLog(answer));
            ServerListItem item;
            // Answers are unauthenticated: the address must be one before it can become the
            // server to log in to.
            if (!toServerListItem(answer, item) || !finder::isValidServerAddress(item.ipAddress)) {
                KVO_LOG(getLogChannel(), logging::ERROR, "Invalid device info: %",
                        basic::forLog(answer));
                continue;
            }
            servers.push_back(item);
        }
        // Sent even when the list is empty, so a search with no valid answers still produces a
        // notification.
        notifications_->notifyServers(servers);
        KVO_LOG(getLogChannel(), logging::DEBUG, "Found servers.");
    }

    void requestLicenseText()
    {
        const std::string path = logging::dataPath(LICENCE_FILE);
        std::string text;
        // Starts as failure and becomes OK only when the file yields text; the text, which may be
        // empty, is passed either way.
        NotificationStatus status(NotificationStatus::KVO_FAILED);
        if (readLicenceFile(path, text))
            status = NotificationStatus(NotificationStatus::KVO_OK);
        else
            KVO_LOG(getLogChannel(), logging::WARN, "No licence text in '%'.", path);
        notifications_->notifyReqLicenseText(status, LicenseInformations(text));
    }

private:
    Finder finder_;
};

// An empty finder is replaced by one that calls finder::findServers.
ServerInterface::ServerInterface(Finder finder)
    : worker_(std::make_unique<Worker>(
          finder ? std::move(finder)
                 : Finder([](std::vector<std::string>& answers) { finder::findServers(answers); })))
    , executor_(std::make_unique<Executor>())
{
}

ServerInterface::~ServerInterface() = default;

void ServerInterface::start(IRpcRelogin* relogin, RpcInterface* rpcInterface,
                            INotificationInterface* notificationInterface,
                            event_bus::IEventAcceptor* eventAcceptor,
                            event_bus::IEventConsumerManager* eventConsumerManager)
{
    KVO_CHECK(relogin != nullptr, "No relogin!");
    KVO_CHECK(rpcInterface != nullptr, "No RPC interface!");
    KVO_CHECK(notificationInterface != nullptr, "No notification interface!");
    KVO_CHECK(eventAcceptor != nullptr, "No event acceptor!");
    KVO_CHECK(eventConsumerManager != nullptr, "No event consumer manager!");
    // The pointers are stored before the executor starts, so no job can see them unset.
    worker_->relogin_ = relogin;
    worker_->rpc_ = rpcInterface;
    worker_->notifications_ = notificationInterface;
    worker_->eventAcceptor_ = eventAcceptor;
    executor_->start();
    // Registration comes after the executor is running, so a CONTACT_DATA_UPDATED event can queue
    // its jobs at once.
    const bool registerSuccess = eventConsumerManager->addConsumer(this, {CONTACT_DATA_UPDATED});
    KVO_CHECK(registerSuccess, "Register did not work! Event bus not running?");
}

void ServerInterface::stop()
{
    // Stops the executor and joins it; the event-bus registration and the worker's pointers are
    // left as they are.
    executor_->requestStop(false);
    executor_->join(false);
}

const std::type_info& ServerInterface::getType() const
{
    return typeid(*this);
}

std::string ServerInterface::name() const
{
    return "ServerInterface";
}

void ServerInterface::onEvent(const event_bus::EventPtr& event)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Event received %!", event->name());
    // Other event names are only logged.
    if (event->name() == CONTACT_DATA_UPDATED) {
        requestContactList();
        requestCameraList();
    }
}

bool ServerInterface::runAndWait(const std::function<void(Worker&)>& job)
{
    Worker& worker = *worker_;
    // job and worker are captured by reference, which holds because this call waits for the future
    // before returning.
    std::future<void> done = executor_->enqueue([&job, &worker] { job(worker); });
    try {
        done.get();
        return true;
    } catch (const execution::EnqueueFailed&) {
        // EnqueueFailed means the executor refused the job; the caller's outputs stay unchanged.
        return false;
    } catch (const std::future_error&) {
        return false; // dropped unexecuted: nothing ran
    }
}

void ServerInterface::queue(const std::function<void(Worker&)>& job)
{
    Worker& worker = *worker_;
    // The job is copied into the task because the caller returns at once; the future is discarded,
    // so nothing reports when or whether the job ran.
    executor_->enqueue([job, &worker] { job(worker); });
}

void ServerInterface::startCall(const DeviceId& callerDeviceId, const Extension& calleeExtension,
                                CallId& callId, Statuscode& status)
{
    runAndWait([&](Worker& w) {
        // Starting a call changes the installation, so it is not repeated after CONNECT.
        w.withRelogin(
            status,
            [&](Statuscode& s) { w.rpc_->startCall(callerDeviceId, calleeExtension, callId, s); },
            Effect::AT_INSTALLATION);
    });
}

void ServerInterface::endCall(const DeviceId& callerDeviceId, const CallId& callId,
                              Statuscode& status)
{
    runAndWait([&](Worker& w) {
        // Uses the default effect, so ending a call is repeated after a successful relogin, also
        // after CONNECT.
        w.withRelogin(status, [&](Statuscode& s) { w.rpc_->endCall(callerDeviceId, callId, s); });
    });
}

void ServerInterface::subscribeVideo(const Extension& extension, const network::Port& port,
                                     std::vector<video_data_types::VideoStream>& streams,
                                     VideoStartFailedReason& reason, Statuscode& status)
{
    runAndWait([&](Worker& w) {
        w.withRelogin(status, [&](Statuscode& s) {
            w.rpc_->reqVideoStreamWithPort(extension, port, streams, reason, s);
        });
        // The RPC layer sets reason for only one server code, so in every other case this logs the
        // caller's own value.
        KVO_LOG(getLogChannel(), logging::DEBUG, "Video start failed reason %.", reason.toString());
    });
}

void ServerInterface::unsubscribeVideo(const Extension& extension, Statuscode& status)
{
    runAndWait([&](Worker& w) {
        w.withRelogin(status, [&](Statuscode& s) { w.rpc_->stopVideoStream(extension, s); });
    });
}

void ServerInterface::findContact(const std::string& callNumber, std::string& displayName,
                                  bool& found)
{
    runAndWait([&](Worker& w) { w.findContact(callNumber, displayName, found); });
}

namespace {

// Answers the look-up "not found" when the job is destroyed without having answered it (the
// executor refused or dropped it).
class LookupGuard
{
public:
    explicit LookupGuard(ContactLookupPtr lookup)
        : lookup_(std::move(lookup))
    {
    }
    // Runs when the last copy of the task is destroyed, whether the task ran, was dropped or was
    // never accepted.
    ~LookupGuard() { lookup_->complete(false, std::string()); }
    LookupGuard(const LookupGuard&) = delete;
    LookupGuard& operator=(const LookupGuard&) = delete;

    ContactLookup& lookup() const { return *lookup_; }

private:
    ContactLookupPtr lookup_;
};

} // namespace

// Returns at once with a lookup that is completed on the executor, or here when enqueueTask
// reports a refusal.
ContactLookupPtr ServerInterface::findContactQueued(const std::string& callNumber)
{
    auto lookup = std::make_shared<ContactLookup>();
    // Held by a shared pointer so that every copy of the task shares one guard.
    auto guard = std::make_shared<LookupGuard>(lookup);
    Worker& worker = *worker_;
    bool accepted = false;
    executor_->enqueueTask(
        [guard, callNumber, &worker] {
            std::string displayName;
            bool found = false;
            worker.findContact(callNumber, displayName, found);
            guard->lookup().complete(found, displayName);
        },
        accepted, false);
    // A refused task never runs, so the lookup is answered here with "not found".
    if (!accepted)
        lookup->complete(false, std::string());
    return lookup;
}

void ServerInterface::getImageList(std::vector<ImageListItem>& items, Statuscode& status)
{
    runAndWait([&](Worker& w) { w.getImageList(items, status); });
}

void ServerInterface::openDoor(const Extension& extension, Statuscode& status)
{
    runAndWait([&](Worker& w) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Opening door with extension '%'.",
                extension.get());
        // The RPC layer may already retry with the server's nonce; this layer adds at most one
        // relogin, and none after CONNECT.
        w.withRelogin(
            status, [&](Statuscode& s) { w.rpc_->openDoor2(extension, s); },
            Effect::AT_INSTALLATION);
    });
}

void ServerInterface::switchLight(Statuscode& status)
{
    runAndWait([&](Worker& w) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Switching light.");
        w.withRelogin(
            status, [&](Statuscode& s) { w.rpc_->switchLight(s); }, Effect::AT_INSTALLATION);
    });
}

void ServerInterface::takeSnapshot(const Extension& remoteExtension, const CallId& callId)
{
    // The arguments are copied into the queued job because the caller returns at once.
    queue([remoteExtension, callId](Worker& w) { w.takeSnapshot(remoteExtension, callId); });
}

void ServerInterface::requestContactList()
{
    queue([](Worker& w) { w.requestContactList(); });
}

void ServerInterface::requestCameraList()
{
    queue([](Worker& w) { w.requestCameraList(); });
}

void ServerInterface::requestImageList()
{
    queue([](Worker& w) { w.requestImageList(); });
}

void ServerInterface::requestImage(int imageId)
{
    queue([imageId](Worker& w) { w.requestImage(imageId); });
}

void ServerInterface::deleteImage(int imageId)
{
    queue([imageId](Worker& w) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Deleting image with ID '%'.", imageId);
        // Captures imageId from the enclosing job by reference; that job is still running while
        // deleteImages calls the request.
        w.deleteImages([&](Statuscode& s) { w.rpc_->delImage(imageId, s); });
    });
}

void ServerInterface::deleteAllImages()
{
    queue([](Worker& w) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Deleting all images");
        w.deleteImages([&](Statuscode& s) { w.rpc_->delAllImages(s); });
    });
}

void ServerInterface::findServers()
{
    queue([](Worker& w) { w.findServers(); });
}

void ServerInterface::requestLicenseText()
{
    queue([](Worker& w) { w.requestLicenseText(); });
}

} // namespace core
} // namespace morl2_client
