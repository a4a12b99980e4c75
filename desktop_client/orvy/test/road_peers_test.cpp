// The whole desktop client on the road: started over its settings file against the simulated
// installation, a sipp registrar and sipp door stations, with no sound device. A door call
// rings, is accepted and ends.

#include <orvy_testing/client_rig.h>

#include <installation_sim/installation_sim_process.h>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace orvy_testing;

class RoadTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { useNoSoundDevice(); }

    ClientRig& makeRig(ClientRig::Options options = {})
    {
        rig_ = std::make_unique<ClientRig>(std::move(options));
        return *rig_;
    }

    // What the GUI saw, when a test failed; the client goes before the peers.
    void TearDown() override
    {
        if (HasFailure() && rig_)
            for (const auto& line : rig_->sink().lines())
                std::cerr << "  gui: " << line << "\n";
        rig_.reset();
    }

    std::unique_ptr<ClientRig> rig_;
};

// The rig's whole way: start, login, registration, a door call accepted and ended by the door.
TEST_F(RoadTest, DoorCallRingsIsAcceptedAndEndsWithTheDoorsBye)
{
    ClientRig& rig = makeRig();
    std::string error;
    ASSERT_TRUE(rig.start(error)) << error;
    ASSERT_TRUE(rig.logIn(error)) << error;

    auto door = rig.door(doorScenario(DoorFlow::AcceptThenBye, 0, 1000));
    ASSERT_TRUE(door->started());
    const std::string id = rig.waitForCallIn("CS_LOCAL_RINGING");
    ASSERT_FALSE(id.empty()) << "no ringing door call";
    rig.commands().acceptCall(morl2_client::core::CallId(id));
    EXPECT_TRUE(rig.waitForCallState(id, "CS_CONNECTED"));
    EXPECT_TRUE(rig.waitForCallState(id, "CS_DESTROYED"));
    EXPECT_EQ(door->wait(), 0) << "the door got no 200 or no answer to its BYE";
    rig.destroy();
}

} // namespace
