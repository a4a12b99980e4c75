// The command port over the running whole client (the rig: settings file, data root, the
// simulated installation, no sound device): a command reaches its manager and comes back as
// the client's notification; once the client stops, the same command is refused with a WARN
// and nothing more arrives.

#include <VAdid/command_port.h>

#include "log_channel.h"

#include <orvy_testing/client_rig.h>

#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using orvy_testing::ClientRig;

TEST(ClientCommandPort, ReachesTheRunningClientAndIsRefusedOnceItStopped)
{
    orvy_testing::useNoSoundDevice();
    ClientRig rig;
    std::string error;
    ASSERT_TRUE(rig.start(error)) << error;
    CClientCommandPort port(rig.client());

    EXPECT_TRUE(port.setRingtoneVolume(40));
    EXPECT_TRUE(rig.sink().waitFor("notifyAudioVolumeSetImpl(KVO_OK, KVO_RINGTONE, 40)"));

    rig.stop();
    log_testing::LogCapture log(dc_gui::getLogChannel());
    const std::size_t seen = rig.sink().count("notifyAudioVolumeSetImpl(");
    EXPECT_FALSE(port.setRingtoneVolume(30));
    EXPECT_TRUE(log.contains(logging::WARN, "command setRingtoneVolume refused: Cannot enqueue "
                                            "command: Not running!"));
    EXPECT_EQ(rig.sink().count("notifyAudioVolumeSetImpl("), seen);
    port.detach();
}

} // namespace
