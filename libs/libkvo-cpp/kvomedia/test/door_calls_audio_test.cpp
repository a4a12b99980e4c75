// A hundred door calls in a row with call audio on the sound device of a PulseAudio server of
// the test's own: baresip as door station dials the client, the client accepts, both sides
// send audio for 2 s (the door's tone is heard at the null sink's monitor, the client's
// microphone reaches what baresip decodes), and the door hangs up. After the hundredth call
// the facade and the media library hold what they held after the tenth.
//
// baresip sends no call-type header, so these are standard calls to the facade; they take the
// same call-audio path as a door call with the header (only storey calls and observations get
// none).

#include "baresip_peer.h"
#include "facade_support.h"
#include "msg_mgr.h"
#include "pulse_suite.h"

#include <kvomedia/command_executer.h>
#include <kvomedia/kvomedia_types.h>

#include <nukmedia/audio.h>
#include <nukmedia/media_object.h>
#include <nukmedia/memory.h>

#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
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

    // One door call: the door dials, the client accepts, 2 s of audio both ways, the door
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
        std::this_thread::sleep_for(1s);
        const std::size_t mark = monitor_->recorded();
        std::this_thread::sleep_for(1s);
        // The door's tone at the sink in the second second; the client's audio decoded at the
        // door (its level is what the hands-free echo canceller leaves of the monitor's echo).
        EXPECT_TRUE(kvotest::loud(monitor_->rmsFrom(mark))) << monitor_->rmsFrom(mark);
        unsigned rate = 8000;
        const std::size_t decoded = door.decodedAudio(&rate).size() - decodedBefore;
        EXPECT_GE(decoded, rate * 3 / 2) << "the door decoded " << decoded << " samples";
        ASSERT_TRUE(door.command("hangup"));
        ASSERT_TRUE(client_.next(Event::State, event, 20s, kvoMedia::KVO_DISCONNECTED));
        EXPECT_EQ(event.call.sipCallId, id);
        ASSERT_TRUE(door.events().waitFor("CALL_CLOSED"));
        EXPECT_EQ(facade_->acceptCall(id).code, 2); // it left the call map
    }

    // What is held once the last call's teardown has settled (threads and devices close
    // shortly after the disconnected event): nothing of the facade's, and the same twice in a
    // row or, when given, the reference; within a hang guard.
    Holdings settled(const Holdings* reference)
    {
        Holdings before = holdingsOf(*facade_);
        for (int i = 0; i < 100; ++i) {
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

};

TEST_F(DoorCallsAudioTest, HundredCallsWithAudioLeaveNothingBehind)
{
    testpeer::BaresipOptions options;
    options.user = "door";
    testpeer::Baresip door(options);
    ASSERT_TRUE(door.ready()) << "baresip did not start; its folder: " << door.directory();
    Holdings tenth;
    for (int n = 1; n <= 100; ++n) {
        SCOPED_TRACE("call " + std::to_string(n));
        doorCall(door);
        if (HasFatalFailure())
            return;
        if (n == 10) {
            tenth = settled(nullptr);
            ASSERT_EQ(tenth.facade.calls, 0u);
            ASSERT_FALSE(tenth.facade.callAudio);
            ASSERT_EQ(tenth.facade.devicePairs, 0u);
            ASSERT_FALSE(tenth.objects.empty());
            ASSERT_FALSE(tenth.pools.empty());
        }
    }
    const Holdings last = settled(&tenth);
    EXPECT_EQ(last.facade.calls, 0u);
    EXPECT_FALSE(last.facade.callAudio);
    EXPECT_EQ(last.facade.devicePairs, 0u);
    EXPECT_EQ(joined(last.objects), joined(tenth.objects));
    EXPECT_EQ(joined(last.pools), joined(tenth.pools));
    EXPECT_EQ(last.threads, tenth.threads);
    EXPECT_EQ(last.files, tenth.files);
}

} // namespace
