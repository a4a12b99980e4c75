// Creating the facade where no sound device is visible, and on a SIP port that is taken.

#include "core_test_support.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kvoMedia;

namespace {

class CreationNoDeviceTest : public ::testing::Test
{
protected:
    kvotest::RecordingCallback callback_;
    // Declared after callback_, so the address it receives belongs to an already constructed
    // member.
    DefaultKvoMediaCbEventForwarder forwarder_{&callback_};
};

TEST_F(CreationNoDeviceTest, AudioOnFallsBackToTheNullPort)
{
    // With no sound device visible, asking for full audio still creates the facade; the settings
    // read back show it fell back to no audio.
    auto facade = kvotest::createFacade(&forwarder_,
                                        kvotest::loopbackSettings(KvoAudioSettings::AM_AUDIO_ON));
    KvoMediaSettings settings;
    ASSERT_EQ(facade->getSystemSettings(settings).code, KVO_OK);
    EXPECT_EQ(settings.audio.audioMode, KvoAudioSettings::AM_NO_AUDIO);
}

TEST_F(CreationNoDeviceTest, OneDirectionOnlyFailsWithoutDevice)
{
    for (const std::int32_t mode : {KvoAudioSettings::AM_INPUT_ONLY,
                                    KvoAudioSettings::AM_OUTPUT_ONLY}) {
        try {
            // createFacade rethrows any code other than 1006 at once, so 1005 reaches the catch
            // without a retry.
            kvotest::createFacade(&forwarder_, kvotest::loopbackSettings(mode));
            ADD_FAILURE() << "created in mode " << mode;
        } catch (const initFailed& failure) {
            EXPECT_EQ(failure.code(), 1005) << failure.what();
        }
    }
}

TEST_F(CreationNoDeviceTest, TakenSipPortFailsWith1006)
{
    // Port 0 lets the kernel pick a free loopback port; getsockname writes the chosen port back
    // into address so the facade can be pointed at it.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);

    KvoMediaSettings settings = kvotest::loopbackSettings(KvoAudioSettings::AM_NO_AUDIO);
    settings.sip.sipPort = ntohs(address.sin_port);
    try {
        // The constructor is called directly, not through createFacade, which would swap the taken
        // port for a free one on 1006.
        CommandExecuter facade(&forwarder_, settings);
        ADD_FAILURE() << "created on a taken port";
    } catch (const initFailed& failure) {
        EXPECT_EQ(failure.code(), 1006);
        EXPECT_EQ(std::string(failure.what()), "Failed to initialize sip library (errCode: 1006)");
    }
    ::close(fd);

    // The port free again: the facade comes up on it.
    CommandExecuter facade(&forwarder_, settings);
    // After close the same port is free again, and the facade reports it unchanged.
    KvoMediaSettings read;
    EXPECT_EQ(facade.getSystemSettings(read).code, KVO_OK);
    EXPECT_EQ(read.sip.sipPort, settings.sip.sipPort);
}

} // namespace
