#pragma once
// AsyncExecutor: a named queue of shared items served by exactly one worker thread.
//
// Threads and ownership:
// - The owner's controlling thread calls start, requestStop, join, clearQueue and the
//   destructor, one at a time; `status_` is therefore not guarded. Owners stop with
//   requestStop(false) followed by join(false) and only then destroy the executor.
// - Any thread may call enqueue and enqueueFront. `mutex_` guards the queue, `running_` and
//   `acceptWhileStopped_`; it is held only to move items in or out of the queue.
// - The worker thread (started by start, ended by join) takes the items in queue order and
//   hands each to `execute`. Every hook except `hasWork` (the wait predicate, called under
//   `mutex_`) and `onEnqueue` (called on the enqueuing thread) runs on the worker without
//   the lock, so a hook or a command may enqueue into any executor, this one included.
// - An exception that escapes `execute` is logged at ERROR (onExecutionFailed), then, like
//   one that escapes a hook, at EMERG; the process ends through `onFatalError` (abort).
//   Commands catch what they can handle themselves.
// - No lock is ever held across two executors.

#include <execution/execution_log.h>
#include <execution/thread_name.h>
#include <execution/wait_policy.h>

#include <basic/sprintf.h>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <thread>

namespace execution {

enum class ExecutorStatus : int { NEW = 0, STARTED = 1, STOP_REQUESTED = 2, STOPPED = 3 };

template <typename T, typename WaitPolicy = StandardWaitPolicy,
          template <typename...> class Pointer = std::shared_ptr>
class AsyncExecutor
{
public:
    using Status = ExecutorStatus;
    using ItemPtr = Pointer<T>;

    AsyncExecutor(const std::string& name, const WaitPolicy& waitPolicy, bool acceptWhileStopped)
        : waitPolicy_(waitPolicy)
        , name_(name)
        , acceptWhileStopped_(acceptWhileStopped)
    {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Creating AsyncExecutor %.", name_);
        KVO_CHECK(!name_.empty(), "AsyncExecutor needs non-empty name!");
        KVO_LOG(getLogChannel(), logging::DEBUG, "Created AsyncExecutor %.", name_);
    }

    AsyncExecutor(const AsyncExecutor&) = delete;
    AsyncExecutor& operator=(const AsyncExecutor&) = delete;

    virtual ~AsyncExecutor()
    {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Destroying AsyncExecutor %.", name_);
        KVO_CHECK((status_ == Status::NEW) || (status_ == Status::STOPPED),
                  "AsyncExecutor: Status is neither NEW nor STOPPED in dtor!");
        KVO_LOG(getLogChannel(), logging::DEBUG, "Destroyed AsyncExecutor %.", name_);
    }

    void start()
    {
        KVO_CHECK((status_ == Status::NEW || status_ == Status::STOPPED),
                  "AsyncExecutor: Status is not NEW / STOPPED while starting!");
        KVO_LOG(getLogChannel(), logging::DEBUG, "AsyncExecutor % is starting.", name_);
        {
            // Items accepted while stopped stay queued and run first.
            boost::lock_guard<boost::mutex> lock(mutex_);
            running_ = true;
        }
        worker_ = std::make_unique<std::thread>(&AsyncExecutor::run, this);
        status_ = Status::STARTED;
        KVO_LOG(getLogChannel(), logging::DEBUG, "AsyncExecutor % is started.", name_);
    }

    bool enqueue(ItemPtr item) { return put(std::move(item), false); }
    bool enqueueFront(ItemPtr item) { return put(std::move(item), true); }

    void requestStop(bool acceptWhileStopped)
    {
        KVO_LOG(getLogChannel(), logging::DEBUG, "AsyncExecutor % is requesting stop.", name_);
        KVO_CHECK(status_ == Status::STARTED,
                  "AsyncExecutor: Status is not STARTED while stopping!");
        {
            boost::lock_guard<boost::mutex> lock(mutex_);
            running_ = false;
            acceptWhileStopped_ = acceptWhileStopped;
        }
        condition_.notify_all();
        status_ = Status::STOP_REQUESTED;
        KVO_LOG(getLogChannel(), logging::DEBUG, "AsyncExecutor % requested stop.", name_);
    }

    void join(bool stoppingFromOtherSource)
    {
        KVO_LOG(getLogChannel(), logging::DEBUG, "AsyncExecutor % is joining worker.", name_);
        KVO_CHECK(stoppingFromOtherSource || status_ == Status::STOP_REQUESTED,
                  "AsyncExecutor: Status is not STOP_REQUESTED while waiting!");
        // Without a worker (never started) there is nothing to wait for.
        if (worker_) {
            worker_->join();
            worker_.reset();
        }
        // Items that arrived after the worker ended are dropped unexecuted.
        dropQueued();
        status_ = Status::STOPPED;
        KVO_LOG(getLogChannel(), logging::DEBUG, "AsyncExecutor % is joined.", name_);
    }

    void clearQueue()
    {
        dropQueued();
        KVO_LOG(getLogChannel(), logging::DEBUG, "AsyncExecutor % queue cleared!", name_);
    }

