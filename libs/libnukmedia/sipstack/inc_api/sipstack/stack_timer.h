#pragma once
// The timer heap of the stack layer: entries scheduled for a time, fired by `poll`.
//
// Threads: schedule, cancel and poll may run on different threads; the heap locks itself.
// `poll` calls the callbacks of all due entries on the polling thread without holding the
// heap's lock, so a callback may schedule its entry again. An entry belongs to its owner and
// must stay alive while it is scheduled.

#include <sipstack/stack_status.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace sipstack {

class TimerHeap;
struct TimerEntry;

using TimerCallback = void (*)(TimerHeap* heap, TimerEntry* entry);

struct TimerEntry
{
    int id = 0;
    void* userData = nullptr;
    TimerCallback callback = nullptr;

    // Heap bookkeeping, not for the owner.
    bool scheduled = false;
    std::uint64_t dueMs = 0;
    std::uint64_t sequence = 0;
};

inline void initTimerEntry(TimerEntry& entry, int id, void* userData, TimerCallback callback)
{
    entry = TimerEntry();
    entry.id = id;
    entry.userData = userData;
    entry.callback = callback;
}

struct TimerDelay
{
    long seconds = 0;
    long milliseconds = 0;
};

class TimerHeap
{
public:
    // Memory a heap of `count` entries takes, for sizing the pool it is accounted in.
    static std::size_t memorySize(std::size_t count);

    static std::unique_ptr<TimerHeap> create(std::size_t capacity);
    ~TimerHeap();

    // SS_EINVALIDOP for an entry that is scheduled already, SS_EINVAL for a null entry or a
    // negative delay, SS_ETOOMANY when every slot is scheduled.
    status_t schedule(TimerEntry* entry, const TimerDelay& delay);
    // Number of entries cancelled (0 or 1).
    int cancel(TimerEntry* entry);
    bool isScheduled(const TimerEntry* entry) const;
    // Fires every due entry; answers how many fired.
    unsigned poll();
    // Milliseconds until the earliest entry is due (0: one is due now), or -1 when none is
    // scheduled: a polling thread sleeps that long instead of waking on a fixed interval.
    long long msUntilNext() const;
    std::size_t scheduledCount() const;
    std::size_t capacity() const;

private:
    explicit TimerHeap(std::size_t capacity);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace sipstack
