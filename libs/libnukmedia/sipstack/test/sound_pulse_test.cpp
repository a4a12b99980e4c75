// Runs against a PulseAudio server of its own with a null sink: PortAudio reaches it through
// ALSA's "pulse" device, which gives a real-time clocked duplex device. The null sink's
// monitor captures what is played, so audio makes the whole round: bridge, sound port,
// server, sound port, bridge.
#include "media_test_ports.h"
#include "pulse_test_server.h"
#include "sound_test_support.h"

#include <sipstack/conf_bridge.h>
#include <sipstack/sound_device.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace sipstack;
using namespace sipstack::test;
using soundtest::eventually;

namespace {

using SoundPulseTest = PulseSoundTest;

// A tone from a bridge played by a duplex sound port on ALSA's "pulse" device and captured
// back from the sink's monitor into the bridge's recorder.
struct ToneRound
{
    ConfBridge bridge{4, 16000, 320};
    SineSource tone{1000, 8000};
    RecordingSink recorder;
    std::unique_ptr<SoundPort> device;

    // Opens the port; false (with a test failure) when it did not open.
    bool open()
    {
        unsigned toneSlot = 0, recSlot = 0;
        EXPECT_EQ(bridge.addPort(&tone, "", &toneSlot), SS_SUCCESS);
        EXPECT_EQ(bridge.addPort(&recorder, "", &recSlot), SS_SUCCESS);
        bridge.connectPort(toneSlot, ConfBridge::MASTER_SLOT);
        bridge.connectPort(ConfBridge::MASTER_SLOT, recSlot);
        SoundPortParams params;
        EXPECT_EQ(SoundDevices::lookup("ALSA:pulse", &params.captureDevice), SS_SUCCESS);
        params.playbackDevice = params.captureDevice;
        EXPECT_EQ(SoundPort::create(params, device), SS_SUCCESS);
        return device && device->connect(&bridge.masterPort()) == SS_SUCCESS;
    }
    void close()
    {
        if (device)
            device->disconnect();
        device.reset();
    }
    ~ToneRound() { close(); }

