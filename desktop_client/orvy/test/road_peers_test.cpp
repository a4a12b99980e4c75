// The whole desktop client on the road: started over its settings file against the simulated
// installation, a sipp registrar and sipp door stations, with no sound device (the program's
// environment: PULSE_SERVER names a socket that does not exist). A SIP port that another
// program holds fails the start with 1006 and leaves nothing running; without a sound device a
// door call still rings and is accepted; the values of the settings file reach the peers; a
// stop while a door call rings or talks ends it at the door (603, BYE) and gives every thread
// back; a logout while a door call talks ends the door's video at the server before the
// JSON-RPC logout.

#include <orvy_testing/client_rig.h>

#include <client_basic/client_log.h>
#include <client_basic/stateful.h>
#include <installation_sim/installation_sim_process.h>
#include <log_testing/log_capture.h>

#include "sip_peer.h"
#include "video_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace orvy_testing;
using morl2_client::bsc::State;
using morl2_client::core::CallId;

std::string joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const auto& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

// The names of the threads in `after` beyond those in `before`.
std::vector<std::string> extraThreads(std::vector<std::string> before,
                                      const std::vector<std::string>& after)
{
    std::vector<std::string> extra;
    for (const auto& name : after) {
        const auto found = std::find(before.begin(), before.end(), name);
        if (found == before.end())
            extra.push_back(name);
        else
            before.erase(found);
    }
    return extra;
}

class RoadTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { useNoSoundDevice(); }

    ClientRig& makeRig(ClientRig::Options options = {})
    {
        rig_ = std::make_unique<ClientRig>(std::move(options));
        return *rig_;
    }

    // A whole cycle with a door call first: the process-wide parts that the client's libraries
    // make once (the logger, the sound and video libraries' own threads) are then in place for
    // the thread counts.
    static void warmUp()
    {
        static bool done = false;
        if (done)
            return;
        done = true;
        ClientRig rig;
        std::string error;
        ASSERT_TRUE(rig.start(error)) << error;
        ASSERT_TRUE(rig.logIn(error)) << error;
        auto door = rig.door(doorScenario(DoorFlow::AcceptThenBye, 0, 500));
        const std::string id = rig.waitForCallIn("CS_LOCAL_RINGING");
        ASSERT_FALSE(id.empty());
        rig.commands().acceptCall(CallId(id));
        ASSERT_TRUE(rig.waitForCallState(id, "CS_DESTROYED"));
        rig.destroy();
    }

    // What the GUI saw, when a test failed; the client goes before its peers.
    void TearDown() override
    {
        if (HasFailure() && rig_)
            for (const auto& line : rig_->sink().lines())
                std::cerr << "  gui: " << line << "\n";
        rig_.reset();
    }

    std::unique_ptr<ClientRig> rig_;
};

// Another program holds the SIP port of the settings file: the start fails with 1006, the
// client is stopped with none of its threads left, refuses commands, and goes cleanly.
TEST_F(RoadTest, AHeldSipPortFailsTheStartWith1006AndLeavesNothingRunning)
{
    ASSERT_NO_FATAL_FAILURE(warmUp());
    testpeer::HeldUdpPort held;
    ASSERT_NE(held.port(), 0);
    ClientRig::Options options;
    options.sipPort = held.port();
    ClientRig& rig = makeRig(options);
    std::string error;
    ASSERT_TRUE(rig.prepare(error)) << error;
    const auto threadsBefore = threadNames();

    EXPECT_FALSE(rig.start(error));
    EXPECT_EQ(rig.initFailedCode(), 1006) << error;
    EXPECT_EQ(rig.configuration().sipPort, held.port());
    EXPECT_EQ(rig.client().getState(), State::KVO_STOPPED);
    EXPECT_TRUE(eventually([&] { return threadCount() <= threadsBefore.size(); }))
        << "threads left: " << joined(extraThreads(threadsBefore, threadNames()));
    std::string refusal;
    try {
        rig.commands().reqDndSettings();
    } catch (const std::exception& e) {
        refusal = e.what();
    }
    EXPECT_EQ(refusal, "Cannot enqueue command: Not running!");

    rig.destroy();
    EXPECT_EQ(threadCount(), threadsBefore.size())
        << "threads left: " << joined(extraThreads(threadsBefore, threadNames()));
}

