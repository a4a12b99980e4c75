/*
 * Exercises the notification queue that carries commands from pushing threads to one consumer,
 * which executes them on a Sink. Each push raises one notificationAvailable callback, and the
 * consumer pops once per callback. The tests cover per-thread order under concurrent pushes, FIFO
 * order and size on one thread, and a push made from inside the callback. They also cover the
 * release of queued commands, unrun, when the container is destroyed, and the process ending on a
 * null push or an empty pop.
 */
#include <client_basic/notification_queue.h>

#include <execution/generic_command.h>

#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using morl2_client::bsc::INotificationDequeuer;
using morl2_client::bsc::INotificationEnqueuer;
using morl2_client::bsc::INotificationQueueCallback;
using morl2_client::bsc::NotificationQueue;
using morl2_client::bsc::NotificationQueueContainer;

// The GUI's side: records what the notifications deliver.
struct Sink
{
    // Records source and serial so that the tests can see which notifications ran and in what
    // order.
    void notifyImpl(int source, int serial) { delivered.emplace_back(source, serial); }
    std::vector<std::pair<int, int>> delivered;
};

using Notify =
    execution::GenericCommandNgWithWithTwoParameters2<Sink, int, int, void (Sink::*)(int, int)>;

// Wraps a later call of Sink::notifyImpl with these two values, run on whatever sink the consumer
// passes to execute.
std::shared_ptr<execution::Command<Sink>> notification(int source, int serial)
{
    return std::make_shared<Notify>(source, serial, &Sink::notifyImpl);
}

// Counts the callbacks; the consumer thread waits for them as the GUI's event loop does.
class CountingCallback : public INotificationQueueCallback
{
public:
    // Runs on the pushing thread: available_ counts callbacks not yet taken, total_ counts every
    // callback received.
    void notificationAvailable() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++available_;
            ++total_;
        }
        // Notifies after the lock is released, so the woken consumer does not block at once on the
        // mutex.
        condition_.notify_one();
    }

    // Takes one callback; false when none came within the (generous) limit.
    bool take()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers spurious wakeups and callbacks that arrived before the wait began;
        // the 30 seconds only turn a hang into a failure.
        if (!condition_.wait_for(lock, std::chrono::seconds(30), [this] { return available_ > 0; }))
            return false;
        --available_;
        return true;
    }

    int total() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return total_;
    }

private:
    // Mutable so that the const total() can lock it.
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    int available_ = 0;
    int total_ = 0;
};

TEST(NotificationQueueTest, ThreePushingThreadsOnePopPerCallbackInEachThreadsOrder)
{
    constexpr int kThreads = 3;
    constexpr int kPerThread = 2000;
    CountingCallback callback;
    NotificationQueueContainer<Sink> container(&callback);
    INotificationEnqueuer<Sink>& enqueuer = container;
    INotificationDequeuer<Sink>& dequeuer = container.getDequeuer();

    // The GUI thread: one pop per callback, each notification run on its sink.
    Sink sink;
    bool missedCallback = false;
    // The consumer takes exactly one callback per expected notification, 3 × 2000 = 6000, so a
    // lost callback makes take time out and sets missedCallback.
    std::thread gui([&] {
        for (int i = 0; i < kThreads * kPerThread; ++i) {
            if (!callback.take()) {
                missedCallback = true;
                return;
            }
            // A pop follows only a callback, so each pop matches one earlier push.
            dequeuer.pop()->execute(sink);
        }
    });
    std::vector<std::thread> pushers;
    for (int source = 0; source < kThreads; ++source) {
        pushers.emplace_back([&enqueuer, source] {
            for (int serial = 0; serial < kPerThread; ++serial)
                enqueuer.push(notification(source, serial));
        });
    }
    for (auto& pusher : pushers)
        pusher.join();
    gui.join();

    ASSERT_FALSE(missedCallback);
    EXPECT_EQ(callback.total(), kThreads * kPerThread);
    EXPECT_EQ(dequeuer.size(), 0u);
    ASSERT_EQ(sink.delivered.size(), static_cast<std::size_t>(kThreads * kPerThread));
    // Threads may interleave freely, but each source's serials must arrive as 0, 1, 2 and so on;
    // next[source] starts at 0 through the map's default insertion.
    std::map<int, int> next;
    for (const auto& [source, serial] : sink.delivered)
        EXPECT_EQ(serial, next[source]++) << "thread " << source;
}

