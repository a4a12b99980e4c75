#pragma once
// Test support: a gui_base notification sink that turns each notification it overrides into one
// text record, with the name of the thread that sent it, and an enqueuer that hands each
// notification at once to its sink, on the sending thread. Tests wait for a number of records,
// bounded by a generous limit.

#include <client_gui_base/idle_notification_sink.h>
#include <client_gui_base/notification_interface.h>

#include <execution/thread_name.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace gui_base_test {

class RecordingTextSink : public morl2_client::gui_base::IdleNotificationSink
{
public:
    // True once `count` records are there; false after the limit.
    bool waitFor(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(30))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return records_.size() >= count; });
    }
    std::vector<std::string> records() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }
    std::vector<std::string> threads() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.clear();
        threads_.clear();
    }

protected:
    void record(const std::string& text)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            records_.push_back(text);
            threads_.push_back(execution::currentThreadName());
        }
        changed_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> records_;
    std::vector<std::string> threads_;
};

template <typename Sink>
class DirectEnqueuerOf : public morl2_client::bsc::INotificationEnqueuer<Sink>
{
public:
    using NotificationPtr =
        typename morl2_client::bsc::INotificationEnqueuer<Sink>::NotificationPtr;
    void push(NotificationPtr notification) override { notification->execute(sink); }

    Sink sink;
};

} // namespace gui_base_test
