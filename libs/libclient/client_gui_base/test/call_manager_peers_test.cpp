// The call manager with its real peers: door calls from sipp door stations, answered (with the
// door's camera), declined, cancelled, forwarded, hung up at the logout and the stop, and the
// last door opened.
#include "call_peers_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using namespace call_peers_test;

// A door call that the user accepts, with a snapshot while it runs; the door hangs up. The
// GUI sees the call from its start to its removal, with its video and the last door; the
// snapshot carries the call's id; the video stream ends at the server.
TEST_F(CallManagerPeersTest, AcceptedDoorCallEndsWithTheDoorsBye)
{
    // The door talks long enough for the snapshot, then hangs up.
    std::string xml = facadetest::doorStation(DOOR_FROM, "X-Calltype: doorcall\n",
                                              DoorFlow::AcceptThenBye);
    const std::string talk = "<pause milliseconds=\"300\" />";
    xml.replace(xml.find(talk), talk.size(), "<pause milliseconds=\"3000\" />");
    ScenarioFile scenario(xml);
    auto station = door(scenario);

    const std::string id = waitForCallIn("CS_LOCAL_RINGING");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(waitFor("gui.notifyCallVideoStart(" + id + ", ok, VSF_UNDEFINED)"));
    manager_->acceptCall(core::CallId(id));
    ASSERT_TRUE(waitFor(state(id, "CS_CONNECTED")));
    manager_->takeSnapshot(Extension(std::string("100")));
    ASSERT_TRUE(waitFor(state(id, "CS_DESTROYED")));
    EXPECT_EQ(station->wait(), 0) << "the door got no 200 or no answer to its BYE";

    const Entries entries = callEntries();
    EXPECT_TRUE(inOrder(entries, {state(id, "CS_READY"), state(id, "CS_LOCAL_RINGING"),
                                  state(id, "CS_CONNECTED"), state(id, "CS_FINISHED"),
                                  state(id, "CS_DESTROYED")}));
    EXPECT_TRUE(inOrder(entries, {state(id, "CS_READY"),
                                  "gui.notifyCallVideoStart(" + id + ", ok, VSF_UNDEFINED)"}));
    // (through the bus and the I/O manager)
    EXPECT_TRUE(waitFor("gui.notifyLastDoorSet(100)"));
    const Json::Value effects = sim_.state()["effects"];
    EXPECT_EQ(effects["snapshots"], parse(R"([{"ruser": "100", "uid": ")" + id + R"("}])"));
    EXPECT_EQ(sim_.lastRequest("stopVideoStream")["params"]["ruser"].asString(), "100");
    EXPECT_TRUE(effects["streams"].empty());
}

// While a door call rings, a second one is declined (the call limit) and leaves nothing at the
// GUI; the first door cancels, and its call ends and is removed, with nothing left in the
// facade.
TEST_F(CallManagerPeersTest, SecondDoorIsDeclinedWhileOneRingsAndTheFirstIsCancelled)
{
    // The first door cancels once the second door is long over.
    std::string xml = facadetest::doorStation(DOOR_FROM, "X-Calltype: doorcall\n", DoorFlow::Cancel);
    const std::string wait = "<pause milliseconds=\"1500\" />";
    xml.replace(xml.find(wait), wait.size(), "<pause milliseconds=\"8000\" />");
    ScenarioFile cancelling(xml);
    auto first = door(cancelling);
    const std::string id = waitForCallIn("CS_LOCAL_RINGING");
    ASSERT_FALSE(id.empty());

    ScenarioFile declined(facadetest::doorStation(DOOR_FROM, "X-Calltype: doorcall\n",
                                                  DoorFlow::Rejected, 603));
    auto second = door(declined);
    EXPECT_EQ(second->wait(), 0) << "the second door did not get 603";

    ASSERT_TRUE(waitFor(state(id, "CS_DESTROYED")));
    EXPECT_EQ(first->wait(), 0) << "the first door did not get 487 for its CANCEL";
    const Entries entries = callEntries();
    EXPECT_TRUE(inOrder(entries, {state(id, "CS_LOCAL_RINGING"), state(id, "CS_FINISHED"),
                                  state(id, "CS_DESTROYED")}));
    for (const auto& e : entries) {
        if (e.rfind("gui.notifyCallState(", 0) == 0) {
            EXPECT_EQ(e.rfind("gui.notifyCallState(" + id + ",", 0), 0u) << e;
        }
    }
    EXPECT_EQ(facade_->getHoldings().calls, 0u);
}

