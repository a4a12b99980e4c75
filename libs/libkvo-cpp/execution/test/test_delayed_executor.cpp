#include <log_testing/log_capture.h>

#include <execution/delayed_executor.h>
#include <execution/delayed_executor_ng.h>

#include <gtest/gtest.h>

#include <boost/thread/lock_guard.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using execution::DelayedCommand;
using execution::DelayedExecutor;
using execution::DelayedExecutorNg;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Collects which job ran and when, relative to the recorder's creation.
class Recorder
{
public:
    std::function<void()> job(const std::string& name)
    {
        return [this, name] {
            std::lock_guard<std::mutex> lock(mutex_);
            runs_.push_back(
                {name, std::chrono::duration_cast<milliseconds>(Clock::now() - start_)});
            condition_.notify_all();
        };
    }
    void waitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ASSERT_TRUE(condition_.wait_for(lock, std::chrono::seconds(20),
                                        [&] { return runs_.size() >= count; }));
    }
    std::vector<std::string> names() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        for (const auto& r : runs_)
            out.push_back(r.first);
        return out;
    }
    milliseconds at(std::size_t i) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return runs_.at(i).second;
    }
    milliseconds elapsed() const
    {
        return std::chrono::duration_cast<milliseconds>(Clock::now() - start_);
    }

private:
    const Clock::time_point start_ = Clock::now();
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    std::vector<std::pair<std::string, milliseconds>> runs_;
};

std::shared_ptr<DelayedCommand> delayed(std::function<void()> job, int ms)
{
    return std::make_shared<DelayedCommand>(job, milliseconds(ms));
}

template <typename E>
class DelayedExecutorTest : public testing::Test
{
};
using Executors = testing::Types<DelayedExecutor, DelayedExecutorNg>;
TYPED_TEST_SUITE(DelayedExecutorTest, Executors);

TYPED_TEST(DelayedExecutorTest, JobWithoutDelayRunsAtOnce)
{
    Recorder recorder;
    TypeParam executor("timer");
    executor.start();
    ASSERT_TRUE(executor.enqueue(delayed(recorder.job("now"), 0)));
    recorder.waitFor(1);
    EXPECT_EQ(recorder.names(), std::vector<std::string>{"now"});
}

TYPED_TEST(DelayedExecutorTest, OnlyTheFrontJobCountsSoALaterJobWaitsForIt)
{
    Recorder recorder;
    TypeParam executor("timer");
    executor.start();
    executor.enqueue(delayed(recorder.job("A"), 400));
    std::this_thread::sleep_for(milliseconds(50));
    // Due long before A, enqueued while the worker waits for A: it does not wake the worker.
    executor.enqueue(delayed(recorder.job("B"), 0));
    recorder.waitFor(2);
    EXPECT_EQ(recorder.names(), (std::vector<std::string>{"A", "B"}));
    EXPECT_GE(recorder.at(0), milliseconds(395));
    EXPECT_GE(recorder.at(1), recorder.at(0));
}

TYPED_TEST(DelayedExecutorTest, JobMayEnqueueIntoItsOwnExecutor)
{
    Recorder recorder;
    TypeParam executor("timer");
    executor.start();
    auto second = recorder.job("second");
    executor.enqueue(delayed(
        [&, second] {
            recorder.job("first")();
            executor.enqueue(delayed(second, 100));
        },
        0));
    recorder.waitFor(2);
    EXPECT_EQ(recorder.names(), (std::vector<std::string>{"first", "second"}));
    EXPECT_GE(recorder.at(1) - recorder.at(0), milliseconds(95));
}

// A derived executor whose hooks use members of its own. Its worker may call them only on the
// whole object: started once the object is built, stopped before its members go. A worker
// started in the base constructor calls the hooks while the derived part is not built yet
// (the base's hook runs instead, and ThreadSanitizer reports the race on the object).
template <typename E>
class HookedExecutor : public E
{
public:
    explicit HookedExecutor(const std::string& name)
        : E(name)
    {}
    ~HookedExecutor() override { this->stop(); }

    std::vector<std::string> hooks() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return hooks_;
    }

protected:
    void onThreadStarted() override
    {
        record("started");
        E::onThreadStarted();
    }
    void onThreadStopped() override
    {
        E::onThreadStopped();
        record("stopped");
    }

private:
    void record(const std::string& hook)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hooks_.push_back(hook);
    }

    mutable std::mutex mutex_;
    std::vector<std::string> hooks_{"built"};
};

TYPED_TEST(DelayedExecutorTest, DerivedHooksRunOnTheWholeObjectOnly)
{
    Recorder recorder;
    HookedExecutor<TypeParam> executor("timer");
    // Nothing runs before the start: the worker does not exist yet.
    EXPECT_EQ(executor.hooks(), std::vector<std::string>{"built"});
    executor.start();
    ASSERT_TRUE(executor.enqueue(delayed(recorder.job("job"), 0)));
    recorder.waitFor(1);
    executor.stop();
    EXPECT_EQ(executor.hooks(), (std::vector<std::string>{"built", "started", "stopped"}));
    // Stopping again, and the destructor after it, do nothing more.
    executor.stop();
    EXPECT_EQ(executor.hooks().size(), 3u);
}

// Tells when its worker finished a cycle, that is, when it goes to sleep for a front job that
// is not due yet.
class WatchedDelayedExecutor : public DelayedExecutor
{
public:
    using DelayedExecutor::DelayedExecutor;
    // Its hook uses its members: the worker ends before they go.
    ~WatchedDelayedExecutor() override { stop(); }
    void waitForFirstCycle()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        cycled_.wait(lock, [this] { return cycles_ > 0; });
    }

