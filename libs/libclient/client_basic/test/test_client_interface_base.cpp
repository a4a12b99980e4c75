/*
 * Drives the client interface base through a test subclass whose environment steps write into a
 * shared journal, so each test can check the order of the start and stop steps. Each step can be
 * made to throw at a chosen point. The command sink finds the journal through a test manager that
 * createEnvironment registers in the provider. Commands and notifications travel as generic
 * commands built by small test interfaces. A bare executor thread stands for the environment's
 * worker, so thread counts show whether a failed start leaves threads behind.
 */
#include <client_basic/client_interface_base.h>
#include <client_basic/client_log.h>

#include <execution/async_executor.h>
#include <execution/generic_command.h>

#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <dirent.h>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace {

using namespace morl2_client;
using bsc::State;

// What the test client did, in order, from every thread.
class Journal
{
public:
    void add(const std::string& entry)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back(entry);
    }
    std::vector<std::string> entries() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_;
    }
    // Copies the entries under the lock and searches the copy, so a concurrent add cannot disturb
    // the search.
    bool contains(const std::string& entry) const
    {
        const auto all = entries();
        return std::find(all.begin(), all.end(), entry) != all.end();
    }
    // The entries from `first` on (empty when it is not there).
    std::vector<std::string> from(const std::string& first) const
    {
        const auto all = entries();
        // When `first` appears more than once, the result starts at its earliest occurrence.
        return std::vector<std::string>(std::find(all.begin(), all.end(), first), all.end());
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.clear();
    }

private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

// Stands for the environment's managers: the command sink finds it through the provider.
struct TestManager : bsc::IManager
{
    explicit TestManager(Journal& journal)
        : journal(journal)
    {
    }
    // Reports its exact type, which getManager<TestManager> compares against.
    const std::type_info& getType() const override { return typeid(TestManager); }
    Journal& journal;
};

class RecordingCommandSink
{
public:
    // Looks the manager up once, at construction; the check ends the process when the provider
    // holds no TestManager.
    explicit RecordingCommandSink(bsc::ManagerProvider* provider)
        : manager_(provider->getManager<TestManager>())
    {
        KVO_CHECK_VALID_POINTER(manager_, "No test manager!");
    }
    void record(const std::string& text) { manager_->journal.add("command " + text); }
    // Blocks the executor's worker until the gate's promise is set, so commands queued behind this
    // one stay queued.
    void hold(std::shared_future<void> gate) { gate.wait(); }

private:
    TestManager* manager_;
};

using Executor = bsc::CommandExecutor<RecordingCommandSink>;

class TestCommandInterface
{
public:
    // Keeps the executor by reference, so the executor must outlive this interface.
    explicit TestCommandInterface(Executor* executor)
        : executor_(*executor)
    {
    }
    void record(const std::string& text)
    {
        // When the executor refuses, enqueue throws bsc::Exception, which the tests read through
        // refusal.
        executor_.enqueue(std::make_shared<execution::GenericCommandNgWithWithOneParameter2<
                              RecordingCommandSink, const std::string&,
                              void (RecordingCommandSink::*)(const std::string&)>>(
            text, &RecordingCommandSink::record));
    }
    void hold(std::shared_future<void> gate)
    {
        executor_.enqueue(std::make_shared<execution::GenericCommandNgWithWithOneParameter2<
                              RecordingCommandSink, std::shared_future<void>,
                              void (RecordingCommandSink::*)(std::shared_future<void>)>>(
            gate, &RecordingCommandSink::hold));
    }

private:
    Executor& executor_;
};

struct RecordingNotificationSink
{
    // Runs on whatever thread executes the popped notification; the tests use a local sink on the
    // test thread.
    void notifyImpl(const std::string& text) { delivered.push_back(text); }
    std::vector<std::string> delivered;
};

class TestNotificationInterface
{
public:
    explicit TestNotificationInterface(
        bsc::INotificationEnqueuer<RecordingNotificationSink>* enqueuer)
        : enqueuer_(*enqueuer)
    {
    }
    void notify(const std::string& text)
    {
        enqueuer_.push(std::make_shared<execution::GenericCommandNgWithWithOneParameter2<
                           RecordingNotificationSink, const std::string&,
                           void (RecordingNotificationSink::*)(const std::string&)>>(
            text, &RecordingNotificationSink::notifyImpl));
    }

private:
    bsc::INotificationEnqueuer<RecordingNotificationSink>& enqueuer_;
};

