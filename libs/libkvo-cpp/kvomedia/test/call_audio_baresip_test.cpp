// Call audio against baresip on loopback, with the sound device of a PulseAudio server of the
// test's own: what its null sink plays is captured from the sink's monitor; the microphone is
// the server's default source, so what the far end gets is measured in what baresip decodes.

#include "audio_configuration.h"
#include "audio_device_mgr.h"
#include "baresip_peer.h"
#include "call_audio.h"
#include "core_test_support.h"
#include "msg_mgr.h"
#include "facade_support.h"
#include "pulse_suite.h"
#include "sound_test_support.h"

#include <kvomedia/kvomedia_types.h>

#include <nukmedia/audio.h>

#include <log_testing/log_capture.h>
#include <nukmedia/system.h>

#include "wav_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <unistd.h>
#include <cmath>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using facadetest::Event;
using testpeer::Baresip;
using testpeer::BaresipOptions;

namespace {

double rms(const std::vector<std::int16_t>& x)
{
    double sum = 0;
    for (std::int16_t v : x)
        sum += double(v) * v;
    return x.empty() ? 0 : std::sqrt(sum / double(x.size()));
}

double decibels(double rms, double reference)
{
    return 20 * std::log10(rms / reference);
}

// RMS of what baresip decoded in the last `seconds`, once twice that much arrived after `from`
// (the first half lets a change reach the far end); with `hz`, of the sine of that frequency
// only. -1 when that much did not arrive within the hang guard.
double farEndRms(const Baresip& peer, std::size_t from, double seconds, double hz = 0)
{
    unsigned rate = 8000;
    std::vector<std::int16_t> decoded;
    const bool arrived = soundtest::eventually(
        [&] {
            decoded = peer.decodedAudio(&rate);
            return decoded.size() >= from + std::size_t(seconds * rate * 2);
        },
        20s, 100ms);
    if (!arrived)
        return -1;
    const std::size_t count = std::size_t(seconds * rate);
    std::vector<std::int16_t> tail(decoded.end() - long(count), decoded.end());
    return hz > 0 ? kvotest::blockToneRms(tail.data(), tail.size(), rate, hz) : rms(tail);
}

class CallAudioBaresipTest : public kvotest::AudioFacadeTest
{
protected:
    void SetUp() override
    {
        startAudioFacade();
        if (!facade_ || HasFatalFailure())
            return;
        deviceName_ = duplex_.front();
        // The facade starts on the first device, and selecting the devices already selected
        // keeps the hands-free flag: without hands-free, another device is selected first.
        if (!handsfree_) {
            ASSERT_GE(duplex_.size(), 2u);
            ASSERT_EQ(facade_->selectAudioDevice(duplex_.back(), duplex_.back(), false).code, 0);
        }
        ASSERT_EQ(facade_->selectAudioDevice(deviceName_, deviceName_, handsfree_).code, 0);
        peer_ = std::make_unique<Baresip>(BaresipOptions{});
        ASSERT_TRUE(peer_->ready());
    }
    void TearDown() override
    {
        peer_.reset();
        AudioFacadeTest::TearDown();
    }

    void connect()
    {
        ASSERT_TRUE(facade_->startCall(account_, kvoMedia::KvoSipUri("sip", "peer",
                                                                     "127.0.0.1:" + std::to_string(peer_->sipPort())),
                                       kvoMedia::KvoCall::KVO_STANDARD_CALL, false, call_));
        Event event;
        ASSERT_TRUE(client_.next(Event::State, event, 20s, kvoMedia::KVO_CONNECTED));
    }

