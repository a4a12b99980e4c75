// The facade's tones on a PulseAudio server of the test's own: what its null sink plays is
// captured from the sink's monitor and measured by RMS. Volumes and mutes of the ringtone,
// the end of a tone and the delayed stop of its player, and which player a stop reaches.

#include "core_test_support.h"
#include "pulse_monitor.h"
#include "pulse_test_server.h"
#include "wav_writer.h"

#include <kvomedia/kvomedia_types.h>

#include <log/log.h>
#include <log_testing/log_capture.h>
#include <pj_wrapper/pj_wrapper.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <thread>

using namespace kvoMedia;
using namespace std::chrono_literals;

namespace {

class TempDir
{
public:
    TempDir()
    {
        char pattern[] = "/tmp/kvomedia-audio-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        path_ = made != nullptr ? made : "/tmp";
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    std::string tone(const std::string& name, double seconds) const
    {
        wavtest::WavLayout layout;
        layout.sampleRate = 16000;
        const std::string path = path_ + "/" + name;
        wavtest::writeWav(path, layout,
                          wavtest::tone(1000, 16000, static_cast<unsigned>(seconds * 16000), 8000));
        return path;
    }

private:
    std::string path_;
};

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 15s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

double decibels(double rms, double reference)
{
    return 20 * std::log10(rms / reference);
}

// One PulseAudio server and its monitor for the suite; a facade per test.
class AudioPulseTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        server_ = new sipstack::test::PulseServer;
        started_ = server_->start(startError_);
        if (started_) {
            monitor_ = new kvotest::PulseMonitor;
            started_ = monitor_->start();
            if (!started_)
                startError_ = "parec did not start";
        }
    }
    static void TearDownTestSuite()
    {
        delete monitor_;
        monitor_ = nullptr;
        server_->stop();
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(started_) << startError_;
        // As the client: the stack layer is up before the creating thread registers.
        PjWrapper::getInstance();
        registration_ = std::make_unique<KvoMediaThreadRegistration>();
        facade_ = kvotest::createFacade(&forwarder_,
                                        kvotest::loopbackSettings(KvoAudioSettings::AM_AUDIO_ON));
    }
    void TearDown() override
    {
        facade_.reset();
        registration_.reset();
    }

    static inline sipstack::test::PulseServer* server_ = nullptr;
    static inline kvotest::PulseMonitor* monitor_ = nullptr;
    static inline bool started_ = false;
    static inline std::string startError_;
    std::unique_ptr<KvoMediaThreadRegistration> registration_;
    kvotest::RecordingCallback callback_;
    DefaultKvoMediaCbEventForwarder forwarder_{&callback_};
    std::shared_ptr<CommandExecuter> facade_;
    TempDir dir_;
};

TEST_F(AudioPulseTest, RingtoneVolumesAndMutesAtTheSink)
{
    KvoMediaSettings settings;
    ASSERT_EQ(facade_->getSystemSettings(settings).code, KVO_OK);
    ASSERT_EQ(settings.audio.audioMode, KvoAudioSettings::AM_AUDIO_ON);
    const std::string tone = dir_.tone("ring.wav", 1.0);

    std::string id;
    ASSERT_EQ(facade_->playRingtone(tone, 0, false, id, false).code, KVO_OK);
    EXPECT_FALSE(id.empty());
    const double full = monitor_->listen(kvotest::loud);
    ASSERT_GT(full, 300.0) << "the ringtone comes back through the sink's monitor";

    struct Row
    {
        const char* what;
        std::function<void()> change;
        double expectedDb; // NAN: silence
    } rows[] = {
        {"50 %", [&] { EXPECT_EQ(facade_->setRingtoneVolume(50).code, KVO_OK); }, -6.0},
        {"back to 100 %", [&] { EXPECT_EQ(facade_->setRingtoneVolume(100).code, KVO_OK); }, 0.0},
        {"muted", [&] { EXPECT_EQ(facade_->setRingtoneMute(true).code, KVO_OK); }, NAN},
        {"a new ringtone while muted", [&] {
             EXPECT_EQ(facade_->playRingtone(tone, 0, false, false).code, KVO_OK);
         }, NAN},
        {"ignoring the mute", [&] {
             EXPECT_EQ(facade_->playRingtone(tone, 0, false, true).code, KVO_OK);
         }, 0.0},
    };
    for (const Row& row : rows) {
        row.change();
        if (std::isnan(row.expectedDb)) {
            EXPECT_TRUE(kvotest::quiet(monitor_->listen(kvotest::quiet))) << row.what;
        } else {
            const double level = monitor_->listen([&](double rms) {
                return std::fabs(decibels(rms, full) - row.expectedDb) < 1.0;
            });
            EXPECT_NEAR(decibels(level, full), row.expectedDb, 1.0) << row.what;
        }
    }
    // The ignore-mute ringtone refuses a mute change; the stored mute still changes.
    EXPECT_EQ(facade_->setRingtoneMute(false).code, 1);
    EXPECT_FALSE(facade_->getRingtoneMute());
    facade_->stopPlayer();
    EXPECT_TRUE(kvotest::quiet(monitor_->listen(kvotest::quiet)));
}

