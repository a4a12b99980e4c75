#pragma once
// Timed events: fires an event into one state machine after a delay.
//
// Threads: the owner's thread starts and halts the creator (the destructor halts it). Any
// thread, a behaviour of the machine included, may create and cancel timed events. The
// creator's own thread, started with the first timed event, waits for the earliest due event and fires it into the machine
// (StateMachine::fire, which only enqueues) without holding the creator's lock. Events are
// fired in the order of their due times; equal due times in the order of creation.
// An event whose cancel returned true is never fired. Halting drops the pending events
// unfired and joins the thread.

#include <state_machine/state_machine.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

namespace state_machine {

class TimedEventCreator
{
public:
    using Handle = std::uint64_t;
    static constexpr Handle INVALID_HANDLE = 0;

    // The machine must outlive the creator.
    explicit TimedEventCreator(StateMachine& machine);
    ~TimedEventCreator();
    TimedEventCreator(const TimedEventCreator&) = delete;
    TimedEventCreator& operator=(const TimedEventCreator&) = delete;

    // False when already started.
    bool start();
    void halt();

    // Fires `event` into the machine after `delayMs` milliseconds (0 or less: at once, from
    // the creator's thread). INVALID_HANDLE when the creator does not run.
    Handle createTimedEvent(EventPtr event, std::int64_t delayMs);
    // True when the event was still pending and will now never be fired.
    bool cancel(Handle handle);

private:
    using Clock = std::chrono::steady_clock;
    using Key = std::pair<Clock::time_point, Handle>;

    void run();

    StateMachine& machine_;
    std::mutex mutex_;
    std::condition_variable wakeUp_;
    std::map<Key, EventPtr> pending_;
    std::unordered_map<Handle, Clock::time_point> dueOf_;
    Handle lastHandle_ = INVALID_HANDLE;
    bool running_ = false;
    bool started_ = false; // owner's thread only
    std::thread thread_; // guarded by mutex_
};

} // namespace state_machine