// Counts atomically, because notificationAvailable runs on whichever thread pushed.
struct CountingCallback : bsc::INotificationQueueCallback
{
    void notificationAvailable() override { ++calls; }
    std::atomic<int> calls{0};
};

// A worker thread of the environment's own, standing for what a started environment runs.
class EnvironmentThread : public execution::AsyncExecutor<execution::Command<int>>
{
public:
    // Not accepting items before start, so only a started thread takes work.
    EnvironmentThread()
        : AsyncExecutor("Test environment", execution::StandardWaitPolicy(), false)
    {
    }

protected:
    // Items are discarded: only the thread's existence matters, for the thread counts.
    bool execute(ItemPtr) override { return true; }
};

// Selects the step that throws during start; StopEnvironmentToo makes startEnvironment throw and
// then stopEnvironment during the teardown.
enum class Fault { None, CreateEnvironment, StartEnvironment, OnStarted, StopEnvironmentToo };

using Base = bsc::ClientInterfaceBase<TestCommandInterface, RecordingCommandSink,
                                      TestNotificationInterface, RecordingNotificationSink>;

class TestClientInterface : public Base
{
public:
    // The manager shares the journal, so commands that the sink runs are recorded among the
    // lifecycle steps.
    TestClientInterface(bsc::INotificationQueueCallback* callback, Journal& journal)
        : Base(callback)
        , journal_(journal)
        , manager_(journal)
    {
    }
    // Stops its own thread first, as a real environment does when destroyed.
    ~TestClientInterface() override
    {
        // Only a started thread is stopped, since requestStop and join are meant for a running
        // executor.
        if (environmentThread_ &&
            environmentThread_->status() == execution::ExecutorStatus::STARTED) {
            environmentThread_->requestStop(false);
            environmentThread_->join(false);
        }
    }

    // Read by the environment steps, so set it while the client is stopped.
    Fault fault = Fault::None;
    // Called from onStopping, so a test can act at the moment stop begins.
    std::function<void()> whenStopping;

    using Base::notificationInterface;
    // True from createEnvironment until destroyEnvironment resets the thread.
    bool environmentExists() const { return environmentThread_ != nullptr; }

protected:
    // When it throws, nothing is registered or built yet; otherwise it registers the manager and
    // makes, but does not start, the environment thread.
    bsc::ManagerProvider* createEnvironment() override
    {
        journal_.add("createEnvironment");
        if (fault == Fault::CreateEnvironment)
            throw std::runtime_error("createEnvironment failed");
        provider_.addManager(&manager_);
        environmentThread_ = std::make_unique<EnvironmentThread>();
        return &provider_;
    }
    void startEnvironment() override
    {
        journal_.add("startEnvironment");
        // The thread starts before the fault, so a failing start leaves a live thread that the
        // teardown must join; threadCount later verifies that it did.
        environmentThread_->start();
        if (fault == Fault::StartEnvironment || fault == Fault::StopEnvironmentToo)
            throw std::runtime_error("startEnvironment failed");
    }
    void stopEnvironment() override
    {
        journal_.add("stopEnvironment");
        // Also called by the teardown after a failed createEnvironment, when no thread exists,
        // hence the null check.
        if (environmentThread_ &&
            environmentThread_->status() == execution::ExecutorStatus::STARTED) {
            environmentThread_->requestStop(false);
            environmentThread_->join(false);
        }
        // Throws only after the join, so the thread is gone even when this step fails.
        if (fault == Fault::StopEnvironmentToo)
            throw std::runtime_error("stopEnvironment failed");
    }
    void onStarted() override
    {
        journal_.add("onStarted");
        if (fault == Fault::OnStarted)
            throw std::runtime_error("onStarted failed");
    }
    void onStopping() override
    {
        journal_.add("onStopping");
        if (whenStopping)
            whenStopping();
    }
    // Deleting a running executor would end the process.
    void destroyEnvironment() override
    {
        journal_.add("destroyEnvironment");
        // Removing a manager that was never added does nothing, so this step holds after a failed
        // createEnvironment too.
        provider_.removeManager(&manager_);
        environmentThread_.reset();
    }
    // Per the tests, a refused second start also reports true here.
    void onStartResult(bool failed) override
    {
        journal_.add(failed ? "onStartResult(true)" : "onStartResult(false)");
    }

private:
    Journal& journal_;
    TestManager manager_;
    bsc::ManagerProvider provider_;
    std::unique_ptr<EnvironmentThread> environmentThread_;
};