// Without a sound device the client runs without audio (AM_NO_AUDIO) and takes a door call:
// it rings with the door's video subscribed on a port of the settings' video range, is
// accepted and ends with the door's BYE. The settings' volumes reach the audio manager, the
// SIP port is where the door reaches the client.
TEST_F(RoadTest, WithoutASoundDeviceADoorCallRingsIsAcceptedAndEnds)
{
    ClientRig::Options options;
    options.settings["audio"]["volring"] = "35";
    options.settings["audio"]["volvoice"] = "45";
    options.settings["audio"]["volmic"] = "55";
    ClientRig& rig = makeRig(options);
    std::string error;
    ASSERT_TRUE(rig.start(error)) << error;
    ASSERT_TRUE(rig.logIn(error)) << error;
    EXPECT_TRUE(rig.sink().waitFor("notifyAudioModeImpl(AM_NO_AUDIO)"));
    for (const char* volume : {"notifyAudioVolumeImpl(KVO_OK, KVO_RINGTONE, 35)",
                               "notifyAudioVolumeImpl(KVO_OK, KVO_VOICE, 45)",
                               "notifyAudioVolumeImpl(KVO_OK, KVO_MICROPHONE, 55)"})
        EXPECT_TRUE(rig.sink().waitFor(volume)) << volume;

    auto door = rig.door(doorScenario(DoorFlow::AcceptThenBye, 0, 1000));
    ASSERT_TRUE(door->started());
    const std::string id = rig.waitForCallIn("CS_LOCAL_RINGING");
    ASSERT_FALSE(id.empty()) << "no ringing door call";
    EXPECT_TRUE(rig.sink().waitFor("notifyCallVideoStartImpl('" + id + "', true"));
    const int videoPort =
        rig.sim().lastRequest("reqVideoStreamWithPort")["params"]["port"].asInt();
    const auto& configuration = rig.configuration();
    EXPECT_GE(videoPort, configuration.videoPortRangeStart);
    EXPECT_LT(videoPort, configuration.videoPortRangeStart + configuration.videoPortRangeWidth);

    rig.commands().acceptCall(CallId(id));
    EXPECT_TRUE(rig.waitForCallState(id, "CS_CONNECTED"));
    EXPECT_TRUE(rig.waitForCallState(id, "CS_DESTROYED"));
    EXPECT_EQ(door->wait(), 0) << "the door got no 200 or no answer to its BYE";
    const auto states = rig.statesOf(id);
    EXPECT_EQ(std::count(states.begin(), states.end(), "CS_DESTROYED"), 1) << joined(states);
    EXPECT_EQ(states.back(), "CS_DESTROYED") << joined(states);
}

// The client stops while a door call rings or talks: the door gets 603 or the client's BYE,
// the GUI's last word on the call is its end, and every thread of the client is gone.
TEST_F(RoadTest, AStopWhileADoorCallRingsOrTalksEndsItAtTheDoorAndGivesTheThreadsBack)
{
    ASSERT_NO_FATAL_FAILURE(warmUp());
    struct Case
    {
        const char* name;
        bool accept;
        DoorFlow flow; // what the door expects
    };
    for (const Case& c : {Case{"ringing", false, DoorFlow::Rejected},
                          Case{"talking", true, DoorFlow::WaitForBye}}) {
        SCOPED_TRACE(c.name);
        ClientRig& rig = makeRig();
        const auto threadsBefore = threadNames();
        std::string error;
        ASSERT_TRUE(rig.start(error)) << error;
        ASSERT_TRUE(rig.logIn(error)) << error;

        auto door = rig.door(doorScenario(c.flow, 603));
        ASSERT_TRUE(door->started());
        const std::string id = rig.waitForCallIn("CS_LOCAL_RINGING");
        ASSERT_FALSE(id.empty()) << "no ringing door call";
        if (c.accept) {
            rig.commands().acceptCall(CallId(id));
            ASSERT_TRUE(rig.waitForCallState(id, "CS_CONNECTED"));
        }
        rig.stop();
        EXPECT_EQ(rig.client().getState(), State::KVO_STOPPED);
        EXPECT_EQ(door->wait(), 0) << (c.accept ? "the door got no BYE" : "the door got no 603");
        EXPECT_TRUE(eventually([&] { return threadCount() <= threadsBefore.size(); }))
            << "threads left: " << joined(extraThreads(threadsBefore, threadNames()));
        rig.destroy();
        rig_.reset();
    }
}

