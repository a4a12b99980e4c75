// Several machines, each with its own timer, fed from four threads at once while timers fire
// and are cancelled. Every event accepted must be handled exactly once; run it under
// ThreadSanitizer (-DKVO_TSAN=ON) to check the hand-over between the threads.

#include <state_machine_testing/recorder.h>

#include <state_machine/state_machine.h>
#include <state_machine/timed_event_creator.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace state_machine;
using namespace state_machine_test;

namespace {

constexpr EventId PING = 1, HELD = 2, FLUSH = 3;

// A and B swap on PING; HELD waits in A (deferred) and is counted in B; FLUSH ends in B.
struct Counted
{
    StateMachine machine{"stress"};
    TimedEventCreator timer{machine};
    std::atomic<long> handled{0};

    Counted()
    {
        auto count = [this](const Event&) { handled.fetch_add(1); };
        Region& top = machine.addRegion(machine.root(), "top");
        Vertex& initial = machine.addInitial(top, "initial");
        Vertex& a = machine.addState(top, "A", {}, {HELD});
        Vertex& b = machine.addState(top, "B");
        machine.addTransition(COMPLETION, initial, a);
        machine.addTransition(PING, a, b, {}, count);
        machine.addTransition(PING, b, a, {}, count);
        machine.addTransition(FLUSH, a, b, {}, count);
        machine.addInternalTransition(FLUSH, b, {}, count);
        machine.addInternalTransition(HELD, b, {}, count);
        EXPECT_EQ(machine.checkStructure(), 0);
        EXPECT_TRUE(machine.start());
        EXPECT_TRUE(timer.start());
    }
};

} // namespace

TEST(Stress, FourThreadsFeedMachinesAndTimersWithoutLosingOrDoublingEvents)
{
    constexpr int MACHINES = 3, THREADS = 4, EVENTS = 3000;
    std::vector<std::unique_ptr<Counted>> machines;
    for (int i = 0; i < MACHINES; ++i)
        machines.push_back(std::make_unique<Counted>());
    std::vector<std::atomic<long>> expected(MACHINES);

    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            unsigned seed = 12345u + static_cast<unsigned>(t);
            for (int i = 0; i < EVENTS; ++i) {
                seed = seed * 1103515245u + 12345u;
                const int m = static_cast<int>((seed >> 16) % MACHINES);
                Counted& target = *machines[m];
                if (i % 10 == 0) {
                    const auto handle =
                        target.timer.createTimedEvent(ev(PING), static_cast<int>(seed % 5));
                    ASSERT_NE(handle, TimedEventCreator::INVALID_HANDLE);
                    expected[m].fetch_add(1);
                    if ((seed & 1) && target.timer.cancel(handle))
                        expected[m].fetch_sub(1);
                } else if (target.machine.fire(ev((seed >> 8) % 3 ? PING : HELD))) {
                    expected[m].fetch_add(1);
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();

    // Every HELD was fired before FLUSH, so FLUSH (to B, or in B) leaves none deferred;
    // timers still pending fire later and are counted too.
    for (int m = 0; m < MACHINES; ++m) {
        Counted& c = *machines[m];
        ASSERT_TRUE(c.machine.fire(ev(FLUSH)));
        const long want = expected[m].load() + 1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (c.handled.load() < want && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        c.timer.halt();
        c.machine.halt();
        EXPECT_EQ(c.handled.load(), want) << "machine " << m;
    }
}
