// Door calls under stress: two sipp door stations call the client at 5 calls a second in all,
// ten calls each; one cancels its calls at random points of their ringing, both hang up at
// random points of their talk. Meanwhile two client threads fire acceptCall, disconnectCall
// and holdCall at random calls. Whatever the order, every call ends with exactly one
// KVO_DISCONNECTED (its last event), every call audio started runs, the facade ends holding
// nothing, and nothing is dropped. The call audio runs on the test PulseAudio server's null
// sink.

#include "door_peers.h"
#include "facade_support.h"
#include "msg_mgr.h"
#include "pulse_suite.h"
#include "sipp_scenarios.h"
#include "sound_test_support.h"

#include <kvomedia/kvomedia_types.h>

#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using doorpeer::DoorSipp;
using facadetest::Event;
using facadetest::ScenarioFile;

namespace {

class CallStressTest : public kvotest::AudioFacadeTest
{
protected:
    void SetUp() override
    {
        startAudioFacade();
        if (!facade_ || HasFatalFailure())
            return;
        ASSERT_EQ(facade_->selectAudioDevice(duplex_.front(), duplex_.front(), true).code, 0);
    }

    // The calls that rang and whose end the client has not seen yet.
    std::vector<std::string> liveCalls() const
    {
        std::set<std::string> rang;
        std::set<std::string> ended;
        for (const Event& event : client_.all()) {
            if (event.kind == Event::Incoming)
                rang.insert(event.call.sipCallId);
            else if (event.kind == Event::State && event.call.state == kvoMedia::KVO_DISCONNECTED)
                ended.insert(event.call.sipCallId);
        }
        std::vector<std::string> live;
        std::set_difference(rang.begin(), rang.end(), ended.begin(), ended.end(),
                            std::back_inserter(live));
        return live;
    }

    // Calls that rang, and calls that ended, as the client saw them.
    std::pair<std::size_t, std::size_t> rangAndEnded() const
    {
        std::size_t rang = 0;
        std::size_t ended = 0;
        for (const Event& event : client_.all()) {
            rang += event.kind == Event::Incoming;
            ended += event.kind == Event::State && event.call.state == kvoMedia::KVO_DISCONNECTED;
        }
        return {rang, ended};
    }
};

TEST_F(CallStressTest, RandomClientOperationsOnDoorCallsEndEachCallOnce)
{
    constexpr int callsPerDoor = 10;
    log_testing::LogCapture facadeLines(kvoMedia::getLogChannel(),
                                        log_testing::LogCapture::Scope::AllModules);
    log_testing::LogCapture libraryLines(kvoMedia::getNukmediaLogChannel());
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));

    ScenarioFile talking(doorpeer::stressDoor(false));
    ScenarioFile cancelling(doorpeer::stressDoor(true));
    const std::string client = "127.0.0.1:" + std::to_string(port_);
    // Each door 5 calls every 2 s: 5 calls a second in all.
    constexpr auto allEndedLimit = 180s;
    const auto load = doorpeer::stressDoorArguments(callsPerDoor, allEndedLimit);
    DoorSipp talker(talking.path(), client, load);
    DoorSipp canceller(cancelling.path(), client, load);

    std::atomic<bool> stop{false};
    std::atomic<int> unexpectedResults{0};
    auto fire = [&](unsigned threadSeed) {
        std::mt19937 random(threadSeed);
        while (!stop) {
            const std::vector<std::string> live = liveCalls();
            if (!live.empty()) {
                const std::string& id = live[random() % live.size()];
                kvoMedia::kvoRet result;
                switch (random() % 3) {
                case 0:
                    result = facade_->acceptCall(id);
                    break;
                case 1:
                    result = facade_->disconnectCall(id);
                    break;
                default:
                    result = facade_->holdCall(id);
                    break;
                }
                // Done, refused in the call's state, or no such call (any more).
                if (result.code < 0 || result.code > 2)
                    ++unexpectedResults;
            }
            // Spreads the operations over the calls' lives.
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
        }
    };
    std::thread first(fire, seed);
    std::thread second(fire, seed + 1);
    const bool allEnded = soundtest::eventually(
        [&] {
            const auto counts = rangAndEnded();
            return counts.first == 2u * callsPerDoor && counts.second == 2u * callsPerDoor;
        },
        allEndedLimit, 100ms);
    stop = true;
    first.join();
    second.join();

    const auto counts = rangAndEnded();
    ASSERT_TRUE(allEnded) << counts.first << " calls rang, " << counts.second << " ended";
    EXPECT_EQ(unexpectedResults.load(), 0);
    EXPECT_EQ(talker.wait(), 0) << "a talking door's call went other than its scenario allows";
    EXPECT_EQ(canceller.wait(), 0) << "a cancelling door's call went other than its scenario allows";

    std::size_t cancelled = 0;
    for (const Event& event : client_.all())
        cancelled += event.kind == Event::State && event.call.reason == 487;
    std::cout << cancelled << " of " << 2 * callsPerDoor << " calls cancelled by their door"
              << std::endl;

    std::map<std::string, std::string> histories;
    for (const Event& event : client_.all())
        if (event.kind == Event::Incoming)
            histories[event.call.sipCallId];
    for (const auto& entry : histories) {
        const std::string history = client_.historyOf(entry.first);
        SCOPED_TRACE(entry.first + ": " + history);
        ASSERT_FALSE(history.empty());
        EXPECT_EQ(history.front(), 'I');
        EXPECT_EQ(std::count(history.begin(), history.end(), 'I'), 1);
        EXPECT_EQ(std::count(history.begin(), history.end(), '0'), 1);
        EXPECT_EQ(history.back(), '0');
    }

    // Every call audio that was started ran: none failed on what an earlier call left behind.
    EXPECT_FALSE(facadeLines.containsPart(logging::WARN, "has no call audio"));
    const auto holdings = facade_->getHoldings();
    EXPECT_EQ(holdings.calls, 0u);
    EXPECT_FALSE(holdings.callAudio);
    EXPECT_EQ(holdings.devicePairs, 0u);
    for (const auto* lines : {&facadeLines, &libraryLines})
        for (const auto& line : lines->lines())
            EXPECT_EQ(line.message.find("dropped"), std::string::npos)
                << line.component << ": " << line.message;
}

} // namespace
