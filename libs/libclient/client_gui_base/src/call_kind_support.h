#pragma once
// What the call kinds share inside their hooks: a collaborator's request that never throws
// into the machine, and the door video of a call.

#include <client_gui_base/i_video_manager.h>

#include <client_core/core_types.h>
#include <phone_data_types/phone_data_types.h>

#include <functional>

namespace morl2_client {
namespace gui_base {
namespace kinds {

// Runs `request`, a hook's use of its collaborators. What it throws (a refused or dropped
// command, a failed media registration, anything else) is logged at ERROR as
// "Call '<id>': <hook> failed: <what>"; the answer is then false.
bool guarded(const core::CallId& callId, const char* hook, const std::function<void()>& request);

// Starts the call's door video into `videoSink`; `running` becomes the start's success (a
// refused start leaves it as it was). True when the video runs.
bool startVideo(IVideoManager& videoManager, const core::CallId& callId,
                const phone_data_types::Extension& remoteExtension, void* videoSink, bool& running,
                const char* hook);

// Stops the call's video when it runs; `running` is false afterwards. False only when a
// running video could not be stopped.
bool stopVideo(IVideoManager& videoManager, const core::CallId& callId, bool& running,
               const char* hook);

} // namespace kinds
} // namespace gui_base
} // namespace morl2_client
