// The facade's tones on a PulseAudio server of the test's own: what its null sink plays is
// captured from the sink's monitor and measured by RMS. Volumes and mutes of the ringtone,
// the end of a tone and the delayed stop of its player, and which player a stop reaches; an
// end of file that arrives for a tone already replaced; a dial tone's pair without a speaker.

#include "audio_device_mgr.h"
#include "audio_mgr.h"
#include "audio_player.h"
#include "core_test_support.h"
#include "msg_mgr.h"
#include "pulse_suite.h"
#include "pulse_test_server.h"
#include "sound_test_support.h"
#include "wav_writer.h"

#include <kvomedia/kvomedia_types.h>

#include <log/log.h>
#include <log_testing/log_capture.h>
#include <nukmedia/audio.h>
#include <nukmedia/system.h>
#include <pj_wrapper/pj_wrapper.h>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

using namespace kvoMedia;
using namespace std::chrono_literals;

namespace {

// A folder for the test's tone files.
class ToneDir : public soundtest::TempDir
{
public:
    ToneDir()
        : TempDir("kvomedia-audio")
    {
    }
    std::string tone(const std::string& name, double seconds) const
    {
        wavtest::WavLayout layout;
        layout.sampleRate = 16000;
        const std::string path = file(name);
        wavtest::writeWav(path, layout,
                          wavtest::tone(1000, 16000, static_cast<unsigned>(seconds * 16000), 8000));
        return path;
    }
};

bool eventually(const std::function<bool()>& condition)
{
    return soundtest::eventually(condition, 15s, 20ms);
}

double decibels(double rms, double reference)
{
    return 20 * std::log10(rms / reference);
}

// One PulseAudio server and its monitor for the suite; a facade per test.
class AudioPulseTest : public kvotest::PulseSuiteTest
{
protected:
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

    std::unique_ptr<KvoMediaThreadRegistration> registration_;
    kvotest::RecordingCallback callback_;
    DefaultKvoMediaCbEventForwarder forwarder_{&callback_};
    std::shared_ptr<CommandExecuter> facade_;
    ToneDir dir_;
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

// The manager driven directly, with the test as the media library's end-of-file callback: the
// race of a tone that ends while the client starts the next one. Its end of file is resolved to
// its player's id at callback time, while that tone is still the current one, and reaches the
// manager's thread only after the new tone has replaced it.
class EndOfFileCallback : public nukMedia::CAudioPlayerCB
{
public:
    void onEndOfFile(nukMedia::CAudioPlayer* player) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (first_ == nullptr)
            first_ = player;
    }
    nukMedia::CAudioPlayer* first() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return first_;
    }

private:
    mutable std::mutex mutex_;
    nukMedia::CAudioPlayer* first_ = nullptr;
};

class EndOfToneCounter : public IKvoMediaCbEventQueue
{
public:
    void onRegisterStateChanged(const KvoAccount&) override {}
    void onIncomingCall(const KvoCall&) override {}
    void onCallStateChanged(const KvoCall&) override {}
    void onEndOfRingtone() override { ++ends; }
    void onEndOfDialtone() override { ++ends; }
    void onSnapshotReady(const std::string&, const std::string&, bool) override {}
    void onMessageRecd(const KvoAccount&, const std::string&, const std::string&) override {}
    void onMessageStatus(const KvoAccount&, std::int32_t, const std::string&) override {}
    void onAudioDeviceReselectFailed() override {}
    std::atomic<int> ends{0};
};

// A command of the test on the manager's thread.
class TestCommand : public execution::Command<IAudioMgrImpl>
{
public:
    explicit TestCommand(std::function<void(AudioMgrImpl&)> body)
        : body_(std::move(body))
    {
    }

protected:
    void doExecute(IAudioMgrImpl& sink) override { body_(static_cast<AudioMgrImpl&>(sink)); }

private:
    std::function<void(AudioMgrImpl&)> body_;
};

