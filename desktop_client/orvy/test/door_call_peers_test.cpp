// The whole desktop client through its command and notification interfaces, with real peers:
// a sipp door station of the installation calls it, the door ringtone sounds once at the
// sound server's null sink, the user accepts, the door's PCMA audio and its camera's pictures
// arrive, the door opens, the user hangs up, and nothing is left, down to the process's
// descriptors and threads. The door of the last call
// opens once also when the reply to the opening is lost. Do-not-disturb declines a door call
// without the GUI hearing of it; forwarding sends the door on with 302. A call to a phone
// registered at the same registrar is heard both ways.

#include "door_call_support.h"

#include "baresip_peer.h"
#include "sipp_scenarios.h"

#include <installation_sim/installation_sim_process.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace door_suite;
using morl2_client::core::CallId;
using phone_data_types::Extension;

constexpr double DOOR_TONE_HZ = 1250;  // what the door station sends (PCMA)
constexpr double PHONE_TONE_HZ = 1350; // what baresip sends
constexpr double MIC_HZ = 950;         // the microphone's sine (the null sink's monitor)

class DoorCallPeersTest : public SoundRigTest
{
protected:
    // The GUI's lines from `from` on.
    Lines linesFrom(std::size_t from) const
    {
        const Lines all = rig_->sink().lines();
        return Lines(all.begin() + long(std::min(from, all.size())), all.end());
    }

    // The doors opened at the server (its record lasts for the program), and those opened
    // after the first `from`.
    std::size_t openings() { return rig_->doorOpenings().size(); }
    std::string openingsSince(std::size_t from)
    {
        const Json::Value all = rig_->doorOpenings();
        Json::Value since(Json::arrayValue);
        for (Json::ArrayIndex n = Json::ArrayIndex(from); n < all.size(); ++n)
            since.append(all[n]);
        return compact(since);
    }
};

