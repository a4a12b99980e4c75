// The call manager in CTI mode with its real peers: the phone service's call messages reach it
// from mosquitto through the client core's MQTT connector, and its own calls start and end at
// the installation simulator.
#include "call_peers_fixture.h"

#include <client_basic/client_log.h>
#include <client_core/mqtt_connector.h>
#include <log_testing/log_capture.h>
#include <mqtt_testing/mosquitto_broker.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace call_peers_test;

const std::string ENDPOINT = CTI_ENDPOINT;

// The phone service's record of a call with the door "100", taken on our side by `device`.
std::string callMessage(const std::string& id, const std::string& state,
                        const std::string& direction, const std::string& type,
                        const std::string& device = "own")
{
    return R"({"callId": ")" + id + R"(", "callDirection": ")" + direction +
           R"(", "callState": ")" + state + R"(", "callType": ")" + type +
           R"(", "local": {"connectedDevice": {"id": ")" + device +
           R"("}, "displayName": "Anna",)"
           R"( "extension": "101", "phoneEntity": {"id": "own-pe", "type": "USER"}},)"
           R"( "remote": {"connectedDevice": {"id": "door"}, "displayName": "Door 1",)"
           R"( "extension": "100", "phoneEntity": {"id": "pe", "type": "DOOR"}}})";
}

// The GUI's call state entry of a call with "100".
std::string ctiState(const std::string& id, const std::string& name, int direction,
                     const std::string& type)
{
    return "gui.notifyCallState(" + id + ", 100, " + name + ", " + std::to_string(direction) +
           ", " + type + ", Door 1, 0)";
}

class CallManagerCtiPeersTest : public CallManagerPeersTest
{
protected:
    int ctiMode() const override { return 1; }
    core::IMqttConnector& mqttConnector() override { return connector_; }
    // A message parked for our own call waits for the start's answer, however slow the box is.
    void adjustKnobs(CallManager::Knobs& knobs) const override
    {
        knobs.parkTime = std::chrono::seconds(60);
    }

    void SetUp() override
    {
        broker_ = std::make_unique<mqtt_testing::MosquittoBroker>();
        connector_.start(&lost_);
        bool connected = false;
        connector_.connect("127.0.0.1", network::Port(broker_->plainPort()), "cti-peers-test", "",
                           "", std::nullopt, true, connected);
        ASSERT_TRUE(connected);
        // (the SIP login subscribes the call topic)
        CallManagerPeersTest::SetUp();
    }

    void TearDown() override
    {
        CallManagerPeersTest::TearDown();
        connector_.stop();
    }

    // The phone service's retained record of the call (an empty one removes it).
    void publish(const std::string& callId, const std::string& payload)
    {
        std::vector<std::string> args{"-q", "1", "-r", "-t",
                                      "system/devices/" + ENDPOINT + "/phone/calls/" + callId};
        if (payload.empty())
            args.push_back("-n");
        else
            args.insert(args.end(), {"-m", payload});
        ASSERT_EQ(broker_->publish(args), 0);
    }

    std::size_t requestsOf(const std::string& method)
    {
        std::size_t n = 0;
        for (const auto& request : sim_.requests())
            n += request["method"].asString() == method ? 1 : 0;
        return n;
    }

    // (the manager's DEBUG lines reach the journal)
    log_testing::LogCapture debugLines_{morl2_client::getLogChannel()};
    struct : core::IMqttConnectionStateCallback
    {
        void onConnectionLost() override {}
    } lost_;
    std::unique_ptr<mqtt_testing::MosquittoBroker> broker_;
    core::MqttConnector connector_;
};

// The phone service announces a door call; the user answers it, the service reports it
// connected and then removes it. The GUI sees an incoming door call ring with its video,
// connect once and end, and the client ends nothing at the server.
TEST_F(CallManagerCtiPeersTest, PhoneServiceDoorCallRingsConnectsAndEnds)
{
    const std::string id = "2d1c6f40-door-call";
    const auto door = [&](const std::string& name) {
        return ctiState(id, name, 0, "KVO_DOOR_CALL");
    };
    publish(id, callMessage(id, "RINGING", "INCOMING", "DOORCALL"));
    ASSERT_TRUE(waitFor(door("CS_LOCAL_RINGING")));
    ASSERT_TRUE(waitFor("gui.notifyCallVideoStart(" + id + ", ok, VSF_UNDEFINED)"));
    manager_->acceptCall(core::CallId(id));
    ASSERT_TRUE(waitFor(door("CS_CONNECTED")));
    publish(id, callMessage(id, "CONNECTED", "INCOMING", "DOORCALL"));
    ASSERT_TRUE(waitFor("log.DEBUG(CTI call '" + id + "' changed state. It's connected.)"));
    publish(id, "");
    ASSERT_TRUE(waitFor(door("CS_DESTROYED")));

    const Entries entries = callEntries();
    EXPECT_TRUE(inOrder(entries, {door("CS_READY"), door("CS_LOCAL_RINGING"), door("CS_CONNECTED"),
                                  door("CS_FINISHED"), door("CS_DESTROYED")}));
    EXPECT_EQ(std::count(entries.begin(), entries.end(), door("CS_CONNECTED")), 1);
    EXPECT_TRUE(waitFor("gui.notifyLastDoorSet(100)"));
    EXPECT_EQ(sim_.lastRequest("stopVideoStream")["params"]["ruser"].asString(), "100");
    EXPECT_TRUE(sim_.state()["effects"]["streams"].empty());
    EXPECT_EQ(requestsOf("endCall"), 0u);
    EXPECT_TRUE(journal_.with("log.ERROR").empty());
}