TEST_F(AudioPulseTest, AStaleEndOfFileIsDroppedAndTheNewToneKeepsPlaying)
{
    facade_.reset();
    registration_.reset();
    VLoggerToMorl2 logger;
    nukMedia::CSystem* system = kvotest::createSystem(&logger); // one system at a time
    ASSERT_NE(system, nullptr);
    {
        log_testing::LogCapture log(getLogChannel());
        EndOfFileCallback callback;
        EndOfToneCounter events;
        AudioMgr manager("", "", system, &callback, &events, false);
        manager.init();
        std::string first;
        ASSERT_EQ(manager.playRingtone(dir_.tone("short.wav", 0.3), 1, true, first, false).code,
                  KVO_OK);
        ASSERT_TRUE(eventually([&] { return callback.first() != nullptr; }));
        nukMedia::CAudioPlayer* ended = callback.first();

        // The manager's thread is held while the end of file is reported and the new tone
        // is queued before it.
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        ASSERT_TRUE(manager.enqueue(std::make_shared<TestCommand>([released](AudioMgrImpl&) {
            released.wait();
        })));
        manager.onPlayerEndOfFile(ended);
        std::string second;
        kvoRet started{1};
        const auto play = std::make_shared<TestCommand>([&](AudioMgrImpl& ops) {
            ops.AudioMgrImpl::playRingtone(dir_.tone("long.wav", 1.0), 0, true, false, second,
                                           started);
        });
        ASSERT_TRUE(manager.enqueueFront(play));
        release.set_value();
        play->wait();
        ASSERT_EQ(started.code, KVO_OK);
        ASSERT_NE(first, second);
        const auto drained = std::make_shared<TestCommand>([](AudioMgrImpl&) {});
        ASSERT_TRUE(manager.enqueue(drained));
        drained->wait();

        EXPECT_TRUE(log.contains(logging::DEBUG, "end of file of player '" + first +
                                                     "', which a newer player has replaced: dropped"));
        EXPECT_EQ(events.ends.load(), 0);
        EXPECT_TRUE(kvotest::loud(monitor_->listen(kvotest::loud))) << "the new tone plays on";
        // The delayed stop of the ended tone finds the new one and leaves it.
        ASSERT_TRUE(eventually([&] { return log.contains(logging::WARN, "Player stopped already!"); }));
        EXPECT_FALSE(log.contains(logging::WARN, "Found player to stop!"));
        EXPECT_TRUE(kvotest::loud(monitor_->listen(kvotest::loud)));

        // Once no player holds it, the ended player is unknown: its report goes nowhere.
        manager.stopPlayer();
        manager.onPlayerEndOfFile(ended);
        EXPECT_TRUE(log.containsPart(logging::DEBUG, "end of file of a player that is gone"));
        EXPECT_TRUE(kvotest::quiet(monitor_->listen(kvotest::quiet)));
        EXPECT_EQ(events.ends.load(), 0);
    }
    nukMedia::CSystem::destroy(system);
}

// A dial tone whose device pair opens without a speaker (an input device only) gives the pair
// back at once: nothing stays open.
TEST_F(AudioPulseTest, DialtonePairWithoutSpeakerIsClosedAgain)
{
    facade_.reset();
    registration_.reset();
    VLoggerToMorl2 logger;
    nukMedia::CSystem* system = kvotest::createSystem(&logger); // one system at a time
    ASSERT_NE(system, nullptr);
    {
        std::string input;
        for (const auto& device : nukMedia::CAudioDevice::getAudioDeviceDescriptions())
            if (device.inputChannels > 0 && input.empty())
                input = device.name;
        ASSERT_FALSE(input.empty());
        log_testing::LogCapture log(getLogChannel());
        EndOfFileCallback callback;
        AudioConfiguration configuration("", "");
        AudioDeviceMgr devices(*system, configuration);
        AudioPlayer player(callback, devices, *system, dir_.tone("dial.wav", 1.0), 1000, 0,
                           AudioPlayer::DIALTONE, false, 100, false, std::string(), input,
                           configuration.getHandsfreeSettingsForCall(), false, false, false,
                           false, false);
        EXPECT_EQ(player.start(), 1);
        EXPECT_EQ(devices.openPairCount(), 0u);
        EXPECT_TRUE(log.contains(logging::DEBUG, "Creating audio device '" + input + "'"));
        EXPECT_TRUE(log.contains(logging::ERROR, "failed to open audio device ()"));
        EXPECT_FALSE(player.isPlaying());
        EXPECT_TRUE(kvotest::quiet(monitor_->listen(kvotest::quiet)));
    }
    nukMedia::CSystem::destroy(system);
}

} // namespace