    std::string getName() const { return name_; }
    // For the owner's controlling thread, like the calls that change it.
    Status status() const { return status_; }

protected:
    // Called on the enqueuing thread before the lock is taken; may throw to refuse the item.
    virtual void onEnqueue() {}
    // The wait predicate, called on the worker under `mutex_`.
    virtual bool hasWork() { return !running_ || !queue_.empty(); }
    virtual void onThreadStarted() {}
    // True: the item is handled. False while running: the item goes back to the front of the
    // queue and the owner must arrange the pause before it is taken again.
    virtual bool execute(ItemPtr item) = 0;
    virtual void onCycleFinished() {}
    virtual void onWakeUpWithoutCommand() {}
    virtual void onStopping() {}
    virtual void onThreadStopped() {}
    virtual void onCommandDone(ItemPtr& item) { item.reset(); }
    virtual void onFatalError() { std::abort(); }
    virtual void onExecutionFailed(ItemPtr /*item*/, const std::string& message)
    {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "AsyncExecutor %: Execution of command failed. Message: '%'", name_, message);
    }

    // For an overridden hasWork, which runs under `mutex_`.
    bool isRunningLocked() const { return running_; }
    bool isQueueEmptyLocked() const { return queue_.empty(); }

    // The policy is read by the worker under `mutex_`; hooks on the worker may change it
    // freely, any other thread only while holding `mutex()`.
    WaitPolicy& waitPolicy() { return waitPolicy_; }
    boost::mutex& mutex() { return mutex_; }

private:
    bool put(ItemPtr item, bool front)
    {
        onEnqueue();
        bool queued = false;
        {
            boost::lock_guard<boost::mutex> lock(mutex_);
            if (running_ || acceptWhileStopped_) {
                if (front)
                    queue_.push_front(std::move(item));
                else
                    queue_.push_back(std::move(item));
                queued = true;
            }
        }
        if (queued) {
            condition_.notify_one();
        } else if (front) {
            KVO_LOG(getLogChannel(), logging::ERROR,
                    "AsyncExecutor %: Enqueuing (front) of command failed.", name_);
        } else {
            KVO_LOG(getLogChannel(), logging::WARN, "AsyncExecutor %: Enqueuing of command failed.",
                    name_);
        }
        return queued;
    }

    void run()
    {
        setCurrentThreadName(name_);
        KVO_LOG(getLogChannel(), logging::DEBUG, "AsyncExecutor % thread is running.", name_);
        try {
            onThreadStarted();
            for (;;) {
                ItemPtr item;
                bool took = false;
                {
                    boost::unique_lock<boost::mutex> lock(mutex_);
                    waitPolicy_.wait(condition_, lock, [this] { return hasWork(); });
                    if (!queue_.empty()) {
                        // While stopping, pending work is finished before the worker ends.
                        item = std::move(queue_.front());
                        queue_.pop_front();
                        took = true;
                    } else if (!running_) {
                        break;
                    }
                }
                if (took) {
                    bool handled = false;
                    try {
                        handled = execute(item);
                    } catch (const std::exception& e) {
                        onExecutionFailed(item, e.what());
                        throw;
                    } catch (...) {
                        onExecutionFailed(item, std::string());
                        throw;
                    }
                    if (!handled)
                        putBack(item);
                } else {
                    onWakeUpWithoutCommand();
                }
                onCycleFinished();
                if (item)
                    onCommandDone(item);
            }
        } catch (const std::exception& e) {
            KVO_LOG(getLogChannel(), logging::EMERG,
                    "AsyncExecutor %: Caught unhandled std::exception. Message: %", name_,
                    e.what());
            fatal();
        } catch (...) {
            KVO_LOG(getLogChannel(), logging::EMERG, "AsyncExecutor %: Unknown exception!", name_);
            fatal();
        }
        try {
            onStopping();
        } catch (const std::exception& e) {
            KVO_LOG(getLogChannel(), logging::EMERG,
                    "AsyncExecutor %: Caught unhandled std::exception while shutting down. "
                    "Message: %",
                    name_, e.what());
        } catch (...) {
            KVO_LOG(getLogChannel(), logging::EMERG,
                    "AsyncExecutor %: Unknown exception while shutting down!", name_);
        }
        KVO_LOG(getLogChannel(), logging::DEBUG, "AsyncExecutor % thread stopped.", name_);
        onThreadStopped();
    }

    // An item that `execute` did not handle: back to the front while running (the local
    // reference is given up, so it is neither passed to onCommandDone nor released here);
    // dropped while stopping.
    void putBack(ItemPtr& item)
    {
        {
            boost::lock_guard<boost::mutex> lock(mutex_);
            if (running_) {
                queue_.push_front(std::move(item));
                item = ItemPtr();
                return;
            }
        }
        KVO_LOG(getLogChannel(), logging::DEBUG,
                "Unhandled command not re-enqueued. Async executor is stopping.");
    }

    // Releases the queued items after the lock is given up: an item's destructor may run any
    // code, such as enqueueing into this executor.
    void dropQueued()
    {
        std::deque<ItemPtr> dropped;
        {
            boost::lock_guard<boost::mutex> lock(mutex_);
            dropped.swap(queue_);
        }
    }

    void fatal()
    {
        {
            boost::lock_guard<boost::mutex> lock(mutex_);
            running_ = false;
        }
        onFatalError();
    }

    Status status_ = Status::NEW;
    boost::mutex mutex_;
    boost::condition_variable condition_;
    std::deque<ItemPtr> queue_;
    bool running_ = false;
    std::unique_ptr<std::thread> worker_;
    WaitPolicy waitPolicy_;
    std::string name_;
    bool acceptWhileStopped_ = false;
};

} // namespace execution
