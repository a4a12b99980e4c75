// The call manager's outgoing calls with real peers, through kamailio as the client's
// registrar: a camera observation of a sipp door registered as "100", and a call to baresip
// registered as "200" with hold, retrieve and DTMF, ended by baresip, both without a sound
// device; and, with sound, a call from baresip that the user accepts, heard both ways.
#include "call_peers_fixture.h"

#include "baresip_peer.h"
#include "pulse_suite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace call_peers_test;
using testpeer::Baresip;
using testpeer::BaresipOptions;

class CallManagerOutgoingPeersTest : public CallManagerPeersTest
{
protected:
    bool kamailioRegistrar() const override { return true; }

    // The new id that the GUI was told for `temporaryId`.
    std::string waitForIdChange(const std::string& temporaryId)
    {
        const std::string head = "gui.notifyCallIdChanged(" + temporaryId + ", ";
        std::string id;
        journal_.waitFor([&](const Entries& entries) {
            for (const auto& e : entries)
                if (e.rfind(head, 0) == 0) {
                    id = e.substr(head.size(), e.size() - head.size() - 1);
                    return true;
                }
            return false;
        });
        return id;
    }

    // The states the GUI was told for the calls `ids`, in order, in `entries`.
    static std::vector<std::string> statesOf(const std::vector<std::string>& ids,
                                             const Entries& entries)
    {
        std::vector<std::string> out;
        for (const auto& e : entries)
            for (const auto& id : ids) {
                const std::string head = "gui.notifyCallState(" + id + ", ";
                if (e.rfind(head, 0) != 0)
                    continue;
                const std::size_t from = e.find(", ", head.size()) + 2;
                out.push_back(e.substr(from, e.find(',', from) - from));
            }
        return out;
    }
    std::vector<std::string> statesOf(const std::vector<std::string>& ids) const
    {
        return statesOf(ids, journal_.entries());
    }

    // Waits until the GUI was told `state` for `id` after the first `from` states of that call.
    bool waitForState(const std::string& id, const std::string& state, std::size_t from = 0)
    {
        return journal_.waitFor([&](const Entries& entries) {
            const auto states = statesOf({id}, entries);
            return states.size() > from &&
                   std::find(states.begin() + long(from), states.end(), state) != states.end();
        });
    }

    // baresip, answering by itself, registered as "200" at the registrar; null when it did not
    // start or register.
    std::unique_ptr<Baresip> registeredPhone()
    {
        BaresipOptions options;
        options.user = "200";
        options.registrar = kamailio_->address();
        auto phone = std::make_unique<Baresip>(options);
        EXPECT_TRUE(phone->ready());
        if (!phone->ready() || !waitForRegistration(*phone))
            return nullptr;
        return phone;
    }

    // Waits until baresip reports its account registered (it registers before its control
    // socket takes the test's connection, so the event may come before anyone listens).
    bool waitForRegistration(Baresip& phone)
    {
        std::string info;
        const bool registered = videotest::eventually([&] {
            return phone.command("reginfo", std::string(), &info) &&
                   info.find("OK") != std::string::npos;
        });
        EXPECT_TRUE(registered) << info << "\n" << kamailio_->log();
        return registered;
    }
};

