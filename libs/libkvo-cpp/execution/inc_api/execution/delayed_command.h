#pragma once
// A job with a due time, fixed at construction: the item of the delayed executors.

#include <chrono>
#include <cstdint>
#include <functional>

namespace execution {

class DelayedCommand
{
public:
    DelayedCommand(const std::function<void()>& job, const std::chrono::milliseconds& delay)
        : job_(job)
        , dueTime_(std::chrono::steady_clock::now() + delay)
    {
    }
    virtual ~DelayedCommand() = default;

    // Runs the job; an empty job throws std::bad_function_call.
    virtual void run() { job_(); }

    const std::chrono::steady_clock::time_point& getDueTime() const { return dueTime_; }
    // Nothing sets it yet: a repeating job is queued again, unchanged, after it ran
    // (DelayedExecutorNg only).
    bool isRepeating() const { return repeat_; }

    // Milliseconds left until the due time, truncated toward zero; due at 0 or less.
    std::int64_t remainingMs() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   dueTime_ - std::chrono::steady_clock::now())
            .count();
    }

private:
    std::function<void()> job_;
    std::chrono::steady_clock::time_point dueTime_;
    bool repeat_ = false;
};

} // namespace execution
