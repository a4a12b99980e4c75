// The call manager with its real peers in races (the user's accept against the door's CANCEL,
// the user's hang-up against the door's BYE, a new call right after a hang-up) and over ten
// door calls in a row, after which nothing is left behind.
#include "call_peers_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace call_peers_test;

// How often `name` occurs in `states`.
std::size_t count(const Entries& states, const std::string& name)
{
    return static_cast<std::size_t>(std::count(states.begin(), states.end(), name));
}

const std::string DOOR_FROM_TAGGED = DOOR_FROM + ";tag=[pid]door[call_number]";

// A reception of a final answer; with `method`, its CSeq method is matched into the variable
// "is<method>" (checked when `check`), and with `next` it leads there (when that variable is
// set, if `test`).
std::string receive(const std::string& code, const std::string& attributes,
                    const std::string& method = "", bool check = false)
{
    std::string xml = "  <recv response=\"" + code + "\"" + attributes;
    if (method.empty())
        return xml + " />\n";
    return xml + ">\n    <action>\n      <ereg regexp=\"" + method +
           "\" search_in=\"hdr\" header=\"CSeq:\" check_it=\"" + (check ? "true" : "false") +
           "\" assign_to=\"is" + method + "\" />\n    </action>\n  </recv>\n";
}

const std::string OK_TO_BYE =
    "    <![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n"
    "[last_CSeq:]\nContent-Length: 0\n\n    ]]>\n  </send>\n";

// A door that cancels `pauseMs` after the 180, unless the client's 200 comes first. Either
// the CANCEL wins (200, 487, ACK) or the client's 200 does (before the CANCEL or after it):
// the door then ACKs it and hangs up. The CANCEL's own answer (200, or 481 when it came too
// late) may arrive before or after the INVITE's.
std::string doorCancellingAfter(int pauseMs)
{
    std::string xml =
        facadetest::doorStation(DOOR_FROM, "X-Calltype: doorcall\n", DoorFlow::Cancel);
    const std::string pause = "  <pause milliseconds=\"1500\" />\n";
    xml.replace(xml.find(pause), pause.size(),
                pauseMs == 0 ? std::string()
                             : "  <recv response=\"200\" rrs=\"true\" timeout=\"" +
                                   std::to_string(pauseMs) +
                                   "\" ontimeout=\"cancel\" next=\"connected\" />\n"
                                   "  <label id=\"cancel\" />\n");
    const std::string answers = "  <recv response=\"200\" />\n  <recv response=\"487\" />\n";
    const std::size_t at = xml.find(answers);
    const std::size_t ackAt = at + answers.size();
    const std::string ack487 = xml.substr(ackAt, xml.find("</scenario>") - ackAt);
    xml.erase(at);
    const std::string cancelled = receive("487", " optional=\"true\" next=\"cancelled\"");
    // (a 200 that is not the INVITE's answered the CANCEL: the INVITE's answer follows)
    xml += cancelled +
           receive("200", " rrs=\"true\" test=\"isINVITE\" next=\"connected\"", "INVITE") +
           cancelled + receive("200", " rrs=\"true\"", "INVITE", true);
    xml += "  <label id=\"connected\" />\n" +
           facadetest::ackOrBye(DOOR_FROM_TAGGED, "ACK", 1) +
           facadetest::ackOrBye(DOOR_FROM_TAGGED, "BYE", 2) +
           receive("481", " optional=\"true\" next=\"byeAnswer\"") +
           receive("200", " test=\"isBYE\" next=\"done\"", "BYE") +
           "  <label id=\"byeAnswer\" />\n" + receive("200", " next=\"done\"", "BYE", true);
    xml += "  <label id=\"cancelled\" />\n" + ack487;
    xml += "  <label id=\"done\" />\n</scenario>\n";
    return xml;
}

// The race rows: each call ends once and is removed once, and nothing is left of it.
class CallManagerRacePeersTest : public CallManagerPeersTest
{
protected:
    void expectEndedOnceAndGone(const std::vector<std::string>& ids)
    {
        for (const std::string& id : ids) {
            SCOPED_TRACE(id);
            const Entries states = statesOf(id);
            EXPECT_EQ(count(states, "CS_FINISHED"), 1u);
            EXPECT_EQ(count(states, "CS_DESTROYED"), 1u);
            EXPECT_EQ(states.back(), "CS_DESTROYED");
        }
        EXPECT_TRUE(videotest::eventually([&] { return facade_->getHoldings().calls == 0; }));
        const CallManager::Holdings held = manager_->holdings();
        EXPECT_EQ(held.calls, 0u);
        EXPECT_EQ(held.visible, 0u);
        EXPECT_EQ(held.background, 0u);
        EXPECT_FALSE(held.active);
    }
};

