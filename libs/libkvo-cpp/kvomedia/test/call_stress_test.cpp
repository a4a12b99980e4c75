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

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using doorpeer::DoorSipp;
using facadetest::Event;
using facadetest::ScenarioFile;

namespace {

// A door's sipp run with its message and error traces in a folder of the test.
struct TracedDoor
{
    std::string name;
    std::string messageFile;
    std::string errorFile;
};

std::vector<std::string> withTraces(std::vector<std::string> arguments, const TracedDoor& door)
{
    arguments.insert(arguments.end(), {"-trace_msg", "-trace_err", "-message_file",
                                       door.messageFile, "-error_file", door.errorFile});
    return arguments;
}

// What the doors and the client's log say about the calls that never rang: every message of
// such a call as the door traced it, the doors' errors, and the log lines of the facade and
// the media library that tell of incoming calls or warn.
std::string missingCallReport(const std::vector<TracedDoor>& doors,
                              const std::set<std::string>& rang,
                              const std::vector<log_testing::LogCapture::Line>& lines)
{
    std::ostringstream out;
    for (const TracedDoor& door : doors) {
        const auto messages = doorpeer::readMessageTrace(door.messageFile);
        std::vector<std::string> calls;
        for (const auto& message : messages)
            if (message.sent && message.firstLine.compare(0, 7, "INVITE ") == 0 &&
                rang.count(message.callId) == 0 &&
                std::find(calls.begin(), calls.end(), message.callId) == calls.end())
                calls.push_back(message.callId);
        out << door.name << " door: " << messages.size() << " messages traced, "
            << calls.size() << " call(s) that never rang\n";
        for (const std::string& call : calls) {
            out << "  call " << call << ":\n";
            for (const auto& message : messages)
                if (message.callId == call)
                    out << "    " << message.time << (message.sent ? " sent " : " received ")
                        << message.firstLine << "\n";
            for (const auto& line : lines)
                if (line.message.find(call) != std::string::npos)
                    out << "    log " << line.component << ": " << line.message << "\n";
        }
        const std::string errors = doorpeer::fileTail(door.errorFile);
        if (!errors.empty())
            out << "  errors of sipp:\n" << errors << "\n";
    }
    out << "log lines on incoming calls and warnings:\n";
    std::size_t shown = 0;
    for (const auto& line : lines) {
        std::string lower = line.message;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (line.level > logging::WARN && lower.find("incoming") == std::string::npos)
            continue;
        if (++shown > 400) {
            out << "  ...\n";
            break;
        }
        out << "  " << logging::getLvlName(line.level) << " " << line.component << ": "
            << line.message << "\n";
    }
    return out.str();
}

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
    char pattern[] = "/tmp/kvomedia-stress-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    const std::string traceDir = made;
    const std::vector<TracedDoor> doors = {
        {"talking", traceDir + "/talking.msg", traceDir + "/talking.err"},
        {"cancelling", traceDir + "/cancelling.msg", traceDir + "/cancelling.err"}};
    DoorSipp talker(talking.path(), client, withTraces(load, doors[0]));
    DoorSipp canceller(cancelling.path(), client, withTraces(load, doors[1]));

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
    if (!allEnded) {
        std::set<std::string> rang;
        for (const Event& event : client_.all())
            if (event.kind == Event::Incoming)
                rang.insert(event.call.sipCallId);
        std::vector<log_testing::LogCapture::Line> lines = facadeLines.lines();
        for (const auto& line : libraryLines.lines())
            lines.push_back(line);
        const int talkerExit = talker.wait(0ms);
        const int cancellerExit = canceller.wait(0ms);
        FAIL() << counts.first << " calls rang, " << counts.second << " ended; sipp exit codes "
               << talkerExit << " (talking), " << cancellerExit
               << " (cancelling; -1: still running); traces kept in " << traceDir << "\n"
               << missingCallReport(doors, rang, lines);
    }
    EXPECT_EQ(unexpectedResults.load(), 0);
    EXPECT_EQ(talker.wait(), 0) << "a talking door's call went other than its scenario allows; "
                                << "traces kept in " << traceDir << "; errors:\n"
                                << doorpeer::fileTail(doors[0].errorFile);
    EXPECT_EQ(canceller.wait(), 0)
        << "a cancelling door's call went other than its scenario allows; traces kept in "
        << traceDir << "; errors:\n"
        << doorpeer::fileTail(doors[1].errorFile);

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
    for (const auto& line : facadeLines.lines())
        EXPECT_FALSE(line.level <= logging::WARN &&
                     line.message.find("has no call audio") != std::string::npos)
            << line.component << ": " << line.message << "\n"
            << [&] {
                   std::string related;
                   for (const auto& other : facadeLines.lines())
                       if (other.level <= logging::WARN)
                           related += "  " + other.component + ": " + other.message + "\n";
                   return "warnings and errors of the run:\n" + related;
               }();
    const auto holdings = facade_->getHoldings();
    EXPECT_EQ(holdings.calls, 0u);
    EXPECT_FALSE(holdings.callAudio);
    EXPECT_EQ(holdings.devicePairs, 0u);
    for (const auto* lines : {&facadeLines, &libraryLines})
        for (const auto& line : lines->lines())
            EXPECT_EQ(line.message.find("dropped"), std::string::npos)
                << line.component << ": " << line.message;
    if (!HasFailure()) {
        for (const TracedDoor& door : doors) {
            ::unlink(door.messageFile.c_str());
            ::unlink(door.errorFile.c_str());
        }
        ::rmdir(traceDir.c_str());
    }
}

} // namespace
