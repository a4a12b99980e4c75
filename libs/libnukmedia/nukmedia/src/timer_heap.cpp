/*
 * Runs a fixed number of timer slots on a sipstack timer heap, served by its own thread named
 * "timerThread". create sizes the slot, entry and pool storage from the capacity and starts that
 * thread. The thread sleeps until the next entry is due, polls the heap, and sleeps again;
 * starting a timer wakes it early. Each slot binds one heap entry to a callback and a user value,
 * and the entry id is the slot index plus one, so fire can find the slot. Slots change only under
 * fireMutex, and removal waits for a running callback of that slot.
 */
#include <nukmedia/timer.h>

#include <nukmedia/logger.h>
#include <nukmedia/memory.h>
#include <nukmedia/thread.h>

#include <sipstack/stack_timer.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace nukMedia {
namespace {

// A null entry marks a free slot. delay holds the last started interval, which restartTimer reuses
// and stopTimer clears.
struct Slot
{
    sipstack::TimerEntry* entry = nullptr;
    TimerFunction function = nullptr;
    void* userValue = nullptr;
    sipstack::TimerDelay delay;
};

} // namespace

struct CTimerHeap::Impl
{
    CLoggerInterface* logger = nullptr;
    std::uint32_t capacity = 0;
    std::unique_ptr<sipstack::TimerHeap> heap;
    std::unique_ptr<CThread> thread;
    std::vector<Slot> slots;
    // This vector is never resized after create, so the entry pointers held by slots and by the
    // heap stay valid.
    std::vector<sipstack::TimerEntry> entries;
    sipstack::Pool* pool = nullptr;
    bool initialised = false;
    std::atomic<bool> running{false};
    // A slot whose callback runs on "timerThread" is not freed until the callback returned.
    std::mutex fireMutex;
    std::condition_variable fired;
    // Index of the slot whose callback runs now, or -1 when none runs; removeTimer waits on fired
    // until it differs from its slot.
    int firing = -1;
    // Recorded by the timer thread itself, so removeTimer can tell a call made from inside a
    // callback, which must not wait for itself.
    std::thread::id timerThreadId;
    // "timerThread" sleeps until the earliest timer is due; a timer started (or the heap
    // going down) wakes it to look again. Taken after fireMutex, never before it.
    std::mutex wakeMutex;
    std::condition_variable wake;
    bool changed = false;

    void notifyTimerThread()
    {
        {
            std::lock_guard<std::mutex> guard(wakeMutex);
            changed = true;
        }
        wake.notify_one();
    }

    bool valid(int index) const
    {
        return index >= 0 && index < static_cast<int>(slots.size()) &&
               slots[index].entry != nullptr;
    }
};

namespace {

void fire(sipstack::TimerHeap*, sipstack::TimerEntry* entry)
{
    auto* impl = static_cast<CTimerHeap::Impl*>(entry->userData);
    // Entry ids start at 1 (see addTimer); for example, id 3 maps to slot 2.
    const int index = entry->id - 1;
    TimerFunction function = nullptr;
    void* userValue = nullptr;
    {
        std::lock_guard<std::mutex> guard(impl->fireMutex);
        // A slot removed since the heap took the entry out is not called any more.
        if (index < 0 || index >= static_cast<int>(impl->slots.size()) ||
            impl->slots[index].entry != entry)
            return;
        function = impl->slots[index].function;
        userValue = impl->slots[index].userValue;
        impl->firing = index;
    }
    // The callback runs with no lock held, so it may start, stop or remove timers, which all take
    // fireMutex.
    if (function != nullptr)
        function(userValue);
    std::lock_guard<std::mutex> guard(impl->fireMutex);
    impl->firing = -1;
    impl->fired.notify_all();
}

int timerThreadBody(void* argument)
{
    auto* impl = static_cast<CTimerHeap::Impl*>(argument);
    {
        std::lock_guard<std::mutex> guard(impl->fireMutex);
        impl->timerThreadId = std::this_thread::get_id();
    }
    std::unique_lock<std::mutex> lock(impl->wakeMutex);
    while (impl->running.load()) {
        // A result of 0 means an entry is due, so the heap is polled at once. A negative result
        // waits until woken. A positive result sleeps that many milliseconds at most; for example,
        // 250 wakes after 250 ms unless a start or a shutdown comes first.
        const long long waitMs = impl->heap->msUntilNext();
        if (waitMs == 0) {
            // wakeMutex is released while polling, because fired callbacks take fireMutex and may
            // start timers that then take wakeMutex; keeping it would reverse the lock order.
            lock.unlock();
            impl->heap->poll();
            lock.lock();
            continue;
        }
        const auto woken = [impl] { return impl->changed || !impl->running.load(); };
        if (waitMs < 0)
            impl->wake.wait(lock, woken);
        else
            impl->wake.wait_for(lock, std::chrono::milliseconds(waitMs), woken);
        // Cleared before the next msUntilNext, so a timer started during the wait is picked up on
        // the next pass.
        impl->changed = false;
    }
    return 0;
}

} // namespace

CTimerHeap::CTimerHeap()
    : impl_(std::make_unique<Impl>())
{
}

