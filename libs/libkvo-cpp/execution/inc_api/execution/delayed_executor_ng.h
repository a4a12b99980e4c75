#pragma once
// A timer executor that waits for the front job's due time with a timed wait.
//
// Only the front job counts: a job runs when it is at the front and due; jobs behind it wait
// even if they are due earlier. While the worker waits for a job that is not yet due, new
// jobs do not wake it; only that time-out or the stop does. stop() (and the destructor, if
// not stopped before) drops pending jobs, stops and joins (a job that is running completes).
//
// The owner calls start() once the object is whole: the worker calls the virtual hooks at
// once, and a thread started in a base constructor would call them on an object whose
// derived part is not built yet. A class that overrides a hook calls stop() in its own
// destructor, before its members go; the destructor here stops too late for it.

#include <execution/async_executor.h>
#include <execution/delayed_command.h>

#include <memory>
#include <string>

namespace execution {

class DelayedExecutorNg : public AsyncExecutor<DelayedCommand, TimeOutWaitPolicy, std::shared_ptr>
{
public:
    explicit DelayedExecutorNg(const std::string& name);
    ~DelayedExecutorNg() override;

    // Nothing when not started.
    void stop();

protected:
    bool hasWork() override;
    void onThreadStarted() override;
    bool execute(std::shared_ptr<DelayedCommand> job) override;
    void onWakeUpWithoutCommand() override;
};

} // namespace execution
