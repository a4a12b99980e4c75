#pragma once
// Ends libcurl transfers from another thread, at once.
//
// A transfer runs under an abort for as long as it holds a Registration with a waker that ends
// it (a multi handle's wake-up), or through `perform`, which does that for an easy handle.
// abort() calls the waker of every transfer registered at that moment and marks the abort; a
// registration made after it sees the mark (`abortedBefore`), and its owner decides what a
// transfer begun after an abort does. reset() clears the mark. Every operation is thread-safe;
// a waker runs under the abort's lock, so it must only signal.

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>

namespace http {

class TransferAbort
{
public:
    TransferAbort() = default;
    TransferAbort(const TransferAbort&) = delete;
    TransferAbort& operator=(const TransferAbort&) = delete;

    void abort();
    void reset();
    bool aborted() const;

    class Registration
    {
    public:
        Registration(TransferAbort& owner, std::function<void()> wake);
        ~Registration();
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

        // The mark was set when the registration was made.
        bool abortedBefore() const { return abortedBefore_; }
        // abort() came while registered (the waker has run).
        bool abortedDuring() const;

    private:
        TransferAbort& owner_;
        std::list<std::function<void()>>::iterator entry_;
        bool abortedBefore_ = false;
        std::uint64_t generation_ = 0;
    };

    // Runs the easy handle to its end as curl_easy_perform does, on a multi handle of its own,
    // bounded by `timeoutMs` (CURLOPT_TIMEOUT_MS; 0: none). An abort() while it runs ends it at
    // once with CURLE_ABORTED_BY_CALLBACK (the CURLcode as a long). A transfer begun after an
    // abort runs with at most `afterAbortMs`; 0 makes it fail at once the same way, before any
    // connection. Without an abort (null) it is a plain curl_easy_perform.
    static long perform(void* easy, long timeoutMs, TransferAbort* abort, long afterAbortMs);
    // The same on the caller's multi handle `multi` (CURLM*), which holds no other transfer and
    // is used by one thread at a time: a caller with many transfers makes the handle (and its
    // wake-up pair) once. The handle's connection cache outlives the transfer, so a caller that
    // must not reuse connections sets CURLOPT_FORBID_REUSE.
    static long perform(void* easy, void* multi, long timeoutMs, TransferAbort* abort,
                        long afterAbortMs);

private:
    mutable std::mutex mutex_;
    bool aborted_ = false;
    // Counts the abort() calls: a registration tells by it whether one came while it lived.
    std::uint64_t generation_ = 0;
    std::list<std::function<void()>> wakers_;
};

} // namespace http