    kvoMedia::KvoCall call_;
    std::unique_ptr<Baresip> peer_;
    std::string deviceName_;
    bool handsfree_ = true;
};

TEST_F(CallAudioBaresipTest, BothWaysVolumesMutesAndRelease)
{
    ASSERT_TRUE(kvotest::quiet(monitor_->listen(kvotest::quiet)));
    connect();
    // The far end's tone at the sink, and the microphone (the sink's monitor) at the far end.
    const double full = monitor_->listen(kvotest::loud);
    ASSERT_TRUE(kvotest::loud(full)) << full;
    const double farFull = farEndRms(*peer_, 0, 1.0);
    EXPECT_GT(farFull, 100.0);

    // Call volume 50 %: the port plays half (-6 dB) and the hands-free speaker volume steps
    // down 6 dB (3 dB for every full 20 % below 100 %).
    ASSERT_EQ(facade_->setCallVolume(50).code, 0);
    const double half = monitor_->listen(
        [&](double rms) { return std::fabs(decibels(rms, full) + 12.0) < 1.0; });
    EXPECT_NEAR(decibels(half, full), -12.0, 1.0);
    ASSERT_EQ(facade_->setCallVolume(100).code, 0);
    EXPECT_NEAR(decibels(monitor_->listen(kvotest::loud), full), 0.0, 1.0);

    // Microphone mute: the far end gets silence, the sink still plays the far end.
    const std::size_t before = peer_->decodedAudio().size();
    ASSERT_EQ(facade_->setMicMute(true).code, 0);
    const double muted = farEndRms(*peer_, before, 1.0);
    EXPECT_TRUE(muted >= 0 && muted < 30.0) << muted;
    EXPECT_NEAR(decibels(monitor_->listen(kvotest::loud), full), 0.0, 1.0);
    ASSERT_EQ(facade_->setMicMute(false).code, 0);

    // Release silences the sink; a later selection restarts the call audio.
    facade_->releaseCallAudioDevices();
    EXPECT_TRUE(kvotest::quiet(monitor_->listen(kvotest::quiet)));
    ASSERT_EQ(facade_->selectAudioDevice(deviceName_, deviceName_, true).code, 0);
    EXPECT_TRUE(kvotest::loud(monitor_->listen(kvotest::loud)));

    EXPECT_EQ(facade_->disconnectCall(call_.sipCallId).code, 0);
    Event event;
    ASSERT_TRUE(client_.next(Event::State, event, 20s, kvoMedia::KVO_DISCONNECTED));
    EXPECT_TRUE(kvotest::quiet(monitor_->listen(kvotest::quiet)));
}

TEST_F(CallAudioBaresipTest, DeviceSelectionDuringACall)
{
    connect();
    ASSERT_TRUE(kvotest::loud(monitor_->listen(kvotest::loud)));
    // The same devices change nothing.
    EXPECT_EQ(facade_->selectAudioDevice(deviceName_, deviceName_, true).code, 0);
    EXPECT_TRUE(kvotest::loud(monitor_->listen(kvotest::loud)));
    // A device that is not there fails before the call audio is touched: the call keeps its
    // audio (the reselect-failed event is for devices that are listed but cannot be set).
    EXPECT_NE(facade_->selectAudioDevice("ALSA:missing", "ALSA:missing", true).code, 0);
    EXPECT_EQ(client_.reselectFailed.load(), 0);
    EXPECT_TRUE(kvotest::loud(monitor_->listen(kvotest::loud)));
    // A selection for the next call leaves the running call alone.
    EXPECT_EQ(facade_->selectAudioDeviceForNextCall(deviceName_, deviceName_, false).code, 0);
    EXPECT_TRUE(kvotest::loud(monitor_->listen(kvotest::loud)));
    EXPECT_EQ(facade_->disconnectCall(call_.sipCallId).code, 0);
    Event event;
    ASSERT_TRUE(client_.next(Event::State, event, 20s, kvoMedia::KVO_DISCONNECTED));
}

// The sound device stalls under a running call (the sound server suspends the sink): the
// media library reopens its stream, and the call's audio comes back both ways. An outage that
// ends before a reopening failed sends no event; one that lasts sends exactly one
// reselect-failed event however many tries fail, and the audio still comes back after it.
// Whether a try failed is read from the media library's log (its first failed try of an
// outage is an ERROR line): a busy machine may hold the sink's resume back past the first try,
// or starve a stream into a stall of its own, and then that outage is a long one.
TEST_F(CallAudioBaresipTest, CallAudioComesBackAfterTheSoundDeviceStalls)
{
    using sipstack::test::PulseServer;
    log_testing::LogCapture stack("NUKMEDIA");
    log_testing::LogCapture facadeLog(kvoMedia::getLogChannel());
    auto stackLines = [&](logging::logLvl_t level, const std::string& text) {
        int n = 0;
        for (const auto& line : stack.lines())
            n += line.level == level && line.message.find(text) != std::string::npos;
        return n;
    };
    auto bothWays = [&] {
        const std::size_t before = peer_->decodedAudio().size();
        EXPECT_TRUE(kvotest::loud(monitor_->listen(kvotest::loud)));
        EXPECT_GT(farEndRms(*peer_, before, 1.0), 100.0);
    };
    auto stalled = [&] { return stackLines(logging::WARN, "Sound stream stalled on"); };
    auto reopened = [&] { return stackLines(logging::INFO, "reopened (try"); };
    auto longOutages = [&] { return stackLines(logging::ERROR, "could not be reopened"); };
    auto oneEventPerLongOutage = [&] {
        return soundtest::eventually(
            [&] { return client_.reselectFailed.load() == longOutages(); }, 10s);
    };
    connect();
    bothWays();
    // The stack's failed tries are DEBUG lines, below its default log level: raised for them.
    kvoMedia::KvoMediaSettings settings;
    ASSERT_EQ(facade_->getSystemSettings(settings).code, 0);
    settings.sip.stackLogLevel = 4;
    ASSERT_EQ(facade_->setSystemSettings(settings).code, 0);

    // A short outage: the stream is reopened and runs again; nothing is reported.
    const PulseServer::SinkResumer resumeAtTheEnd;
    int stalls = stalled();
    ASSERT_TRUE(PulseServer::suspendSink(true));
    ASSERT_TRUE(soundtest::eventually([&] { return stalled() > stalls; }, 10s));
    ASSERT_TRUE(PulseServer::suspendSink(false));
    ASSERT_TRUE(soundtest::eventually([&] { return reopened() >= stalled(); }, 20s));
    bothWays();
    EXPECT_TRUE(oneEventPerLongOutage()) << client_.reselectFailed.load() << " events, "
                                         << longOutages() << " long outages";

    // The device stays away through several failed tries: one event, then the audio returns.
    stalls = stalled();
    const int longBefore = longOutages();
    ASSERT_TRUE(PulseServer::suspendSink(true));
    ASSERT_TRUE(soundtest::eventually([&] { return longOutages() > longBefore; }, 30s));
    ASSERT_TRUE(soundtest::eventually([&] { return stackLines(logging::DEBUG, "try 3 failed") >= 1; }, 30s));
    ASSERT_TRUE(PulseServer::suspendSink(false));
    ASSERT_TRUE(soundtest::eventually([&] { return reopened() >= stalled(); }, 20s));
    bothWays();
    EXPECT_TRUE(oneEventPerLongOutage()) << client_.reselectFailed.load() << " events, "
                                         << longOutages() << " long outages";
    EXPECT_GT(stalled(), stalls);
    EXPECT_TRUE(soundtest::eventually([&] {
        for (const auto& line : facadeLog.lines())
            if (line.message.find("runs again") != std::string::npos)
                return true;
        return false;
    }, 10s));

    EXPECT_EQ(facade_->disconnectCall(call_.sipCallId).code, 0);
    Event event;
    ASSERT_TRUE(client_.next(Event::State, event, 20s, kvoMedia::KVO_DISCONNECTED));
}

// Volumes and mutes during a call, each measured at the sink and in what baresip decodes. The
// sink also plays a 1100 Hz sine of the sound server's own, so the microphone (the sink's
// monitor) has a voice of its own beside the echo of the far end: at the sink the far end's
// 600 Hz tone is measured, at the far end the 1100 Hz of the microphone (both off the 200 Hz
// grid of G.711's coding products of the other). Levels in dB against those before the
// change; NAN: silence. The call volume sets the port level and also steps the speaker volume
// of the device pair's hands-free object down (3 dB for every full 20 % below 100 %), with or
// without hands-free processing for the call: the object sits on the device either way.
// The microphone's changes reach the far end only.
class CallAudioLevelsTest
    : public CallAudioBaresipTest
    , public ::testing::WithParamInterface<bool>
{
protected:
    static constexpr double farHz = 600; // baresip's tone
    static constexpr double micHz = 1100;

    CallAudioLevelsTest() { handsfree_ = GetParam(); }
    void SetUp() override
    {
        ASSERT_TRUE(started_) << startError_;
        sineModule_ = loadSine(int(micHz));
        ASSERT_GT(sineModule_, 0) << "the sound server's sine did not load";
        CallAudioBaresipTest::SetUp();
    }
    void TearDown() override
    {
        CallAudioBaresipTest::TearDown();
        unloadModule(sineModule_);
    }
    double farToneAtSink(const std::function<bool(double)>& until)
    {
        return monitor_->listen(until, 10s, farHz);
    }

    int sineModule_ = 0;
};

TEST_P(CallAudioLevelsTest, VolumesAndMutesAtTheSinkAndAtTheFarEnd)
{
    ASSERT_EQ(BaresipOptions{}.toneHz, farHz);
    connect();
    ASSERT_TRUE(kvotest::loud(farToneAtSink(kvotest::loud)));
    const double micFull = farEndRms(*peer_, 0, 1.0, micHz);
    ASSERT_GT(micFull, 300.0);

    bool mute = false;
    struct Row
    {
        const char* what;
        std::function<kvoMedia::kvoRet()> change;
        std::int32_t code;
        double sinkDb;
        double farDb;
        std::function<void()> undo;
    } rows[] = {
        {"call volume 50 %", [&] { return facade_->setCallVolume(50); }, 0,
         -12.0, 0.0,
         [&] { EXPECT_EQ(facade_->setCallVolume(100).code, 0); }},
        {"mic volume 50 %", [&] { return facade_->setMicVolume(50); }, 0, 0.0, -6.0,
         [&] { EXPECT_EQ(facade_->setMicVolume(100).code, 0); }},
        {"mic mute", [&] { return facade_->setMicMute(true); }, 0, 0.0, NAN,
         [&] { EXPECT_EQ(facade_->setMicMute(false).code, 0); }},
        {"mic mute for the call", [&] {
             const kvoMedia::kvoRet result = facade_->setMicMuteForCall(call_.sipCallId, true);
             EXPECT_EQ(facade_->getMicMuteForCall(call_.sipCallId, mute).code, 0);
             EXPECT_TRUE(mute);
             return result;
         }, 0, 0.0, NAN,
         [&] {
             EXPECT_EQ(facade_->setMicMuteForCall(call_.sipCallId, false).code, 0);
             EXPECT_EQ(facade_->getMicMuteForCall(call_.sipCallId, mute).code, 0);
             EXPECT_FALSE(mute);
         }},
        {"mic mute for another call", [&] {
             const kvoMedia::kvoRet result = facade_->setMicMuteForCall("not-this-call", true);
             mute = false;
             EXPECT_EQ(facade_->getMicMuteForCall("not-this-call", mute).code, 1);
             EXPECT_FALSE(mute);
             EXPECT_EQ(facade_->getMicMuteForCall(call_.sipCallId, mute).code, 0);
             EXPECT_FALSE(mute);
             return result;
         }, 1, 0.0, 0.0, [] {}},
    };
    // Rows in order, each undone before the next: the last row also finds both ways back at
    // their first levels.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const double sinkBefore = farToneAtSink(kvotest::loud);
        ASSERT_TRUE(kvotest::loud(sinkBefore)) << sinkBefore;
        const std::size_t from = peer_->decodedAudio().size();
        EXPECT_EQ(row.change().code, row.code);
        const double sink = farToneAtSink(
            [&](double rms) { return std::fabs(decibels(rms, sinkBefore) - row.sinkDb) < 1.0; });
        EXPECT_NEAR(decibels(sink, sinkBefore), row.sinkDb, 1.0);
        const double far = farEndRms(*peer_, from, 1.0, micHz);
        ASSERT_GE(far, 0) << "the far end decoded too little";
        if (std::isnan(row.farDb))
            EXPECT_LT(far, 30.0);
        else
            EXPECT_NEAR(decibels(far, micFull), row.farDb, 1.0);
        row.undo();
    }
}

