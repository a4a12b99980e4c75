/*
 * Runs each front job only once it is due. execute turns a job that is not yet due into an
 * unhandled result and stores its remaining time, and onCycleFinished then sleeps the worker that
 * long before the job is tried again.
 */
#include <execution/delayed_executor.h>

#include <chrono>
#include <thread>

namespace execution {

DelayedExecutor::DelayedExecutor(const std::string& name)
    : AsyncExecutor(name, StandardWaitPolicy{}, false)
{
}

DelayedExecutor::~DelayedExecutor()
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Destroying DelayedExecutor!");
    stop();
    KVO_LOG(getLogChannel(), logging::DEBUG, "Destroyed DelayedExecutor!");
}

void DelayedExecutor::stop()
{
    if (status() != Status::STARTED)
        return;
    requestStop(false);
    join(false);
}

bool DelayedExecutor::execute(std::shared_ptr<DelayedCommand> job)
{
    const std::int64_t remaining = job->remainingMs();
    if (remaining > 0) {
        sleepTimeMs_ = remaining;
        return false;
    }
    job->run();
    // Reset after a run, so the cycle that just ran a job does not sleep.
    sleepTimeMs_ = 0;
    return true;
}

void DelayedExecutor::onCycleFinished()
{
    if (sleepTimeMs_ > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(sleepTimeMs_));
}

} // namespace execution
