/*
 * Tracks one worker thread's progress under a mutex and lets other threads wait on a condition for
 * its work, giving up once a stop has begun and the worker has not moved on for the stall time.
 * The worker brackets each piece of work with enter and leave, which stamp workMoved_ and also a
 * process-wide atomic shared by every instance. limit arms the stall once and wakes the waiters so
 * they recompute when to give up. held, heldAtStop and wait all take the latest of the stop's
 * beginning, the worker's last move and the sound library's last progress, plus the stall, as the
 * point from which the worker counts as held.
 */
#include "stop_waits.h"

#include <kvomedia/kvomedia_types.h>

#include <log/log.h>

#include <sipstack/sound_progress.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace kvoMedia {

namespace {

// The WARN line of a long wait while the client runs.
constexpr auto LONG_WAIT = std::chrono::seconds(2);

// One counter for the whole process, shared by every StopWaits: the steady clock's tick count of
// the latest enter or leave on any worker, zero (the clock's epoch) before the first.
std::atomic<std::int64_t>& anyWork()
{
    static std::atomic<std::int64_t> ticks{0};
    return ticks;
}

void markWork(StopWaits::Clock::time_point at)
{
    // Relaxed order: the stamp carries no other data, and lastWork reads it with the same order.
    anyWork().store(at.time_since_epoch().count(), std::memory_order_relaxed);
}

long long msSince(StopWaits::Clock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(StopWaits::Clock::now() - at)
        .count();
}

} // namespace

StopWaits::StopWaits(const char* worker)
    : worker_(worker)
    , workMoved_(Clock::now())
{
}

void StopWaits::limit(std::chrono::milliseconds stall)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the first call counts: a later one, even with another stall, changes nothing and
        // logs nothing.
        if (stall_.count() > 0)
            return;
        // A nonzero stall_ is what marks the stop as begun, so anything below 1 ms is raised to 1
        // ms; e.g. limit(0ms) stores 1 ms.
        stall_ = std::max(stall, std::chrono::milliseconds(1));
        stopBegan_ = Clock::now();
    }
    // Wakes waiters that sleep with no time limit, so they compute a give-up time from the new
    // stall.
    condition_.notify_all();
    KVO_LOG(getLogChannel(), logging::DEBUG,
            "The client stops: waits for % end once it is held for % ms without progress.",
            worker_, stall.count());
}

void StopWaits::enter(const char* work)
{
    std::lock_guard<std::mutex> lock(mutex_);
    work_ = work;
    workMoved_ = Clock::now();
    markWork(workMoved_);
}

void StopWaits::leave()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        work_ = nullptr;
        workMoved_ = Clock::now();
        markWork(workMoved_);
    }
    condition_.notify_all();
}

StopWaits::Clock::time_point StopWaits::lastWork()
{
    return Clock::time_point(Clock::duration(anyWork().load(std::memory_order_relaxed)));
}

StopWaits::Clock::time_point StopWaits::heldFromLocked() const
{
    // Before the stop, or while the worker has no work, it is never held.
    if (stall_.count() == 0 || work_ == nullptr)
        return Clock::time_point::max();
    // E.g. stop at 10 s, the worker's last enter at 12 s, sound progress at 13 s, stall 500 ms:
    // held from 13.5 s.
    return std::max({stopBegan_, workMoved_, sipstack::SoundProgress::last()}) + stall_;
}

bool StopWaits::held() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return Clock::now() >= heldFromLocked();
}

void StopWaits::logGivenUpLocked(const char* how, const char* operation) const
{
    KVO_LOG(getLogChannel(), logging::WARN,
            "% % while the client stops: % is held in % (no progress for % ms, its work began or "
            "ended % ms ago)",
            operation, how, worker_, work_ ? work_ : "nothing",
            msSince(std::max(workMoved_, sipstack::SoundProgress::last())), msSince(workMoved_));
}

bool StopWaits::heldAtStop(const char* operation) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (Clock::now() < heldFromLocked())
        return false;
    logGivenUpLocked("given up at once", operation);
    return true;
}

bool StopWaits::wait(const char* operation, Clock::time_point queued,
                     const std::function<bool()>& done, Clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(mutex_);
    bool warned = false;
    // done() is evaluated under the lock, again after every wake, spurious ones included.
    while (!done()) {
        // Queued work counts as work, from its queueing: the worker may not have taken it yet.
        const Clock::time_point heldFrom =
            stall_.count() == 0 ? Clock::time_point::max()
                                : std::max({stopBegan_, queued, workMoved_,
                                            sipstack::SoundProgress::last()}) +
                                      stall_;
        const Clock::time_point now = Clock::now();
        if (now >= heldFrom) {
            logGivenUpLocked("did not finish", operation);
            return false;
        }
        // Checked after the held case, so a held worker is still logged even when the deadline has
        // passed too.
        if (now >= deadline)
            return false;
        // Sleeps no longer than the earlier of the give-up time and the deadline, and, until
        // warned, than the warning time, so each is rechecked when it comes.
        Clock::time_point until = std::min(heldFrom, deadline);
        if (!warned) {
            const Clock::time_point warnAt = queued + LONG_WAIT;
            if (now >= warnAt) {
                KVO_LOG(getLogChannel(), logging::WARN, "% waits for more than 2 s for %",
                        operation, worker_);
                warned = true;
            } else {
                until = std::min(until, warnAt);
            }
        }
        // No stop, no deadline and the warning done: only a notify from limit or leave wakes it.
        if (until == Clock::time_point::max())
            condition_.wait(lock);
        else
            condition_.wait_until(lock, until);
    }
    return true;
}

} // namespace kvoMedia
