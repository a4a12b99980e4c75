#pragma once
// Work handed to the SIP stack's thread, which owns every call and account record of the
// library (see sip_call.h and sip_account.h).

#include <sipstack/stack_status.h>

#include <functional>

namespace nukMedia {

// Runs `job` on the stack thread and waits for its result within the stack's bound (at once
// when called there). SS_EINVALIDOP when no stack runs or it takes no jobs any more, or the
// thread is not registered; SS_ETIMEDOUT when the job did not start in time (it never runs).
// The job may hold references to the caller's data.
sipstack::status_t runOnStack(const std::function<sipstack::status_t()>& job);

// Hands `job` to the stack thread and waits until it ran, at most the stack's bound; a job
// that did not run by then still runs later, so it must own what it uses. The job runs at
// once when called on the stack thread, and on the calling thread when no stack thread takes
// jobs any more (nothing of the stack runs then). False when the bound passed first.
bool handToStack(std::function<void()> job);

// Queues `job` for the stack thread; false (the job not run) when no stack thread takes jobs.
bool postToStack(std::function<void()> job);

// Whether the calling thread is the stack thread.
bool onStackThread();

} // namespace nukMedia
