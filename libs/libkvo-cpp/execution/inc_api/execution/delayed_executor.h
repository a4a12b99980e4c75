#pragma once
// A timer executor that sleeps its worker until the front job is due.
//
// Only the front job counts: a job runs when it is at the front and due; jobs behind it wait
// even if they are due earlier. The sleep is not interrupted, not even by a stop: the
// destructor (stop and join) lets the worker take every pending job, runs the due ones, drops
// the others after sleeping until their due time, and so may block until the latest due time
// of its pending jobs.
//
// The owner calls start() once the object is whole: the worker calls the virtual hooks at
// once, and a thread started in a base constructor would call them on an object whose
// derived part is not built yet. A class that overrides a hook calls stop() in its own
// destructor, before its members go; the destructor here stops too late for it.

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

    // Requests the stop and joins the worker (see above for how long that takes); nothing
    // when not started.
    void stop();

protected:
    bool execute(std::shared_ptr<DelayedCommand> job) override;
    void onCycleFinished() override;

private:
    // Written and read by the worker only.
    std::int64_t sleepTimeMs_ = 0;
};

} // namespace execution