// Counts the process's threads as the entries of /proc/self/task, skipping the "." and ".."
// entries; returns 0 when the directory cannot be opened.
std::size_t threadCount()
{
    std::size_t count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir))
            count += entry->d_name[0] != '.' ? 1 : 0;
        closedir(dir);
    }
    return count;
}

// Returns the message of a bsc::Exception thrown by `call`, or "(no exception)"; other exception
// types propagate to the test.
std::string refusal(const std::function<void()>& call)
{
    try {
        call();
    } catch (const bsc::Exception& e) {
        return e.what();
    }
    return "(no exception)";
}

// Polls once a millisecond for up to 30 seconds; false means the condition never held in that
// time.
bool waitFor(const std::function<bool()>& condition)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Each test gets a fresh journal and a fresh callback counter.
class ClientInterfaceBaseTest : public testing::Test
{
protected:
    Journal journal;
    CountingCallback callback;
};

TEST_F(ClientInterfaceBaseTest, StartTwiceAndStopWhileStoppedAreRefusedWithoutChange)
{
    TestClientInterface client(&callback, journal);
    // Stop on a client that never started throws and leaves the state unchanged.
    EXPECT_EQ(refusal([&] { client.stop(); }), "Cannot stop ClientInterface: It's not running!");
    EXPECT_EQ(client.getState(), State::KVO_STOPPED);

    client.start();
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"createEnvironment", "startEnvironment",
                                                           "onStarted", "onStartResult(false)"}));
    journal.clear();
    // The second start is refused, yet it still reports onStartResult(true), and the running
    // environment stays as it was.
    EXPECT_EQ(refusal([&] { client.start(); }), "Cannot start ClientInterface: It's not stopped!");
    EXPECT_EQ(client.getState(), State::KVO_STARTED);
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"onStartResult(true)"}));
    EXPECT_TRUE(client.environmentExists());

    client.stop();
    EXPECT_EQ(client.getState(), State::KVO_STOPPED);
    EXPECT_EQ(refusal([&] { client.stop(); }), "Cannot stop ClientInterface: It's not running!");
}

TEST_F(ClientInterfaceBaseTest, CommandsBeforeStartAndAfterStopAreRefusedAndNotQueued)
{
    TestClientInterface client(&callback, journal);
    // The client's executor does not accept commands before start, so this one is refused rather
    // than kept for later.
    EXPECT_EQ(refusal([&] { client.getCommandInterface().record("before start"); }),
              "Cannot enqueue command: Not running!");
    client.start();
    client.stop();
    EXPECT_EQ(refusal([&] { client.getCommandInterface().record("after stop"); }),
              "Cannot enqueue command: Not running!");
    // rfind(..., 0) tests for a prefix: no entry may begin with "command", so neither refused
    // command ran.
    for (const auto& entry : journal.entries())
        EXPECT_EQ(entry.rfind("command", 0), std::string::npos) << entry;
}

TEST_F(ClientInterfaceBaseTest, QueuedCommandsRunInOrderBeforeTheEnvironmentStops)
{
    TestClientInterface client(&callback, journal);
    client.start();
    // The first command holds the worker until stop has begun, so the three behind it are
    // still queued then.
    std::promise<void> gate;
    // The gate opens only once stop has reached onStopping, so the three records are still queued
    // when the stop begins.
    client.whenStopping = [&gate] { gate.set_value(); };
    auto& commands = client.getCommandInterface();
    commands.hold(gate.get_future().share());
    commands.record("one");
    commands.record("two");
    commands.record("three");
    client.stop();
    // Cutting from onStopping drops the start steps; the journal shows the queued commands ran
    // after onStopping and before stopEnvironment.
    EXPECT_EQ(journal.from("onStopping"),
              (std::vector<std::string>{"onStopping", "command one", "command two", "command three",
                                        "stopEnvironment", "destroyEnvironment"}));
}

TEST_F(ClientInterfaceBaseTest, NotificationsReachTheSinkOnePopPerCallback)
{
    TestClientInterface client(&callback, journal);
    client.start();
    client.notificationInterface()->notify("first");
    client.notificationInterface()->notify("second");
    // Each notify calls the callback once, on this thread, before returning, so the count is
    // already 2 here.
    EXPECT_EQ(callback.calls, 2);
    RecordingNotificationSink sink;
    // One pop per callback, as the GUI does; executing them on a local sink replays the
    // notifications in push order.
    for (int i = 0; i < callback.calls; ++i)
        client.getNotificationDequeuer().pop()->execute(sink);
    EXPECT_EQ(sink.delivered, (std::vector<std::string>{"first", "second"}));
    client.stop();
}

