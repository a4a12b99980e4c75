#pragma once
// Events of the stack as text lines, waited for by the test thread.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

namespace testpeer {

using namespace std::chrono_literals;

class EventLog
{
public:
    void add(const std::string& line)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.push_back(line);
        changed_.notify_all();
    }
    // Waits for a line that starts with `prefix`, consuming the lines up to and including it.
    bool waitFor(const std::string& prefix, std::chrono::milliseconds limit = 15s,
                 std::string* line = nullptr)
    {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, limit, [&] {
            while (!lines_.empty()) {
                const std::string front = lines_.front();
                lines_.pop_front();
                if (front.rfind(prefix, 0) == 0) {
                    if (line != nullptr)
                        *line = front;
                    return true;
                }
            }
            return false;
        });
    }

    // Waits for a line that starts with `prefix` and consumes only that one, leaving the
    // lines before it for later waits (for events whose order among kinds is not fixed).
    bool take(const std::string& prefix, std::chrono::milliseconds limit = 15s)
    {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, limit, [&] {
            for (auto it = lines_.begin(); it != lines_.end(); ++it) {
                if (it->rfind(prefix, 0) == 0) {
                    lines_.erase(it);
                    return true;
                }
            }
            return false;
        });
    }

    // The next line (consumed), or "" when none came within the limit.
    std::string next(std::chrono::milliseconds limit = 15s)
    {
        std::unique_lock<std::mutex> guard(mutex_);
        if (!changed_.wait_for(guard, limit, [&] { return !lines_.empty(); }))
            return std::string();
        const std::string front = lines_.front();
        lines_.pop_front();
        return front;
    }
    // Whether a line that starts with `prefix` is waiting (nothing is consumed).
    bool pending(const std::string& prefix)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const std::string& line : lines_) {
            if (line.rfind(prefix, 0) == 0)
                return true;
        }
        return false;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> lines_;
};

} // namespace testpeer