// The phone service announces a door call, and reports it connected without the user answering
// it here: it was taken on another device of the endpoint. Its ringing ends there and then: the
// GUI sees it connected once, and it ends when the service removes it.
TEST_F(CallManagerCtiPeersTest, CallAnsweredOnAnotherDeviceStopsRinging)
{
    const std::string id = "3e9d2b51-answered-elsewhere";
    const auto door = [&](const std::string& name) {
        return ctiState(id, name, 0, "KVO_DOOR_CALL");
    };
    publish(id, callMessage(id, "RINGING", "INCOMING", "DOORCALL"));
    ASSERT_TRUE(waitFor(door("CS_LOCAL_RINGING")));
    publish(id, callMessage(id, "CONNECTED", "INCOMING", "DOORCALL", "desk-phone"));
    ASSERT_TRUE(waitFor(door("CS_CONNECTED")));
    publish(id, "");
    ASSERT_TRUE(waitFor(door("CS_DESTROYED")));

    const Entries entries = callEntries();
    EXPECT_TRUE(inOrder(entries, {door("CS_LOCAL_RINGING"), door("CS_CONNECTED"),
                                  door("CS_FINISHED"), door("CS_DESTROYED")}));
    EXPECT_EQ(std::count(entries.begin(), entries.end(), door("CS_CONNECTED")), 1);
    EXPECT_EQ(requestsOf("endCall"), 0u);
    EXPECT_TRUE(journal_.with("log.ERROR").empty());
}

// The user calls "100": the phone service reports the call ringing before the start's answer
// names its id. The message makes no incoming call; the outgoing call rings once it has its
// id, and the manager's stop ends it at the server.
TEST_F(CallManagerCtiPeersTest, OutgoingCallRingsWhenItsIdArrivesAfterTheServicesMessage)
{
    const std::string id = "7e4b9a10-own-call";
    sim_.misbehave("startCall", R"(set:{"callId": ")" + id + R"("})");
    publish(id, callMessage(id, "RINGING", "OUTGOING", "INTERNAL"));
    ASSERT_TRUE(waitFor("log.DEBUG(Report for unknown call '" + id + "' parked.)"));

    manager_->startCall(core::CallId(std::string("tmp-1")), Extension(std::string("100")));
    ASSERT_TRUE(waitFor("gui.notifyCallIdChanged(tmp-1, " + id + ")"));
    ASSERT_TRUE(waitFor(ctiState(id, "CS_REMOTE_RINGING", 1, "KVO_STANDARD_CALL")));
    const Json::Value start = sim_.lastRequest("startCall")["params"];
    EXPECT_EQ(start["callerDeviceId"].asString(), ENDPOINT);
    EXPECT_EQ(start["calleeExtension"].asString(), "100");
    EXPECT_EQ(requestsOf("startCall"), 1u);
    EXPECT_EQ(journal_.with("log.DEBUG(Incoming CTI call").size(), 0u);
    for (const auto& e : journal_.with("gui.notifyCallState(" + id + ","))
        EXPECT_NE(e.find(", CS_REMOTE_RINGING, 1, "), std::string::npos) << e;
    EXPECT_EQ(journal_.with("log.DEBUG(Disconnecting all calls.)").size(), 0u);

    manager_->stop();
    const Json::Value end = sim_.lastRequest("endCall")["params"];
    EXPECT_EQ(end["callerDeviceId"].asString(), ENDPOINT);
    EXPECT_EQ(end["callId"].asString(), id);
}

// "Hanging up" with a short bound, so that a call whose end is never reported goes soon.
class CallManagerCtiUnreportedEndTest : public CallManagerCtiPeersTest
{
protected:
    static constexpr std::int64_t HANGING_UP_MS = 2000;
    void adjustKnobs(CallManager::Knobs& knobs) const override
    {
        CallManagerCtiPeersTest::adjustKnobs(knobs);
        knobs.callTimings.ctiHangingUpMs = HANGING_UP_MS;
    }
};

// The phone service announces five door calls one after the other and never reports an end:
// each new call hangs up all others, the server agrees to end each, and no DISCONNECTED message
// follows (the service lost it, or does not know the id). Each call is ended at the server
// once, however often a new call tells it to hang up, and is gone after the bound; the last one
// too, once the user has hung it up.
TEST_F(CallManagerCtiUnreportedEndTest, HungUpCallsWhoseEndIsNeverReportedEndAfterTheBound)
{
    sim_.misbehave("endCall", "status:0");
    std::vector<std::string> ids;
    for (int i = 1; i <= 5; ++i) {
        const std::string id = "5a0c71e2-unreported-" + std::to_string(i);
        ids.push_back(id);
        publish(id, callMessage(id, "RINGING", "INCOMING", "DOORCALL"));
        ASSERT_TRUE(waitFor(ctiState(id, "CS_LOCAL_RINGING", 0, "KVO_DOOR_CALL"))) << id;
    }
    manager_->endCall(core::CallId(ids.back()));
    for (const auto& id : ids) {
        EXPECT_TRUE(waitFor(ctiState(id, "CS_DESTROYED", 0, "KVO_DOOR_CALL"))) << id;
        EXPECT_TRUE(waitFor("log.INFO(Call '" + id + "' ends: no report of its end came within " +
                            std::to_string(HANGING_UP_MS) + " ms of its hang-up.)"))
            << id;
    }
    std::map<std::string, int> ended;
    for (const auto& request : sim_.requests())
        if (request["method"].asString() == "endCall")
            ++ended[request["params"]["callId"].asString()];
    for (const auto& id : ids)
        EXPECT_EQ(ended[id], 1) << id;
    EXPECT_EQ(ended.size(), ids.size());
    // (five door calls at once have more videos than the video manager has ports: those
    // errors are not the point here)
    EXPECT_TRUE(journal_.with("log.ERROR(Ending call").empty());
}

} // namespace
