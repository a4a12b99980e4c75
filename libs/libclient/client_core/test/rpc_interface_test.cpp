// The RPC interface against the installation simulator: every request in each state of the
// connection, the door's nonce retry and the reason of a refused video stream.
#include <client_core/client_log.h>
#include <client_core/rpc_interface.h>

#include <installation_sim/installation_sim_process.h>
#include <log_testing/log_capture.h>

#include <gtest/gtest.h>
#include <json/value.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using client_data_types::IpDeviceType;
using client_data_types::Statuscode;
using installation_sim::InstallationSimProcess;
using log_testing::LogCapture;
using morl2_client::core::CallId;
using morl2_client::core::RpcInterface;
using morl2_client::core::VideoStartFailedReason;
using Extension = phone_data_types::Extension;

namespace {

// Credentials that logIn expects the simulator to accept with OK.
const char* const USER = "anna";
const char* const PASSWORD = "Door-Bell 42";

// Fixed device id passed to startCall and endCall, parsed from its dashed hex form.
basic_system_data_types::DeviceId device()
{
    types::CompactUuid id;
    id.fromString("12345678-9abc-def0-1234-56789abcdef0", types::CompactUuid::HEX_DASHED);
    return id;
}

class RpcInterfaceTest : public ::testing::Test
{
protected:
    void SetUp() override { rpc.start(); }
    // Tests that stop the interface themselves set stopped, so TearDown does not stop it a second
    // time.
    void TearDown() override
    {
        if (!stopped)
            rpc.stop();
    }

    // Connects and logs in, then clears the simulator's record so later checks count only the
    // test's own requests. A failed ASSERT_EQ here returns only from logIn, so the calling test
    // carries on after a failed login.
    void logIn()
    {
        rpc.connect(sim.url());
        Statuscode status;
        rpc.login(USER, PASSWORD, IpDeviceType::PCSOFTWARE, status, false);
        ASSERT_EQ(status, Statuscode::OK);
        sim.clearMisbehaviour(); // also forgets the login's requests
    }

