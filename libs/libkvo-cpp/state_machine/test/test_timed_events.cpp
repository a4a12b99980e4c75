// Timed events against a running machine whose root records every event it gets.

#include <state_machine_testing/recorder.h>

#include <state_machine/state_machine.h>
#include <state_machine/timed_event_creator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

using namespace state_machine;
using namespace state_machine_test;
using Entries = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

namespace {

constexpr EventId TICK = 1;

// A machine that records "tick N" for every TICK event with value N.
struct TimedRig
{
    Recorder rec; // outlives the machine, whose worker records into it
    StateMachine machine{"timed"};
    Probe probe{machine, rec};
    TimedEventCreator timer{machine};

    TimedRig()
    {
        Region& top = machine.addRegion(machine.root(), "top");
        Vertex& initial = machine.addInitial(top, "initial");
        Vertex& idle = machine.addState(top, "idle");
        machine.addTransition(COMPLETION, initial, idle);
        machine.addInternalTransition(TICK, machine.root(), {}, [this](const Event& e) {
            rec.add("tick " + std::to_string(static_cast<const TestEvent&>(e).value));
        });
        EXPECT_TRUE(machine.start());
        EXPECT_TRUE(timer.start());
    }
};

} // namespace

TEST(TimedEvents, FireAfterTheirDelayInTheOrderOfTheirDueTimes)
{
    TimedRig rig;
    const auto begin = Clock::now();
    // Created latest-first: the creator must not serve them in creation order. Each delay
    // counts from `begin` (500 ms on, 15 ms apart), so that a creation the machine delays does
    // not change the order of the due times.
    for (int i = 10; i >= 1; --i) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
        const std::int64_t delay = std::max<std::int64_t>(0, 500 + i * 15 - elapsed);
        EXPECT_NE(rig.timer.createTimedEvent(ev(TICK, i), delay), TimedEventCreator::INVALID_HANDLE);
    }
    ASSERT_TRUE(rig.rec.waitFor("tick 10"));
    EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(650));
    rig.probe.sync();
    Entries expected;
    for (int i = 1; i <= 10; ++i)
        expected.push_back("tick " + std::to_string(i));
    EXPECT_EQ(rig.rec.take(), expected);
}

TEST(TimedEvents, CancelledBeforeItsDelayNeverArrivesCancelAfterwardsIsHarmless)
{
    TimedRig rig;
    // The cancel comes long before the event's delay has passed, even on a busy machine; the
    // event after it shows that it never arrived.
    const auto cancelled = rig.timer.createTimedEvent(ev(TICK, 1), 1000);
    const auto fired = rig.timer.createTimedEvent(ev(TICK, 2), 20);
    const auto later = rig.timer.createTimedEvent(ev(TICK, 3), 1100);
    EXPECT_TRUE(rig.timer.cancel(cancelled));
    EXPECT_FALSE(rig.timer.cancel(cancelled));
    ASSERT_TRUE(rig.rec.waitFor("tick 3"));
    EXPECT_FALSE(rig.timer.cancel(fired));
    EXPECT_FALSE(rig.timer.cancel(later));
    EXPECT_FALSE(rig.timer.cancel(TimedEventCreator::INVALID_HANDLE));
    rig.probe.sync();
    EXPECT_EQ(rig.rec.take(), (Entries{"tick 2", "tick 3"}));
}

TEST(TimedEvents, HaltedCreatorDropsPendingEventsAndRefusesNewOnes)
{
    TimedRig rig;
    for (int i = 1; i <= 20; ++i)
        rig.timer.createTimedEvent(ev(TICK, i), 50 + i);
    rig.timer.halt();
    EXPECT_EQ(rig.timer.createTimedEvent(ev(TICK, 99), 0), TimedEventCreator::INVALID_HANDLE);
    EXPECT_FALSE(rig.timer.start());
    std::this_thread::sleep_for(std::chrono::milliseconds(150)); // past every due time
    rig.probe.sync();
    EXPECT_EQ(rig.rec.take(), Entries{});
}

TEST(TimedEvents, EventDueAfterTheMachineHaltedIsRefusedQuietly)
{
    TimedRig rig;
    rig.timer.createTimedEvent(ev(TICK, 1), 10);
    rig.machine.halt();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rig.timer.halt();
    EXPECT_EQ(rig.rec.take(), Entries{});
}