    // The recorded frames after sample `from` that carry the tone.
    int loudFrames(std::size_t from = 0) const
    {
        const auto all = recorder.all();
        int loud = 0;
        for (std::size_t f = from; f + 320 <= all.size(); f += 320)
            loud += rms(std::vector<std::int16_t>(all.begin() + long(f),
                                                  all.begin() + long(f) + 320)) > 2000;
        return loud;
    }
    // Waits until `count` frames of tone came after sample `from`.
    bool toneArrives(std::size_t from = 0, int count = 10) const
    {
        return eventually([&] { return loudFrames(from) >= count; }, std::chrono::seconds(20));
    }
};

TEST_F(SoundPulseTest, ListsTheServersDeviceAsDuplex)
{
    int index = -1;
    ASSERT_EQ(SoundDevices::lookup("ALSA:pulse", &index), SS_SUCCESS);
    SoundDeviceInfo info;
    ASSERT_EQ(SoundDevices::getInfo(index, info), SS_SUCCESS);
    EXPECT_GT(info.inputCount, 0u);
    EXPECT_GT(info.outputCount, 0u);
    // The first device is what "USE_FIRST_DEVICE" takes.
    ASSERT_GE(SoundDevices::count(), 1u);
}

TEST_F(SoundPulseTest, PlayedToneComesBackThroughTheSinkMonitor)
{
    ToneRound round;
    ASSERT_TRUE(round.open());
    // A refresh must not pull the table from under an open stream.
    EXPECT_EQ(SoundDevices::refresh(), SS_EBUSY);
    EXPECT_TRUE(round.toneArrives()) << "frames run: " << round.device->frameCount();
    round.close();
    EXPECT_EQ(SoundDevices::refresh(), SS_SUCCESS);
}

// The device stalls or goes away under a running stream and comes back: the port's watchdog
// reopens the stream on the same device, and the tone makes the round again without anything
// above the port being touched.
TEST_F(SoundPulseTest, StreamComesBackAfterTheDeviceReturns)
{
    struct Case
    {
        const char* name;
        std::function<bool()> away;
        std::function<bool()> back;
    };
    const Case cases[] = {
        {"sink suspended", [] { return PulseServer::suspendSink(true); },
         [] { return PulseServer::suspendSink(false); }},
        {"sink unplugged", &PulseServer::unplugSink, &PulseServer::plugSinkIn},
        {"sound server restarted", [] { server->kill(); return true; },
         [] {
             std::string error;
             return server->restart(error);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToneRound round;
        ASSERT_TRUE(round.open());
        std::atomic<int> stalls{0}, reopened{0};
        round.device->setEventHandler([&](SoundPortEvent event, unsigned) {
            stalls += event == SoundPortEvent::Stalled;
            reopened += event == SoundPortEvent::Reopened;
        });
        ASSERT_TRUE(round.toneArrives());

        ASSERT_TRUE(c.away());
        ASSERT_TRUE(eventually([&] { return stalls.load() >= 1; }, std::chrono::seconds(10)));
        ASSERT_TRUE(c.back());
        const std::size_t mark = round.recorder.all().size();
        ASSERT_TRUE(eventually([&] { return reopened.load() >= 1; }, std::chrono::seconds(30)))
            << "frames run: " << round.device->frameCount();
        EXPECT_TRUE(round.toneArrives(mark));
        EXPECT_EQ(round.device->stallCount(), unsigned(stalls.load()));
        EXPECT_EQ(round.device->reopenCount(), unsigned(reopened.load()));
    }
}

// A stream whose device stalls for good is given up by neither side: the port goes on trying
// and closes at once when it is destroyed in the middle of it.
TEST_F(SoundPulseTest, StuckStreamClosesAtOnce)
{
    ToneRound round;
    ASSERT_TRUE(round.open());
    ASSERT_TRUE(round.toneArrives());
    const PulseServer::SinkResumer resumeAtTheEnd;
    ASSERT_TRUE(PulseServer::suspendSink(true));
    ASSERT_TRUE(eventually([&] { return round.device->stallCount() >= 1; },
                           std::chrono::seconds(10)));
    // A stop would wait for a frame of the suspended sink for ever.
    round.close();
    EXPECT_TRUE(PulseServer::suspendSink(false));
}

// The sound server ends the stream (as when it falls behind or drops it): the port opens it
// again, and the tone makes the round again.
TEST_F(SoundPulseTest, AStreamTheSoundServerEndsIsOpenedAgain)
{
    ToneRound round;
    ASSERT_TRUE(round.open());
    ASSERT_TRUE(round.toneArrives());

    std::vector<std::string> first;
    ASSERT_TRUE(streamsOfThisProcess(first));
    ASSERT_EQ(first.size(), 2u) << "one playback and one recording stream";
    // pacmd (the server's command-line interface) ends streams; pactl cannot.
    ASSERT_EQ(std::system("pactl load-module module-cli-protocol-unix > /dev/null"), 0);
    for (const std::string& stream : first)
        ASSERT_EQ(std::system(("pacmd kill-" + stream).c_str()), 0) << stream;

    // New streams at the server, none of the ended ones.
    std::vector<std::string> now;
    EXPECT_TRUE(eventually(
        [&] {
            return streamsOfThisProcess(now) && now.size() == 2 &&
                   std::none_of(now.begin(), now.end(), [&](const std::string& stream) {
                       return std::find(first.begin(), first.end(), stream) != first.end();
                   });
        },
        std::chrono::seconds(20)));
    const std::size_t mark = round.recorder.all().size();
    EXPECT_TRUE(round.toneArrives(mark)) << "frames run: " << round.device->frameCount();
    round.close();
    EXPECT_TRUE(eventually(
        [&] { return streamsOfThisProcess(now) && now.empty(); }, std::chrono::seconds(20)));
}

} // namespace