    InstallationSimProcess sim;
    RpcInterface rpc;
    bool stopped = false;
};

// One request: how to make it, the method that reaches the server, and its answer from a
// logged-in session of the sample installation (in the table's order).
struct Request
{
    const char* name;
    // Method of the first JSON-RPC request the call sends; for login this is reqNonce2, not login.
    const char* method;
    // endCall's expected status is INVID, for an id that names no call.
    Statuscode loggedIn;
    // Runs the request with the given status as its output; the lambda checks the request's other
    // outputs itself.
    std::function<void(RpcInterface&, Statuscode&)> run;
};

// Outputs are checked too: a request that is not sent leaves them as they were.
std::vector<Request> everyRequest()
{
    return {
        {"login", "reqNonce2", Statuscode::OK,
         [](RpcInterface& r, Statuscode& s) {
             r.login(USER, PASSWORD, IpDeviceType::PCSOFTWARE, s, false);
         }},
        {"isAccountInUse", "accountInUse", Statuscode::OK,
         [](RpcInterface& r, Statuscode& s) { r.isAccountInUse(USER, s); }},
        {"reqConfig", "reqConfig", Statuscode::OK,
         [](RpcInterface& r, Statuscode& s) {
             client_data_types::KVOClientCfgData config;
             config.number = "untouched";
             r.reqConfig(config, s);
             EXPECT_EQ(config.number, s == Statuscode::OK ? "1001" : "untouched");
         }},
        {"startCall", "startCall", Statuscode::OK,
         [](RpcInterface& r, Statuscode& s) {
             CallId callId(std::string("untouched"));
             r.startCall(device(), Extension(std::string("7001")), callId, s);
             // A call id from the server is expected to have 36 characters; the preset "untouched"
             // has 9.
             EXPECT_EQ(callId.get().size(), s == Statuscode::OK ? 36u : 9u);
         }},
        {"endCall", "endCall", Statuscode::INVID,
         [](RpcInterface& r, Statuscode& s) {
             r.endCall(device(), CallId(std::string("no-such-call")), s);
         }},
        {"reqVideoStreamWithPort", "reqVideoStreamWithPort", Statuscode::OK,
         [](RpcInterface& r, Statuscode& s) {
             std::vector<video_data_types::VideoStream> streams;
             VideoStartFailedReason reason;
             r.reqVideoStreamWithPort(Extension(std::string("7001")), network::Port(5004), streams,
                                      reason, s);
             EXPECT_EQ(streams.size(), s == Statuscode::OK ? 1u : 0u);
         }},
        {"stopVideoStream", "stopVideoStream", Statuscode::OK,
         [](RpcInterface& r, Statuscode& s) {
             r.stopVideoStream(Extension(std::string("7001")), s);
         }},
        {"reqDoorList", "reqDoorList", Statuscode::OK,
         [](RpcInterface& r, Statuscode& s) {
             std::vector<client_data_types::KVODoorDevData> doors;
             r.reqDoorList(doors, s);
             EXPECT_EQ(doors.size(), s == Statuscode::OK ? 3u : 0u);
         }},
        {"reqCamList", "reqCamList", Statuscode::OK,
         [](RpcInterface& r, Statuscode& s) {
             std::vector<client_data_types::KVOCamDevData> cameras;
             r.reqCamList(cameras, s);
             EXPECT_EQ(cameras.size(), s == Statuscode::OK ? 2u : 0u);
         }},
        {"reqImageList", "reqImageList", Statuscode::OK,
         [](RpcInterface& r, Statuscode& s) {
             std::vector<video_data_types::Image> images;
             r.reqImageList(images, s);
             EXPECT_EQ(images.size(), s == Statuscode::OK ? 2u : 0u);
         }},
        {"reqImage", "reqImage", Statuscode::OK,
         [](RpcInterface& r, Statuscode& s) {
             video_data_types::Image image;
             r.reqImage(12, image, s);
             EXPECT_EQ(image.id, s == Statuscode::OK ? 12 : -1);
         }},
        {"delImage", "delImage", Statuscode::OK,
         [](RpcInterface& r, Statuscode& s) { r.delImage(11, s); }},
        {"delAllImages", "delAllImages", Statuscode::OK,
         [](RpcInterface& r, Statuscode& s) { r.delAllImages(s); }},
        {"reqServerVersion", "reqServerVersion", Statuscode::OK,
         [](RpcInterface& r, Statuscode& s) {
             std::string name = "untouched";
             std::string version = "untouched";
             r.reqServerVersion(name, version, s);
             EXPECT_EQ(version, s == Statuscode::OK ? "4.2.1" : "untouched");
         }},
        {"takeSnapshot", "takeSnapshot", Statuscode::OK,
         [](RpcInterface& r, Statuscode& s) {
             r.takeSnapshot(Extension(std::string("7001")), CallId(std::string("call-1")), s);
         }},
        {"openDoor2", "openDoor2", Statuscode::OK,
         [](RpcInterface& r, Statuscode& s) { r.openDoor2(Extension(std::string("7001")), s); }},
        {"switchLight", "switchLight", Statuscode::OK,
         [](RpcInterface& r, Statuscode& s) { r.switchLight(s); }},
        {"reqTimeConfig", "reqTimeConfig", Statuscode::OK,
         [](RpcInterface& r, Statuscode& s) {
             config_data_types::KVOTimeCfgData time;
             r.reqTimeConfig(time, s);
             EXPECT_EQ(time.timezone, s == Statuscode::OK ? "Europe/Vienna" : "");
         }},
        {"logout", "logout", Statuscode::OK, [](RpcInterface& r, Statuscode& s) { r.logout(s); }},
    };
}

} // namespace

TEST_F(RpcInterfaceTest, EveryRequestIsSentOnlyWhileAConnectionExists)
{
    const auto requests = everyRequest();
    LogCapture log(morl2_client::getLogChannel());

    // Before connect and after disconnect: CONNECT at once, nothing reaches the server.
    const auto unconnected = [&](const char* stage) {
        for (const auto& request : requests) {
            Statuscode status = Statuscode::OK;
            request.run(rpc, status);
            EXPECT_EQ(status, Statuscode::CONNECT) << stage << ": " << request.name;
        }
        EXPECT_TRUE(sim.requests().empty()) << stage;
    };
    unconnected("before connect");

    logIn();
    // Checks the first request each call sends by indexing the record at its size before the call;
    // ASSERT_GT stops the test before an index past the end.
    for (const auto& request : requests) {
        const auto sent = sim.requests().size();
        // UNDEFINED is set beforehand, so a request that never writes its status fails the
        // comparison.
        Statuscode status = Statuscode::UNDEFINED;
        request.run(rpc, status);
        EXPECT_EQ(status, request.loggedIn) << request.name;
        const Json::Value all = sim.requests();
        ASSERT_GT(all.size(), sent) << request.name;
        EXPECT_EQ(all[static_cast<Json::ArrayIndex>(sent)]["method"], request.method)
            << request.name;
    }

    rpc.disconnect();
    rpc.disconnect(); // a second one does nothing more
    // Clears the record, so the after-disconnect stage sees only what is sent after this point.
    sim.clearMisbehaviour();
    unconnected("after disconnect");
    EXPECT_TRUE(log.messages(logging::ERROR).empty());
    // The debug line is expected once per disconnect, the second one included.
    EXPECT_EQ(log.count(logging::DEBUG, "Disonnecting from RPC server."), 2u);
}