TEST(NotificationQueueTest, PopsInPushOrderAndCountsWhatIsQueued)
{
    CountingCallback callback;
    NotificationQueue<Sink> queue(&callback);
    for (int serial = 0; serial < 3; ++serial)
        queue.push(notification(7, serial));
    // Callbacks fire at push time, before any pop: three pushes give three.
    EXPECT_EQ(callback.total(), 3);
    EXPECT_EQ(queue.size(), 3u);
    Sink sink;
    while (queue.size() > 0)
        queue.pop()->execute(sink);
    EXPECT_EQ(sink.delivered, (std::vector<std::pair<int, int>>{{7, 0}, {7, 1}, {7, 2}}));
}

// A callback that pushes again from inside notificationAvailable (a notification handler on
// the pushing thread that reports in turn): the lock is not held, so nothing deadlocks.
TEST(NotificationQueueTest, PushFromInsideTheCallbackDoesNotDeadlock)
{
    class PushingAgain : public INotificationQueueCallback
    {
    public:
        void notificationAvailable() override
        {
            // Only the first call pushes again, which ends the recursion after one extra push: two
            // calls, two entries.
            if (++calls == 1)
                queue->push(notification(1, 1));
        }
        NotificationQueue<Sink>* queue = nullptr;
        int calls = 0;
    } callback;
    NotificationQueue<Sink> queue(&callback);
    callback.queue = &queue;

    // The callback runs on the thread that pushes, here a thread other than the test's.
    std::thread pusher([&] { queue.push(notification(1, 0)); });
    pusher.join();

    EXPECT_EQ(callback.calls, 2);
    EXPECT_EQ(queue.size(), 2u);
}

TEST(NotificationQueueTest, DestroyedQueueReleasesItsNotificationsUnrun)
{
    class Watched : public execution::Command<Sink>
    {
    public:
        explicit Watched(bool& ran)
            : ran_(ran)
        {
        }

    protected:
        void doExecute(Sink&) override { ran_ = true; }

    private:
        bool& ran_;
    };

    CountingCallback callback;
    bool ran = false;
    std::weak_ptr<execution::Command<Sink>> first;
    std::weak_ptr<execution::Command<Sink>> second;
    {
        NotificationQueueContainer<Sink> container(&callback);
        auto a = std::make_shared<Watched>(ran);
        auto b = std::make_shared<Watched>(ran);
        first = a;
        second = b;
        container.push(std::move(a));
        container.push(std::move(b));
        EXPECT_FALSE(first.expired());
    }
    // The container's destruction dropped its shared pointers; both weak pointers expiring shows
    // no other owner remains, and ran stays false since nothing was popped.
    EXPECT_TRUE(first.expired());
    EXPECT_TRUE(second.expired());
    EXPECT_FALSE(ran);
}

TEST(NotificationQueueDeathTest, NullPushAndEmptyPopEndTheProcess)
{
    // The threadsafe style re-runs the test binary for the child, which suits a process that
    // already started threads in earlier tests.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(
        {
            log_testing::reportToStderr();
            CountingCallback callback;
            NotificationQueueContainer<Sink> container(&callback);
            container.push(nullptr);
        },
        "Trying to push null pointer as notification!.*\\[notification\\]");
    // One push, then two pops: the second finds the queue empty.
    EXPECT_DEATH(
        {
            log_testing::reportToStderr();
            CountingCallback callback;
            NotificationQueue<Sink> queue(&callback);
            queue.push(notification(1, 0));
            queue.pop();
            queue.pop();
        },
        "Notification queue is empty during pop!.*\\[!notifications_.empty\\(\\)\\]");
}

} // namespace
