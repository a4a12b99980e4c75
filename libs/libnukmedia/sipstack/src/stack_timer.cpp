/*
 * Schedules caller-owned TimerEntry objects in a bounded ordered set, all under one mutex. Entries
 * are keyed by due time in steady-clock milliseconds and by a sequence number. schedule() stamps
 * the entry with its due time and sequence and flags it as scheduled; cancel() rebuilds the same
 * key to erase it. poll() takes every due entry out under the lock, then runs the callbacks
 * outside it, so a callback may schedule or cancel without deadlock. The set holds raw pointers,
 * so each entry must outlive its time in the queue.
 */
#include <sipstack/stack_timer.h>

#include <chrono>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace sipstack {
namespace {

std::uint64_t nowMs()
{
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

struct Key
{
    std::uint64_t dueMs;
    std::uint64_t sequence;
    TimerEntry* entry;
    bool operator<(const Key& other) const
    {
        // The sequence breaks ties, so two entries due in the same millisecond are both kept and
        // fire in the order they were scheduled. Without it, the set would treat them as
        // duplicates.
        return dueMs != other.dueMs ? dueMs < other.dueMs : sequence < other.sequence;
    }
};

} // namespace

struct TimerHeap::Impl
{
    std::size_t capacity = 0;
    mutable std::mutex mutex;
    std::set<Key> queue;
    std::uint64_t nextSequence = 1;
};

std::size_t TimerHeap::memorySize(std::size_t count)
{
    // Each entry is counted as one Key plus four pointer-sized words on top of the fixed objects.
    return sizeof(TimerHeap) + sizeof(Impl) + count * (sizeof(Key) + 4 * sizeof(void*));
}

std::unique_ptr<TimerHeap> TimerHeap::create(std::size_t capacity)
{
    // A capacity of zero is rejected, because no entry could ever be scheduled.
    if (capacity == 0)
        return nullptr;
    return std::unique_ptr<TimerHeap>(new TimerHeap(capacity));
}

TimerHeap::TimerHeap(std::size_t capacity)
    : impl_(std::make_unique<Impl>())
{
    impl_->capacity = capacity;
}

TimerHeap::~TimerHeap()
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    // Entries still queued are flagged as unscheduled, so afterwards they report so and can be
    // scheduled on another heap.
    for (const Key& key : impl_->queue)
        key.entry->scheduled = false;
}

status_t TimerHeap::schedule(TimerEntry* entry, const TimerDelay& delay)
{
    if (entry == nullptr || delay.seconds < 0 || delay.milliseconds < 0)
        return SS_EINVAL;
    std::lock_guard<std::mutex> guard(impl_->mutex);
    // An entry that is already scheduled is not moved; it must be cancelled first.
    if (entry->scheduled)
        return SS_EINVALIDOP;
    if (impl_->queue.size() >= impl_->capacity)
        return SS_ETOOMANY;
    // For example, 2 s and 500 ms at now = 10000 gives dueMs 12500. The milliseconds part is not
    // limited to values below 1000.
    entry->dueMs = nowMs() + static_cast<std::uint64_t>(delay.seconds) * 1000u +
                   static_cast<std::uint64_t>(delay.milliseconds);
    entry->sequence = impl_->nextSequence++;
    entry->scheduled = true;
    impl_->queue.insert(Key{entry->dueMs, entry->sequence, entry});
    return SS_SUCCESS;
}

int TimerHeap::cancel(TimerEntry* entry)
{
    if (entry == nullptr)
        return 0;
    std::lock_guard<std::mutex> guard(impl_->mutex);
    if (!entry->scheduled)
        return 0;
    // The key is rebuilt from fields stored on the entry, and comparison uses only dueMs and
    // sequence, so exactly this entry is erased.
    impl_->queue.erase(Key{entry->dueMs, entry->sequence, entry});
    entry->scheduled = false;
    return 1;
}

bool TimerHeap::isScheduled(const TimerEntry* entry) const
{
    if (entry == nullptr)
        return false;
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return entry->scheduled;
}

unsigned TimerHeap::poll()
{
    std::vector<std::pair<TimerEntry*, TimerCallback>> due;
    {
        std::lock_guard<std::mutex> guard(impl_->mutex);
        const std::uint64_t now = nowMs();
        while (!impl_->queue.empty() && impl_->queue.begin()->dueMs <= now) {
            TimerEntry* entry = impl_->queue.begin()->entry;
            impl_->queue.erase(impl_->queue.begin());
            entry->scheduled = false;
            // The flag is cleared before the callback runs, so the callback can reschedule the
            // same entry. The callback pointer is copied under the lock.
            due.emplace_back(entry, entry->callback);
        }
    }
    for (auto& item : due) {
        if (item.second != nullptr)
            item.second(this, item.first);
    }
    // Entries with a null callback are still counted as fired.
    return static_cast<unsigned>(due.size());
}

long long TimerHeap::msUntilNext() const
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    if (impl_->queue.empty())
        return -1;
    const std::uint64_t due = impl_->queue.begin()->dueMs;
    const std::uint64_t now = nowMs();
    // An empty queue returns -1 and an overdue entry returns 0. With due 12500 and now 12480, the
    // result is 20.
    return due > now ? static_cast<long long>(due - now) : 0;
}

std::size_t TimerHeap::scheduledCount() const
{
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->queue.size();
}

std::size_t TimerHeap::capacity() const
{
    // The capacity is fixed at creation, so it is read without the lock.
    return impl_->capacity;
}

} // namespace sipstack