// The user accepts as the door cancels: the call connects and ends, or it ends. (Without a
// pause after the 180 the CANCEL mostly wins, after 1 s the client's 200 mostly does; the
// checks hold for either outcome.)
TEST_F(CallManagerRacePeersTest, AcceptRacesTheDoorsCancel)
{
    std::size_t round = 0;
    for (const int pauseMs : {0, 1000}) {
        SCOPED_TRACE("CANCEL " + std::to_string(pauseMs) + " ms after the 180");
        ScenarioFile cancelling(doorCancellingAfter(pauseMs));
        auto station = door(cancelling);
        const std::string id = waitForCallIn("CS_LOCAL_RINGING", ++round);
        ASSERT_FALSE(id.empty());
        manager_->acceptCall(core::CallId(id));
        ASSERT_TRUE(waitFor(state(id, "CS_DESTROYED")));
        EXPECT_EQ(station->wait(), 0) << "the door's flow failed";
        expectEndedOnceAndGone({id});
    }
}

// A door that hangs up `pauseMs` after its ACK unless the client's BYE comes first, and
// answers a BYE of the client's that crosses its own (that BYE reaches the door before the
// answer to the door's BYE does). sipp sends the steps after the ACK in later rounds of its
// loop, so the client's BYE may arrive before the door's BYE has gone out, even without a
// pause: a BYE that comes at any step the scenario does not expect one is answered, and the
// door then does not hang up itself.
std::string doorHangingUpAfter(int pauseMs)
{
    std::string xml =
        facadetest::doorStation(DOOR_FROM, "X-Calltype: doorcall\n", DoorFlow::AcceptThenBye);
    const std::string pause = "  <pause milliseconds=\"300\" />\n";
    xml.replace(xml.find(pause), pause.size(),
                pauseMs == 0 ? std::string()
                             : "  <recv request=\"BYE\" timeout=\"" + std::to_string(pauseMs) +
                                   "\" ontimeout=\"hangUp\" />\n  <send next=\"done\">\n" +
                                   OK_TO_BYE + "  <label id=\"hangUp\" />\n");
    const std::string tail = "  <recv response=\"200\" />\n</scenario>\n";
    xml.erase(xml.rfind(tail));
    const std::string ringing = "  <recv response=\"180\" />\n";
    xml.insert(xml.find(ringing) + ringing.size(),
               "  <recv request=\"BYE\" optional=\"global\" next=\"clientFirst\" />\n");
    xml += "  <recv request=\"BYE\" optional=\"true\" next=\"theirBye\" />\n" +
           receive("481", " optional=\"true\" next=\"done\"") +
           receive("200", " next=\"done\"") + "  <label id=\"theirBye\" />\n  <send>\n" +
           OK_TO_BYE + receive("481", " optional=\"true\" next=\"done\"") +
           receive("200", " next=\"done\"") + "  <label id=\"clientFirst\" />\n  <send>\n" +
           OK_TO_BYE + "  <label id=\"done\" />\n</scenario>\n";
    return xml;
}

// The user hangs up as the door does. (Without a pause after the ACK the two BYEs mostly
// cross, after 120 ms the user's mostly comes first; the checks hold for any order.)
TEST_F(CallManagerRacePeersTest, EndCallRacesTheDoorsBye)
{
    std::size_t round = 0;
    for (const int pauseMs : {0, 120}) {
        SCOPED_TRACE("BYE " + std::to_string(pauseMs) + " ms after the ACK");
        ScenarioFile hangingUp(doorHangingUpAfter(pauseMs));
        auto station = door(hangingUp);
        const std::string id = waitForCallIn("CS_LOCAL_RINGING", ++round);
        ASSERT_FALSE(id.empty());
        manager_->acceptCall(core::CallId(id));
        ASSERT_TRUE(waitFor(state(id, "CS_CONNECTED")));
        manager_->endCall(core::CallId(id));
        ASSERT_TRUE(waitFor(state(id, "CS_DESTROYED")));
        EXPECT_EQ(station->wait(), 0) << "the door's flow failed";
        expectEndedOnceAndGone({id});
    }
}

class CallManagerRoutingPeersTest : public CallManagerRacePeersTest
{
protected:
    bool kamailioRegistrar() const override { return true; }
};

