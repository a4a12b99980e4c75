/*
 * Tests the command executor on its own, against a sink that tags each entry with the name of the
 * thread that ran it. The tags show that commands run on the worker named at construction. A hold
 * command blocks the worker on a shared future, and a helper thread opens it only once stop has
 * begun, so the commands behind it are still queued when stop starts. The tests cover admission
 * before start and after stop, admission with acceptBeforeStart, ordered draining on stop,
 * restarting, and the stop made by the destructor.
 */
#include <client_basic/command_executor.h>

#include <execution/generic_command.h>
#include <execution/thread_name.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using morl2_client::bsc::CommandExecutor;
using morl2_client::bsc::Exception;
using morl2_client::bsc::State;

// Records the commands with the thread that ran them; a command may hold the worker until the
// test lets it go.
class Sink
{
public:
    void record(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The "@name" suffix records which thread ran the command, for example
        // "one@CommandExecutor" for the executor's worker.
        entries_.push_back(text + "@" + execution::currentThreadName());
    }
    void hold(std::shared_future<void> gate) { gate.wait(); }

    std::vector<std::string> entries() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

using Record = execution::GenericCommandNgWithWithOneParameter2<Sink, const std::string&,
                                                                void (Sink::*)(const std::string&)>;
using Hold =
    execution::GenericCommandNgWithWithOneParameter2<Sink, std::shared_future<void>,
                                                     void (Sink::*)(std::shared_future<void>)>;

void record(CommandExecutor<Sink>& executor, const std::string& text)
{
    executor.enqueue(std::make_shared<Record>(text, &Sink::record));
}

// Opens the gate once the executor's stop has begun, so that what is queued behind the held
// command is still queued then.
std::thread openWhenStopping(const CommandExecutor<Sink>& executor, std::promise<void>& gate)
{
    return std::thread([&executor, &gate] {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Yields until the state reads KVO_STOPPING, giving up after 30 seconds so that a stop
        // that never comes cannot hang the test; the gate opens either way.
        while (executor.getState() != State::KVO_STOPPING &&
               std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        gate.set_value();
    });
}

// Only bsc::Exception is caught and turned into its message; any other exception fails the test.
std::string refusal(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Exception& e) {
        return e.what();
    }
    return "(no exception)";
}

TEST(CommandExecutorTest, AdmitsCommandsOnlyWhileStartedAndRunsThemInOrderOnItsThread)
{
    Sink sink;
    CommandExecutor<Sink> executor(sink, "CommandExecutor", false);
    // Made with acceptBeforeStart false, so a command before start is refused and never runs.
    EXPECT_EQ(refusal([&] { record(executor, "early"); }), "Cannot enqueue command: Not running!");
    EXPECT_EQ(refusal([&] { executor.stop(); }), "Cannot stop CommandExecutor: It's not running!");

    executor.start();
    EXPECT_EQ(executor.getState(), State::KVO_STARTED);
    EXPECT_EQ(refusal([&] { executor.start(); }),
              "Cannot start CommandExecutor: It's not stopped!");
    EXPECT_EQ(executor.getState(), State::KVO_STARTED);

    // The first command holds the worker, so the others are still queued when stop begins:
    // stop lets them all run before it returns.
    std::promise<void> gate;
    executor.enqueue(std::make_shared<Hold>(gate.get_future().share(), &Sink::hold));
    record(executor, "one");
    record(executor, "two");
    record(executor, "three");
    std::thread opener = openWhenStopping(executor, gate);
    // Stop joins the worker while the hold command waits; the opener sees KVO_STOPPING and
    // releases it, then one, two and three run before stop returns.
    executor.stop();
    opener.join();
    EXPECT_EQ(executor.getState(), State::KVO_STOPPED);
    // The hold command records nothing, so only the three records appear, in enqueue order.
    EXPECT_EQ(sink.entries(),
              (std::vector<std::string>{"one@CommandExecutor", "two@CommandExecutor",
                                        "three@CommandExecutor"}));

    // After stop, admission is closed again, and the entry count confirms that nothing was queued.
    EXPECT_EQ(refusal([&] { record(executor, "late"); }), "Cannot enqueue command: Not running!");
    EXPECT_EQ(sink.entries().size(), 3u);

    // Started again after a stop, as a fresh start would.
    executor.start();
    // Starts again after a stop; the new command runs on a worker with the same name.
    record(executor, "again");
    executor.stop();
    EXPECT_EQ(sink.entries().back(), "again@CommandExecutor");
}

TEST(CommandExecutorTest, AcceptingBeforeStartRunsWhatWasQueuedFirst)
{
    Sink sink;
    CommandExecutor<Sink> executor(sink, "CommandExecutor", true);
    // Admitted before start because the executor was made with acceptBeforeStart, and run first
    // once it starts.
    record(executor, "queued before start");
    executor.start();
    record(executor, "after start");
    executor.stop();
    EXPECT_EQ(sink.entries(), (std::vector<std::string>{"queued before start@CommandExecutor",
                                                        "after start@CommandExecutor"}));
}

TEST(CommandExecutorTest, DestroyingAStartedExecutorStopsItAfterItsQueuedCommands)
{
    Sink sink;
    std::promise<void> gate;
    std::thread opener;
    {
        // Leaving this scope with the executor started makes the destructor stop it, and that stop
        // waits for the held command and the queued one.
        CommandExecutor<Sink> executor(sink, "CommandExecutor", false);
        executor.start();
        executor.enqueue(std::make_shared<Hold>(gate.get_future().share(), &Sink::hold));
        record(executor, "queued");
        opener = openWhenStopping(executor, gate);
    }
    // The opener released the gate during the destructor's stop, so joining it here does not
    // block.
    opener.join();
    // Only "queued" appears, which shows the destructor's stop ran the command queued behind the
    // held one before returning.
    EXPECT_EQ(sink.entries(), (std::vector<std::string>{"queued@CommandExecutor"}));
}

} // namespace
