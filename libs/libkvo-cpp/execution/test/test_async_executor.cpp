/*
 * Tests AsyncExecutor through RecordingExecutor, which records every hook it sees as a short word,
 * and tests AsyncExecutorNg through its futures. Gates hold the worker inside a first item, so
 * later items pile up in the queue in a known state. requestStop and join then decide which of
 * those items run, are retried or are dropped. A Work item's action returns false for unhandled.
 * Each fixture test captures the channel's lines for exact matching, and the death tests send log
 * lines and check reports to stderr so that EXPECT_DEATH can match them in the child.
 */
#include <log_testing/log_capture.h>

#include <execution/async_executor.h>
#include <execution/async_executor_ng.h>
#include <execution/thread_name.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using execution::AsyncExecutor;
using execution::AsyncExecutorNg;
using execution::StandardWaitPolicy;
using execution::TimeOutWaitPolicy;
using log_testing::LogCapture;

// A one-shot gate: threads wait until it is opened.
class Gate
{
public:
    // The flag is set under the lock before the notify, so a waiter that checks after the notify
    // still sees the gate open; notify_all releases every waiter at once.
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        condition_.notify_all();
    }
    // Returns at once if the gate is already open; the predicate also covers spurious wake-ups.
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        condition_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    // Never reset: each gate opens once only.
    bool open_ = false;
};

// An item: its action runs on the worker and tells whether the item was handled.
struct Work
{
    explicit Work(std::function<bool()> a)
        : action(std::move(a))
    {
    }
    // Returning false reports the item unhandled; the tests expect such an item to go back to the
    // front while running and to be dropped while stopping.
    std::function<bool()> action;
};

// Wraps a plain function as an item that always reports itself handled.
std::shared_ptr<Work> work(std::function<void()> f)
{
    return std::make_shared<Work>([f] {
        f();
        return true;
    });
}

// Records the hooks it sees, in order, as short words.
template <typename Policy>
class RecordingExecutor : public AsyncExecutor<Work, Policy>
{
public:
    using Base = AsyncExecutor<Work, Policy>;
    explicit RecordingExecutor(const std::string& name, Policy policy = Policy(),
                               bool acceptWhileStopped = false)
        : Base(name, policy, acceptWhileStopped)
    {
    }

    // Returns a copy taken under the lock, because the worker records while tests read.
    std::vector<std::string> events() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    // Counts on one snapshot, so events recorded meanwhile do not change the result.
    std::size_t count(const std::string& event) const
    {
        const auto all = events();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), event));
    }

    // Called from onEnqueue; a throw from it lets a test check that the exception reaches the
    // enqueue caller.
    std::function<void()> enqueueHook;
    std::function<void()> stoppingHook;
    // Opened by onThreadStopped, so a test can wait for the worker's end without calling join.
    Gate stopped;
    // When set, onFatalError only records and returns, so the worker ends without ending the test
    // process.
    bool fatalReturns = false;

protected:
    void record(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event);
    }
    void onEnqueue() override
    {
        if (enqueueHook)
            enqueueHook();
    }
    void onThreadStarted() override { record("started"); }
    bool execute(std::shared_ptr<Work> item) override
    {
        record("execute");
        return item->action();
    }
    void onCycleFinished() override { record("cycle"); }
    void onWakeUpWithoutCommand() override { record("wake"); }
    void onStopping() override
    {
        record("stopping");
        if (stoppingHook)
            stoppingHook();
    }
    void onThreadStopped() override
    {
        record("stopped");
        stopped.open();
    }
    // Forwards to the base after recording, so the base's handling of the finished item still
    // takes place.
    void onCommandDone(std::shared_ptr<Work>& item) override
    {
        record("done");
        Base::onCommandDone(item);
    }
    void onFatalError() override
    {
        record("fatal");
        if (!fatalReturns)
            Base::onFatalError();
    }

private:
    // Guards events_ only; it is independent of the executor's own mutex.
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

using Executor = RecordingExecutor<StandardWaitPolicy>;