TEST_F(RpcInterfaceTest, RequestsAfterStopLeaveEveryOutputUntouched)
{
    logIn();
    rpc.stop();
    stopped = true;
    for (const auto& request : everyRequest()) {
        // Statuscode(42) is a marker: after stop, each request must leave it exactly as it was.
        Statuscode status(42);
        request.run(rpc, status);
        EXPECT_EQ(status, Statuscode(42)) << request.name;
    }
    // A connect and disconnect after stop send nothing either, checked by the empty record below.
    rpc.connect(sim.url());
    rpc.disconnect();
    EXPECT_TRUE(sim.requests().empty());
}

// The requests of several threads share one JSON-RPC client and its session: each runs whole
// before the next begins, and stop waits for the one running before it refuses the rest.
TEST_F(RpcInterfaceTest, RequestsOfSeveralThreadsRunOneAfterAnotherAndStopWaitsForTheRunningOne)
{
    logIn();
    constexpr int THREADS = 4;
    constexpr int EACH = 8;
    std::atomic<int> answered{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < THREADS; ++t)
        callers.emplace_back([&] {
            for (int i = 0; i < EACH; ++i) {
                std::vector<client_data_types::KVODoorDevData> doors;
                Statuscode status;
                rpc.reqDoorList(doors, status);
                if (status == Statuscode::OK && doors.size() == 3)
                    ++answered;
            }
        });
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(answered.load(), THREADS * EACH);
    // Exactly 32 requests, one per call, because logIn cleared the login's requests from the
    // record.
    EXPECT_EQ(sim.requests().size(), static_cast<Json::ArrayIndex>(THREADS * EACH));

    sim.clearMisbehaviour();
    // The simulator answers reqDoorList only after a delay, so the request is still running when
    // stop is called.
    sim.misbehave("reqDoorList", "delay:500");
    // Written by the request before it leaves the interface, and so before stop can return;
    // read here only after stop (or the join).
    Statuscode held(42);
    std::thread caller([&] {
        std::vector<client_data_types::KVODoorDevData> doors;
        rpc.reqDoorList(doors, held);
    });
    // Until the simulator has the request (it answers 500 ms later); the bound guards a hang.
    ASSERT_EQ(sim.requestsOnceAtLeast(1, std::chrono::seconds(20)).size(), 1u);
    rpc.stop();
    stopped = true;
    // held must already be OK when stop returns, which shows that stop waited for the running
    // request.
    EXPECT_EQ(held, Statuscode::OK) << "stop returned while a request was running";
    caller.join();
    Statuscode late(42);
    std::vector<client_data_types::KVODoorDevData> doors;
    // After stop, the marker stays as it is and the simulator still holds only the one delayed
    // request.
    rpc.reqDoorList(doors, late);
    EXPECT_EQ(late, Statuscode(42));
    EXPECT_EQ(sim.requests().size(), 1u);
}

