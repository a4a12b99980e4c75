#pragma once
// How an executor's worker waits for work. The executor calls
// `policy.wait(condition, lock, predicate)` with its own mutex locked in `lock`; the policy
// returns with the lock held again. Owners may change a policy's fields from their hooks on
// the worker thread; a change applies from the next wait.

#include <boost/chrono/duration.hpp>
#include <boost/chrono/system_clocks.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include <cstdint>

namespace execution {

// Waits until the predicate holds.
struct StandardWaitPolicy
{
    template <typename Predicate>
    void wait(boost::condition_variable& condition, boost::unique_lock<boost::mutex>& lock,
              Predicate predicate) const
    {
        condition.wait(lock, predicate);
    }
};

// Waits until the predicate holds or `timeoutMs` milliseconds after the start of the wait
// have passed; with `waitForever` set it waits like StandardWaitPolicy. The deadline is fixed
// on entry, so spurious wake-ups do not extend it.
struct TimeOutWaitPolicy
{
    std::int64_t timeoutMs = 0;
    bool waitForever = false;

    template <typename Predicate>
    void wait(boost::condition_variable& condition, boost::unique_lock<boost::mutex>& lock,
              Predicate predicate) const
    {
        if (waitForever) {
            condition.wait(lock, predicate);
            return;
        }
        const auto deadline =
            boost::chrono::steady_clock::now() + boost::chrono::milliseconds(timeoutMs);
        while (!predicate()) {
            if (condition.wait_until(lock, deadline) == boost::cv_status::timeout)
                return;
        }
    }
};

} // namespace execution
