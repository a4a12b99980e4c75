#pragma once
// The notification queue between the client and the GUI.
//
// Any client thread pushes a notification (a command over the GUI's notification sink); each
// push appends under the queue's mutex and then calls the callback's notificationAvailable
// once, on the pushing thread, outside the lock. The GUI pops exactly once per callback, on
// its own thread, so notifications run one at a time in the order their pushes took the lock
// and a pop never meets an empty queue. The queue has no bound: a push never waits and never
// drops.

#include <execution/command.h>

#include <basic/sprintf.h>

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace morl2_client {
namespace bsc {

// Implemented by the GUI object: told once per pushed notification, on the pushing thread,
// so it may only signal its own thread from here.
class INotificationQueueCallback
{
public:
    virtual ~INotificationQueueCallback() = default;
    virtual void notificationAvailable() = 0;
};

template <typename Sink>
class INotificationEnqueuer
{
public:
    using NotificationPtr = std::shared_ptr<execution::Command<Sink>>;
    virtual ~INotificationEnqueuer() = default;
    virtual void push(NotificationPtr notification) = 0;
};

template <typename Sink>
class INotificationDequeuer
{
public:
    using NotificationPtr = std::shared_ptr<execution::Command<Sink>>;
    virtual ~INotificationDequeuer() = default;
    // One pop per notificationAvailable; popping an empty queue ends the process.
    virtual NotificationPtr pop() = 0;
    virtual std::size_t size() const = 0;
};

template <typename Sink>
class NotificationQueue : public INotificationEnqueuer<Sink>, public INotificationDequeuer<Sink>
{
public:
    using NotificationPtr = std::shared_ptr<execution::Command<Sink>>;

    // `callback` is not owned and must outlive the queue.
    explicit NotificationQueue(INotificationQueueCallback* callback)
        : callback_(callback)
    {
        KVO_CHECK_VALID_POINTER(callback_, "Notification queue needs a callback!");
    }
    NotificationQueue(const NotificationQueue&) = delete;
    NotificationQueue& operator=(const NotificationQueue&) = delete;
    // Notifications still queued are released without being run.
    ~NotificationQueue() override = default;

    void push(NotificationPtr notification) override
    {
        KVO_CHECK(notification, "Trying to push null pointer as notification!");
        {
            std::lock_guard<std::mutex> lock(mutex_);
            notifications_.push_back(std::move(notification));
        }
        callback_->notificationAvailable();
    }

    NotificationPtr pop() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        KVO_CHECK(!notifications_.empty(), "Notification queue is empty during pop!");
        NotificationPtr front = std::move(notifications_.front());
        notifications_.pop_front();
        return front;
    }

    std::size_t size() const override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return notifications_.size();
    }

private:
    std::deque<NotificationPtr> notifications_;
    mutable std::mutex mutex_;
    INotificationQueueCallback* callback_;
};

// The enqueuer that the notification interface pushes into: hands each notification to every
// enqueuer of its fixed list, in order. The list holds one notification queue, made with the
// callback at construction.
template <typename Sink>
class NotificationQueueContainer : public INotificationEnqueuer<Sink>
{
public:
    using NotificationPtr = std::shared_ptr<execution::Command<Sink>>;

    explicit NotificationQueueContainer(INotificationQueueCallback* callback)
        : queue_(std::make_shared<NotificationQueue<Sink>>(callback))
        , enqueuers_{queue_}
    {
    }
    NotificationQueueContainer(const NotificationQueueContainer&) = delete;
    NotificationQueueContainer& operator=(const NotificationQueueContainer&) = delete;

    // Dropped once closed.
    void push(NotificationPtr notification) override
    {
        if (closed_)
            return;
        for (const auto& enqueuer : enqueuers_)
            enqueuer->push(notification);
    }

    // From now on every push is dropped: the client shuts down and tells the GUI nothing
    // more. What is queued stays for the GUI's pops. Any thread.
    void close() { closed_ = true; }

    // The dequeuer of the one queue, for the GUI's pops.
    INotificationDequeuer<Sink>& getDequeuer() { return *queue_; }

private:
    std::atomic<bool> closed_{false};
    std::shared_ptr<NotificationQueue<Sink>> queue_;
    std::vector<std::shared_ptr<INotificationEnqueuer<Sink>>> enqueuers_;
};

} // namespace bsc
} // namespace morl2_client