// The user hangs up a door call and at once calls "100" (not registered at the registrar: 404).
// The new call has its own id; both end once and are removed; nothing is left, and the call
// being ended is not held to make room for the new one.
TEST_F(CallManagerRoutingPeersTest, StartCallRightAfterEndCall)
{
    ScenarioFile waiting(facadetest::doorStation(DOOR_FROM, "X-Calltype: doorcall\n",
                                                 DoorFlow::WaitForBye));
    auto station = door(waiting);
    const std::string id = waitForCallIn("CS_LOCAL_RINGING");
    ASSERT_FALSE(id.empty());
    manager_->acceptCall(core::CallId(id));
    ASSERT_TRUE(waitFor(state(id, "CS_CONNECTED")));
    manager_->endCall(core::CallId(id));
    manager_->startCall(core::CallId(std::string("dial-1")), Extension(std::string("100")));
    EXPECT_EQ(station->wait(), 0) << "no BYE";
    ASSERT_TRUE(waitFor(state(id, "CS_DESTROYED")));

    // The new call, under the id the facade gave it once it started.
    std::string newId = "dial-1";
    ASSERT_TRUE(journal_.waitFor([&](const Entries& entries) {
        for (const auto& e : entries) {
            const std::string changed = "gui.notifyCallIdChanged(dial-1, ";
            if (e.compare(0, changed.size(), changed) == 0)
                newId = e.substr(changed.size(), e.size() - changed.size() - 1);
        }
        const std::string removed = "gui.notifyCallState(" + newId + ", 100, CS_DESTROYED,";
        return std::any_of(entries.begin(), entries.end(), [&](const std::string& e) {
            return e.compare(0, removed.size(), removed) == 0;
        });
    })) << "the new call did not end";
    EXPECT_NE(newId, id);
    expectEndedOnceAndGone({id, newId});
    // (the call being ended was not held to make room)
    EXPECT_EQ(journal_.with("gui.notifyPutCallOnHold("), Entries());
}

// ---- ten calls

// Whether a socket of this process is bound to `port`. (Whether the port could be bound
// says nothing: the tests run side by side and another one may take a freed port at once.)
bool videoPortHeld(int port)
{
    return testpeer::processHoldsUdpPort(::getpid(), port);
}

// Ten door calls, one after the other: the odd ones accepted with the door's camera and hung up
// by the user, the even ones cancelled by the door. Nothing stays behind: no call in the
// manager or the facade, no notification queued, the video ports free, and from the second
// call on no thread or descriptor more than after the first.
TEST_F(CallManagerPeersTest, TenDoorCallsLeaveNothingBehind)
{
    ScenarioFile accepted(facadetest::doorStation(DOOR_FROM, "X-Calltype: doorcall\n",
                                                  DoorFlow::WaitForBye));
    ScenarioFile cancelled(facadetest::doorStation(DOOR_FROM, "X-Calltype: doorcall\n",
                                                   DoorFlow::Cancel));
    int threads = 0;
    int descriptors = 0;
    for (std::size_t n = 1; n <= 10; ++n) {
        SCOPED_TRACE("call " + std::to_string(n));
        const bool accept = n % 2 == 1;
        {
            auto station = door(accept ? accepted : cancelled);
            const std::string id = waitForCallIn("CS_LOCAL_RINGING", n);
            ASSERT_FALSE(id.empty());
            std::unique_ptr<videotest::GstLaunch> cam;
            if (accept) {
                ASSERT_TRUE(waitFor("gui.notifyCallVideoStart(" + id + ", ok, VSF_UNDEFINED)"));
                cam = camera();
                manager_->acceptCall(core::CallId(id));
                ASSERT_TRUE(waitFor(state(id, "CS_CONNECTED")));
                const int atConnect = frames_->frames();
                ASSERT_TRUE(frames_->waitFrames(atConnect + 3)) << "no pictures";
                EXPECT_TRUE(videoPortHeld(videoPort_));
                manager_->endCall(core::CallId(id));
            }
            ASSERT_TRUE(waitFor(state(id, "CS_DESTROYED")));
            EXPECT_EQ(station->wait(), 0);
            const Entries states = statesOf(id);
            EXPECT_EQ(count(states, "CS_FINISHED"), 1u);
            EXPECT_EQ(count(states, "CS_DESTROYED"), 1u);
        }
        if (n == 1) {
            threads = videotest::liveThreads();
            descriptors = videotest::openDescriptors();
            continue;
        }
        EXPECT_TRUE(videotest::eventually([&] { return videotest::liveThreads() <= threads; }))
            << videotest::liveThreads() << " threads, " << threads << " after the first call";
        EXPECT_TRUE(
            videotest::eventually([&] { return videotest::openDescriptors() <= descriptors; }))
            << videotest::openDescriptors() << " descriptors, " << descriptors
            << " after the first call";
    }

    const CallManager::Holdings held = manager_->holdings();
    EXPECT_EQ(held.calls, 0u);
    EXPECT_EQ(held.visible, 0u);
    EXPECT_EQ(held.background, 0u);
    EXPECT_EQ(held.invisible, 0u);
    EXPECT_EQ(held.observations, 0u);
    EXPECT_EQ(held.parked, 0u);
    EXPECT_FALSE(held.active);
    EXPECT_FALSE(held.storey);
    EXPECT_TRUE(videotest::eventually([&] { return facade_->getHoldings().calls == 0; }));
    EXPECT_EQ(gui_.pending(), 0u);
    EXPECT_TRUE(sim_.state()["effects"]["streams"].empty());
    EXPECT_FALSE(videoPortHeld(videoPort_));
    EXPECT_FALSE(videoPortHeld(videoPort_ + 1));
}

} // namespace
