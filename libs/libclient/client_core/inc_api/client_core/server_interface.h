#pragma once
// Every server request of the client core that is not part of the login: door and camera
// lists, door images, door opening and light, CTI call start and end, door-video
// subscriptions, snapshots, the search for servers on the local network and the licence
// notices shipped with the client.
//
// Threads and waits:
// - One worker thread, the executor "Server Interface", runs every request in queue order;
//   the collaborators are set by `start` before it runs anything, so there is no lock.
// - The facades of IServerRequests (but `takeSnapshot`) block their caller until the request
//   has run; the others only queue and report to the GUI through the notification
//   interface. A facade refused by the executor (not started, or stopped) returns at once
//   with the caller's outputs untouched. Never call a facade from the worker itself.
// - The worker waits for the RPC interface and, when the server has forgotten the login, for
//   one relogin through IRpcRelogin: server interface -> {RPC interface, relogin}. Neither
//   wait has a bound of its own: each JSON-RPC call is bounded (10 s), the finder by its
//   listening window (3 s), and the relogin by the login.
// - onEvent runs on the event bus's thread and only queues.
//
// A request answered NOLOGIN (-2) or INVSIGNATURE (-7) is repeated once after a successful
// relogin. CONNECT (-5) is treated the same way, except for the requests that change
// something at the installation (door, light, call start, snapshot): after -5 the server may
// have carried them out already, so they are neither repeated nor followed by a relogin.

#include <client_core/core_types.h>
#include <client_core/i_server_requests.h>

#include <client_basic/manager.h>
#include <config_data_types/time_cfg_data.h>
#include <event_bus/i_event_acceptor.h>
#include <event_bus/i_event_consumer.h>
#include <event_bus/i_event_consumer_manager.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace morl2_client {
namespace core {

class INotificationInterface;
class IRpcRelogin;
class RpcInterface;

class ServerInterface : public bsc::IManager,
                        public event_bus::IEventConsumer,
                        public IServerRequests
{
public:
    // Fills the list with the raw answers of the servers on the local network.
    using Finder = std::function<void(std::vector<std::string>& answers)>;

    static const char* const CONTACT_DATA_UPDATED; // "contact data updated"
    static const char* const IMAGE_DATA_CHANGED;   // "image data changed"
    static const char* const LICENCE_FILE;         // under the data root

    // The image list as the GUI and the journal get it from the server's: the images with an
    // id of 0 or more and a camera name, in the server's order; every other one is left out
    // with an ERROR line.
    static std::vector<ImageListItem>
    toImageList(const std::vector<video_data_types::Image>& images);

    // `finder` defaults to the UDP search on every suitable interface.
    explicit ServerInterface(Finder finder = Finder());
    // The executor must be new or stopped.
    ~ServerInterface() override;
    ServerInterface(const ServerInterface&) = delete;
    ServerInterface& operator=(const ServerInterface&) = delete;

    // Keeps the collaborators (none may be null), starts the worker and subscribes to
    // "contact data updated".
    void start(IRpcRelogin* relogin, RpcInterface* rpcInterface,
               INotificationInterface* notificationInterface,
               event_bus::IEventAcceptor* eventAcceptor,
               event_bus::IEventConsumerManager* eventConsumerManager);
    // Runs what is queued, then refuses every later request. The subscription stays: the
    // bus is halted after this.
    void stop();

    const std::type_info& getType() const override;
    std::string name() const override;
    void onEvent(const event_bus::EventPtr& event) override;

    // ---- waiting requests
    void startCall(const DeviceId& callerDeviceId, const Extension& calleeExtension, CallId& callId,
                   Statuscode& status) override;
    void endCall(const DeviceId& callerDeviceId, const CallId& callId, Statuscode& status) override;
    void subscribeVideo(const Extension& extension, const network::Port& port,
                        std::vector<video_data_types::VideoStream>& streams,
                        VideoStartFailedReason& reason, Statuscode& status) override;
    void unsubscribeVideo(const Extension& extension, Statuscode& status) override;
    void findContact(const std::string& callNumber, std::string& displayName, bool& found) override;
    // Queued on the worker behind what is already there; never waits.
    ContactLookupPtr findContactQueued(const std::string& callNumber) override;
    void getImageList(std::vector<ImageListItem>& items, Statuscode& status) override;
    void openDoor(const Extension& extension, Statuscode& status) override;
    void switchLight(Statuscode& status) override;

    // ---- queued requests, answered to the GUI
    void takeSnapshot(const Extension& remoteExtension, const CallId& callId) override;
    void requestContactList();
    void requestCameraList();
    void requestImageList();
    void requestImage(int imageId);
    void deleteImage(int imageId);
    void deleteAllImages();
    void findServers();
    void requestLicenseText();

private:
    class Worker;
    class Executor;

    // As the RPC interface's: a request that did not run leaves every output as the caller gave
    // it, so the requests drop the answer.
    bool runAndWait(const std::function<void(Worker&)>& job);
    void queue(const std::function<void(Worker&)>& job);

    std::unique_ptr<Worker> worker_;
    std::unique_ptr<Executor> executor_;
};

} // namespace core
} // namespace morl2_client
