/*
 * Implements EventBus over its private executor: each public call checks its argument and queues
 * one job, and the jobs run in order on the executor's worker, the only place the subscriptions
 * are touched. The waiting calls check the state and queue their job under stateMutex_, so halt
 * cannot slip in between, and then block on the job's future.
 */
#include <event_bus/event_bus.h>

#include <event_bus/event_bus_log.h>

#include <basic/sprintf.h>

#include <algorithm>
#include <future>

namespace event_bus {

EventBus::EventBus(const std::string& name)
    : AsyncExecutorNg(name, execution::StandardWaitPolicy(), true)
{
}

EventBus::~EventBus()
{
    subscriptions_.clear();
}

void EventBus::start()
{
    // Under stateMutex_ together with the flags; resetting halted_ lets acceptEventAndWait wait
    // again on a bus started again after halt.
    std::lock_guard<std::mutex> lock(stateMutex_);
    AsyncExecutorNg::start();
    running_ = true;
    halted_ = false;
}

void EventBus::halt()
{
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // True both before the first start and after a halt, so a second halt warns again.
        if (!running_) {
            KVO_LOG(getLogChannel(), logging::WARN, "Event bus not running. Not halting!");
            return;
        }
        // Jobs queued from here on never run; a waiting publisher must not wait for them.
        halted_ = true;
        running_ = false;
    }
    requestStop(true);
    join(false);
}

bool EventBus::running()
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    return running_;
}

bool EventBus::addConsumer(IEventConsumer* consumer, const std::set<std::string>& names)
{
    KVO_CHECK(consumer != nullptr, "No event consumer!");
    bool accepted = false;
    enqueueTask([this, consumer, names] { addJob(consumer, names); }, accepted, false);
    return accepted;
}

bool EventBus::removeConsumer(IEventConsumer* consumer)
{
    KVO_CHECK(consumer != nullptr, "No event consumer!");
    bool accepted = false;
    enqueueTask([this, consumer] { removeJob(consumer); }, accepted, false);
    return accepted;
}

bool EventBus::acceptEvent(const EventPtr& event)
{
    KVO_CHECK(event != nullptr, "No event!");
    bool accepted = false;
    enqueueTask([this, event] { deliverJob(event); }, accepted, false);
    return accepted;
}

bool EventBus::acceptEventAndWait(const EventPtr& event)
{
    KVO_CHECK(event != nullptr, "No event!");
    // Waiting on the bus thread would never end, since the delivery queues behind the job that
    // waits. Before start the stored id is the default one.
    KVO_CHECK(std::this_thread::get_id() != busThread_.load(),
              "acceptEventAndWait on the event bus thread!");
    std::future<void> delivered;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (halted_)
            return false;
        // Queued while the lock is held: a job queued before halt sets halted_ is also queued
        // before halt's requestStop, so it is worked off.
        delivered = enqueue([this, event] { deliverJob(event); });
    }
    try {
        delivered.get();
        return true;
    } catch (const execution::EnqueueFailed&) {
        return false;
    } catch (const std::future_error&) {
        // Dropped unexecuted.
        return false;
    }
}

std::size_t EventBus::subscriptionCount()
{
    KVO_CHECK(std::this_thread::get_id() != busThread_.load(),
              "subscriptionCount on the event bus thread!");
    std::size_t count = 0;
    std::future<void> counted;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // Before start the job would wait for start; answering 0 at once avoids that.
        if (!running_)
            return 0;
        // The caller waits on get() below before count is read or goes out of scope.
        counted = enqueue([this, &count] { count = subscriptions_.size(); });
    }
    try {
        counted.get();
        return count;
    } catch (const execution::EnqueueFailed&) {
        return 0;
    } catch (const std::future_error&) {
        return 0;
    }
}

void EventBus::onThreadStarted()
{
    busThread_.store(std::this_thread::get_id());
}

void EventBus::onStopping()
{
    // A later thread may get the same id.
    busThread_.store(std::thread::id());
}

void EventBus::addJob(IEventConsumer* consumer, const std::set<std::string>& names)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Adding event consumer '%'.", consumer->name());
    // Appended, so delivery follows the order of addition, and a second addition makes a second
    // entry.
    subscriptions_.push_back(Subscription{consumer, names});
}

void EventBus::removeJob(IEventConsumer* consumer)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Removing event consumer '%'.", consumer->name());
    // The first entry: with [A{x}, B{y}, A{y}], removing A leaves [B{y}, A{y}].
    auto consumerIt =
        std::find_if(subscriptions_.begin(), subscriptions_.end(),
                     [consumer](const Subscription& s) { return s.consumer == consumer; });
    // Checked when the job runs, not when removeConsumer queued it; a failure ends the process.
    KVO_CHECK(this->subscriptions_.end() != consumerIt, "Event consumer is not registered!");
    subscriptions_.erase(consumerIt);
}

void EventBus::deliverJob(const EventPtr& event)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Dispatching event '%'.", event->name());
    // A consumer may queue additions and removals; they run after this job, so the sequence
    // does not change while it is walked.
    for (const Subscription& subscription : subscriptions_) {
        if (subscription.names.count(event->name()) != 0)
            subscription.consumer->onEvent(event);
    }
}

} // namespace event_bus
