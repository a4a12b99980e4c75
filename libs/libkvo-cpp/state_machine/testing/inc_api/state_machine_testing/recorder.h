#pragma once
// Test support: records what behaviours did, in order, across the machine's thread and the
// test's, and lets the test wait until a machine has worked off what was fired before.

#include <state_machine/state_machine.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace state_machine_test {

using state_machine::Event;
using state_machine::EventId;
using state_machine::EventPtr;

// An event with a number to tell instances apart.
class TestEvent : public Event
{
public:
    explicit TestEvent(EventId id, int value = 0)
        : Event(id, "TestEvent")
        , value(value)
    {}
    int value;
};

inline EventPtr ev(EventId id, int value = 0)
{
    return std::make_shared<TestEvent>(id, value);
}

class Recorder
{
public:
    void add(const std::string& entry)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            entries_.push_back(entry);
        }
        changed_.notify_all();
    }

    // A behaviour that records `entry`.
    state_machine::Behaviour note(const std::string& entry)
    {
        return [this, entry](const Event&) { add(entry); };
    }

    // Everything recorded since the last take.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> taken;
        taken.swap(entries_);
        return taken;
    }

    void erase(const std::string& entry)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();)
            it = *it == entry ? entries_.erase(it) : it + 1;
    }

    // Waits (10 s at most, a guard against a hang) until `entry` has been recorded.
    bool waitFor(const std::string& entry)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
            for (const auto& e : entries_)
                if (e == entry)
                    return true;
            return false;
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> entries_;
};

// A root transition that records nothing but lets the test wait for the machine: every
// event fired before the probe has been worked off once the probe is seen.
constexpr EventId PROBE = 999;

class Probe
{
public:
    Probe(state_machine::StateMachine& machine, Recorder& recorder)
        : machine_(machine)
        , recorder_(recorder)
    {
        machine.addInternalTransition(PROBE, machine.root(), {}, [&recorder](const Event& e) {
            recorder.add("probe " + std::to_string(static_cast<const TestEvent&>(e).value));
        });
    }

    // Waits until the machine has processed everything fired so far; the probe's own entry
    // is taken out of the record again.
    void sync()
    {
        const std::string tag = "probe " + std::to_string(++count_);
        ASSERT_TRUE(machine_.fire(ev(PROBE, count_)));
        ASSERT_TRUE(recorder_.waitFor(tag));
        recorder_.erase(tag);
    }

private:
    state_machine::StateMachine& machine_;
    Recorder& recorder_;
    int count_ = 0;
};

} // namespace state_machine_test