// A camera observation of "100": kamailio relays the INVITE to the door registered there; the
// door's video, subscribed at the server, reaches the observation's element; ending the
// observation sends the BYE and ends the subscription.
TEST_F(CallManagerOutgoingPeersTest, CameraObservationThroughTheRegistrar)
{
    // (no angle brackets inside an XML attribute)
    ScenarioFile doorScenario(facadetest::answeringPhone(
        "      <ereg regexp=\"^INVITE sip:100@127\\.0\\.0\\.1:[0-9]+ SIP/2\\.0\" search_in=\"msg\" "
        "check_it=\"true\" assign_to=\"uri\" />\n"
        "      <ereg regexp=\"^ *SIP/2\\.0/UDP 127\\.0\\.0\\.1:" +
            std::to_string(kamailio_->port()) +
            "\" search_in=\"hdr\" header=\"Via:\" check_it=\"true\" assign_to=\"via\" />\n",
        "uri,via"));
    testpeer::Sipp door(doorScenario.path(), testpeer::freeUdpPort());
    ASSERT_TRUE(door.started());
    ScenarioFile registration("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n"
                              "<!DOCTYPE scenario SYSTEM \"sipp.dtd\">\n" +
                              testpeer::sippRegistration("100", door.port()));
    testpeer::Sipp registering(registration.path(), testpeer::freeUdpPort(), kamailio_->address());
    ASSERT_EQ(registering.wait(), 0) << "the door did not register\n" << kamailio_->log();

    videotest::FrameSink observed;
    manager_->setObservationVideoSink(observed.element());
    manager_->startCameraObservation(core::CallId(std::string("obs-1")),
                                     Extension(std::string("100")));
    const std::string id = waitForIdChange("obs-1");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(waitForState(id, "CS_CONNECTED")) << kamailio_->log();

    Json::Value subscribed;
    ASSERT_TRUE(videotest::eventually([&] {
        subscribed = sim_.lastRequest("reqVideoStreamWithPort")["params"];
        return subscribed.isMember("port");
    }));
    EXPECT_EQ(subscribed["ruser"].asString(), "100");
    videotest::GstLaunch camera(
        videotest::cameraPipeline(352, 288, "127.0.0.1", subscribed["port"].asInt(), 0));
    ASSERT_TRUE(camera.started());
    EXPECT_TRUE(observed.waitFrames(3));
    EXPECT_EQ(frames_->frames(), 0) << "the observation's video went to the call's element";

    manager_->endCall(core::CallId(id));
    EXPECT_EQ(door.wait(), 0) << "the door got no relayed INVITE or no BYE\n" << kamailio_->log();
    ASSERT_TRUE(waitForState(id, "CS_DESTROYED"));
    EXPECT_EQ(sim_.lastRequest("stopVideoStream")["params"]["ruser"].asString(), "100");
    EXPECT_TRUE(sim_.state()["effects"]["streams"].empty());
}

