#pragma once
// What a call reports to its owner, the call manager.
//
// Threads: called from the call's state-machine thread. An implementation only queues the
// report on its own worker and returns: a call never waits for its owner, so that callEnded
// may lead the owner to stop the call, which waits for that very thread.

#include <client_core/core_types.h>

namespace morl2_client {
namespace gui_base {

class ICallStatus
{
public:
    virtual ~ICallStatus() = default;

    virtual void callConnectedEntered(const core::CallId& callId) = 0;
    virtual void callConnectedExited(const core::CallId& callId) = 0;
    // The call has reached its end; the owner stops and deletes it.
    virtual void callEnded(const core::CallId& callId) = 0;
    virtual void callStateChanged(const core::CallId& callId, const core::CallState& state) = 0;
    // The call's id was replaced (an outgoing call got its real id); later reports carry the
    // new id.
    virtual void callIdChanged(const core::CallId& oldCallId, const core::CallId& newCallId) = 0;
};

} // namespace gui_base
} // namespace morl2_client
