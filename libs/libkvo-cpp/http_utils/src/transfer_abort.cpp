/*
 * Implements the abort state and the abortable libcurl transfer. abort() sets the mark, counts a
 * generation and calls every registered waker under the lock. A Registration adds its waker under
 * the same lock and records the mark and generation at that moment. perform runs the easy handle
 * on a multi handle, checking the woken flag before each step. It waits in curl_multi_poll, which
 * the waker's curl_multi_wakeup ends early.
 */
#include <http_utils/transfer_abort.h>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <memory>

namespace http {

void TransferAbort::abort()
{
    std::lock_guard<std::mutex> lock(mutex_);
    aborted_ = true;
    // The counter lets abortedDuring see an abort even after reset() has cleared the mark.
    ++generation_;
    for (const auto& wake : wakers_)
        wake();
}

void TransferAbort::reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    aborted_ = false;
}

bool TransferAbort::aborted() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return aborted_;
}

TransferAbort::Registration::Registration(TransferAbort& owner, std::function<void()> wake)
    : owner_(owner)
{
    std::lock_guard<std::mutex> lock(owner_.mutex_);
    abortedBefore_ = owner_.aborted_;
    generation_ = owner_.generation_;
    // A list iterator stays valid while other entries are inserted or erased, so the destructor
    // erases exactly this entry.
    entry_ = owner_.wakers_.insert(owner_.wakers_.end(), std::move(wake));
}

TransferAbort::Registration::~Registration()
{
    std::lock_guard<std::mutex> lock(owner_.mutex_);
    owner_.wakers_.erase(entry_);
}

bool TransferAbort::Registration::abortedDuring() const
{
    std::lock_guard<std::mutex> lock(owner_.mutex_);
    return owner_.generation_ != generation_;
}

long TransferAbort::perform(void* handle, long timeoutMs, TransferAbort* abort, long afterAbortMs)
{
    // Without an abort, no multi handle is made; the other overload ignores the null multi in that
    // case.
    if (!abort)
        return perform(handle, nullptr, timeoutMs, nullptr, afterAbortMs);
    // curl_multi_cleanup runs on every return, after the inner call has removed the easy handle.
    const std::unique_ptr<CURLM, CURLMcode (*)(CURLM*)> multi(curl_multi_init(),
                                                              curl_multi_cleanup);
    if (!multi)
        return CURLE_OUT_OF_MEMORY;
    return perform(handle, multi.get(), timeoutMs, abort, afterAbortMs);
}

long TransferAbort::perform(void* handle, void* multiHandle, long timeoutMs, TransferAbort* abort,
                            long afterAbortMs)
{
    CURL* easy = static_cast<CURL*>(handle);
    CURLM* multi = static_cast<CURLM*>(multiHandle);
    if (!abort) {
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeoutMs);
        return curl_easy_perform(easy);
    }
    // Atomic because the aborting thread writes it and this thread reads it. The registration
    // lives only inside the inner block, so the waker's reference to it never outlives it.
    std::atomic<bool> woken{false};
    CURLcode result = CURLE_OK;
    {
        // Ends before the transfer leaves the multi handle: no waker runs after it. A wake-up
        // that came too late for this transfer only ends the next one's first poll early.
        const Registration registration(*abort, [&woken, multi] {
            woken = true;
            curl_multi_wakeup(multi);
        });
        long bound = timeoutMs;
        if (registration.abortedBefore()) {
            if (afterAbortMs <= 0)
                return CURLE_ABORTED_BY_CALLBACK;
            // For example, timeoutMs 30000 and afterAbortMs 2000 give 2000, and timeoutMs 0 (no
            // bound) also gives 2000.
            bound = bound > 0 ? std::min(bound, afterAbortMs) : afterAbortMs;
        }
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, bound);
        if (curl_multi_add_handle(multi, easy) != CURLM_OK)
            return CURLE_FAILED_INIT;
        bool done = false;
        while (!done) {
            // An abort during the poll wakes it, so the next pass lands here before any further
            // curl_multi_perform.
            if (woken) {
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
            int left = 0;
            // Drains every queued message. Only the DONE message for this easy handle ends the
            // transfer and supplies its result.
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                    result = message->data.result;
                    done = true;
                }
            }
            if (done || running == 0)
                break;
            // Waits at most 1000 ms for socket activity or a wake-up, then loops.
            if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
        }
        // Removal is needed before the easy handle can be performed again or added to another
        // multi handle.
        curl_multi_remove_handle(multi, easy);
    }
    return result;
}

} // namespace http