// requestStop comes before join: the death test below shows that join without a requested stop
// ends the process.
void stop(Executor& executor)
{
    executor.requestStop(false);
    executor.join(false);
}

// Each test adds a capture of the execution channel at DEBUG and up, removed when the test ends.
class AsyncExecutorTest : public testing::Test
{
protected:
    LogCapture log{execution::getLogChannel()};
};

// 8 producers times 2000 items gives 16000 items; each producer's indices must arrive in order,
// and one worker, not the test thread, must run them all.
TEST_F(AsyncExecutorTest, RunsItemsOfManyProducersInQueueOrderOnOneWorker)
{
    constexpr int producers = 8;
    constexpr int perProducer = 2000;
    Executor executor("order");
    executor.start();

    std::mutex mutex;
    std::vector<std::vector<int>> seen(producers);
    std::set<std::thread::id> workers;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i) {
                ASSERT_TRUE(executor.enqueue(work([&, p, i] {
                    std::lock_guard<std::mutex> lock(mutex);
                    seen[p].push_back(i);
                    // Shared by all producers' items, so guarded by the test's mutex although only
                    // the worker writes.
                    workers.insert(std::this_thread::get_id());
                })));
            }
        });
    }
    // All producers finish enqueueing before the stop, so every item was offered while the
    // executor was running.
    for (auto& t : threads)
        t.join();
    // The stop drains the queue before the worker ends, which the size checks below rely on.
    stop(executor);

    ASSERT_EQ(workers.size(), 1u);
    EXPECT_NE(*workers.begin(), std::this_thread::get_id());
    for (int p = 0; p < producers; ++p) {
        ASSERT_EQ(seen[p].size(), static_cast<std::size_t>(perProducer));
        EXPECT_TRUE(std::is_sorted(seen[p].begin(), seen[p].end())) << "producer " << p;
    }
    EXPECT_EQ(executor.count("started"), 1u);
    EXPECT_EQ(executor.count("stopping"), 1u);
    // stopped is the last hook the worker reports.
    EXPECT_EQ(executor.events().back(), "stopped");
}

TEST_F(AsyncExecutorTest, RefusesItemsWhileNotRunningAndLogsTheRefusal)
{
    Executor executor("refusing");
    bool ran = false;
    // Neither started nor accepting while stopped: both calls return false and nothing is queued.
    EXPECT_FALSE(executor.enqueue(work([&] { ran = true; })));
    EXPECT_FALSE(executor.enqueueFront(work([&] { ran = true; })));
    // A refused enqueue logs a WARN line and a refused enqueueFront an ERROR line, both naming the
    // executor.
    EXPECT_TRUE(
        log.contains(logging::WARN, "AsyncExecutor refusing: Enqueuing of command failed."));
    EXPECT_TRUE(log.contains(logging::ERROR,
                             "AsyncExecutor refusing: Enqueuing (front) of command failed."));

    // A start and stop now show that nothing was queued earlier; after the stop the executor
    // refuses again.
    executor.start();
    stop(executor);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(executor.enqueue(work([&] { ran = true; })));
}