class CallManagerShortRingPeersTest : public CallManagerPeersTest
{
protected:
    int incomingCallTimeoutMs() const override { return 1000; }
};

// A door call nobody answers ends at the stack's bound with 408 like any other end; the next
// door call rings.
TEST_F(CallManagerShortRingPeersTest, UnansweredDoorCallEndsWith408AndTheNextOneRings)
{
    ScenarioFile unanswered(facadetest::doorStation(DOOR_FROM, "X-Calltype: doorcall\n",
                                                    DoorFlow::Rejected, 408));
    auto first = door(unanswered);
    const std::string id = waitForCallIn("CS_LOCAL_RINGING");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(waitFor(state(id, "CS_DESTROYED")));
    EXPECT_EQ(first->wait(), 0) << "the door did not get 408";
    EXPECT_TRUE(inOrder(callEntries(), {state(id, "CS_LOCAL_RINGING"), state(id, "CS_FINISHED"),
                                        state(id, "CS_DESTROYED")}));

    auto next = door(unanswered);
    const std::string nextId = waitForCallIn("CS_LOCAL_RINGING", 2);
    ASSERT_FALSE(nextId.empty());
    EXPECT_NE(nextId, id);
    ASSERT_TRUE(waitFor(state(nextId, "CS_DESTROYED")));
    EXPECT_EQ(next->wait(), 0);
}

// Do-not-disturb declines door and storey calls; forwarding goes before it and sends the
// caller to the target at the registrar. None of these calls reaches the GUI.
TEST_F(CallManagerPeersTest, DoNotDisturbDeclinesAndForwardingRedirects)
{
    gui_base::DndSettings dnd;
    dnd.enabled = true;
    manager_->setDndSettings(dnd);
    bool queued = false;
    manager_->callSelectedExtension(queued); // every job before it has run
    ASSERT_TRUE(queued);
    for (const char* type : {"doorcall", "storeycall"}) {
        SCOPED_TRACE(type);
        ScenarioFile declined(facadetest::doorStation(
            DOOR_FROM, std::string("X-Calltype: ") + type + "\n", DoorFlow::Rejected, 603));
        auto station = door(declined);
        EXPECT_EQ(station->wait(), 0) << "no 603";
    }

    manager_->enableCallForwarding(Extension(std::string("200")));
    manager_->callSelectedExtension(queued);
    ASSERT_TRUE(queued);
    // (no angle brackets inside an XML attribute: '.' stands for them)
    const std::string contact = "^ *.?sip:200@127\\.0\\.0\\.1:" +
                                std::to_string(registrarPort()) + ".? *$";
    ScenarioFile forwarded(facadetest::doorStation(
        DOOR_FROM, "X-Calltype: doorcall\n", DoorFlow::Rejected, 302,
        "      <ereg regexp=\"" + contact + "\" search_in=\"hdr\" header=\"Contact:\" "
        "check_it=\"true\" assign_to=\"contact\" />\n",
        "contact"));
    auto station = door(forwarded);
    EXPECT_EQ(station->wait(), 0) << "no 302 with the target as Contact";
    EXPECT_TRUE(callEntries().empty());
}

// A connected call ends with a BYE when the SIP account logs out (the GUI sees its end), and
// when the manager stops (the GUI is no longer told).
TEST_F(CallManagerPeersTest, LogoutAndStopHangUpAConnectedCall)
{
    ScenarioFile waiting(facadetest::doorStation(DOOR_FROM, "X-Calltype: doorcall\n",
                                                 DoorFlow::WaitForBye));
    auto first = door(waiting);
    const std::string id = waitForCallIn("CS_LOCAL_RINGING");
    ASSERT_FALSE(id.empty());
    manager_->acceptCall(core::CallId(id));
    ASSERT_TRUE(waitFor(state(id, "CS_CONNECTED")));
    bool success = false;
    ASSERT_TRUE(manager_->logout(success));
    EXPECT_EQ(first->wait(), 0) << "no BYE at the logout";
    ASSERT_TRUE(waitFor(state(id, "CS_DESTROYED")));
    EXPECT_TRUE(inOrder(callEntries(), {state(id, "CS_CONNECTED"), state(id, "CS_FINISHED"),
                                        state(id, "CS_DESTROYED")}));

    ASSERT_NO_FATAL_FAILURE(sipLogin());
    auto second = door(waiting);
    const std::string nextId = waitForCallIn("CS_LOCAL_RINGING", 2);
    ASSERT_FALSE(nextId.empty());
    manager_->acceptCall(core::CallId(nextId));
    ASSERT_TRUE(waitFor(state(nextId, "CS_CONNECTED")));
    // (the last door, set again by the connect, reaches the GUI through the bus: not counted)
    const std::size_t before = journal_.with("gui.notifyCallState(").size();
    manager_->stop();
    EXPECT_EQ(second->wait(), 0) << "no BYE at the stop";
    const Entries after = journal_.with("gui.notifyCallState(");
    EXPECT_EQ(Entries(after.begin() + before, after.end()), Entries());
}