INSTANTIATE_TEST_SUITE_P(Handsfree, CallAudioLevelsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "WithHandsfree" : "WithoutHandsfree";
                         });

// A dial tone during call audio plays on the call's device pair, which it shares, beside the
// far end's tone (each measured at its own frequency); its stop leaves the call audio running.
TEST_F(CallAudioBaresipTest, DialtoneDuringCallAudioPlaysOnTheCallDevices)
{
    // The far end's 600 Hz tone reaches the sink through G.711, whose coding products lie on a
    // 200 Hz grid: the dial tone is off that grid.
    const double farHz = BaresipOptions{}.toneHz;
    const double dialHz = 1300;
    const auto farTone = [&](const std::function<bool(double)>& until) {
        return monitor_->listen(until, 10s, farHz);
    };
    const auto dialTone = [&](const std::function<bool(double)>& until) {
        return monitor_->listen(until, 10s, dialHz);
    };
    connect();
    const double far = farTone(kvotest::loud);
    ASSERT_TRUE(kvotest::loud(far)) << far;
    ASSERT_TRUE(kvotest::quiet(dialTone(kvotest::quiet)));

    const std::string wav = aecConfig_ + ".wav";
    wavtest::WavLayout layout;
    layout.sampleRate = 16000;
    wavtest::writeWav(wav, layout, wavtest::tone(unsigned(dialHz), 16000, 16000, 8000));
    log_testing::LogCapture log(kvoMedia::getLogChannel());
    std::string id;
    ASSERT_EQ(facade_->playDialtone(wav, 0, false, id, false, false).code, 0);
    EXPECT_FALSE(id.empty());
    EXPECT_TRUE(kvotest::loud(dialTone(kvotest::loud)));
    EXPECT_NEAR(decibels(farTone(kvotest::loud), far), 0.0, 1.0);
    EXPECT_TRUE(log.containsPart(logging::DEBUG, "process open audio device request out: " +
                                                     deviceName_ + ", in: " + deviceName_ + "."));
    EXPECT_TRUE(log.contains(logging::DEBUG, "audio device is already opened (usage: 2)"))
        << "the call audio's pair is shared";

    facade_->stopPlayer(id);
    EXPECT_TRUE(kvotest::quiet(dialTone(kvotest::quiet)));
    EXPECT_NEAR(decibels(farTone(kvotest::loud), far), 0.0, 1.0) << "the call audio runs on";
    std::remove(wav.c_str());

    EXPECT_EQ(facade_->disconnectCall(call_.sipCallId).code, 0);
    Event event;
    ASSERT_TRUE(client_.next(Event::State, event, 20s, kvoMedia::KVO_DISCONNECTED));
}

