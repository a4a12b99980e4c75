/*
 * Runs work on the SIP stack's thread through the stack object CWrapperPj returns, which each
 * function fetches again on every call. runOnStack hands a job with a status result to the stack's
 * run. handToStack runs at once on the stack thread; otherwise it posts the job and waits on a
 * shared completion flag. postToStack only queues.
 */
#include "stack_jobs.h"

#include <nukmedia/wrapper_pj.h>

#include <sipstack/sip_stack.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace nukMedia {

namespace {

// Shared by the waiting caller and the posted job, so it outlives a wait that timed out.
struct Completion
{
    std::mutex mutex;
    std::condition_variable done;
    bool ran = false;
};

} // namespace

sipstack::status_t runOnStack(const std::function<sipstack::status_t()>& job)
{
    sipstack::SipStack* sip = CWrapperPj::sipStack();
    if (sip == nullptr)
        return sipstack::SS_EINVALIDOP;
    return sip->run(job);
}

bool handToStack(std::function<void()> job)
{
    sipstack::SipStack* sip = CWrapperPj::sipStack();
    if (sip != nullptr && sip->onStackThread()) {
        job();
        return true;
    }
    auto completion = std::make_shared<Completion>();
    auto shared = std::make_shared<std::function<void()>>(std::move(job));
    const bool queued = sip != nullptr && sip->post([completion, shared] {
        (*shared)();
        std::lock_guard<std::mutex> guard(completion->mutex);
        completion->ran = true;
        completion->done.notify_all();
    });
    // No stack, or a stack refusing the post, means the job runs here and counts as done.
    if (!queued) {
        (*shared)();
        return true;
    }
    // The predicate also covers a job that finished before the wait began. False means
    // callTimeoutMs passed first.
    std::unique_lock<std::mutex> guard(completion->mutex);
    return completion->done.wait_for(guard, std::chrono::milliseconds(sip->config().callTimeoutMs),
                                     [&] { return completion->ran; });
}

bool postToStack(std::function<void()> job)
{
    sipstack::SipStack* sip = CWrapperPj::sipStack();
    return sip != nullptr && sip->post(std::move(job));
}

bool onStackThread()
{
    sipstack::SipStack* sip = CWrapperPj::sipStack();
    return sip != nullptr && sip->onStackThread();
}

} // namespace nukMedia