TEST_F(AudioPulseTest, EndOfRingtoneNotifiesOnceAndItsPlayerStopsLater)
{
    log_testing::LogCapture log(getLogChannel());
    std::string id;
    ASSERT_EQ(facade_->playRingtone(dir_.tone("short.wav", 0.3), 1, true, id, false).code,
              KVO_OK);
    ASSERT_TRUE(callback_.waitFor(1));
    EXPECT_EQ(callback_.events()[0].what, "ringtone");
    EXPECT_FALSE(log.contains(logging::WARN, "Found player to stop!"))
        << "the stop comes after the end event";
    ASSERT_TRUE(eventually([&] { return log.contains(logging::WARN, "Found player to stop!"); }));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(callback_.events().size(), 1u);
    EXPECT_EQ(log.count(logging::WARN, "Found player to stop!"), 1u);
}

TEST_F(AudioPulseTest, ANewToneWithinTheDelayKeepsPlayingAndOldIdsDoNotReachIt)
{
    log_testing::LogCapture log(getLogChannel());
    std::string first;
    ASSERT_EQ(facade_->playRingtone(dir_.tone("short.wav", 0.3), 1, true, first, false).code,
              KVO_OK);
    ASSERT_TRUE(callback_.waitFor(1));
    std::string second;
    ASSERT_EQ(facade_->playRingtone(dir_.tone("long.wav", 1.0), 0, true, second, false).code,
              KVO_OK);
    ASSERT_NE(first, second);
    ASSERT_TRUE(eventually([&] { return log.contains(logging::WARN, "Player stopped already!"); }));
    EXPECT_FALSE(log.contains(logging::WARN, "Found player to stop!"));
    EXPECT_TRUE(kvotest::loud(monitor_->listen(kvotest::loud))) << "the new tone plays on";

    facade_->stopPlayer(first);
    EXPECT_TRUE(log.contains(logging::DEBUG, "Player has another id!"));
    EXPECT_TRUE(kvotest::loud(monitor_->listen(kvotest::loud)));
    facade_->stopPlayer(second);
    EXPECT_TRUE(kvotest::quiet(monitor_->listen(kvotest::quiet)));
    EXPECT_EQ(callback_.events().size(), 1u);
}

TEST_F(AudioPulseTest, VolumesOutsideTheirRangeAreRefusedAndNotStored)
{
    log_testing::LogCapture log(getLogChannel());
    ASSERT_EQ(facade_->setRingtoneVolume(70).code, KVO_OK);
    ASSERT_EQ(facade_->setCallVolume(70).code, KVO_OK);
    ASSERT_EQ(facade_->setMicVolume(70).code, KVO_OK);
    struct Row
    {
        std::int32_t volume;
        std::int32_t code;
    } rows[] = {{0, 0}, {1000, 0}, {-1, 1}, {1001, 1}, {INT32_MIN, 1}, {INT32_MAX, 1}};
    for (const Row& row : rows) {
        const std::int32_t before = facade_->getRingtoneVolume();
        EXPECT_EQ(facade_->setRingtoneVolume(row.volume).code, row.code) << row.volume;
        EXPECT_EQ(facade_->setCallVolume(row.volume).code, row.code) << row.volume;
        EXPECT_EQ(facade_->setNextCallVolume(row.volume).code, row.code) << row.volume;
        EXPECT_EQ(facade_->setMicVolume(row.volume).code, row.code) << row.volume;
        const std::int32_t stored = row.code == 0 ? row.volume : before;
        EXPECT_EQ(facade_->getRingtoneVolume(), stored) << row.volume;
        EXPECT_EQ(facade_->getCallVolume(), stored) << row.volume;
        EXPECT_EQ(facade_->getMicVolume(), stored) << row.volume;
    }
    EXPECT_EQ(log.messages(logging::ERROR).size(), 4u * 4u);
}

} // namespace
