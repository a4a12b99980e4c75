#pragma once
// What calls use of the video manager: the door video of a call into its video element.
//
// Threads: called from the call state-machine threads. Each operation queues its work on the
// video manager's worker and, once queued, blocks until the worker has run it; `ok` then holds
// its result. When the manager refuses the work (it is not running), the operation returns at
// once and `ok` keeps the value the caller gave it. The manager never calls back into a call.
// waitForStopped may be called from any thread but the worker's.

#include <client_core/core_types.h>
#include <phone_data_types/phone_data_types.h>

#include <chrono>
#include <vector>

namespace morl2_client {
namespace gui_base {

class IVideoManager
{
public:
    virtual ~IVideoManager() = default;

    // Subscribes the video of the door station `remoteExtension` at the server and receives it
    // into `videoElement` (the GStreamer element that shows it; all bits set: a dummy element
    // that receives nothing).
    virtual void startVideo(const core::CallId& callId,
                            const phone_data_types::Extension& remoteExtension,
                            void* videoElement, bool& ok) = 0;
    // Stops the first video started for the call, and its subscription once no other video
    // shows the same camera.
    virtual void stopVideo(const core::CallId& callId, bool& ok) = 0;
    // Waits, at most `bound`, until none of the calls has a video here any more: each one's
    // stopped, its subscription ended at the server (or its end refused there) where it was the
    // last. True when none has.
    virtual bool waitForStopped(const std::vector<core::CallId>& callIds,
                                std::chrono::milliseconds bound) = 0;
};

} // namespace gui_base
} // namespace morl2_client
