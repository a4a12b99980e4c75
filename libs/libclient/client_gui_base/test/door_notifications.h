#pragma once
// Test support: the GUI's side of the door notifications. The gui_base notification interface
// over an enqueuer that hands each notification at once to a recording sink, on the thread
// that sent it; tests wait for a number of records, bounded by a generous limit.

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

// "door KVO_OK", "light KVO_FAILED", "last door 100"; the sending threads apart.
class DoorNotificationSink : public morl2_client::gui_base::IdleNotificationSink
{
public:
    using NotificationStatus = morl2_client::core::NotificationStatus;

    void notifyDoorOpenImpl(const NotificationStatus& status) override
    {
        record("door " + status.toString());
    }
    void notifyDoorLightImpl(const NotificationStatus& status) override
    {
        record("light " + status.toString());
    }
    void notifyLastDoorSetImpl(const phone_data_types::Extension& extension) override
    {
        record("last door " + extension.get());
    }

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

private:
    void record(const std::string& text)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            records_.push_back(text);
            threads_.push_back(execution::currentThreadName());
        }
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> records_;
    std::vector<std::string> threads_;
};

class DirectEnqueuer : public morl2_client::bsc::INotificationEnqueuer<DoorNotificationSink>
{
public:
    void push(NotificationPtr notification) override { notification->execute(sink); }

    DoorNotificationSink sink;
};

} // namespace gui_base_test
