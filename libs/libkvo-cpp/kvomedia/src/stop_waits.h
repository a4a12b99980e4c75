#pragma once
// The waits of the facade's callers for one worker thread (the executer, the audio manager's
// thread), and how they end once the client stops.
//
// While the client runs, a caller waits until its work is done (a WARN line once after 2 s).
// Once `limit` was called (the client stops), a wait ends as well when the worker is held: it
// has work and nothing has moved on for the stall time, counted from the latest of the stop's
// beginning, the worker's last start or end of a piece of work, and the sound library's last
// progress (sipstack::SoundProgress: a frame, a sound call that returned). A worker held in a
// peer (a sound server that stopped answering) holds nobody on the way out; a worker that is
// slow but moves on is waited for, however long its work takes in all. An operation queued
// while its worker is held does not wait at all. A wait given up is logged at WARN with the
// operation and what holds the worker; the caller answers as refused. Whoever gives up on
// queued work must have left it nothing of the caller's to touch.
//
// No wait polls: a waiter sleeps on the condition until the worker ends a piece of work, the
// stop begins, or the stall time since the last progress has passed (then it looks whether
// progress came meanwhile, and sleeps again if so).
//
// Threads: `enter` and `leave` on the worker; everything else on any thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace kvoMedia {

class StopWaits
{
public:
    using Clock = std::chrono::steady_clock;

    // `worker` names the thread in log lines (a string literal).
    explicit StopWaits(const char* worker);

    // The client stops: from now on waits, those under way included, end when the worker is
    // held for `stall`. The first call counts.
    void limit(std::chrono::milliseconds stall);

    // The worker begins and ends a piece of work (`work` a string literal); both count as its
    // progress, and the end wakes the waiters.
    void enter(const char* work);
    void leave();
    // A piece of work on the worker, from construction to destruction (also when it throws).
    class Work
    {
    public:
        Work(StopWaits& waits, const char* work)
            : waits_(waits)
        {
            waits_.enter(work);
        }
        ~Work() { waits_.leave(); }
        Work(const Work&) = delete;
        Work& operator=(const Work&) = delete;

    private:
        StopWaits& waits_;
    };

    // Once the client stops: true when the worker is held (see above).
    bool held() const;
    // When any worker of any facade last began or ended a piece of work (the clock's epoch
    // before the first), for the release of a facade, which waits for all of them.
    static Clock::time_point lastWork();
    // As held, with a WARN line naming `operation`, which then should not queue at all.
    bool heldAtStop(const char* operation) const;

    // Waits until `done()` (read under the waits' lock; the worker's `leave` wakes it). False,
    // with a WARN line, when the wait was given up because the worker is held; false without
    // a line at `deadline`.
    bool wait(const char* operation, Clock::time_point queued, const std::function<bool()>& done,
              Clock::time_point deadline = Clock::time_point::max());

private:
    // When the worker is held from on, judged now (the lock held): the stall time after its
    // last progress; Clock::time_point::max() while no stop limits the waits or the worker has
    // no work.
    Clock::time_point heldFromLocked() const;
    void logGivenUpLocked(const char* how, const char* operation) const;

    const char* worker_;
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    std::chrono::milliseconds stall_{0}; // zero until the stop begins
    Clock::time_point stopBegan_;
    const char* work_ = nullptr; // the piece of work under way, null when none
    Clock::time_point workMoved_; // the worker's last enter or leave
};

} // namespace kvoMedia
