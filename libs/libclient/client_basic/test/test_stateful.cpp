/*
 * Checks that Stateful starts in KVO_STOPPED with value 0 and follows the starting, started,
 * stopping, stopped cycle. While one thread switches states, readers on other threads must only
 * see the values 0 to 3. Setting the state that is already active ends the process. A last test
 * checks that the client Exception returns its message from what().
 */
#include <client_basic/stateful.h>

#include <basic/sprintf.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using morl2_client::bsc::State;
using morl2_client::bsc::Stateful;

TEST(StatefulTest, StartsStoppedAndFollowsTheStartStopCycle)
{
    Stateful stateful;
    EXPECT_EQ(stateful.getState(), State::KVO_STOPPED);
    // The reader test below counts any value outside 0 to 3 as bad.
    EXPECT_EQ(static_cast<int>(stateful.getState()), 0);
    for (State next :
         {State::KVO_STARTING, State::KVO_STARTED, State::KVO_STOPPING, State::KVO_STOPPED}) {
        stateful.setState(next);
        EXPECT_EQ(stateful.getState(), next);
    }
}

TEST(StatefulTest, ReadersOnOtherThreadsSeeOnlyStatesThatWereSet)
{
    Stateful stateful;
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    std::atomic<int> bad{0};
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            // Readers spin until done and count every value outside the range that set states use.
            while (!done) {
                const int s = static_cast<int>(stateful.getState());
                if (s < 0 || s > 3)
                    ++bad;
            }
        });
    }
    // Alternates between two different states so that every setState is a change; setting the
    // active state again would end the process.
    for (int i = 0; i < 1000; ++i) {
        stateful.setState(State::KVO_STARTING);
        stateful.setState(State::KVO_STOPPED);
    }
    done = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(bad, 0);
}

TEST(StatefulDeathTest, SettingTheActiveStateEndsTheProcess)
{
    EXPECT_DEATH(
        {
            basic::setCheckHandler([](const std::string&, unsigned int, const std::string& text) {
                fprintf(stderr, "%s\n", text.c_str());
            });
            Stateful stateful;
            stateful.setState(State::KVO_STOPPED);
        },
        "Setting the same state that is already active\\?\\) \\[state!=state_\\]");
}

TEST(ClientExceptionTest, CarriesItsMessage)
{
    const morl2_client::bsc::Exception e("Cannot start CommandExecutor: It's not stopped!");
    EXPECT_STREQ(e.what(), "Cannot start CommandExecutor: It's not stopped!");
}

} // namespace