// A call to baresip, registered as "200" at the same registrar: it rings and connects, is held
// and retrieved, carries a DTMF digit, and ends when baresip hangs up, with the call-failed
// tone asked for. Without a sound device the call still sends: baresip decodes our (silent)
// audio, and the digit goes out.
TEST_F(CallManagerOutgoingPeersTest, CallToAPhoneThroughTheRegistrar)
{
    const auto phone = registeredPhone();
    ASSERT_TRUE(phone);

    manager_->startCall(core::CallId(std::string("tmp-1")), Extension(std::string("200")));
    const std::string id = waitForIdChange("tmp-1");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(waitForState(id, "CS_CONNECTED")) << kamailio_->log();
    EXPECT_TRUE(phone->events().waitFor("CALL_ESTABLISHED"));

    // A second of our audio reaches baresip (read before the hold: its recorder stops at the
    // first re-INVITE), and it is silence.
    unsigned rate = 8000;
    std::vector<std::int16_t> decoded;
    EXPECT_TRUE(soundtest::eventually(
        [&] {
            decoded = phone->decodedAudio(&rate);
            return decoded.size() >= rate;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(100)))
        << "baresip decoded " << decoded.size() << " samples of the call";
    const auto loudest = std::max_element(decoded.begin(), decoded.end(), [](auto a, auto b) {
        return std::abs(int(a)) < std::abs(int(b));
    });
    if (loudest != decoded.end()) {
        EXPECT_LE(std::abs(int(*loudest)), 64) << "the call's audio is not silence";
    }

    manager_->putCallOnHold(core::CallId(id), false);
    EXPECT_TRUE(waitFor("gui.notifyPutCallOnHold(KVO_OK, " + id + ")"));
    EXPECT_TRUE(waitForState(id, "CS_ON_HOLD_LOCAL"));
    const std::size_t held = statesOf({id}).size();
    manager_->retrieveCall(core::CallId(id));
    EXPECT_TRUE(waitFor("gui.notifyRetrieveCall(KVO_OK, " + id + ")"));
    EXPECT_TRUE(waitForState(id, "CS_CONNECTED", held));

    manager_->sendDtmf('5');
    EXPECT_TRUE(phone->events().waitFor("CALL_DTMF_START 5"));

    ASSERT_TRUE(phone->command("hangup"));
    ASSERT_TRUE(waitForState(id, "CS_DESTROYED"));
    EXPECT_TRUE(waitFor("audio.playCallFailedTone()"));
    const Entries states = statesOf({"tmp-1", id});
    EXPECT_TRUE(
        inOrder(states, {"CS_TRYING", "CS_REMOTE_RINGING", "CS_CONNECTED", "CS_ON_HOLD_LOCAL",
                         "CS_CONNECTED", "CS_FINISHED", "CS_DESTROYED"}))
        << ::testing::PrintToString(states);
    // Each change of state reaches the GUI once: the hold and the retrieve only ask for one.
    EXPECT_EQ(std::count(states.begin(), states.end(), "CS_CONNECTED"), 2)
        << ::testing::PrintToString(states);
    EXPECT_EQ(std::count(states.begin(), states.end(), "CS_ON_HOLD_LOCAL"), 1)
        << ::testing::PrintToString(states);
}

// Ten doors turned away in a row, by do-not-disturb (603) and by forwarding (302), while a call
// to baresip is placed: the ends of the doors' calls are dropped, nothing is kept for them and no
// ERROR is logged; the call to baresip gets all its reports.
TEST_F(CallManagerOutgoingPeersTest, DoorsTurnedAwayBesideAnOutgoingCallLeaveNothingBehind)
{
    // (the journal's DEBUG lines)
    log_testing::LogCapture debug(morl2_client::getLogChannel());
    const auto phone = registeredPhone();
    ASSERT_TRUE(phone);

    gui_base::DndSettings dnd;
    dnd.enabled = true;
    manager_->setDndSettings(dnd);
    manager_->startCall(core::CallId(std::string("tmp-1")), Extension(std::string("200")));
    ScenarioFile declined(
        facadetest::doorStation(DOOR_FROM, "X-Calltype: doorcall\n", DoorFlow::Rejected, 603));
    // (no angle brackets inside an XML attribute: '.' stands for them)
    const std::string contact =
        "^ *.?sip:300@127\\.0\\.0\\.1:" + std::to_string(registrarPort()) + ".? *$";
    ScenarioFile forwarded(
        facadetest::doorStation(DOOR_FROM, "X-Calltype: doorcall\n", DoorFlow::Rejected, 302,
                                "      <ereg regexp=\"" + contact +
                                    "\" search_in=\"hdr\" header=\"Contact:\" "
                                    "check_it=\"true\" assign_to=\"contact\" />\n",
                                "contact"));
    for (int n = 0; n < 10; ++n) {
        SCOPED_TRACE(n);
        if (n == 5) {
            dnd.enabled = false;
            manager_->setDndSettings(dnd);
            manager_->enableCallForwarding(Extension(std::string("300")));
        }
        auto station = door(n < 5 ? declined : forwarded);
        EXPECT_EQ(station->wait(), 0) << (n < 5 ? "no 603" : "no 302 with the target as Contact");
    }
    ASSERT_TRUE(journal_.waitFor([](const Entries& entries) {
        return std::count_if(entries.begin(), entries.end(), [](const std::string& e) {
                   return e.rfind("log.DEBUG(Report for call '", 0) == 0 &&
                          e.find("' that was turned away: dropped.)") != std::string::npos;
               }) >= 10;
    })) << "the ends of the doors' calls were not dropped";

    const std::string id = waitForIdChange("tmp-1");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(waitForState(id, "CS_CONNECTED")) << kamailio_->log();
    ASSERT_TRUE(phone->command("hangup"));
    ASSERT_TRUE(waitForState(id, "CS_DESTROYED"));
    EXPECT_TRUE(inOrder(statesOf({"tmp-1", id}),
                        {"CS_TRYING", "CS_CONNECTED", "CS_FINISHED", "CS_DESTROYED"}))
        << ::testing::PrintToString(statesOf({"tmp-1", id}));
    const CallManager::Holdings held = manager_->holdings();
    EXPECT_EQ(held.calls, 0u);
    EXPECT_EQ(held.parked, 0u);
    EXPECT_EQ(held.turnedAway, 0u);
    for (const auto& e : journal_.with("log.ERROR"))
        EXPECT_EQ(e.find("unknown"), std::string::npos) << e;
    for (const auto& e : journal_.with("gui.notifyCallState("))
        EXPECT_EQ(e.find(", 100, "), std::string::npos) << "a door reached the GUI: " << e;
}

// With sound: the facade plays its calls at the null sink of a PulseAudio server of the
// test's own, and its microphone is that sink's monitor, on which a sine of its own plays.
class CallManagerSoundPeersTest
    : public CallManagerOutgoingPeersTest
    , protected kvotest::PulseSuite
{
protected:
    static constexpr double farHz = 600;  // baresip's tone
    static constexpr double micHz = 1100; // the microphone's sine

    static void SetUpTestSuite() { startPulseSuite(); }
    static void TearDownTestSuite() { stopPulseSuite(); }

    void SetUp() override
    {
        ASSERT_TRUE(started_) << startError_;
        sine_ = loadSine(int(micHz));
        ASSERT_GT(sine_, 0) << "the sound server's sine did not load";
        CallManagerOutgoingPeersTest::SetUp();
    }
    void TearDown() override
    {
        CallManagerOutgoingPeersTest::TearDown();
        unloadModule(sine_);
        if (!aecConfig_.empty())
            std::remove(aecConfig_.c_str());
    }
    void configureMedia(kvoMedia::KvoMediaSettings& settings) override
    {
        aecConfig_ = kvotest::soundOn(settings);
    }

    int sine_ = 0;
    std::string aecConfig_;
};

// baresip, registered as "200", calls the client through the registrar; the user accepts:
// baresip's tone plays at the sink, and the microphone's sine reaches baresip.
TEST_F(CallManagerSoundPeersTest, AcceptedCallFromAPhoneIsHeardBothWays)
{
    ASSERT_EQ(BaresipOptions{}.toneHz, farHz);
    BaresipOptions options;
    options.user = "200";
    options.registrar = kamailio_->address();
    options.autoAnswer = false;
    Baresip phone(options);
    ASSERT_TRUE(phone.ready());
    ASSERT_NO_FATAL_FAILURE(waitForRegistration(phone));
    ASSERT_TRUE(kvotest::quiet(monitor_->listen(kvotest::quiet, std::chrono::seconds(10), farHz)));

    ASSERT_TRUE(phone.command("dial", std::string("sip:") + SIP_USER + "@" + kamailio_->address()));
    const std::string id = waitForCallIn("CS_LOCAL_RINGING", 1, "200");
    ASSERT_FALSE(id.empty()) << kamailio_->log();
    manager_->acceptCall(core::CallId(id));
    ASSERT_TRUE(waitForState(id, "CS_CONNECTED"));
    EXPECT_TRUE(phone.events().waitFor("CALL_ESTABLISHED"));

    const double far = monitor_->listen(kvotest::loud, std::chrono::seconds(10), farHz);
    EXPECT_TRUE(kvotest::loud(far)) << "baresip's tone at the sink: " << far;
    // The last second of what baresip decoded, once two seconds came.
    unsigned rate = 8000;
    std::vector<std::int16_t> decoded;
    ASSERT_TRUE(soundtest::eventually(
        [&] {
            decoded = phone.decodedAudio(&rate);
            return decoded.size() >= 2 * rate;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(100)));
    const double mic = kvotest::blockToneRms(decoded.data() + decoded.size() - rate, rate, rate,
                                             micHz);
    EXPECT_GT(mic, 300.0) << "the microphone's sine at baresip";

    ASSERT_TRUE(phone.command("hangup"));
    ASSERT_TRUE(waitForState(id, "CS_DESTROYED"));
}

} // namespace