TEST_F(AsyncExecutorTest, AcceptingWhileStoppedRunsEarlyItemsFirstAfterStart)
{
    // The third argument accepts items while stopped; item 1, queued before start, runs before
    // item 2.
    Executor executor("early", StandardWaitPolicy(), true);
    std::vector<int> order;
    ASSERT_TRUE(executor.enqueue(work([&] { order.push_back(1); })));
    executor.start();
    ASSERT_TRUE(executor.enqueue(work([&] { order.push_back(2); })));
    stop(executor);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(AsyncExecutorTest, EnqueueFrontOvertakesQueuedItems)
{
    Executor executor("front");
    executor.start();
    Gate entered, release;
    std::vector<int> order;
    // Holds the worker in its first item; entered.wait makes sure the worker has taken it before
    // the next three items are queued behind it.
    executor.enqueue(work([&] {
        entered.open();
        release.wait();
    }));
    entered.wait();
    executor.enqueue(work([&] { order.push_back(1); }));
    executor.enqueue(work([&] { order.push_back(2); }));
    // Goes ahead of items 1 and 2, giving the order 3, 1, 2.
    executor.enqueueFront(work([&] { order.push_back(3); }));
    release.open();
    stop(executor);
    EXPECT_EQ(order, (std::vector<int>{3, 1, 2}));
}

TEST_F(AsyncExecutorTest, StopRunsWhatWasQueuedBeforeAndRefusesWhatComesAfter)
{
    Executor executor("draining");
    executor.start();
    Gate entered, release;
    executor.enqueue(work([&] {
        entered.open();
        release.wait();
    }));
    entered.wait();
    std::atomic<int> ran{0};
    for (int i = 0; i < 100; ++i)
        executor.enqueue(work([&] { ++ran; }));
    // false refuses new items while the 100 already queued still run.
    executor.requestStop(false);
    // Refused, so ran stays at 100 instead of 1100.
    EXPECT_FALSE(executor.enqueue(work([&] { ran += 1000; })));
    release.open();
    executor.join(false);
    EXPECT_EQ(ran, 100);
}

TEST_F(AsyncExecutorTest, StopAcceptingWhileStoppedRunsItemsOfferedDuringTheDrain)
{
    Executor executor("accepting");
    executor.start();
    Gate entered, release;
    std::atomic<int> ran{0};
    executor.enqueue(work([&] {
        entered.open();
        release.wait();
        // Offered by a command while the worker drains: accepted and run.
        executor.enqueue(work([&] { ++ran; }));
    }));
    entered.wait();
    // true keeps accepting during the drain, so the item the blocker offers after release is run.
    executor.requestStop(true);
    release.open();
    // Waits for the worker's own end, not for join, so the next item arrives after the drain.
    executor.stopped.wait();

    // The worker has ended: the item is accepted but join drops it unexecuted.
    auto late = work([&] { ran += 1000; });
    // Shows whether join releases the late item rather than keeping it.
    std::weak_ptr<Work> lateRef = late;
    EXPECT_TRUE(executor.enqueue(std::move(late)));
    executor.join(false);
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(lateRef.expired());
}

// Dropped items are released after the executor's lock is given up: the destructor of an item
// may enqueue into the executor that drops it.
TEST_F(AsyncExecutorTest, DroppedItemsAreReleasedWithoutTheExecutorsLock)
{
    Executor executor("releasing", StandardWaitPolicy(), true);
    std::vector<std::future<bool>> enqueues;
    std::vector<std::string> outcomes;
    const auto dropping = [&] {
        // Each item's deleter enqueues from another thread and waits up to 2 seconds: if the
        // executor still held its lock while releasing the item, that enqueue would block and the
        // outcome would read locked.
        return std::shared_ptr<Work>(new Work([] { return true; }), [&](Work* item) {
            delete item;
            // From another thread, so that a lock still held shows as a time-out, not a hang.
            enqueues.push_back(
                std::async(std::launch::async, [&] { return executor.enqueue(work([] {})); }));
            outcomes.push_back(enqueues.back().wait_for(std::chrono::seconds(2)) ==
                                       std::future_status::ready
                                   ? "released"
                                   : "locked");
        });
    };

    // First drop: clearQueue on a never-started executor; the item was accepted because
    // acceptWhileStopped is set.
    ASSERT_TRUE(executor.enqueue(dropping()));
    executor.clearQueue();

    executor.start();
    executor.requestStop(true);
    executor.stopped.wait();
    // Second drop: the worker has ended, so join releases this accepted item without running it.
    ASSERT_TRUE(executor.enqueue(dropping()));
    executor.join(false);

    EXPECT_EQ(outcomes, (std::vector<std::string>{"released", "released"}));
    // The test expects each enqueue made from a deleter to be accepted, because the executor
    // accepts while stopped.
    for (auto& enqueued : enqueues)
        EXPECT_TRUE(enqueued.get());
}

TEST_F(AsyncExecutorTest, UnhandledItemGoesBackToTheFrontWhileRunning)
{
    Executor executor("retry");
    std::vector<std::string> order;
    int attempts = 0;
    // Reports unhandled twice and handled on its third attempt.
    auto retried = std::make_shared<Work>([&] {
        order.push_back("retried");
        return ++attempts == 3;
    });
    Gate entered, release;
    executor.start();
    executor.enqueue(work([&] {
        entered.open();
        release.wait();
    }));
    entered.wait();
    executor.enqueue(retried);
    Gate nextRan;
    executor.enqueue(work([&] {
        order.push_back("next");
        nextRan.open();
    }));
    // Drops the test's reference, so the queue alone keeps the item.
    retried.reset();
    release.open();
    nextRan.wait(); // stop only afterwards: while stopping, an unhandled item is dropped
    stop(executor);

    // The unhandled item goes back to the front while running, so all three attempts come before
    // next.
    EXPECT_EQ(order, (std::vector<std::string>{"retried", "retried", "retried", "next"}));
    // Done is reported once per handled item only: the blocker, the retried item, the next.
    EXPECT_EQ(executor.count("done"), 3u);
    // Executions: the blocker 1, the retried item 3 and next 1, giving 5.
    EXPECT_EQ(executor.count("execute"), 5u);
}

TEST_F(AsyncExecutorTest, UnhandledItemWhileStoppingIsDroppedAndReleased)
{
    Executor executor("dropping");
    executor.start();
    Gate entered, release;
    executor.enqueue(work([&] {
        entered.open();
        release.wait();
    }));
    entered.wait();
    int attempts = 0;
    auto unhandled = std::make_shared<Work>([&] {
        ++attempts;
        return false;
    });
    std::weak_ptr<Work> ref = unhandled;
    executor.enqueue(std::move(unhandled));
    executor.requestStop(false);
    release.open();
    executor.join(false);

    // One attempt only: while stopping, the unhandled item is not put back.
    EXPECT_EQ(attempts, 1);
    EXPECT_TRUE(ref.expired());
    // Two: the blocker and the dropped unhandled item, which the test expects to be reported done
    // as well.
    EXPECT_EQ(executor.count("done"), 2u);
    EXPECT_TRUE(log.contains(logging::DEBUG,
                             "Unhandled command not re-enqueued. Async executor is stopping."));
}

TEST_F(AsyncExecutorTest, TimeOutWithoutItemWakesTheOwnerAndWaitsAgain)
{
    // Every 10 ms time-out with an empty queue calls onWakeUpWithoutCommand; the loop below polls
    // until three such wake-ups.
    RecordingExecutor<TimeOutWaitPolicy> executor("ticking", TimeOutWaitPolicy{10, false});
    executor.start();
    while (executor.count("wake") < 3)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    executor.requestStop(false);
    executor.join(false);

    const auto events = executor.events();
    ASSERT_EQ(events.front(), "started");
    // Each wake must be followed by cycle: a time-out ends a cycle just as an executed item does.
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        if (events[i] == "wake") {
            EXPECT_EQ(events[i + 1], "cycle");
        }
    }
}