protected:
    void onCycleFinished() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++cycles_;
        }
        cycled_.notify_all();
        DelayedExecutor::onCycleFinished();
    }

private:
    std::mutex mutex_;
    std::condition_variable cycled_;
    int cycles_ = 0;
};

TEST(DelayedExecutorSleepTest, DueJobPutInFrontRunsAfterTheSleepBeforeTheOldFront)
{
    Recorder recorder;
    WatchedDelayedExecutor executor("Stop player delayed executor");
    executor.start();
    executor.enqueue(delayed(recorder.job("old front"), 400));
    // The worker has put the old front back and sleeps until it is due.
    executor.waitForFirstCycle();
    executor.enqueueFront(delayed(recorder.job("new front"), 0));
    recorder.waitFor(2);
    EXPECT_EQ(recorder.names(), (std::vector<std::string>{"new front", "old front"}));
    EXPECT_GE(recorder.at(0), milliseconds(395));
}

// Reads the timer state of a DelayedExecutorNg under its lock.
class TimerState : public DelayedExecutorNg
{
public:
    static bool waitsForWork(DelayedExecutorNg& executor)
    {
        // Through member pointers of this class, which may name the protected members.
        auto mutexOf = &TimerState::mutex;
        auto policyOf = &TimerState::waitPolicy;
        boost::lock_guard<boost::mutex> lock((executor.*mutexOf)());
        return (executor.*policyOf)().waitForever;
    }
};

// Polls `condition` until it holds; false after the hang guard of 20 s.
template <typename Condition>
bool eventually(Condition condition)
{
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
}

// Once the awaited job was cleared away and its time has passed, the worker waits for work
// again (a new job wakes it) instead of waking every time the old job's delay has passed.
TEST(DelayedExecutorNgTest, WorkerWaitsForWorkAgainAfterTheAwaitedJobWasCleared)
{
    Recorder recorder;
    DelayedExecutorNg executor("requester");
    executor.start();
    // The worker has started and waits for work.
    ASSERT_TRUE(eventually([&] { return TimerState::waitsForWork(executor); }));
    executor.enqueue(delayed(recorder.job("cleared"), 300));
    // The worker has taken the job and waits for its due time, ignoring new jobs.
    ASSERT_TRUE(eventually([&] { return !TimerState::waitsForWork(executor); }));
    executor.clearQueue();
    // After that time the worker finds the queue empty and waits for work.
    ASSERT_TRUE(eventually([&] { return TimerState::waitsForWork(executor); }));
    executor.enqueue(delayed(recorder.job("next"), 0));
    recorder.waitFor(1);
    EXPECT_EQ(recorder.names(), (std::vector<std::string>{"next"}));
}

TEST(DelayedExecutorDestructionTest, NgDropsPendingJobsAndReturnsAtOnce)
{
    log_testing::LogCapture log(execution::getLogChannel());
    Recorder recorder;
    {
        DelayedExecutorNg executor("requester");
        executor.start();
        executor.enqueue(delayed(recorder.job("late"), 30000));
        executor.enqueue(delayed(recorder.job("later"), 60000));
        std::this_thread::sleep_for(milliseconds(50));
    }
    // Returned before the first pending job was due, without running it.
    EXPECT_LT(recorder.elapsed(), milliseconds(30000));
    EXPECT_TRUE(recorder.names().empty());
    EXPECT_TRUE(log.contains(logging::DEBUG, "Destroying DelayedExecutor requester!"));
    EXPECT_TRUE(log.contains(logging::DEBUG, "AsyncExecutor requester queue cleared!"));
    EXPECT_TRUE(log.contains(logging::DEBUG, "Destroyed DelayedExecutor requester !"));
}

// The sleeping executor keeps taking pending jobs while it stops: it runs the due ones, drops
// the others and sleeps until each dropped job's due time.
TEST(DelayedExecutorDestructionTest, SleepingExecutorStopsAfterTheDueTimesOfItsPendingJobs)
{
    struct Case
    {
        int first;
        int second;
        std::vector<std::string> ran;
    };
    // Seconds apart: the destructor must request the stop before the earlier job is due.
    const std::vector<Case> cases = {
        {2000, 6000, {}},
        {6000, 2000, {"second"}},
    };
    for (const auto& c : cases) {
        log_testing::LogCapture log(execution::getLogChannel());
        Recorder recorder;
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        std::thread opener;
        {
            DelayedExecutor executor("Stop player delayed executor");
            executor.start();
            // Holds the worker until the destructor has requested the stop, so that it sees
            // the two jobs only while stopping.
            executor.enqueue(delayed(
                [&] {
                    std::unique_lock<std::mutex> lock(mutex);
                    opened.wait(lock, [&] { return open; });
                },
                0));
            executor.enqueue(delayed(recorder.job("first"), c.first));
            executor.enqueue(delayed(recorder.job("second"), c.second));
            opener = std::thread([&] {
                EXPECT_TRUE(eventually([&] {
                    return log.contains(logging::DEBUG,
                                        "AsyncExecutor Stop player delayed executor requested stop.");
                }));
                std::lock_guard<std::mutex> lock(mutex);
                open = true;
                opened.notify_all();
            });
        }
        opener.join();
        EXPECT_GE(recorder.elapsed(), milliseconds(5990)) << c.first << "/" << c.second;
        EXPECT_EQ(recorder.names(), c.ran) << c.first << "/" << c.second;
    }
}

} // namespace
