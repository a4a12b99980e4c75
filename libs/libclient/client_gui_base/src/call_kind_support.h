#pragma once
// What the call kinds share inside their hooks: a collaborator's request that never throws
// into the machine, and the door video of a call.

#include <client_gui_base/call.h>
#include <client_gui_base/i_video_manager.h>

#include <client_core/core_types.h>
#include <kvomedia/kvomedia_types.h>
#include <phone_data_types/phone_data_types.h>

#include <functional>

namespace morl2_client {
namespace gui_base {
namespace kinds {

// Runs `request`, a hook's use of its collaborators. What it throws (a refused or dropped
// command, a failed media registration, anything else) is logged at ERROR as
// "Call '<id>': <hook> failed: <what>"; the answer is then false.
bool guarded(const core::CallId& callId, const char* hook, const std::function<void()>& request);

// Runs `request`, a media facade operation of the call, as guarded does; true when the facade
// took it (answered 0). Otherwise logs `failureText` at ERROR, its first "%" the call id, its
// second the facade's answer ("1", "2") or "an exception" (logged before, as guarded does).
bool mediaRequest(const core::CallId& callId, const char* hook,
                  const std::function<kvoMedia::kvoRet()>& request, const char* failureText);

// Starts the call's door video into `videoSink`; `running` becomes the start's success (a
// refused start leaves it as it was). True when the video runs.
bool startVideo(IVideoManager& videoManager, const core::CallId& callId,
                const phone_data_types::Extension& remoteExtension, void* videoSink, bool& running,
                const char* hook);

// Stops the call's video when it runs; `running` is false afterwards. False only when a
// running video could not be stopped.
bool stopVideo(IVideoManager& videoManager, const core::CallId& callId, bool& running,
               const char* hook);

// For an event that the kind never takes in the state it came in (a report of the far side in a
// state the kind never reaches on its own): logged at ERROR as "Call '<id>': <what>: it is hung
// up.", and the call is told to hang up, as if by the user.
void hangUpUnexpected(Call& call, const char* what);

} // namespace kinds
} // namespace gui_base
} // namespace morl2_client
