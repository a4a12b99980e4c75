#pragma once
// The worker thread "CommandExecutor" of the client interface: the GUI's commands, queued by
// the command interface, run on it one after another against the command sink.
//
// Threads: start, stop and the destructor run on the owner's thread (the GUI thread). Any
// thread may enqueue; a command is admitted only while the executor is KVO_STARTED (unless it
// was made to accept commands before its start), otherwise the enqueuing caller gets
// bsc::Exception "Cannot enqueue command: Not running!" and nothing is queued. Commands
// queued before stop still run before stop returns.

#include <client_basic/stateful.h>

#include <execution/async_executor.h>
#include <execution/command.h>
#include <execution/wait_policy.h>

#include <memory>
#include <string>

namespace morl2_client {
namespace bsc {

template <typename Sink>
class CommandExecutor
    : public Stateful,
      public execution::AsyncExecutor<execution::Command<Sink>, execution::StandardWaitPolicy,
                                      std::shared_ptr>
{
public:
    using Executor = execution::AsyncExecutor<execution::Command<Sink>,
                                              execution::StandardWaitPolicy, std::shared_ptr>;
    using CommandPtr = std::shared_ptr<execution::Command<Sink>>;

    // `sink` is not owned and must outlive the executor.
    CommandExecutor(Sink& sink, const std::string& name, bool acceptBeforeStart)
        : Executor(name, execution::StandardWaitPolicy(), acceptBeforeStart)
        , sink_(&sink)
        , acceptBeforeStart_(acceptBeforeStart)
    {
    }

    // Stops a started executor first.
    ~CommandExecutor() override
    {
        if (getState() == State::KVO_STARTED)
            stop();
    }

    void start()
    {
        if (getState() != State::KVO_STOPPED)
            throw Exception("Cannot start CommandExecutor: It's not stopped!");
        setState(State::KVO_STARTING);
        Executor::start();
        setState(State::KVO_STARTED);
    }

    // Runs what is queued, refuses what comes later, and returns when the worker has ended.
    void stop()
    {
        if (getState() != State::KVO_STARTED)
            throw Exception("Cannot stop CommandExecutor: It's not running!");
        setState(State::KVO_STOPPING);
        Executor::requestStop(false);
        Executor::join(false);
        setState(State::KVO_STOPPED);
    }

    // Queues a command. A command that a stop on another thread refuses after the admission
    // check is refused to the caller as well.
    void enqueue(CommandPtr command)
    {
        if (!Executor::enqueue(std::move(command)))
            throw Exception("Cannot enqueue command: Not running!");
    }

protected:
    void onEnqueue() override
    {
        if (!acceptBeforeStart_ && getState() != State::KVO_STARTED)
            throw Exception("Cannot enqueue command: Not running!");
    }

    bool execute(CommandPtr command) override
    {
        command->execute(*sink_);
        return true;
    }

private:
    Sink* sink_;
    bool acceptBeforeStart_;
};

} // namespace bsc
} // namespace morl2_client
