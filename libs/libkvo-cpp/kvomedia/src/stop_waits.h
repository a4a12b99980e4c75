#pragma once
// The waits of the facade's callers for one worker thread (the executer, the audio manager's
// thread), and how they end once the client stops.
//
// While the client runs, a caller waits until its work is done (a WARN line once after 2 s).
// Once `limit` was called (the client stops), a caller waits at most the bound, counted from
// the later of its queueing and the stop's beginning, and not at all while the worker has
// been held in one piece of work for longer than the bound: a worker held in a peer (a sound
// server that stopped answering) holds nobody on the way out. A wait given up is logged at
// WARN with the operation and what holds the worker; the caller answers as refused. Whoever
// gives up on queued work must have left it nothing of the caller's to touch.
//
// Threads: `enter` and `leave` on the worker; everything else on any thread. Lock-free.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace kvoMedia {

class StopWaits
{
public:
    using Clock = std::chrono::steady_clock;

    // `worker` names the thread in log lines (a string literal).
    explicit StopWaits(const char* worker);

    // The client stops: every wait from now on, those under way included, ends within `bound`.
    // The first call counts.
    void limit(std::chrono::milliseconds bound);
    bool limited() const;
    std::chrono::milliseconds bound() const;

    // The worker begins and ends a piece of work (`work` a string literal).
    void enter(const char* work);
    void leave();

    // Once the client stops: true, with a WARN line, when the worker has been held in one
    // piece of work for longer than the bound, so that `operation` should not queue at all.
    bool heldAtStop(const char* operation) const;
    // Once the client stops: whether the worker has been held in one piece of work for longer
    // than the bound (no line).
    bool heldPastBound() const;

    // Waits for work queued at `queued`; `doneBy(deadline)` waits for it at most until the
    // deadline and answers whether it is done. False when the wait was given up.
    bool wait(const char* operation, Clock::time_point queued,
              const std::function<bool(Clock::time_point)>& doneBy) const;

private:
    // The work the worker is in and since when; null when none.
    const char* held(std::chrono::milliseconds& since) const;

    const char* worker_;
    std::atomic<std::int64_t> boundMs_{0};
    std::atomic<std::int64_t> stopBegan_{0}; // steady clock, in its ticks
    std::atomic<const char*> work_{nullptr};
    std::atomic<std::int64_t> workBegan_{0};
};

} // namespace kvoMedia
