// Door calls in a row with call audio on the sound device of a PulseAudio server of the
// test's own: baresip as door station dials the client, the client accepts, both sides send
// audio (the door's tone is heard at the null sink's monitor, the client's microphone reaches
// what baresip decodes), and the door hangs up. Once the first calls have set up what stays
// for the process's life, later calls leave the facade and the media library holding what they
// held before: ten calls compared after the 3rd and the 10th, and a soak of a hundred compared
// after the 10th and the 100th (`ctest -L soak`, which prints its figures). A call the door
// cancels while it rings leaves nothing either.
//
// baresip sends no call-type header, so these are standard calls to the facade; they take the
// same call-audio path as a door call with the header (only storey calls and observations get
// none).

#include "baresip_peer.h"
#include "facade_support.h"
#include "msg_mgr.h"
#include "pulse_suite.h"
#include "sound_test_support.h"

#include <kvomedia/command_executer.h>
#include <kvomedia/kvomedia_types.h>

#include <nukmedia/audio.h>
#include <nukmedia/media_object.h>
#include <nukmedia/memory.h>

#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using facadetest::Event;

namespace {

// The lines of a media-library dump: its object list (objects and their ports) and its pool
// list (each pool in use with the bytes it handed out and holds).
std::vector<std::string> dumpLines(bool pools)
{
    log_testing::LogCapture capture(kvoMedia::getNukmediaLogChannel());
    if (pools)
        nukMedia::dumpPools(true);
    else
        nukMedia::dumpObjects(logging::INFO);
    std::vector<std::string> lines;
    bool inList = false;
    for (const auto& line : capture.lines()) {
        const std::string& text = line.message;
        if (pools) {
            if (text.find(" bytes used") != std::string::npos)
                lines.push_back(text);
            continue;
        }
        inList = inList || text == "Object list begin";
        if (inList)
            lines.push_back(text);
        if (text == "Object list end")
            break;
    }
    return lines;
}

// What the process and the facade hold between calls.
struct Holdings
{
    kvoMedia::CommandExecuter::Holdings facade;
    std::vector<std::string> objects;
    std::vector<std::string> pools;
    std::size_t threads = 0;
    std::size_t files = 0;