TEST_F(RpcInterfaceTest, OpenDoorRetriesOnceWithTheNonceOfTheFirstReply)
{
    const struct
    {
        const char* what;
        bool connected;
        const char* door;
        const char* mode; // misbehaviour of openDoor2, if any
        Statuscode expected;
        std::size_t requests;
        const char* error; // the ERROR line, if any
    } cases[] = {
        {"out of sync, then opened", true, "7001", nullptr, Statuscode::OK, 2, nullptr},
        {"first answer OK", true, "7001", "nth:1:status:0", Statuscode::OK, 1, nullptr},
        {"unknown door twice", true, "9999", nullptr, Statuscode::INVID, 2,
         "openDoor2() returned '-3'!"},
        {"not connected", false, "7001", nullptr, Statuscode::CONNECT, 0, nullptr},
    };
    // All cases share one interface; connected cases log in again, and the last case disconnects
    // first.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.connected)
            logIn();
        else
            rpc.disconnect();
        // Clears the record after logIn, so each case counts only the requests of its own
        // openDoor2 call.
        sim.clearMisbehaviour();
        if (c.mode)
            sim.misbehave("openDoor2", c.mode);
        LogCapture log(morl2_client::getLogChannel());

        Statuscode status;
        rpc.openDoor2(Extension(std::string(c.door)), status);

        EXPECT_EQ(status, c.expected);
        const Json::Value sent = sim.requests();
        ASSERT_EQ(sent.size(), c.requests);
        // With two requests, the first carries no nonce and the retry carries the nonce from the
        // first reply.
        if (c.requests == 2) {
            EXPECT_EQ(sent[0]["params"]["nonce"], "") << "the first attempt has no nonce";
            EXPECT_NE(sent[1]["params"]["nonce"], "") << "the retry carries the reply's";
        }
        if (c.error)
            EXPECT_EQ(log.messages(logging::ERROR), std::vector<std::string>{c.error});
        else
            EXPECT_TRUE(log.messages(logging::ERROR).empty());
    }
    // Read after all cases: only one opening is expected in total; the second case's OK is
    // injected by misbehaviour.
    EXPECT_EQ(sim.state()["effects"]["doorOpenings"].size(), 1u)
        << "only the retry in sync opened the door";
}

TEST_F(RpcInterfaceTest, RefusedVideoGivesItsReasonOnlyForAFullStreamTable)
{
    logIn();
    const struct
    {
        const char* mode;
        VideoStartFailedReason preset;
        VideoStartFailedReason expected;
    } cases[] = {
        {R"(set:{"statusCode": -11, "reason": 10107})", VideoStartFailedReason::VSF_UNDEFINED,
         VideoStartFailedReason::VSF_MAX_STREAM_COUNT_EXCEEDED},
        {R"(set:{"statusCode": -11, "reason": 1})", VideoStartFailedReason::VSF_UNDEFINED,
         VideoStartFailedReason::VSF_UNDEFINED},
        {R"(set:{"statusCode": -11, "reason": 1})", VideoStartFailedReason(7u),
         VideoStartFailedReason(7u)},
    };
    // Only the reason in the first case is translated, into MAX_STREAM_COUNT_EXCEEDED; any other
    // reason leaves the preset unchanged, which the third case shows with a value that is not the
    // default.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        sim.misbehave("reqVideoStreamWithPort", c.mode);
        std::vector<video_data_types::VideoStream> streams;
        VideoStartFailedReason reason = c.preset;
        Statuscode status;
        rpc.reqVideoStreamWithPort(Extension(std::string("7001")), network::Port(5004), streams,
                                   reason, status);
        // Status -11 from the server is expected to arrive as CANTEXECUTE in all three cases.
        EXPECT_EQ(status, Statuscode::CANTEXECUTE);
        EXPECT_EQ(reason.value, c.expected.value);
    }
}

TEST_F(RpcInterfaceTest, FailedLightAndTimeRequestsAreLogged)
{
    logIn();
    // These settings make the two requests fail with -11 and -4, which are expected to arrive as
    // CANTEXECUTE and NOPERM.
    sim.misbehave("switchLight", "status:-11");
    sim.misbehave("reqTimeConfig", "status:-4");
    LogCapture log(morl2_client::getLogChannel());

    Statuscode status;
    rpc.switchLight(status);
    EXPECT_EQ(status, Statuscode::CANTEXECUTE);
    config_data_types::KVOTimeCfgData time;
    // The zone is preset so the log check below can show it is reported even though the request
    // fails.
    time.posixTimezone = "CET-1";
    rpc.reqTimeConfig(time, status);
    EXPECT_EQ(status, Statuscode::NOPERM);

    EXPECT_EQ(log.messages(logging::ERROR),
              (std::vector<std::string>{"switchLight() returned '-11'!",
                                        "Request time config returned '-4'!"}));
    EXPECT_TRUE(log.contains(logging::DEBUG, "posixTimeZone = 'CET-1'!"))
        << "the zone is logged also after a failure";
}