// Two full start and stop rounds on one object; two started and two stopped events show a new
// worker each round.
TEST_F(AsyncExecutorTest, RestartsWithANewWorkerAfterJoin)
{
    Executor executor("restart");
    int ran = 0;
    for (int round = 0; round < 2; ++round) {
        executor.start();
        executor.enqueue(work([&] { ++ran; }));
        stop(executor);
    }
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(executor.count("started"), 2u);
    EXPECT_EQ(executor.count("stopped"), 2u);
    EXPECT_EQ(executor.getName(), "restart");
}

TEST_F(AsyncExecutorTest, ExceptionFromOnEnqueueReachesTheCallerAndQueuesNothing)
{
    Executor executor("guarded");
    executor.start();
    // The hook throws on every enqueue, so both calls below throw and queue nothing.
    executor.enqueueHook = [] { throw std::runtime_error("Cannot enqueue command: Not running!"); };
    bool ran = false;
    EXPECT_THROW(executor.enqueue(work([&] { ran = true; })), std::runtime_error);
    EXPECT_THROW(executor.enqueueFront(work([&] { ran = true; })), std::runtime_error);
    stop(executor);
    EXPECT_FALSE(ran);
}

TEST_F(AsyncExecutorTest, ExceptionFromOnStoppingIsLoggedAndTheThreadStillEnds)
{
    Executor executor("shutdown");
    executor.stoppingHook = [] { throw std::runtime_error("teardown failed"); };
    executor.start();
    stop(executor);
    // The exception's text is logged at EMERG, naming the executor.
    EXPECT_TRUE(log.contains(logging::EMERG, "AsyncExecutor shutdown: Caught unhandled "
                                             "std::exception while shutting down. Message: "
                                             "teardown failed"));
    // The thread still ends, so stopped is still the last event.
    EXPECT_EQ(executor.events().back(), "stopped");

    // An exception not derived from std::exception takes its own EMERG text; the same object is
    // started again for it.
    executor.stoppingHook = [] { throw 7; };
    executor.start();
    stop(executor);
    EXPECT_TRUE(log.contains(logging::EMERG,
                             "AsyncExecutor shutdown: Unknown exception while shutting down!"));
}

