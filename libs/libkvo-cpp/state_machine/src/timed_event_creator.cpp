/*
 * Delays events and fires them into one state machine from a background thread. createTimedEvent
 * files each event in pending_ under a (due time, handle) key and records the due time by handle
 * in dueOf_, so cancel can rebuild the key. run waits on wakeUp_ for the earliest key, removes it
 * from both maps and fires it. One mutex guards both maps, running_ and the thread. start only
 * allows creation, the thread starts with the first timed event, and halt drops everything pending
 * and joins the thread.
 */
#include <state_machine/state_machine_log.h>
#include <state_machine/timed_event_creator.h>

namespace state_machine {

TimedEventCreator::TimedEventCreator(StateMachine& machine)
    : machine_(machine)
{}

TimedEventCreator::~TimedEventCreator()
{
    halt();
}

bool TimedEventCreator::start()
{
    // A second call returns false, even after halt, since started_ is never reset.
    if (started_)
        return false;
    started_ = true;
    // The thread comes with the first timed event: most machines never create one, and a
    // call's two creators would otherwise cost two thread starts on the ring's path.
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = true;
    return true;
}

void TimedEventCreator::halt()
{
    std::size_t dropped = 0;
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        dropped = pending_.size();
        pending_.clear();
        dueOf_.clear();
        // The thread is moved out under the lock and joined after unlocking, because run needs the
        // mutex to see running_ turn false.
        thread = std::move(thread_);
    }
    wakeUp_.notify_all();
    if (thread.joinable()) {
        thread.join();
        KVO_LOG(getLogChannel(), logging::DEBUG,
                "Timed events of '%' halted, % pending events dropped.", machine_.name(),
                dropped);
    }
}

TimedEventCreator::Handle TimedEventCreator::createTimedEvent(EventPtr event,
                                                              std::int64_t delayMs)
{
    if (!event)
        return INVALID_HANDLE;
    // A negative or zero delay makes the event due at once.
    const auto due = Clock::now() + std::chrono::milliseconds(delayMs > 0 ? delayMs : 0);
    Handle handle = INVALID_HANDLE;
    bool earliest = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_)
            return INVALID_HANDLE;
        if (!thread_.joinable())
            thread_ = std::thread(&TimedEventCreator::run, this);
        // Handles rise per creator, so events with equal due times keep their creation order in
        // the key.
        handle = ++lastHandle_;
        earliest = pending_.empty() || due < pending_.begin()->first.first;
        pending_.emplace(Key(due, handle), std::move(event));
        dueOf_.emplace(handle, due);
    }
    // Only a new earliest event wakes the worker, which otherwise sleeps until the current front
    // is due.
    if (earliest)
        wakeUp_.notify_one();
    return handle;
}

bool TimedEventCreator::cancel(Handle handle)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = dueOf_.find(handle);
    // Unknown handles and events already taken for firing both give false.
    if (found == dueOf_.end())
        return false;
    pending_.erase(Key(found->second, handle));
    dueOf_.erase(found);
    return true;
}

void TimedEventCreator::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Every wake, spurious or not, goes back through these checks.
    while (running_) {
        if (pending_.empty()) {
            wakeUp_.wait(lock);
            continue;
        }
        const auto due = pending_.begin()->first.first;
        if (Clock::now() < due) {
            wakeUp_.wait_until(lock, due);
            continue;
        }
        EventPtr event = std::move(pending_.begin()->second);
        dueOf_.erase(pending_.begin()->first.second);
        pending_.erase(pending_.begin());
        // The lock is released around fire so createTimedEvent and cancel are not blocked; the
        // event already left both maps, so cancelling it now returns false.
        lock.unlock();
        if (!machine_.fire(event))
            KVO_LOG(getLogChannel(), logging::DEBUG, "Timed event '%' refused by '%'.",
                    event->name(), machine_.name());
        lock.lock();
    }
}

} // namespace state_machine