// After a door call from "100", opening "the last door" opens that door, once; when the
// opening request (the second, with the server's nonce) loses its reply, the door has opened
// all the same, nothing is sent again and the GUI hears of the failure.
TEST_F(CallManagerPeersTest, DoorOfTheLastDoorCallOpens)
{
    const struct
    {
        const char* fault;
        const char* status;
    } cases[] = {{"", "KVO_OK"}, {"nth:2:drop", "KVO_FAILED"}};
    ScenarioFile declined(facadetest::doorStation(DOOR_FROM, "X-Calltype: doorcall\n",
                                                  DoorFlow::Rejected, 603));
    std::size_t round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        ++round;
        auto station = door(declined);
        const std::string id = waitForCallIn("CS_LOCAL_RINGING", round);
        ASSERT_FALSE(id.empty());
        ASSERT_TRUE(waitFor("gui.notifyLastDoorSet(100)"));
        manager_->endCall(core::CallId(id));
        ASSERT_TRUE(waitFor(state(id, "CS_DESTROYED")));
        EXPECT_EQ(station->wait(), 0) << "the door did not get 603";

        if (*c.fault != '\0')
            sim_.misbehave("openDoor2", c.fault);
        ASSERT_TRUE(io_.openDoor(Extension()));
        ASSERT_TRUE(journal_.waitFor([&](const Entries& entries) {
            return static_cast<std::size_t>(
                       std::count_if(entries.begin(), entries.end(), [](const std::string& e) {
                           return e.rfind("gui.notifyDoorOpen(", 0) == 0;
                       })) >= round;
        }));
        EXPECT_EQ(journal_.with("gui.notifyDoorOpen(").back(),
                  std::string("gui.notifyDoorOpen(") + c.status + ")");
        Json::Value openings(Json::arrayValue);
        for (std::size_t n = 0; n < round; ++n)
            openings.append("100");
        EXPECT_EQ(sim_.state()["effects"]["doorOpenings"], openings);
    }
}

// The door's camera, subscribed while the call rings, shows at the call's video element
// while the call is connected; the user hangs up and the stream ends at the server.
TEST_F(CallManagerPeersTest, AcceptedDoorCallShowsTheDoorCamera)
{
    ScenarioFile waiting(facadetest::doorStation(DOOR_FROM, "X-Calltype: doorcall\n",
                                                 DoorFlow::WaitForBye));
    auto station = door(waiting);
    const std::string id = waitForCallIn("CS_LOCAL_RINGING");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(waitFor("gui.notifyCallVideoStart(" + id + ", ok, VSF_UNDEFINED)"));
    EXPECT_EQ(sim_.lastRequest("reqVideoStreamWithPort")["params"]["ruser"].asString(), "100");
    const auto cam = camera();
    ASSERT_TRUE(cam->started());

    manager_->acceptCall(core::CallId(id));
    ASSERT_TRUE(waitFor(state(id, "CS_CONNECTED")));
    const int atConnect = frames_->frames();
    ASSERT_TRUE(frames_->waitFrames(atConnect + 5)) << "no pictures while connected";
    EXPECT_EQ(frames_->size(), std::make_pair(352, 288));
    // (the door waits for the client's BYE: the call is still connected)
    EXPECT_EQ(statesOf(id).back(), "CS_CONNECTED");

    manager_->endCall(core::CallId(id));
    EXPECT_EQ(station->wait(), 0) << "no BYE";
    ASSERT_TRUE(waitFor(state(id, "CS_DESTROYED")));
    EXPECT_EQ(sim_.lastRequest("stopVideoStream")["params"]["ruser"].asString(), "100");
    EXPECT_TRUE(sim_.state()["effects"]["streams"].empty());
}

} // namespace
