#pragma once
// Test support: an event consumer that records every event it receives, in order, with the
// name of the thread that delivered it and a sequence number drawn from one counter of the
// whole process (so the order of deliveries to different consumers can be compared).
// Waits are bounded: they end with the condition or after the given time.

#include <event_bus/i_event_consumer.h>

#include <execution/thread_name.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace event_bus_testing {

// Long enough for a loaded machine; a test that passes waits far less.
constexpr std::chrono::milliseconds DEFAULT_WAIT{20000};

struct ReceivedEvent
{
    event_bus::EventPtr event;
    std::string threadName;
    std::uint64_t sequence = 0;
};

class RecordingConsumer : public event_bus::IEventConsumer
{
public:
    using Action = std::function<void(const event_bus::EventPtr&)>;

    explicit RecordingConsumer(std::string name = "recording consumer")
        : name_(std::move(name))
    {
    }

    std::string name() const override { return name_; }

    void onEvent(const event_bus::EventPtr& event) override
    {
        Action action;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            action = action_;
        }
        // Before the event is recorded: a test that sees it recorded also sees the action done.
        if (action)
            action(event);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.push_back({event, execution::currentThreadName(), nextSequence()});
        }
        changed_.notify_all();
    }

    // Runs on the delivering thread for each event, before it is recorded.
    void setAction(Action action)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        action_ = std::move(action);
    }

    std::vector<ReceivedEvent> received() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

    // The names of the received events, in order.
    std::vector<std::string> eventNames() const
    {
        std::vector<std::string> names;
        for (const auto& r : received())
            names.push_back(r.event->name());
        return names;
    }

    // The occurrence-th (from 1) received event of that name, once it is there.
    std::optional<ReceivedEvent> waitFor(const std::string& eventName, std::size_t occurrence = 1,
                                         std::chrono::milliseconds timeout = DEFAULT_WAIT) const
    {
        std::optional<ReceivedEvent> found;
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, timeout, [&] {
            std::size_t seen = 0;
            for (const auto& r : received_) {
                if (r.event->name() == eventName && ++seen == occurrence) {
                    found = r;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // True once at least `count` events were received in all.
    bool waitForCount(std::size_t count, std::chrono::milliseconds timeout = DEFAULT_WAIT) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.clear();
    }

private:
    static std::uint64_t nextSequence()
    {
        static std::atomic<std::uint64_t> counter{0};
        return ++counter;
    }

    std::string name_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<ReceivedEvent> received_;
    Action action_;
};

} // namespace event_bus_testing