CTimerHeap* CTimerHeap::create(CLoggerInterface* logger, const CTimerHeapSettings& settings)
{
    std::unique_ptr<CTimerHeap> heap(new CTimerHeap());
    Impl& impl = *heap->impl_;
    impl.logger = logger;
    impl.capacity = settings.capacity;
    impl.slots.assign(impl.capacity, Slot());
    impl.entries.assign(impl.capacity, sipstack::TimerEntry());
    // Sized for the heap's own memory plus one entry per slot.
    impl.pool = createPool("TimerHeapPool",
                           sipstack::TimerHeap::memorySize(impl.capacity) +
                               impl.capacity * sizeof(sipstack::TimerEntry),
                           4000);
    impl.heap = sipstack::TimerHeap::create(impl.capacity);
    impl.initialised = impl.pool != nullptr && impl.heap != nullptr;
    if (!impl.initialised)
        return nullptr; // the destructor releases what was made
    impl.running.store(true);
    // The thread gets impl, which lives as long as the heap object; the destructor joins the
    // thread before freeing anything it reads.
    impl.thread = std::make_unique<CThread>("timerThread", &timerThreadBody, &impl);
    impl.thread->start();
    return heap.release();
}

CTimerHeap::~CTimerHeap()
{
    // Timers are removed first. Clearing running and waking the thread ends its wait, and
    // resetting the thread joins it before the heap it polls is freed.
    removeAllTimers();
    impl_->running.store(false);
    impl_->notifyTimerThread();
    impl_->thread.reset();
    impl_->heap.reset();
    if (impl_->pool != nullptr)
        releasePool(impl_->pool);
    impl_->slots.clear();
}

int CTimerHeap::addTimer(TimerFunction function, void* userValue)
{
    // The first free slot is taken, so freed indexes are reused; -1 when all capacity slots are in
    // use.
    std::lock_guard<std::mutex> guard(impl_->fireMutex);
    for (std::size_t i = 0; i < impl_->slots.size(); ++i) {
        Slot& slot = impl_->slots[i];
        if (slot.entry != nullptr)
            continue;
        slot.entry = &impl_->entries[i];
        slot.function = function;
        slot.userValue = userValue;
        slot.delay = sipstack::TimerDelay();
        sipstack::initTimerEntry(*slot.entry, static_cast<int>(i) + 1, impl_.get(), &fire);
        return static_cast<int>(i);
    }
    return -1;
}

bool CTimerHeap::removeTimer(int index)
{
    std::unique_lock<std::mutex> guard(impl_->fireMutex);
    if (!impl_->valid(index))
        return false;
    Slot& slot = impl_->slots[index];
    // The slot is cancelled and cleared under the lock, so fire sees a changed entry and skips an
    // expiry the heap had already taken out.
    impl_->heap->cancel(slot.entry);
    slot = Slot();
    // A callback of this slot that is running on the timer thread ends first, unless it is
    // the callback itself that removes its timer.
    if (std::this_thread::get_id() != impl_->timerThreadId)
        impl_->fired.wait(guard, [this, index] { return impl_->firing != index; });
    return true;
}

void CTimerHeap::removeAllTimers()
{
    for (std::size_t i = 0; i < impl_->slots.size(); ++i) {
        if (impl_->slots[i].entry != nullptr)
            removeTimer(static_cast<int>(i));
    }
}

bool CTimerHeap::isTimerRunning(int index)
{
    std::lock_guard<std::mutex> guard(impl_->fireMutex);
    if (!impl_->valid(index))
        return false;
    return impl_->heap->isScheduled(impl_->slots[index].entry);
}

bool CTimerHeap::startTimer(int index, std::uint32_t milliseconds)
{
    std::lock_guard<std::mutex> guard(impl_->fireMutex);
    if (!impl_->valid(index) || milliseconds == 0)
        return false;
    Slot& slot = impl_->slots[index];
    // For example, 2500 ms becomes 2 s and 500 ms. Refusing 0 keeps a zero delay free to mark a
    // stopped slot.
    slot.delay.seconds = milliseconds / 1000;
    slot.delay.milliseconds = milliseconds % 1000;
    if (impl_->heap->schedule(slot.entry, slot.delay) != sipstack::SS_SUCCESS)
        return false;
    impl_->notifyTimerThread();
    return true;
}

bool CTimerHeap::restartTimer(int index)
{
    std::lock_guard<std::mutex> guard(impl_->fireMutex);
    if (!impl_->valid(index))
        return false;
    Slot& slot = impl_->slots[index];
    // Cancelling first makes a running timer count down its stored delay again.
    impl_->heap->cancel(slot.entry);
    if (slot.delay.seconds == 0 && slot.delay.milliseconds == 0)
        return false; // stopped or never started
    if (impl_->heap->schedule(slot.entry, slot.delay) != sipstack::SS_SUCCESS)
        return false;
    impl_->notifyTimerThread();
    return true;
}

bool CTimerHeap::stopTimer(int index)
{
    std::lock_guard<std::mutex> guard(impl_->fireMutex);
    if (!impl_->valid(index))
        return false;
    Slot& slot = impl_->slots[index];
    impl_->heap->cancel(slot.entry);
    // With the delay cleared, restartTimer fails until startTimer sets a new one.
    slot.delay = sipstack::TimerDelay();
    return true;
}

std::uint32_t CTimerHeap::capacity() const
{
    return impl_->capacity;
}

} // namespace nukMedia
