#pragma once
// A timer executor that waits for the front job's due time with a timed wait.
//
// Only the front job counts: a job runs when it is at the front and due; jobs behind it wait
// even if they are due earlier. While the worker waits for a job that is not yet due, new
// jobs do not wake it; only that time-out or the stop does. Starts itself on construction;
// the destructor drops pending jobs, stops and joins (a job that is running completes).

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

protected:
    bool hasWork() override;
    void onThreadStarted() override;
    bool execute(std::shared_ptr<DelayedCommand> job) override;
    void onWakeUpWithoutCommand() override;
};

} // namespace execution
