#include <execution/delayed_executor_ng.h>

#include <boost/thread/lock_guard.hpp>

namespace execution {

namespace {
constexpr std::int64_t INITIAL_TIMEOUT_MS = 3600000;
constexpr std::int64_t STOP_TIMEOUT_MS = 1000;
} // namespace

DelayedExecutorNg::DelayedExecutorNg(const std::string& name)
    : AsyncExecutor(name, TimeOutWaitPolicy{INITIAL_TIMEOUT_MS, false}, false)
{
}

DelayedExecutorNg::~DelayedExecutorNg()
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Destroying DelayedExecutor %!", getName());
    stop();
    KVO_LOG(getLogChannel(), logging::DEBUG, "Destroyed DelayedExecutor % !", getName());
}

void DelayedExecutorNg::stop()
{
    if (status() != Status::STARTED)
        return;
    clearQueue();
    {
        boost::lock_guard<boost::mutex> lock(mutex());
        waitPolicy().waitForever = true;
        waitPolicy().timeoutMs = STOP_TIMEOUT_MS;
    }
    requestStop(false);
    join(false);
}

bool DelayedExecutorNg::hasWork()
{
    // While waiting for a job that is not due yet, only the time-out or a stop ends the wait.
    return !isRunningLocked() || (!isQueueEmptyLocked() && waitPolicy().waitForever);
}

void DelayedExecutorNg::onThreadStarted()
{
    boost::lock_guard<boost::mutex> lock(mutex());
    waitPolicy().waitForever = true;
}

bool DelayedExecutorNg::execute(std::shared_ptr<DelayedCommand> job)
{
    const std::int64_t remaining = job->remainingMs();
    if (remaining > 0) {
        boost::lock_guard<boost::mutex> lock(mutex());
        waitPolicy().waitForever = false;
        waitPolicy().timeoutMs = remaining;
        return false;
    }
    job->run();
    {
        boost::lock_guard<boost::mutex> lock(mutex());
        waitPolicy().waitForever = true;
    }
    if (job->isRepeating())
        enqueue(job);
    return true;
}

void DelayedExecutorNg::onWakeUpWithoutCommand()
{
    // The job that was waited for is gone (clearQueue): wait for new work again instead of
    // waking up every `timeoutMs` with an empty queue.
    boost::lock_guard<boost::mutex> lock(mutex());
    waitPolicy().waitForever = true;
}

} // namespace execution
