#pragma once
// The server requests that the call handling and the door I/O make, as the server interface
// serves them; callers hold this interface so that they can be tested on a fake.
//
// Every operation but `takeSnapshot` blocks its caller until the request has run, a relogin
// and one repetition included; a request that cannot run (the server interface is stopped)
// returns at once with its outputs as the caller set them. `takeSnapshot` only queues: its
// result reaches the GUI. Never call from the server interface's own worker.

#include <client_core/core_types.h>

#include <basic_system_data_types/device_id.h>
#include <client_data_types/status_code.h>
#include <network/port.h>
#include <phone_data_types/phone_data_types.h>
#include <video_data_types/video_stream.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace morl2_client {
namespace core {

// The answer of a queued contact look-up, shared by the asker and the one who answers: the asker
// may stop waiting at any time, and a late answer still lands here. Any thread.
class ContactLookup
{
public:
    // The first call sets the answer and wakes the waiters; later calls change nothing.
    void complete(bool found, const std::string& displayName);
    // Waits at most `bound` for the answer; true when it is there, and then `found` and (when
    // found) `displayName` hold it. Otherwise both stay as the caller gave them.
    [[nodiscard]] bool waitFor(std::chrono::milliseconds bound, bool& found,
                               std::string& displayName);

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool answered_ = false;
    bool found_ = false;
    std::string displayName_;
};
using ContactLookupPtr = std::shared_ptr<ContactLookup>;

class IServerRequests
{
public:
    using Statuscode = client_data_types::Statuscode;
    using Extension = phone_data_types::Extension;
    using DeviceId = basic_system_data_types::DeviceId;

    virtual ~IServerRequests() = default;

    // A CTI call through the server: its call id on success.
    virtual void startCall(const DeviceId& callerDeviceId, const Extension& calleeExtension,
                           CallId& callId, Statuscode& status) = 0;
    virtual void endCall(const DeviceId& callerDeviceId, const CallId& callId,
                         Statuscode& status) = 0;
    // The door's video to the local port; `reason` tells a full stream table apart.
    virtual void subscribeVideo(const Extension& extension, const network::Port& port,
                                std::vector<video_data_types::VideoStream>& streams,
                                VideoStartFailedReason& reason, Statuscode& status) = 0;
    virtual void unsubscribeVideo(const Extension& extension, Statuscode& status) = 0;
    // The name of the first door with exactly this call number; `found` false otherwise,
    // and `displayName` then unchanged.
    virtual void findContact(const std::string& callNumber, std::string& displayName,
                             bool& found) = 0;
    // The same look-up, queued: returns at once with the holder that its answer lands in. A
    // look-up that cannot run (refused, dropped at a stop) is answered "not found". This
    // default runs findContact on the caller's thread before it returns.
    [[nodiscard]] virtual ContactLookupPtr findContactQueued(const std::string& callNumber);
    // On success the list is replaced (entries the server sent broken are left out);
    // otherwise it stays as it was.
    virtual void getImageList(std::vector<ImageListItem>& items, Statuscode& status) = 0;
    virtual void openDoor(const Extension& extension, Statuscode& status) = 0;
    virtual void switchLight(Statuscode& status) = 0;
    // Queued; the result goes to the GUI as the snapshot notification.
    virtual void takeSnapshot(const Extension& remoteExtension, const CallId& callId) = 0;
};

} // namespace core
} // namespace morl2_client