// The door call from its ring to its end, as the GUI, the sound server, the door and the
// server see it.
TEST_F(DoorCallPeersTest, AcceptedDoorCallRingsOnceIsHeardSeenOpensTheDoorAndLeavesNothing)
{
    const double ringtoneHz = doorRingtoneHz();
    ASSERT_GT(ringtoneHz, 0) << "no generated ringtone named " << rig().configuration().ringtone;
    ASSERT_TRUE(kvotest::quiet(monitor().listen(kvotest::quiet, std::chrono::seconds(10),
                                                ringtoneHz)))
        << "the ringtone sounds before the call";
    const std::size_t beforeCall = monitor().recorded();
    const std::size_t threadsBefore = orvy_testing::threadCount();
    const std::vector<std::string> openBefore = descriptors();

    auto door = rig().door(toneDoorScenario(doorTone(DOOR_TONE_HZ)));
    ASSERT_TRUE(door->started());
    const std::string id = rig().waitForCallIn("CS_LOCAL_RINGING");
    ASSERT_FALSE(id.empty()) << "no ringing door call";
    const std::string videoStarted = "notifyCallVideoStartImpl('" + id + "', true, VSF_UNDEFINED)";
    ASSERT_TRUE(sink().waitFor(videoStarted));
    auto camera = rig().camera();
    ASSERT_TRUE(camera && camera->started());

    // The ringtone (a second) plays once: it is heard, and six seconds after its start it has
    // not come again (a ringtone played again comes back after two seconds of silence). The
    // call rings on meanwhile.
    long ringtoneStart = -1;
    ASSERT_TRUE(orvy_testing::eventually([&] {
        ringtoneStart = firstLoudBlock(monitor().samplesFrom(beforeCall), ringtoneHz);
        return ringtoneStart >= 0;
    })) << "the door ringtone was not heard";
    const std::size_t ringtoneWindowEnd =
        beforeCall + std::size_t(ringtoneStart) + 6 * kvotest::PulseMonitor::RATE;
    ASSERT_TRUE(orvy_testing::eventually([&] { return monitor().recorded() >= ringtoneWindowEnd; }));
    EXPECT_EQ(rig().statesOf(id).back(), "CS_LOCAL_RINGING");

    rig().commands().acceptCall(CallId(id));
    ASSERT_TRUE(rig().waitForCallState(id, "CS_CONNECTED"));
    {
        std::vector<std::int16_t> ringing = monitor().samplesFrom(beforeCall);
        ringing.resize(std::min(ringing.size(), ringtoneWindowEnd - beforeCall));
        const double ringtone = loudSeconds(ringing, ringtoneHz);
        EXPECT_GT(ringtone, 0.7) << "the ringtone sounded " << ringtone << " s";
        EXPECT_LT(ringtone, 1.3) << "the ringtone sounded " << ringtone << " s (more than once)";
    }

    // The door's PCMA tone at the sink, and the door camera's pictures at the call's sink.
    ASSERT_TRUE(waitForCallAudio(rig().client())) << "the call's audio did not start";
    const double doorLevel = monitor().listen(kvotest::loud, std::chrono::seconds(10), DOOR_TONE_HZ);
    EXPECT_TRUE(kvotest::loud(doorLevel)) << "the door's audio at the sink: " << doorLevel;
    const int atConnect = rig().callVideo()->frames();
    EXPECT_TRUE(rig().callVideo()->waitFrames(atConnect + 5)) << "no pictures while connected";
    EXPECT_EQ(rig().callVideo()->size(), std::make_pair(352, 288));

    // The door of the call opens, once.
    const std::size_t openedBefore = openings();
    rig().commands().openDoor("");
    const auto opened = sink().waitFor("notifyDoorOpenImpl(");
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, "notifyDoorOpenImpl(KVO_OK)");
    EXPECT_EQ(openingsSince(openedBefore), R"(["100"])");

    rig().commands().endCall(CallId(id));
    EXPECT_EQ(door->wait(), 0) << "the door got no 200 or no BYE";
    ASSERT_TRUE(rig().waitForCallState(id, "CS_DESTROYED"));

    const std::vector<std::string> states = rig().statesOf(id);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), "CS_READY") << ::testing::PrintToString(states);
    EXPECT_EQ(states.back(), "CS_DESTROYED") << ::testing::PrintToString(states);
    EXPECT_EQ(std::count(states.begin(), states.end(), "CS_FINISHED"), 1)
        << ::testing::PrintToString(states);
    const Lines lines = sink().lines();
    const std::size_t ready = indexOf(lines, stateLine(id, "CS_READY"));
    const std::size_t video = indexOf(lines, videoStarted);
    const std::size_t destroyed = indexOf(lines, stateLine(id, "CS_DESTROYED"));
    EXPECT_LT(ready, video);
    EXPECT_LT(video, destroyed);
    EXPECT_EQ(sink().count("notifyCallVideoStartImpl("), 1u);

    const std::string held = waitUntilNothingHeld(rig().client());
    EXPECT_TRUE(holdsNothing(held)) << held;
    EXPECT_TRUE(orvy_testing::eventually(
        [&] { return rig().sim().state()["effects"]["streams"].empty(); }))
        << "the door's video stream still runs at the server";
    EXPECT_EQ(rig().sim().lastRequest("stopVideoStream")["params"]["ruser"].asString(), "100");

    // The call's video gave back what it took, the first video of the process included.
    camera.reset();
    door.reset();
    EXPECT_TRUE(orvy_testing::eventually(
        [&] { return orvy_testing::threadCount() <= threadsBefore; }))
        << orvy_testing::threadCount() << " threads, " << threadsBefore << " before the call: "
        << ::testing::PrintToString(orvy_testing::threadNames());
    EXPECT_TRUE(orvy_testing::eventually(
        [&] { return orvy_testing::descriptorCount() <= openBefore.size(); }))
        << ::testing::PrintToString(openBefore) << " -> "
        << ::testing::PrintToString(descriptors());
}