// A logout while a door call talks with the door's video: the call ends at the door (BYE), its
// video ends at the server before the JSON-RPC logout (the server lists no stream once the GUI
// hears of the logout), and nothing is logged as an error on the way.
TEST_F(RoadTest, ALogoutDuringADoorCallWithVideoEndsTheStreamAtTheServerFirst)
{
    ClientRig& rig = makeRig();
    std::string error;
    ASSERT_TRUE(rig.start(error)) << error;
    ASSERT_TRUE(rig.logIn(error)) << error;
    auto door = rig.door(doorScenario(DoorFlow::WaitForBye));
    ASSERT_TRUE(door->started());
    const std::string id = rig.waitForCallIn("CS_LOCAL_RINGING");
    ASSERT_FALSE(id.empty()) << "no ringing door call";
    ASSERT_TRUE(rig.sink().waitFor("notifyCallVideoStartImpl('" + id + "', true"));
    const auto camera = rig.camera();
    ASSERT_TRUE(camera && camera->started());
    rig.commands().acceptCall(CallId(id));
    ASSERT_TRUE(rig.waitForCallState(id, "CS_CONNECTED"));
    ASSERT_TRUE(rig.callVideo()->waitFrames(rig.callVideo()->frames() + 3));
    ASSERT_FALSE(rig.sim().state()["effects"]["streams"].empty());

    log_testing::LogCapture log(morl2_client::getLogChannel(),
                                log_testing::LogCapture::Scope::AllModules);
    rig.commands().logout(false);
    // (the first came with the start)
    ASSERT_TRUE(rig.sink().waitFor("notifyLogoutImpl(KVO_OK)", 2));
    EXPECT_TRUE(rig.sim().state()["effects"]["streams"].empty())
        << "the door's video stream still runs at the server after the logout";
    const auto methods = rig.rpcMethods();
    // (1 + the position of the last request of `method`, 0 when there is none)
    const auto last = [&](const char* method) {
        return methods.rend() - std::find(methods.rbegin(), methods.rend(), method);
    };
    const auto stop = last("stopVideoStream");
    EXPECT_TRUE(stop > 0 && stop < last("logout")) << joined(methods);
    EXPECT_EQ(door->wait(), 0) << "the door got no BYE";
    EXPECT_TRUE(rig.waitForCallState(id, "CS_DESTROYED"));
    for (const auto& line : log.lines())
        EXPECT_GT(line.level, logging::ERROR)
            << logging::getLvlName(line.level) << " " << line.component << ": " << line.message;
}

// The program's end while logged in: the logout runs before the managers it goes through
// stop, so the SIP account is unregistered by the logout itself (the registrar answers 200),
// and nothing is logged as failed on the way.
TEST_F(RoadTest, AStopWhileLoggedInLogsOutWithoutAFailure)
{
    ClientRig& rig = makeRig();
    std::string error;
    ASSERT_TRUE(rig.start(error)) << error;
    ASSERT_TRUE(rig.logIn(error)) << error;
    {
        // The client library's own lines at every level, every other module's errors.
        log_testing::LogCapture log(morl2_client::getLogChannel(),
                                    log_testing::LogCapture::Scope::AllModules);
        rig.stop();
        EXPECT_EQ(rig.client().getState(), State::KVO_STOPPED);
        EXPECT_TRUE(log.contains(logging::INFO, "SIP logout"));
        EXPECT_TRUE(log.contains(logging::DEBUG, "Unregistering account."))
            << "the SIP account was not unregistered by the logout";
        EXPECT_FALSE(log.contains(logging::WARN, "SIP logout failed!"));
        for (const auto& line : log.lines())
            EXPECT_GT(line.level, logging::WARN)
                << logging::getLvlName(line.level) << " " << line.component << ": " << line.message;
    }
    const std::string sip = rig.sippRegistrar()->messages();
    const auto unregister = sip.find("Expires: 0");
    ASSERT_NE(unregister, std::string::npos) << sip;
    EXPECT_NE(sip.find("SIP/2.0 200", unregister), std::string::npos) << sip;
    rig.destroy();
}

} // namespace