// Call audio driven directly on a media-library system of the test: a WAV player's port stands
// in for the call's stream port, so what the call audio joins to the speaker is heard at the
// sink. Without an input device there is no hands-free object, and the audio still starts.
TEST_F(CallAudioBaresipTest, WithoutInputDeviceNoHandsfreeAndAudioStillStarts)
{
    facade_.reset(); // one media-library system at a time
    registration_.reset();
    peer_.reset();
    kvoMedia::VLoggerToMorl2 logger;
    nukMedia::CSystem* system = kvotest::createSystem(&logger);
    ASSERT_NE(system, nullptr);
    {
        const std::string wav = aecConfig_ + ".wav";
        wavtest::WavLayout layout;
        layout.sampleRate = 16000;
        wavtest::writeWav(wav, layout, wavtest::tone(1000, 16000, 16000, 8000));
        nukMedia::CAudioPlayer* player =
            nukMedia::CAudioPlayer::create("tone", system, wav, 0, 0, true, nullptr);
        ASSERT_NE(player, nullptr);
        kvoMedia::AudioConfiguration configuration(aecConfig_, aecConfig_);
        kvoMedia::AudioDeviceMgr devices(*system, configuration);
        log_testing::LogCapture log(kvoMedia::getLogChannel());
        {
            kvoMedia::CallAudio audio(devices, *system, deviceName_, "",
                                      static_cast<int>(player->getPortId()),
                                      configuration.getHandsfreeSettingsForCall(), false);
            ASSERT_EQ(audio.start(true, 100, 100, false, false), 0);
            EXPECT_TRUE(log.contains(logging::ERROR, "Input device was not created!"));
            EXPECT_FALSE(log.contains(logging::DEBUG, "Creating handsfree object"));
            EXPECT_TRUE(kvotest::loud(monitor_->listen(kvotest::loud)));
            audio.stop();
            EXPECT_TRUE(kvotest::quiet(monitor_->listen(kvotest::quiet)));
            // One device for both directions: opened once, with a hands-free object.
            audio.reselectAudioDevice(deviceName_, deviceName_, true);
            EXPECT_EQ(log.count(logging::DEBUG, "Creating audio device '" + deviceName_ + "'"),
                      2u);
            EXPECT_TRUE(log.contains(logging::DEBUG, "Creating handsfree object"));
            EXPECT_TRUE(kvotest::loud(monitor_->listen(kvotest::loud)));
        }
        EXPECT_EQ(devices.openPairCount(), 0u);
        nukMedia::CMediaObject::destroy(player);
        std::remove(wav.c_str());
    }
    nukMedia::CSystem::destroy(system);
}

} // namespace