// With an overriding fatal hook the worker survives long enough to observe the failure path.
TEST_F(AsyncExecutorTest, EscapingExceptionIsLoggedAndEndsTheWorkerThroughTheFatalHook)
{
    Executor executor("failing");
    executor.fatalReturns = true;
    executor.start();
    // The throw is logged at ERROR with the message in quotes, then at EMERG, then the worker runs
    // the fatal hook, stopping and stopped.
    executor.enqueue(work([] { throw std::runtime_error("disk full"); }));
    executor.stopped.wait();
    EXPECT_TRUE(log.contains(logging::ERROR,
                             "AsyncExecutor failing: Execution of command failed. Message: "
                             "'disk full'"));
    EXPECT_TRUE(log.contains(logging::EMERG,
                             "AsyncExecutor failing: Caught unhandled std::exception. Message: "
                             "disk full"));
    const auto events = executor.events();
    EXPECT_EQ(std::vector<std::string>(events.end() - 3, events.end()),
              (std::vector<std::string>{"fatal", "stopping", "stopped"}));
    // The running flag is cleared: nothing is accepted any more.
    EXPECT_FALSE(executor.enqueue(work([] {})));
    // requestStop and join are still called after the worker ended on its own.
    stop(executor);
}

// ---- AsyncExecutorNg --------------------------------------------------------------------

class SurvivingNg : public AsyncExecutorNg<>
{
public:
    using AsyncExecutorNg::AsyncExecutorNg;

protected:
    // An empty fatal hook keeps the process alive, so ExecutionFailed can be read from the future.
    void onFatalError() override {}
};

TEST_F(AsyncExecutorTest, NgFutureBecomesReadyAfterTheJobRan)
{
    AsyncExecutorNg<> executor("ng", StandardWaitPolicy(), false);
    executor.start();
    int value = 0;
    // The future becomes ready only after the job ran, so get() orders the write of 42 before the
    // check.
    std::future<void> done = executor.enqueue([&] { value = 42; });
    done.get();
    EXPECT_EQ(value, 42);

    bool accepted = false;
    // front is true here; accepted is set through the reference, and the returned promise is the
    // job's own.
    auto promise = executor.enqueueTask([&] { value = 7; }, accepted, true);
    EXPECT_TRUE(accepted);
    promise->get_future().get();
    EXPECT_EQ(value, 7);
    executor.requestStop(false);
    executor.join(false);
}

