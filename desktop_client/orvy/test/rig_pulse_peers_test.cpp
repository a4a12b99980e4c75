// The rig's options that the road suite leaves out, each seen to reach its peer: the program's
// own PulseAudio server (the client runs with audio), kamailio with baresip as phone 200 (the
// client's call reaches it), and the door camera (its frames reach the call video sink).

#include <orvy_testing/client_rig.h>

#include <installation_sim/installation_sim_process.h>

#include "baresip_peer.h"
#include "video_support.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>

namespace {

using namespace orvy_testing;
using morl2_client::core::CallId;

class RigPulseTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        std::string error;
        soundServerUp_ = usePrivateSoundServer(error);
        soundServerError_ = error;
    }

    void SetUp() override { ASSERT_TRUE(soundServerUp_) << soundServerError_; }

    ClientRig& makeRig(ClientRig::Options options = {})
    {
        rig_ = std::make_unique<ClientRig>(std::move(options));
        return *rig_;
    }

    void TearDown() override
    {
        if (HasFailure() && rig_)
            for (const auto& line : rig_->sink().lines())
                std::cerr << "  gui: " << line << "\n";
        rig_.reset();
    }

    static bool soundServerUp_;
    static std::string soundServerError_;
    std::unique_ptr<ClientRig> rig_;
};

bool RigPulseTest::soundServerUp_ = false;
std::string RigPulseTest::soundServerError_;

// With the null sink the client has audio; its call to 200 goes through kamailio to baresip,
// which answers; the client ends it.
TEST_F(RigPulseTest, TheClientHasAudioAndReachesThePhoneThroughKamailio)
{
    ClientRig::Options options;
    options.registrar = ClientRig::Registrar::Kamailio;
    options.baresipPhone = true;
    ClientRig& rig = makeRig(options);
    std::string error;
    ASSERT_TRUE(rig.start(error)) << error;
    ASSERT_TRUE(rig.logIn(error)) << error;
    EXPECT_TRUE(rig.sink().waitFor("notifyAudioModeImpl(AM_AUDIO_ON)"));
    EXPECT_EQ(rig.sink().count("notifyAudioModeImpl(AM_NO_AUDIO)"), 0u);

    rig.commands().startCall(CallId(std::string("tmp-1")),
                             phone_data_types::Extension(std::string(ClientRig::PHONE_NUMBER)));
    const auto changed = rig.sink().waitFor("notifyCallIdChangedImpl('tmp-1', ");
    ASSERT_TRUE(changed) << rig.kamailio()->log();
    const std::string head = "notifyCallIdChangedImpl('tmp-1', '";
    const std::string id = changed->substr(head.size(), changed->size() - head.size() - 2);
    ASSERT_TRUE(rig.waitForCallState(id, "CS_CONNECTED")) << rig.kamailio()->log();
    EXPECT_TRUE(rig.phone()->events().waitFor("CALL_ESTABLISHED"));
    rig.commands().endCall(CallId(id));
    EXPECT_TRUE(rig.waitForCallState(id, "CS_DESTROYED"));
    EXPECT_TRUE(rig.phone()->events().waitFor("CALL_CLOSED"));
}

// The camera sends to the port the client asked the simulator to stream to: its frames reach
// the call video sink while the door call rings.
TEST_F(RigPulseTest, TheDoorCamerasFramesReachTheCallVideoSink)
{
    ClientRig& rig = makeRig();
    std::string error;
    ASSERT_TRUE(rig.start(error)) << error;
    ASSERT_TRUE(rig.logIn(error)) << error;
    auto door = rig.door(doorScenario(DoorFlow::Rejected, 603));
    const std::string id = rig.waitForCallIn("CS_LOCAL_RINGING");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(rig.sink().waitFor("notifyCallVideoStartImpl('" + id + "', true"));
    auto camera = rig.camera();
    ASSERT_TRUE(camera && camera->started());
    EXPECT_TRUE(rig.callVideo()->waitFrames(10, DEFAULT_WAIT));
    rig.commands().endCall(CallId(id));
    EXPECT_EQ(door->wait(), 0) << "the door got no 603";
    EXPECT_TRUE(rig.waitForCallState(id, "CS_DESTROYED"));
}

} // namespace
