#pragma once
// The client's publish/subscribe bus. Publishers hand an event over and return; the bus
// delivers it on its one worker thread to every consumer subscribed to the event's name, in
// the order in which the consumers were added.
//
// Ordering: additions, removals and deliveries are jobs of one queue and run in the order in
// which they were queued, so a consumer gets no event queued before its addition and may
// still get one queued before its removal. Jobs queued before `start` run first once the bus
// starts; after `halt` jobs are still accepted but never run (acceptEventAndWait then answers
// false at once).
//
// A consumer added twice holds two subscriptions and receives each of its events twice; one
// removal takes away the first of them. Removing a consumer that holds none ends the process.
//
// Threads: any thread may publish, add and remove (they only queue a job). The subscriptions
// are read and changed on the bus thread alone, which also calls each consumer's `name` and
// `onEvent`. `start` and `halt` belong to the owner's thread. acceptEventAndWait blocks its
// caller until the bus thread has delivered the event; it never may be called on that thread.
// Delivery takes no lock; a consumer that blocks in onEvent holds up the whole bus.
//
// Log lines carry event and consumer names only, never a record: records may hold passwords.

#include <event_bus/i_event_acceptor.h>
#include <event_bus/i_event_consumer_manager.h>

#include <execution/async_executor_ng.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace event_bus {

class EventBus : public IEventConsumerManager,
                 public IEventAcceptor,
                 private execution::AsyncExecutorNg<>
{
public:
    // `name` names the bus's executor and its thread.
    explicit EventBus(const std::string& name);
    // The bus must have been halted, or never started.
    ~EventBus() override;

    void start();
    // Works off the queued jobs, then ends the thread; a warning when the bus is not running.
    void halt();
    // Between start and halt.
    bool running();

    bool addConsumer(IEventConsumer* consumer, const std::set<std::string>& names) override;
    bool removeConsumer(IEventConsumer* consumer) override;
    bool acceptEvent(const EventPtr& event) override;
    bool acceptEventAndWait(const EventPtr& event) override;

    // How many subscriptions the bus holds once the jobs queued before have run (waits for
    // the bus thread like acceptEventAndWait, never to be called on it); 0 when the bus does
    // not run.
    std::size_t subscriptionCount();

private:
    struct Subscription
    {
        IEventConsumer* consumer;
        std::set<std::string> names;
    };

    void onThreadStarted() override;
    void onStopping() override;

    void addJob(IEventConsumer* consumer, const std::set<std::string>& names);
    void removeJob(IEventConsumer* consumer);
    void deliverJob(const EventPtr& event);

    // Bus thread only.
    std::vector<Subscription> subscriptions_;
    // Guards running_ and halted_ against acceptEventAndWait.
    std::mutex stateMutex_;
    bool running_ = false;
    bool halted_ = false;
    std::atomic<std::thread::id> busThread_{};
};

} // namespace event_bus
