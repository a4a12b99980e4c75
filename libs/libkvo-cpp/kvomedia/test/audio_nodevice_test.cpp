// The facade's audio where no sound device is visible: no-audio mode, and tones that do
// nothing but say so.

#include "core_test_support.h"

#include <log/log.h>
#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

using namespace kvoMedia;

namespace {

// Audio is asked for but no device is visible, so the facade falls back to no-audio mode and every
// tone request returns 1 without touching the id.
TEST(AudioNoDeviceTest, NoDeviceGivesNoAudioModeAndTonesThatDoNothing)
{
    log_testing::LogCapture log(getLogChannel());
    kvotest::RecordingCallback callback;
    DefaultKvoMediaCbEventForwarder forwarder(&callback);
    auto facade =
        kvotest::createFacade(&forwarder, kvotest::loopbackSettings(KvoAudioSettings::AM_AUDIO_ON));
    KvoMediaSettings settings;
    ASSERT_EQ(facade->getSystemSettings(settings).code, KVO_OK);
    EXPECT_EQ(settings.audio.audioMode, KvoAudioSettings::AM_NO_AUDIO);
    EXPECT_TRUE(log.contains(logging::ERROR, "no audio device found!"));

    // A marker value, showing the refused requests never write the id.
    std::string id = "unchanged";
    EXPECT_EQ(facade->playRingtone("/nonexistent.wav", 1, true, id, false).code, 1);
    EXPECT_EQ(id, "unchanged");
    EXPECT_TRUE(log.contains(logging::DEBUG,
                             "playRingtone is doing nothing because no output audio device active!"));
    EXPECT_EQ(facade->playDialtone("/nonexistent.wav", 1, true, id, false, false).code, 1);
    EXPECT_EQ(id, "unchanged");
    EXPECT_TRUE(log.contains(
        logging::DEBUG, "playDialtoneImpl is doing nothing because no output audio device active!"));
    // With the id still at its marker, no player matches it.
    facade->stopPlayer(id);
    EXPECT_TRUE(log.contains(logging::DEBUG, "No player to stop!"));
    // Volumes are still stored for when a device comes.
    EXPECT_EQ(facade->setRingtoneVolume(40).code, KVO_OK);
    EXPECT_EQ(facade->getRingtoneVolume(), 40);
    // No end-of-tone or other event reached the client.
    EXPECT_TRUE(callback.events().empty());
}

} // namespace

namespace {

// With the dB scale the accepted range is -100..+20 dB.
TEST(AudioNoDeviceTest, DecibelVolumesOutsideTheirRangeAreRefused)
{
    kvotest::RecordingCallback callback;
    DefaultKvoMediaCbEventForwarder forwarder(&callback);
    KvoMediaSettings settings = kvotest::loopbackSettings(KvoAudioSettings::AM_AUDIO_ON);
    settings.audio.volumeInDb = true;
    auto facade = kvotest::createFacade(&forwarder, settings);
    // A volume and the result code expected for it. -100 and 20 are the accepted bounds; -101, 21
    // and 500 are refused.
    struct Row
    {
        std::int32_t volume;
        std::int32_t code;
    } rows[] = {{-100, 0}, {20, 0}, {-101, 1}, {21, 1}, {500, 1}};
    for (const Row& row : rows) {
        // Read first, so the check below can confirm that a refused volume leaves the stored value
        // as it was.
        const std::int32_t before = facade->getCallVolume();
        EXPECT_EQ(facade->setCallVolume(row.volume).code, row.code) << row.volume;
        EXPECT_EQ(facade->getCallVolume(), row.code == 0 ? row.volume : before) << row.volume;
    }
}

} // namespace
