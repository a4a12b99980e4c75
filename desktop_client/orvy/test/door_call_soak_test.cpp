// Door calls in a row through the whole desktop client, each with the door's camera: accepted
// and hung up by the user once pictures came, or cancelled by the door while ringing. After
// each call the client holds nothing (call lists, media facade), the GUI has run every
// notification it was told of, and the process has the threads it had before the call and,
// from the second call on, the descriptors.

#include "door_call_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace door_suite;
using morl2_client::core::CallId;

constexpr int CALLS = 10;
// A cancelled call rings this long at the door: long enough for the video to start on a busy
// machine, the test waits for nothing that depends on it.
constexpr int CANCEL_AFTER_MS = 6000;

using DoorCallSoakTest = SoundRigTest;

TEST_F(DoorCallSoakTest, DoorCallsWithVideoLeaveTheClientAsBefore)
{
    for (int n = 1; n <= CALLS; ++n) {
        const bool accepted = n % 2 == 1;
        SCOPED_TRACE("call " + std::to_string(n) + (accepted ? " (accepted)" : " (cancelled)"));
        const std::size_t threadsBefore = orvy_testing::threadCount();
        const std::size_t descriptorsBefore = orvy_testing::descriptorCount();
        const std::vector<std::string> openBefore = descriptors();

        auto door = rig().door(accepted
                                   ? orvy_testing::doorScenario(DoorFlow::WaitForBye)
                                   : orvy_testing::doorScenario(DoorFlow::Cancel, 0, CANCEL_AFTER_MS));
        ASSERT_TRUE(door->started());
        const std::string id = rig().waitForCallIn("CS_LOCAL_RINGING", std::size_t(n));
        ASSERT_FALSE(id.empty()) << "no ringing door call";
        const std::string videoStarted =
            "notifyCallVideoStartImpl('" + id + "', true, VSF_UNDEFINED)";
        ASSERT_TRUE(sink().waitFor(videoStarted));
        auto camera = rig().camera();
        ASSERT_TRUE(camera && camera->started());

        if (accepted) {
            rig().commands().acceptCall(CallId(id));
            ASSERT_TRUE(rig().waitForCallState(id, "CS_CONNECTED"));
            const int atConnect = rig().callVideo()->frames();
            EXPECT_TRUE(rig().callVideo()->waitFrames(atConnect + 3))
                << "no pictures while connected";
            rig().commands().endCall(CallId(id));
        }
        EXPECT_EQ(door->wait(), 0) << (accepted ? "the door got no 200 or no BYE"
                                                : "the door got no 487 for its CANCEL");
        ASSERT_TRUE(rig().waitForCallState(id, "CS_DESTROYED"));

        const std::vector<std::string> states = rig().statesOf(id);
        EXPECT_EQ(states.front(), "CS_READY") << ::testing::PrintToString(states);
        EXPECT_EQ(states.back(), "CS_DESTROYED") << ::testing::PrintToString(states);
        EXPECT_EQ(std::count(states.begin(), states.end(), "CS_FINISHED"), 1)
            << ::testing::PrintToString(states);
        const Lines lines = sink().lines();
        EXPECT_LT(indexOf(lines, videoStarted), indexOf(lines, stateLine(id, "CS_DESTROYED")));

        camera.reset();
        door.reset();

        const std::string held = waitUntilNothingHeld(rig().client());
        EXPECT_TRUE(holdsNothing(held)) << held;
        EXPECT_TRUE(rig().gui().waitIdle()) << "notifications left in the queue";
        EXPECT_TRUE(orvy_testing::eventually(
            [&] { return orvy_testing::threadCount() <= threadsBefore; }))
            << orvy_testing::threadCount() << " threads, " << threadsBefore << " before the call: "
            << ::testing::PrintToString(orvy_testing::threadNames());
        // (the first call may open what lasts for the process, such as a socket pair of a
        // library used for the first time)
        if (n > 1) {
            EXPECT_TRUE(orvy_testing::eventually(
                [&] { return orvy_testing::descriptorCount() <= descriptorsBefore; }))
                << orvy_testing::descriptorCount() << " descriptors, " << descriptorsBefore
                << " before the call: " << ::testing::PrintToString(openBefore) << " -> "
                << ::testing::PrintToString(descriptors());
        }
        if (HasFailure())
            return;
    }
}

} // namespace
