#pragma once
// A timer executor that sleeps its worker until the front job is due.
//
// Only the front job counts: a job runs when it is at the front and due; jobs behind it wait
// even if they are due earlier. The sleep is not interrupted, not even by a stop: the
// destructor (stop and join) lets the worker take every pending job, runs the due ones, drops
// the others after sleeping until their due time, and so may block until the latest due time
// of its pending jobs. Starts itself on construction.

#include <execution/async_executor.h>
#include <execution/delayed_command.h>

#include <cstdint>
#include <memory>
#include <string>

namespace execution {

class DelayedExecutor : public AsyncExecutor<DelayedCommand, StandardWaitPolicy, std::shared_ptr>
{
public:
    explicit DelayedExecutor(const std::string& name);
    ~DelayedExecutor() override;

protected:
    bool execute(std::shared_ptr<DelayedCommand> job) override;
    void onCycleFinished() override;

private:
    // Written and read by the worker only.
    std::int64_t sleepTimeMs_ = 0;
};

} // namespace execution