// The full name for the program, the system's first 15 bytes for debuggers.
TEST_F(AsyncExecutorTest, TheWorkerThreadCarriesTheExecutorsName)
{
    // The name is 21 bytes long; the system keeps its first 15, "Client MQTT con".
    AsyncExecutorNg<> executor("Client MQTT connector", StandardWaitPolicy(), false);
    executor.start();
    std::string name;
    char systemName[16] = {};
    // get() blocks until the job ran on the worker, so both names are written before they are
    // read.
    executor
        .enqueue([&] {
            name = execution::currentThreadName();
            pthread_getname_np(pthread_self(), systemName, sizeof systemName);
        })
        .get();
    executor.requestStop(false);
    executor.join(false);
    EXPECT_EQ(name, "Client MQTT connector");
    EXPECT_EQ(std::string(systemName), "Client MQTT con");
}

TEST_F(AsyncExecutorTest, NgFutureOfARefusedJobCarriesEnqueueFailed)
{
    AsyncExecutorNg<> executor("idle ng", StandardWaitPolicy(), false);
    // Never started and not accepting while stopped: the future already holds EnqueueFailed when
    // it is returned.
    std::future<void> refused = executor.enqueue([] {});
    try {
        refused.get();
        FAIL() << "no exception";
    } catch (const execution::EnqueueFailed& e) {
        // The % in the format is replaced by the executor's name.
        EXPECT_EQ(e.message(), "Failed to enqueue command for Executor 'idle ng' !");
    }
}

