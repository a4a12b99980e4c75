// Timers on the library's timer heap (10 slots; its thread sleeps until the next is due).

#include "test_support.h"

#include <nukmedia/timer.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace nukMedia;
using nuktest::SystemTest;

namespace {

class CountingCallback : public CTimerCB
{
public:
    void onTimerExpired(CTimer*) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        times.push_back(std::chrono::steady_clock::now());
        ++count;
    }
    std::vector<std::chrono::steady_clock::time_point> expiries() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return times;
    }
    std::atomic<int> count{0};

private:
    mutable std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> times;
};

// Polls the condition until it holds or the limit is over; answers whether it holds.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

CTimerSettings timerSettings(std::uint32_t ms, int periodic)
{
    CTimerSettings settings;
    settings.ExpireTime = ms;
    settings.periodic = periodic;
    return settings;
}

using TimerTest = SystemTest;

TEST_F(TimerTest, HeapOfTenRefusesTheEleventhAndCreationChecksItsSettings)
{
    startSystem();
    CountingCallback callback;
    std::vector<std::unique_ptr<CTimer>> timers;
    for (int i = 0; i < 10; ++i) {
        timers.emplace_back(CTimer::create(system_, timerSettings(1000, 0), &callback));
        ASSERT_NE(timers.back(), nullptr);
    }
    EXPECT_EQ(CTimer::create(system_, timerSettings(1000, 0), &callback), nullptr);
    EXPECT_TRUE(logger_.has(LOG_ERROR, "Maybe there are to many timer registered!"));
    timers.pop_back(); // frees a slot
    timers.emplace_back(CTimer::create(system_, timerSettings(1000, 0), &callback));
    EXPECT_NE(timers.back(), nullptr);

    timers.clear();
    EXPECT_EQ(CTimer::create(system_, timerSettings(0, 0), &callback), nullptr);
    EXPECT_TRUE(logger_.has(LOG_ERROR, "ExpireTime should be larger than 0!"));
    EXPECT_EQ(CTimer::create(system_, timerSettings(100, 0), nullptr), nullptr);
    EXPECT_TRUE(logger_.has(LOG_ERROR, "There must be a UserCB for timer!"));
}

TEST_F(TimerTest, StartRestartAndChangeSettingsFollowTheRunningState)
{
    startSystem();
    CountingCallback callback;
    std::unique_ptr<CTimer> timer(CTimer::create(system_, timerSettings(600000, 0), &callback));
    ASSERT_NE(timer, nullptr);
    EXPECT_FALSE(timer->isRunning());
    EXPECT_FALSE(timer->restartTimer());
    EXPECT_TRUE(logger_.has(LOG_ERROR, "because timer was not running before!"));
    EXPECT_TRUE(timer->start());
    EXPECT_FALSE(timer->start());
    EXPECT_TRUE(logger_.has(LOG_ERROR, "because timer is running."));
    EXPECT_TRUE(timer->restartTimer());
    // A running timer takes its new time at once: 150 ms instead of 10 minutes.
    EXPECT_TRUE(timer->changeSettings(timerSettings(150, 0)));
    EXPECT_TRUE(timer->isRunning());
    EXPECT_TRUE(waitUntil([&] { return callback.count.load() == 1; }, std::chrono::seconds(20)));
    EXPECT_TRUE(waitUntil([&] { return !timer->isRunning(); }, std::chrono::seconds(20)));
    EXPECT_EQ(callback.count.load(), 1);
    // A stopped timer only stores them.
    EXPECT_TRUE(timer->changeSettings(timerSettings(100, 0)));
    EXPECT_FALSE(timer->isRunning());
    EXPECT_FALSE(timer->changeSettings(timerSettings(0, 0)));
    EXPECT_TRUE(timer->stop());
}

TEST_F(TimerTest, PeriodicTimerFiresEveryPeriodAndOneShotOnce)
{
    startSystem();
    CountingCallback periodic, once;
    std::unique_ptr<CTimer> every(CTimer::create(system_, timerSettings(100, 1), &periodic));
    std::unique_ptr<CTimer> single(CTimer::create(system_, timerSettings(100, 0), &once));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(every->start());
    ASSERT_TRUE(single->start());
    // Six periods and more: the periodic timer goes on, the one-shot timer fired once. The
    // periodic timer starts its next period at each expiry, so its n-th expiry comes n periods
    // after the start at the earliest (later on a busy machine; the heap counts whole
    // milliseconds).
    EXPECT_TRUE(waitUntil([&] { return periodic.count.load() >= 6; }, std::chrono::seconds(20)));
    every->stop();
    EXPECT_EQ(once.count.load(), 1);
    const auto expiries = periodic.expiries();
    for (std::size_t n = 1; n <= expiries.size(); ++n) {
        const auto earliest = static_cast<int>(n) * std::chrono::milliseconds(99);
        EXPECT_GE(expiries[n - 1] - started, earliest) << "expiry " << n;
    }
}

// The timer thread sleeps until the earliest timer is due: a timer started meanwhile, due
// before it, or started again from its own callback, wakes it. Each case would otherwise wait
// for the 10-minute timer.
TEST_F(TimerTest, ATimerStartedWhileALaterOneWaitsFiresAtItsOwnTime)
{
    startSystem();
    CountingCallback late, early;
    std::unique_ptr<CTimer> tenMinutes(CTimer::create(system_, timerSettings(600000, 0), &late));
    std::unique_ptr<CTimer> short1(CTimer::create(system_, timerSettings(50, 0), &early));
    std::unique_ptr<CTimer> periodic(CTimer::create(system_, timerSettings(50, 1), &early));
    ASSERT_TRUE(tenMinutes->start());
    // The thread has gone to sleep for the ten minutes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(short1->start());
    EXPECT_TRUE(waitUntil([&] { return early.count.load() == 1; }, std::chrono::seconds(20)));
    ASSERT_TRUE(periodic->start());
    EXPECT_TRUE(waitUntil([&] { return early.count.load() >= 4; }, std::chrono::seconds(20)));
    periodic->stop();
    EXPECT_EQ(late.count.load(), 0);
    EXPECT_TRUE(tenMinutes->isRunning());
}

class SlowCallback : public CTimerCB
{
public:
    void onTimerExpired(CTimer*) override
    {
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        finished = true;
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
};

TEST_F(TimerTest, DestroyingATimerWaitsForItsRunningCallback)
{
    startSystem();
    SlowCallback callback;
    std::unique_ptr<CTimer> timer(CTimer::create(system_, timerSettings(50, 0), &callback));
    ASSERT_TRUE(timer->start());
    ASSERT_TRUE(waitUntil([&] { return callback.entered.load(); }, std::chrono::seconds(10)));
    timer.reset();
    EXPECT_TRUE(callback.finished);
}

} // namespace
