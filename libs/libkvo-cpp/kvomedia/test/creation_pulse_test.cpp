// Creating the facade on a PulseAudio server of the test's own with a null sink: the media
// library opens the sound device and the stack comes up with audio.

#include "core_test_support.h"
#include "pulse_test_server.h"

#include <pj_wrapper/pj_wrapper.h>

#include <gtest/gtest.h>

using namespace kvoMedia;

namespace {

TEST(CreationPulseTest, ComesUpOnTheNullSinkWithAudio)
{
    sipstack::test::PulseServer server;
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    {
        kvotest::RecordingCallback callback;
        DefaultKvoMediaCbEventForwarder forwarder(&callback);
        // As the client: the stack layer is up before the creating thread registers.
        PjWrapper::getInstance();
        KvoMediaThreadRegistration registration;
        auto facade = kvotest::createFacade(
            &forwarder, kvotest::loopbackSettings(KvoAudioSettings::AM_AUDIO_ON));
        KvoMediaSettings settings;
        ASSERT_EQ(facade->getSystemSettings(settings).code, KVO_OK);
        EXPECT_EQ(settings.audio.audioMode, KvoAudioSettings::AM_AUDIO_ON);
        EXPECT_EQ(facade->setRingtoneVolume(70).code, KVO_OK);
        EXPECT_EQ(facade->getRingtoneVolume(), 70);
    }
    server.stop();
}

} // namespace