TEST_F(AsyncExecutorTest, NgFutureOfAFailedJobCarriesExecutionFailed)
{
    struct Case
    {
        std::function<void()> job;
        std::string message;
    };
    // One std::exception, whose what() text is kept, and one other type, which gets the fixed
    // message.
    const std::vector<Case> cases = {
        {[] { throw std::invalid_argument("bad frame"); }, "bad frame"},
        {[] { throw 3; }, "Unknown exception during execution!"},
    };
    for (const auto& c : cases) {
        // A fresh executor for each case, started and joined within the loop body.
        SurvivingNg executor("surviving", StandardWaitPolicy(), false);
        executor.start();
        std::future<void> failed = executor.enqueue(c.job);
        // wait() only waits for readiness; get() would throw at once.
        failed.wait();
        // Joined before the exception is read: the worker has let go of its copy of the
        // promise by then.
        executor.requestStop(false);
        executor.join(false);
        try {
            failed.get();
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const execution::ExecutionFailed& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

// A dozen executors whose jobs hop on into other executors and into their own, as the
// components' commands do. Stopping them one by one while the jobs still hop: every job that
// was accepted runs, on the worker of its own executor, and nothing deadlocks.
TEST_F(AsyncExecutorTest, JobsHoppingAcrossManyExecutorsAllRunAndStopCleanly)
{
    constexpr int count = 12;
    struct Mesh
    {
        std::vector<std::unique_ptr<AsyncExecutorNg<>>> executors;
        // A default id means no job has run on that executor yet.
        std::vector<std::thread::id> workers = std::vector<std::thread::id>(count);
        std::mutex mutex;
        std::atomic<int> accepted{0};
        std::atomic<int> ran{0};
        std::atomic<int> wrongThread{0};

        // Enqueues a job on executor at. The job records the first worker it runs on, counts any
        // other worker, and then offers the next hop, so every run makes one more offer until the
        // executors refuse.
        void hop(int at, unsigned step)
        {
            auto job = [this, at, step] {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (workers[at] == std::thread::id())
                        workers[at] = std::this_thread::get_id();
                    else if (workers[at] != std::this_thread::get_id())
                        ++wrongThread;
                }
                ++ran;
                // Every fifth hop into its own executor, the others elsewhere.
                const unsigned next = step * 7 + 3;
                hop(step % 5 == 0 ? at : static_cast<int>((at + 1 + step % (count - 1)) % count),
                    next);
            };
            bool queued = false;
            // Every third step goes to the front; a refused offer is not counted in accepted.
            executors[at]->enqueueTask(job, queued, step % 3 == 0);
            if (queued)
                ++accepted;
        }
    } mesh;
    for (int i = 0; i < count; ++i) {
        mesh.executors.push_back(std::make_unique<AsyncExecutorNg<>>("mesh " + std::to_string(i),
                                                                     StandardWaitPolicy(), false));
        mesh.executors.back()->start();
    }
    for (int i = 0; i < count; ++i)
        mesh.hop(i, static_cast<unsigned>(i));
    // Polls until at least 20000 jobs ran; the hops keep going while the executors are stopped.
    while (mesh.ran < 20000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Stopped one at a time: jobs still hop into executors that are not yet stopped, and stopped
    // ones refuse.
    for (auto& executor : mesh.executors) {
        executor->requestStop(false);
        executor->join(false);
    }
    // Every accepted job ran, also those accepted just before their executor stopped.
    EXPECT_EQ(mesh.ran.load(), mesh.accepted.load());
    EXPECT_EQ(mesh.wrongThread.load(), 0);
    std::set<std::thread::id> distinct(mesh.workers.begin(), mesh.workers.end());
    // Twelve distinct ids: every executor ran a job on a thread of its own.
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(count));
}

// ---- failures that end the process ------------------------------------------------------

class Plain : public AsyncExecutorNg<>
{
public:
    explicit Plain(const std::string& name)
        : AsyncExecutorNg(name, StandardWaitPolicy(), false)
    {
    }
};

// Runs in the death test's child: log lines and check reports go to stderr so that EXPECT_DEATH
// can match them. The throwing job is expected to end the process before join returns.
void runFailingJob(std::function<void()> job)
{
    log_testing::reportToStderr();
    Plain executor("doomed");
    executor.start();
    executor.enqueue(job);
    executor.requestStop(false);
    executor.join(false);
}

TEST(AsyncExecutorDeathTest, StdExceptionFromACommandIsLoggedAndEndsTheProcess)
{
    // The threadsafe style starts the child by running the test binary again, which suits a
    // process with threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The ERROR line must come before the EMERG line; dots in the expected text are escaped for
    // the regular expression.
    EXPECT_DEATH(runFailingJob([] { throw std::runtime_error("socket lost"); }),
                 "ERROR AsyncExecutor doomed: Execution of command failed\\. Message: "
                 "'socket lost'.*EMERG AsyncExecutor doomed: Caught unhandled "
                 "std::exception\\. Message: socket lost");
}

TEST(AsyncExecutorDeathTest, OtherExceptionFromACommandIsLoggedAndEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A non-std exception leaves the ERROR message empty ('') and gets the unknown-exception EMERG
    // text.
    EXPECT_DEATH(runFailingJob([] { throw 42; }),
                 "ERROR AsyncExecutor doomed: Execution of command failed\\. Message: ''"
                 ".*EMERG AsyncExecutor doomed: Unknown exception!");
}

TEST(AsyncExecutorDeathTest, ContractViolationsEndTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An empty name fails already in the constructor.
    EXPECT_DEATH(
        {
            log_testing::reportToStderr();
            Plain executor("");
        },
        "AsyncExecutor needs non-empty name!");
    // Destroying an executor that was started but never stopped.
    EXPECT_DEATH(
        {
            log_testing::reportToStderr();
            Plain executor("running");
            executor.start();
        },
        "AsyncExecutor: Status is neither NEW nor STOPPED in dtor!");
    // A second start while the first is still running.
    EXPECT_DEATH(
        {
            log_testing::reportToStderr();
            Plain executor("twice");
            executor.start();
            executor.start();
        },
        "AsyncExecutor: Status is not NEW / STOPPED while starting!");
    // requestStop on an executor that was never started.
    EXPECT_DEATH(
        {
            log_testing::reportToStderr();
            Plain executor("never started");
            executor.requestStop(false);
        },
        "AsyncExecutor: Status is not STARTED while stopping!");
    // join without a requested stop.
    EXPECT_DEATH(
        {
            log_testing::reportToStderr();
            Plain executor("not stopping");
            executor.join(false);
        },
        "AsyncExecutor: Status is not STOP_REQUESTED while waiting!");
    // An empty std::function fails the check in enqueue before anything is queued.
    EXPECT_DEATH(
        {
            log_testing::reportToStderr();
            Plain executor("ng");
            executor.enqueue(std::function<void()>());
        },
        "No valid function!");
}

} // namespace