// The last door opens also when the opening request (the second, with the server's nonce)
// loses its reply: it opened once, is not sent again, and the GUI hears of the failure.
TEST_F(DoorCallPeersTest, TheLastDoorOpensOnceAlsoWhenTheReplyIsLost)
{
    const struct
    {
        const char* fault;
        const char* status;
    } cases[] = {{"", "KVO_OK"}, {"nth:2:drop", "KVO_FAILED"}};

    // A door call that the user declines makes its door the last door.
    auto door = rig().door(orvy_testing::doorScenario(DoorFlow::Rejected, 603));
    const std::string id = rig().waitForCallIn("CS_LOCAL_RINGING");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(sink().waitFor("notifyLastDoorSetImpl('100')"));
    rig().commands().endCall(CallId(id));
    EXPECT_EQ(door->wait(), 0) << "the door got no 603";
    ASSERT_TRUE(rig().waitForCallState(id, "CS_DESTROYED"));

    std::size_t round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        ++round;
        const std::size_t openedBefore = openings();
        if (*c.fault != '\0')
            rig().sim().misbehave("openDoor2", c.fault);
        rig().commands().openDoor("");
        const auto answer = sink().waitFor("notifyDoorOpenImpl(", round);
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, std::string("notifyDoorOpenImpl(") + c.status + ")");
        EXPECT_EQ(openingsSince(openedBefore), R"(["100"])");
    }
    rig().sim().clearMisbehaviour();
}

// Do-not-disturb: a door call is declined with 603 and the GUI hears nothing of it.
TEST_F(DoorCallPeersTest, DoNotDisturbDeclinesADoorCallWithoutANotification)
{
    gui_base::DndSettings dnd;
    dnd.enabled = true;
    rig().commands().setDndSettings(dnd);
    ASSERT_EQ(sink().waitFor("notifySetDndSettingsImpl("), "notifySetDndSettingsImpl(KVO_OK)");
    ASSERT_TRUE(rig().gui().waitIdle());
    const std::size_t mark = sink().lines().size();

    auto door = rig().door(orvy_testing::doorScenario(DoorFlow::Rejected, 603));
    EXPECT_EQ(door->wait(), 0) << "the door got no 603";
    // The call manager's answer comes after anything it said of the call.
    rig().commands().reqDndSettings();
    ASSERT_TRUE(sink().waitFor("notifyReqDndSettingsImpl("));
    EXPECT_EQ(linesFrom(mark), (Lines{"notifyReqDndSettingsImpl(KVO_OK, {true})"}));
    const std::string held = waitUntilNothingHeld(rig().client());
    EXPECT_TRUE(holdsNothing(held)) << held;
}

// Call forwarding to 201: a door call is answered 302 with 201 at the registrar as Contact,
// and the GUI hears nothing of it.
TEST_F(DoorCallPeersTest, ForwardingRedirectsADoorCallToTheTarget)
{
    rig().commands().enableCallForwarding(Extension(std::string("201")));
    ASSERT_EQ(sink().waitFor("notifyEnableCallForwardingImpl("),
              "notifyEnableCallForwardingImpl(KVO_OK)");
    ASSERT_TRUE(rig().gui().waitIdle());
    const std::size_t mark = sink().lines().size();

    // (no angle brackets inside an XML attribute: '.' stands for them)
    const std::string contact = "^ *.?sip:201@127\\.0\\.0\\.1:" +
                                std::to_string(rig().registrarPort()) + ".? *$";
    auto door = rig().door(facadetest::doorStation(
        "From: \"Door 1\" <sip:100@[local_ip]:[local_port]>", "X-Calltype: doorcall\n",
        facadetest::DoorFlow::Rejected, 302,
        "      <ereg regexp=\"" + contact + "\" search_in=\"hdr\" header=\"Contact:\" "
        "check_it=\"true\" assign_to=\"contact\" />\n",
        "contact"));
    EXPECT_EQ(door->wait(), 0) << "no 302 with 201 at the registrar as Contact";
    rig().commands().reqCallForwarding();
    ASSERT_TRUE(sink().waitFor("notifyReqCallForwardingImpl("));
    EXPECT_EQ(linesFrom(mark), (Lines{"notifyReqCallForwardingImpl(KVO_OK, {'201' true})"}));
}

