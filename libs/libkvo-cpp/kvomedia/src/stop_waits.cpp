#include "stop_waits.h"

#include <kvomedia/kvomedia_types.h>

#include <log/log.h>

#include <algorithm>

namespace kvoMedia {

namespace {

// The WARN line of a long wait while the client runs.
constexpr auto LONG_WAIT = std::chrono::seconds(2);
// Without a stop a wait looks again this often whether the client has begun to stop.
constexpr auto STOP_LOOK = std::chrono::milliseconds(50);

std::int64_t ticksOf(StopWaits::Clock::time_point at)
{
    return at.time_since_epoch().count();
}

StopWaits::Clock::time_point pointOf(std::int64_t ticks)
{
    return StopWaits::Clock::time_point(StopWaits::Clock::duration(ticks));
}

} // namespace

StopWaits::StopWaits(const char* worker)
    : worker_(worker)
{
}

void StopWaits::limit(std::chrono::milliseconds bound)
{
    std::int64_t none = 0;
    if (!stopBegan_.compare_exchange_strong(none, ticksOf(Clock::now())))
        return;
    boundMs_.store(std::max<std::int64_t>(bound.count(), 1));
    KVO_LOG(getLogChannel(), logging::DEBUG, "The client stops: waits for % end within % ms.",
            worker_, bound.count());
}

bool StopWaits::limited() const
{
    return boundMs_.load() > 0;
}

std::chrono::milliseconds StopWaits::bound() const
{
    return std::chrono::milliseconds(boundMs_.load());
}

void StopWaits::enter(const char* work)
{
    workBegan_.store(ticksOf(Clock::now()));
    work_.store(work);
}

void StopWaits::leave()
{
    work_.store(nullptr);
}

const char* StopWaits::held(std::chrono::milliseconds& since) const
{
    const char* work = work_.load();
    since = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                                  pointOf(workBegan_.load()));
    return work;
}

bool StopWaits::heldPastBound() const
{
    std::chrono::milliseconds since{0};
    return limited() && held(since) != nullptr && since >= bound();
}

bool StopWaits::heldAtStop(const char* operation) const
{
    if (!limited())
        return false;
    std::chrono::milliseconds since{0};
    const char* work = held(since);
    if (work == nullptr || since < bound())
        return false;
    KVO_LOG(getLogChannel(), logging::WARN,
            "% given up at once while the client stops: % is held in % for % ms", operation,
            worker_, work, since.count());
    return true;
}

bool StopWaits::wait(const char* operation, Clock::time_point queued,
                     const std::function<bool(Clock::time_point)>& doneBy) const
{
    bool warned = false;
    for (;;) {
        const std::int64_t boundMs = boundMs_.load();
        Clock::time_point until = Clock::now() + STOP_LOOK;
        Clock::time_point deadline = Clock::time_point::max();
        if (boundMs > 0) {
            deadline = std::max(queued, pointOf(stopBegan_.load())) +
                       std::chrono::milliseconds(boundMs);
            until = deadline;
        }
        if (doneBy(until))
            return true;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            std::chrono::milliseconds since{0};
            const char* work = held(since);
            KVO_LOG(getLogChannel(), logging::WARN,
                    "% did not finish within % ms while the client stops: given up (% is in "
                    "%, for % ms)",
                    operation, boundMs, worker_, work ? work : "nothing", since.count());
            return false;
        }
        if (!warned && now - queued >= LONG_WAIT) {
            KVO_LOG(getLogChannel(), logging::WARN, "% waits for more than 2 s for %", operation,
                    worker_);
            warned = true;
        }
    }
}

} // namespace kvoMedia