// A component that reports while the client stops is not refused, but the GUI hears nothing
// once the stop has begun: the notification is dropped, neither queued nor announced.
TEST_F(ClientInterfaceBaseTest, ANotificationAfterStopHasBegunDoesNotReachTheGui)
{
    TestClientInterface client(&callback, journal);
    client.start();
    std::size_t queued = 0;
    // Runs inside stop; by then the push is dropped without an exception, which this lambda would
    // otherwise let escape from stop.
    client.whenStopping = [&] {
        client.notificationInterface()->notify("while stopping");
        queued = client.getNotificationDequeuer().size();
    };
    client.stop();
    // Zero callbacks and an empty queue show the notification was dropped before reaching the
    // queue, not afterwards at the GUI.
    EXPECT_EQ(callback.calls, 0);
    EXPECT_EQ(queued, 0u);
}

TEST_F(ClientInterfaceBaseTest, FailedStartTearsDownWhatItBuiltAndRethrows)
{
    struct Row
    {
        Fault fault;
        const char* failedStep;
        const char* message;
    };
    // failedStep is where the journal check begins; for StopEnvironmentToo the step that fails the
    // start is still startEnvironment.
    const std::vector<Row> rows = {
        {Fault::CreateEnvironment, "createEnvironment", "createEnvironment failed"},
        // The environment's own thread had started.
        {Fault::StartEnvironment, "startEnvironment", "startEnvironment failed"},
        // The command executor had started as well.
        {Fault::OnStarted, "onStarted", "onStarted failed"},
        // A teardown step that throws as well is logged; the rest still runs and the start's
        // own exception goes on.
        {Fault::StopEnvironmentToo, "startEnvironment", "startEnvironment failed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        // Captures the client channel's log for this row only.
        log_testing::LogCapture log(getLogChannel());
        journal.clear();
        // Measured before the client exists, so every thread made by the failed start and by the
        // later good start must be joined again.
        const std::size_t threadsBefore = threadCount();
        {
            TestClientInterface client(&callback, journal);
            client.fault = row.fault;
            std::string caught;
            try {
                client.start();
            } catch (const std::runtime_error& e) {
                caught = e.what();
            }
            EXPECT_EQ(caught, row.message);
            EXPECT_TRUE(log.contains(logging::ERROR, "Could not start!"));
            EXPECT_EQ(client.getState(), State::KVO_STOPPED);
            // Whichever step failed, the teardown runs stopEnvironment and destroyEnvironment
            // before reporting failure; for example, the CreateEnvironment row yields
            // createEnvironment, stopEnvironment, destroyEnvironment, onStartResult(true).
            EXPECT_EQ(journal.from(row.failedStep),
                      (std::vector<std::string>{row.failedStep, "stopEnvironment",
                                                "destroyEnvironment", "onStartResult(true)"}));
            EXPECT_FALSE(client.environmentExists());
            // No thread of the environment or of the command executor outlives the failed start.
            EXPECT_EQ(threadCount(), threadsBefore);
            EXPECT_EQ(refusal([&] { client.getCommandInterface().record("refused"); }),
                      "Cannot enqueue command: Not running!");
            // The teardown's own exception shows up in the log only in its own row.
            EXPECT_EQ(log.containsPart(logging::ERROR, "stopEnvironment failed"),
                      row.fault == Fault::StopEnvironmentToo);

            // A later start works.
            client.fault = Fault::None;
            // The same object starts again after the rollback, so the failed start left it stopped
            // with nothing in the way.
            client.start();
            client.getCommandInterface().record("after the failed start");
            // Commands run on the executor's worker, so the test polls for the journal entry
            // instead of checking it at once.
            EXPECT_TRUE(
                waitFor([&] { return journal.contains("command after the failed start"); }));
            client.stop();
        }
        // Once the client is destroyed, the thread count is back to where this row began.
        EXPECT_EQ(threadCount(), threadsBefore);
    }
}

TEST(ClientInterfaceBaseDeathTest, DestroyedWhileStartedEndsTheProcess)
{
    // The "threadsafe" style runs the death statement in a freshly executed child, which matters
    // because the client starts threads.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Leaving the scope while started reaches the base destructor's state check, which must end
    // the process; the regex matches its message and its failed condition.
    EXPECT_DEATH(
        {
            log_testing::reportToStderr();
            Journal journal;
            CountingCallback callback;
            TestClientInterface client(&callback, journal);
            client.start();
        },
        "ClientInterfaceBase wasn't stopped!.*\\[State::KVO_STOPPED == getState\\(\\)\\]");
}

} // namespace
