/*
 * Keeps the time of the latest mark() call as one process-wide atomic tick count, which last()
 * converts back into a clock time point.
 */
#include <sipstack/sound_progress.h>

#include <atomic>
#include <cstdint>

namespace sipstack {

namespace {

std::atomic<std::int64_t>& lastTicks()
{
    // Starts at zero, so before any mark() the function last() returns the clock's epoch.
    static std::atomic<std::int64_t> ticks{0};
    return ticks;
}

} // namespace

void SoundProgress::mark()
{
    lastTicks().store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

SoundProgress::Clock::time_point SoundProgress::last()
{
    return Clock::time_point(Clock::duration(lastTicks().load(std::memory_order_relaxed)));
}

} // namespace sipstack