    bool operator==(const Holdings& other) const
    {
        return facade.calls == other.facade.calls &&
               facade.callAudio == other.facade.callAudio &&
               facade.devicePairs == other.facade.devicePairs && objects == other.objects &&
               pools == other.pools && threads == other.threads && files == other.files;
    }
};

Holdings holdingsOf(kvoMedia::CommandExecuter& facade)
{
    Holdings now;
    now.facade = facade.getHoldings();
    now.objects = dumpLines(false);
    now.pools = dumpLines(true);
    now.threads = facadetest::entriesIn("/proc/self/task");
    now.files = facadetest::entriesIn("/proc/self/fd");
    return now;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

class DoorCallsAudioTest : public kvotest::AudioFacadeTest
{
protected:
    void SetUp() override
    {
        startAudioFacade();
        if (!facade_ || HasFatalFailure())
            return;
        ASSERT_EQ(facade_->selectAudioDevice(duplex_.front(), duplex_.front(), true).code, 0);
    }

    // One door call: the door dials, the client accepts, audio both ways until the door's tone
    // is heard at the sink and the door has decoded 1.5 s of the client's audio, the door
    // hangs up.
    void doorCall(testpeer::Baresip& door)
    {
        const std::size_t decodedBefore = door.decodedAudio().size();
        ASSERT_TRUE(door.command("dial", "sip:client@127.0.0.1:" + std::to_string(port_)));
        Event incoming;
        ASSERT_TRUE(client_.next(Event::Incoming, incoming));
        const std::string id = incoming.call.sipCallId;
        ASSERT_EQ(facade_->acceptCall(id).code, 0);
        Event event;
        ASSERT_TRUE(client_.next(Event::State, event, 20s, kvoMedia::KVO_CONNECTED));
        ASSERT_TRUE(door.events().waitFor("CALL_ESTABLISHED"));
        // The door's tone at the sink; the client's audio decoded at the door (its level is
        // what the hands-free echo canceller leaves of the monitor's echo). Both wait for
        // their amount within a hang guard.
        const double sink = monitor_->listen(kvotest::loud, 20s);
        EXPECT_TRUE(kvotest::loud(sink)) << sink;
        unsigned rate = 8000;
        std::size_t decoded = 0;
        EXPECT_TRUE(soundtest::eventually(
            [&] {
                decoded = door.decodedAudio(&rate).size() - decodedBefore;
                return decoded >= rate * 3 / 2;
            },
            20s, 100ms))
            << "the door decoded " << decoded << " samples at " << rate << " Hz";
        // The call's audio runs on streams of this process at the sound server.
        EXPECT_GT(kvotest::soundStreamsOfThisProcess(), 0);
        ASSERT_TRUE(door.command("hangup"));
        ASSERT_TRUE(client_.next(Event::State, event, 20s, kvoMedia::KVO_DISCONNECTED));
        EXPECT_EQ(event.call.sipCallId, id);
        // Incoming, connected, disconnected: each once, in this order.
        EXPECT_EQ(client_.historyOf(id), "I30");
        ASSERT_TRUE(door.events().waitFor("CALL_CLOSED"));
        EXPECT_EQ(facade_->acceptCall(id).code, 2); // it left the call map
    }

    // What is held once the last call's teardown has settled (threads and devices close
    // shortly after the disconnected event): nothing of the facade's, and the same twice in a
    // row or, when given, the reference; within a hang guard.
    Holdings settled(const Holdings* reference)
    {
        Holdings before = holdingsOf(*facade_);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(100ms);
            Holdings now = holdingsOf(*facade_);
            const bool idle = now.facade.calls == 0 && !now.facade.callAudio &&
                              now.facade.devicePairs == 0;
            if (idle && now == (reference != nullptr ? *reference : before))
                return now;
            before = std::move(now);
        }
        return before;
    }

    // `last` door calls in a row; what is held after call `first` (once the calls before it
    // have set up what stays, such as the pools' first blocks) is held again after call
    // `last`. A call that leaks adds to the objects, pools, threads or descriptors.
    void callsLeaveNothingBehind(int first, int last)
    {
        testpeer::BaresipOptions options;
        options.user = "door";
        testpeer::Baresip door(options);
        ASSERT_TRUE(door.ready()) << "baresip did not start; its folder: " << door.directory();
        Holdings reference;
        for (int n = 1; n <= last; ++n) {
            SCOPED_TRACE("call " + std::to_string(n));
            doorCall(door);
            if (HasFatalFailure())
                return;
            if (n == first) {
                reference = settled(nullptr);
                report(n, reference);
                ASSERT_EQ(reference.facade.calls, 0u);
                ASSERT_FALSE(reference.facade.callAudio);
                ASSERT_EQ(reference.facade.devicePairs, 0u);
                ASSERT_FALSE(reference.objects.empty());
                ASSERT_FALSE(reference.pools.empty());
            }
        }
        const Holdings after = settled(&reference);
        report(last, after);
        EXPECT_EQ(after.facade.calls, 0u);
        EXPECT_FALSE(after.facade.callAudio);
        EXPECT_EQ(after.facade.devicePairs, 0u);
        EXPECT_EQ(joined(after.objects), joined(reference.objects));
        EXPECT_EQ(joined(after.pools), joined(reference.pools));
        EXPECT_EQ(after.threads, reference.threads);
        EXPECT_EQ(after.files, reference.files);
    }

    // The figures after call `n`, on the test's output and in its XML report.
    void report(int n, const Holdings& held)
    {
        std::size_t poolBytes = 0;
        for (const auto& line : held.pools) {
            const auto at = line.find(" bytes used");
            const auto start = line.find_last_not_of("0123456789", at - 1);
            if (at != std::string::npos && start != std::string::npos)
                poolBytes += std::strtoul(line.c_str() + start + 1, nullptr, 10);
        }
        std::ostringstream figures;
        figures << held.facade.calls << " calls, call audio "
                << (held.facade.callAudio ? "on" : "off") << ", " << held.facade.devicePairs << " device pairs, " << held.objects.size()
                << " object list lines, " << held.pools.size() << " pools with " << poolBytes
                << " bytes used, " << held.threads << " threads, " << held.files
                << " descriptors";
        std::cout << "after call " << n << ": " << figures.str() << std::endl;
        RecordProperty("after_call_" + std::to_string(n), figures.str());
    }
};

// The first calls set up what stays for the process's life (pools' blocks, the media clock's
// and the sound server client's threads); from the 3rd on, each call must leave what it found,
// so seven more calls show a leak of one object, block, thread or descriptor per call.
TEST_F(DoorCallsAudioTest, TenCallsWithAudioLeaveNothingBehind)
{
    callsLeaveNothingBehind(3, 10);
}

// The door cancels while the client rings: the call leaves the map, no call audio was started
// for it, no device pair and no sound stream stays open.
TEST_F(DoorCallsAudioTest, CallCancelledWhileRingingLeavesNoCallAudio)
{
    testpeer::BaresipOptions options;
    options.user = "door";
    testpeer::Baresip door(options);
    ASSERT_TRUE(door.ready()) << "baresip did not start; its folder: " << door.directory();
    ASSERT_TRUE(door.command("dial", "sip:client@127.0.0.1:" + std::to_string(port_)));
    Event incoming;
    ASSERT_TRUE(client_.next(Event::Incoming, incoming));
    EXPECT_EQ(incoming.call.state, kvoMedia::KVO_RINGING);
    const std::string id = incoming.call.sipCallId;
    // The door has the client's 180: its hang-up is a CANCEL.
    ASSERT_TRUE(door.events().waitFor("CALL_RINGING"));
    ASSERT_TRUE(door.command("hangup"));
    Event ended;
    ASSERT_TRUE(client_.next(Event::State, ended, 20s, kvoMedia::KVO_DISCONNECTED));
    EXPECT_EQ(ended.call.sipCallId, id);
    EXPECT_EQ(ended.call.reason, 487);
    EXPECT_EQ(client_.historyOf(id), "I0");
    ASSERT_TRUE(door.events().waitFor("CALL_CLOSED"));

    const Holdings after = settled(nullptr);
    EXPECT_EQ(after.facade.calls, 0u);
    EXPECT_FALSE(after.facade.callAudio);
    EXPECT_EQ(after.facade.devicePairs, 0u);
    EXPECT_EQ(facade_->acceptCall(id).code, 2);
    long streams = -1;
    EXPECT_TRUE(soundtest::eventually(
        [&] { return (streams = kvotest::soundStreamsOfThisProcess()) == 0; }, 20s, 100ms))
        << streams << " sound streams of this process open at the sound server";
}

// The soak: a hundred calls, compared after the 10th and the 100th.
using DoorCallsAudioSoak = DoorCallsAudioTest;

TEST_F(DoorCallsAudioSoak, HundredCallsWithAudioLeaveNothingBehind)
{
    callsLeaveNothingBehind(10, 100);
}

} // namespace