// A call from line "2" to the phone 200 (baresip, registered at the client's registrar): the
// GUI hears of the call's id first, the call connects, the phone's tone plays at the sink and
// the microphone's sine reaches the phone.
TEST_F(DoorCallPeersTest, CallToAPhoneIsHeardBothWays)
{
    const int sine = loadSine(MIC_HZ);
    ASSERT_GT(sine, 0) << "the sound server's sine did not load";
    struct Unload
    {
        int module;
        ~Unload() { unloadModule(module); }
    } unload{sine};

    testpeer::BaresipOptions options;
    options.user = "200";
    options.registrar = rig().kamailio()->address();
    options.toneHz = PHONE_TONE_HZ;
    testpeer::Baresip phone(options);
    ASSERT_TRUE(phone.ready());
    std::string info;
    ASSERT_TRUE(orvy_testing::eventually([&] {
        return phone.command("reginfo", std::string(), &info) &&
               info.find("OK") != std::string::npos;
    })) << info;
    ASSERT_TRUE(kvotest::quiet(
        monitor().listen(kvotest::quiet, std::chrono::seconds(10), PHONE_TONE_HZ)));
    const std::size_t mark = sink().lines().size();

    rig().commands().startCall(CallId(std::string("2")), Extension(std::string("200")));
    const auto changed = sink().waitFor("notifyCallIdChangedImpl('2', ");
    ASSERT_TRUE(changed);
    const std::string head = "notifyCallIdChangedImpl('2', '";
    const std::string id = changed->substr(head.size(), changed->size() - head.size() - 2);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(rig().waitForCallState(id, "CS_CONNECTED"));
    EXPECT_TRUE(phone.events().waitFor("CALL_ESTABLISHED"));
    // The GUI hears of the new id before anything else of it; the GUI's own id is not used
    // after the change.
    const Lines calls = linesFrom(mark);
    const std::size_t change = indexOf(calls, *changed);
    for (std::size_t n = 0; n < calls.size(); ++n) {
        if (calls[n].find("'" + id + "'") != std::string::npos) {
            EXPECT_EQ(n, change) << calls[n] << " before the change of the id";
            break;
        }
    }
    for (std::size_t n = change + 1; n < calls.size(); ++n)
        EXPECT_EQ(calls[n].find("'2'"), std::string::npos) << calls[n] << " after the change";

    ASSERT_TRUE(waitForCallAudio(rig().client())) << "the call's audio did not start";
    const double far = monitor().listen(kvotest::loud, std::chrono::seconds(10), PHONE_TONE_HZ);
    EXPECT_TRUE(kvotest::loud(far)) << "the phone's tone at the sink: " << far;
    unsigned rate = 8000;
    std::vector<std::int16_t> decoded;
    ASSERT_TRUE(orvy_testing::eventually([&] {
        decoded = phone.decodedAudio(&rate);
        return decoded.size() >= 2 * rate;
    })) << "the phone decoded " << decoded.size() << " samples of the call";
    const double mic =
        kvotest::blockToneRms(decoded.data() + decoded.size() - rate, rate, rate, MIC_HZ);
    EXPECT_GT(mic, 300.0) << "the microphone's sine at the phone";

    ASSERT_TRUE(phone.command("hangup"));
    ASSERT_TRUE(rig().waitForCallState(id, "CS_DESTROYED"));
    const std::string held = waitUntilNothingHeld(rig().client());
    EXPECT_TRUE(holdsNothing(held)) << held;
}

} // namespace
