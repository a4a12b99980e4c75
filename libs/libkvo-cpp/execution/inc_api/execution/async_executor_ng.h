#pragma once
// AsyncExecutorNg: an AsyncExecutor of plain jobs (std::function<void()>) whose enqueue
// returns a future. The future becomes ready once the job has run, carries ExecutionFailed
// when the job threw (the process then ends, as for every executor) and EnqueueFailed when
// the executor refused the job. A job dropped unexecuted (clearQueue, join) leaves its
// future with std::future_errc::broken_promise.

#include <execution/async_executor.h>
#include <execution/exceptions.h>

#include <functional>
#include <future>
#include <memory>

namespace execution {

template <typename WaitPolicy = StandardWaitPolicy,
          template <typename...> class Pointer = std::shared_ptr>
class AsyncExecutorNg : public AsyncExecutor<std::function<void()>, WaitPolicy, Pointer>
{
    using Base = AsyncExecutor<std::function<void()>, WaitPolicy, Pointer>;

public:
    using Job = std::function<void()>;

    AsyncExecutorNg(const std::string& name, const WaitPolicy& waitPolicy, bool acceptWhileStopped)
        : Base(name, waitPolicy, acceptWhileStopped)
    {
    }

    std::future<void> enqueue(const Job& f, bool front = false)
    {
        KVO_CHECK(f, "No valid function!");
        bool accepted = false;
        std::shared_ptr<std::promise<void>> promise = enqueueTask(f, accepted, front);
        std::future<void> future = promise->get_future();
        if (!accepted) {
            promise->set_exception(std::make_exception_ptr(
                EnqueueFailed("Failed to enqueue command for Executor '%' !", this->getName())));
        }
        return future;
    }

    // As enqueue, without the refusal handling: `accepted` tells whether the job was queued.
    std::shared_ptr<std::promise<void>> enqueueTask(const Job& f, bool& accepted, bool front)
    {
        KVO_CHECK(f, "No valid function!");
        auto promise = std::make_shared<std::promise<void>>();
        auto wrapper = std::make_shared<Job>([job = f, promise] {
            try {
                job();
            } catch (const std::exception& e) {
                promise->set_exception(std::make_exception_ptr(ExecutionFailed(e.what())));
                throw;
            } catch (...) {
                promise->set_exception(std::make_exception_ptr(
                    ExecutionFailed("Unknown exception during execution!")));
                throw;
            }
            promise->set_value();
        });
        accepted =
            front ? Base::enqueueFront(std::move(wrapper)) : Base::enqueue(std::move(wrapper));
        return promise;
    }

protected:
    bool execute(typename Base::ItemPtr item) override
    {
        (*item)();
        return true;
    }
};

} // namespace execution
