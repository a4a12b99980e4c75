// The RPC client end to end against the installation simulator.
#include <installation_sim/installation_sim_process.h>
#include <log_testing/log_capture.h>

#include <rpc_client/login_crypto.h>
#include <rpc_client/rpc_client.h>

#include <http_utils/transfer_abort.h>
#include <network/device_info.h>

#include <gtest/gtest.h>
#include <json/reader.h>

#include <basic/sprintf.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <thread>

using client_data_types::IpDeviceType;
using client_data_types::Statuscode;
using rpc_client::RpcClient;
using rpc_client_test::InstallationSimProcess;
using log_testing::LogCapture;

namespace {

// Login name used by SetUp and by the later logins; the log test reads this name's session key
// from the simulator state.
const char* const USER = "anna";
// Plain password for the logins; the log test requires that neither this text nor its sha256Hex
// form appears in any captured line.
const char* const PASSWORD = "Door-Bell 42";

// Turns a dashed hex text into a CompactUuid, so the expectations compare typed ids rather than
// strings.
types::CompactUuid uuid(const std::string& text)
{
    types::CompactUuid id;
    id.fromString(text, types::CompactUuid::HEX_DASHED);
    return id;
}

// Parses the whole text into a Json::Value with a jsoncpp CharReader; the tests use it to build
// the data they hand to the simulator.
Json::Value parse(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    reader->parse(text.data(), text.data() + text.size(), &value, nullptr);
    return value;
}

// Each test gets its own simulator process and client, and SetUp leaves the client logged in as PC
// software. An ASSERT failing in SetUp stops the test before its body runs.
class RpcClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // connect has to come before login, because the login goes over this connection; the
        // logout test shows that a new connection is not logged in.
        client.connect(sim.url());
        ASSERT_EQ(client.login(USER, PASSWORD, IpDeviceType::PCSOFTWARE, false), Statuscode::OK);
    }

    // sim is declared before client, so the simulator is built first and destroyed after the
    // client.
    InstallationSimProcess sim;
    RpcClient client;
};

} // namespace

TEST_F(RpcClientTest, ReadsTheConfigurationAndDecryptsTheSipPassword)
{
    client_data_types::KVOClientCfgData config;
    ASSERT_EQ(client.reqConfig(config), Statuscode::OK);
    EXPECT_EQ(config.account, "anna");
    EXPECT_EQ(config.password, "sip-secret-anna");
    EXPECT_EQ(config.number, "1001");
    EXPECT_EQ(config.name, "Anna");
    EXPECT_EQ(config.ip, "127.0.0.1");
    EXPECT_EQ(config.port.value(), 5060);
    EXPECT_EQ(config.rpcPort.value(), 8000);
    EXPECT_EQ(config.sipExtern.value(), 5062);
    EXPECT_EQ(config.refresh, 300u);
    EXPECT_EQ(config.hwId, "HW-0815");
    EXPECT_EQ(config.dyndnsname, "home.example.invalid");
    EXPECT_EQ(config.stunIp, "127.0.0.2");
    EXPECT_EQ(config.stunPort.value(), 3478);
    EXPECT_TRUE(config.manPictureStore);
    EXPECT_TRUE(config.allowDoorDirectCall);
    EXPECT_FALSE(config.allowObservation);
    EXPECT_TRUE(config.ihConfigured);
    EXPECT_EQ(config.lastDoorNo, "7001");
    EXPECT_EQ(config.ctiMode, 1);
    EXPECT_EQ(config.ctiPhoneEndpointId, uuid("00112233-4455-6677-8899-aabbccddeeff"));
    // automationDisplayed is read from a number: the later part of the test shows that 0 reads as
    // false.
    EXPECT_TRUE(config.automationDisplayed) << "any value but 0";
    EXPECT_EQ(config.automationUrl, "http://127.0.0.1/automation");
    EXPECT_EQ(config.endpointUuid, uuid("3f2c6a10-8b7e-4c1d-9a55-0e6f1b2c3d4e"));

    // ctiMode is on only for exactly 1; an empty SIP password stays empty.
    Json::Value users = parse(R"([{"user": "anna", "password": "Door-Bell 42",
        "config": {"sipPassword": "", "ctiMode": 2, "automationDisplayed": 0}}])");
    // The same record is filled a second time, so these checks also show that reqConfig overwrites
    // the earlier values instead of keeping them. ctiMode 2 comes back as 0.
    sim.setData("users", users);
    ASSERT_EQ(client.reqConfig(config), Statuscode::OK);
    EXPECT_EQ(config.password, "");
    EXPECT_EQ(config.ctiMode, 0);
    EXPECT_FALSE(config.automationDisplayed);
}

TEST_F(RpcClientTest, AppendsDoorsCamerasAndImagesInReplyOrder)
{
    // The vector starts with one entry, so the reply's three doors make 1 + 3 = 4. Index 0 stays
    // untouched, which shows the list calls append rather than replace.
    std::vector<client_data_types::KVODoorDevData> doors(1);
    doors[0].name = "already there";
    ASSERT_EQ(client.reqDoorList(doors), Statuscode::OK);
    ASSERT_EQ(doors.size(), 4u);
    EXPECT_EQ(doors[0].name, "already there");
    EXPECT_EQ(doors[1].id, 1);
    EXPECT_TRUE(doors[1].hasAudio);
    EXPECT_TRUE(doors[1].hasVideo);
    EXPECT_EQ(doors[1].name, "Front door");
    EXPECT_EQ(doors[1].number, "7001");
    EXPECT_FALSE(doors[2].hasVideo) << "missing member reads as false";
    EXPECT_EQ(doors[3].id, 0) << "missing member reads as 0";
    EXPECT_EQ(doors[3].number, "7003");

    std::vector<client_data_types::KVOCamDevData> cams;
    ASSERT_EQ(client.reqCamList(cams), Statuscode::OK);
    ASSERT_EQ(cams.size(), 2u);
    EXPECT_EQ(cams[0].name, "Drive");
    // A camera without a name reads as an empty string, while its number still arrives.
    EXPECT_EQ(cams[1].name, "");
    EXPECT_EQ(cams[1].number, "8002");

    std::vector<video_data_types::Image> images;
    ASSERT_EQ(client.reqImageList(images), Statuscode::OK);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].id, 11);
    EXPECT_EQ(images[0].name, "Front door");
    EXPECT_EQ(images[0].time, "2026-12-01 10:15:00");
    EXPECT_EQ(images[0].uuid, uuid("a1b2c3d4-e5f6-4711-8899-aabbccddeeff"));
    EXPECT_EQ(images[0].content, "") << "lists carry no content";
}

TEST_F(RpcClientTest, ReadsAndDeletesSingleImages)
{
    video_data_types::Image image;
    // Unlike the list, a single image carries its content.
    ASSERT_EQ(client.reqImage(12, image), Statuscode::OK);
    EXPECT_EQ(image.id, 12);
    EXPECT_EQ(image.name, "Garden gate");
    EXPECT_EQ(image.content, "/9j/4AAQSkZJRgAB");
    EXPECT_EQ(image.uuid, uuid("0a0b0c0d-0e0f-4a4b-8c8d-8e8f90919293"));

    video_data_types::Image untouched;
    // id -1 is what a default-constructed Image holds, so an INVID reply writes nothing into the
    // record.
    EXPECT_EQ(client.reqImage(99, untouched), Statuscode::INVID);
    EXPECT_EQ(untouched.id, -1);

    EXPECT_EQ(client.delImage(11), Statuscode::OK);
    // Deleting the same id a second time is reported as INVID rather than OK.
    EXPECT_EQ(client.delImage(11), Statuscode::INVID);
    std::vector<video_data_types::Image> images;
    ASSERT_EQ(client.reqImageList(images), Statuscode::OK);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].id, 12);

    // After delAllImages the list call still succeeds, but it appends nothing.
    EXPECT_EQ(client.delAllImages(), Statuscode::OK);
    images.clear();
    ASSERT_EQ(client.reqImageList(images), Statuscode::OK);
    EXPECT_TRUE(images.empty());
}

TEST_F(RpcClientTest, ReadsServerVersionAndTimeSettings)
{
    // Both out-strings start as "old", so the checks below prove that reqServerVersion overwrites
    // them.
    std::string name = "old";
    std::string version = "old";
    ASSERT_EQ(client.reqServerVersion(name, version), Statuscode::OK);
    EXPECT_EQ(name, "Installation Sim");
    EXPECT_EQ(version, "4.2.1");

    config_data_types::KVOTimeCfgData time;
    ASSERT_EQ(client.reqTimeConfig(time), Statuscode::OK);
    EXPECT_FALSE(time.timeManual);
    EXPECT_EQ(time.timezone, "Europe/Vienna");
    EXPECT_TRUE(time.swChange);
    EXPECT_EQ(time.ntp, "pool.ntp.invalid");
    EXPECT_EQ(time.timestamp, "2026-12-13 15:00:00");
    EXPECT_EQ(time.posixTimezone, "CET-1CEST,M3.5.0,M10.5.0/3");

    // Failures: the version texts follow the reply, the time settings fall back.
    sim.setData("serverName", Json::Value());
    sim.setData("serverVersion", Json::Value());
    // The simulator answers with status -4, which the client maps to NOPERM.
    sim.misbehave("reqServerVersion", "status:-4");
    EXPECT_EQ(client.reqServerVersion(name, version), Statuscode::NOPERM);
    EXPECT_EQ(name, "");
    EXPECT_EQ(version, "");

    // The capture starts before the failing call, so it catches the ERROR line that reqTimeConfig
    // writes.
    LogCapture log("RPC_CLT", LogCapture::Scope::AllModules);
    sim.misbehave("reqTimeConfig", "status:-1");
    // Status -1 maps to UNDEFINED. On failure, timeManual is set to true, swChange to false, and
    // the three texts are emptied.
    EXPECT_EQ(client.reqTimeConfig(time), Statuscode::UNDEFINED);
    EXPECT_TRUE(time.timeManual);
    EXPECT_FALSE(time.swChange);
    EXPECT_EQ(time.timezone, "");
    EXPECT_EQ(time.ntp, "");
    EXPECT_EQ(time.timestamp, "");
    EXPECT_EQ(time.posixTimezone, "CET-1CEST,M3.5.0,M10.5.0/3") << "left as it was";
    EXPECT_TRUE(log.containsPart(logging::ERROR, "reqTimeConfig failed!"));
}

TEST_F(RpcClientTest, StartsAndStopsVideoStreams)
{
    std::vector<video_data_types::VideoStream> streams;
    // reason is an out value. Starting it at 77 shows that a successful request leaves it alone.
    std::uint64_t reason = 77;
    ASSERT_EQ(client.reqVideoStreamWithPort("7001", network::Port(5004), streams, reason),
              Statuscode::OK);
    ASSERT_EQ(streams.size(), 1u);
    // The map holds one URL per type: size 2 and the winning later entry mean the reply had two
    // URLs of type 1.
    const auto& urls = streams[0].getUrlsByType();
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(urls.at(1), "rtp://127.0.0.1:0/jpeg-late") << "a later entry of a type wins";
    EXPECT_EQ(urls.at(2), "rtsp://127.0.0.1/door1");
    // The stream's id equals a default-constructed CompactUuid.
    EXPECT_EQ(streams[0].getId(), types::CompactUuid());
    EXPECT_EQ(reason, 77u);
    // The simulator records under effects.streams the local port that each door's stream was sent
    // to.
    EXPECT_EQ(sim.state()["effects"]["streams"]["7001"], 5004);

    // The server allows one stream: the second door is refused with its reason.
    EXPECT_EQ(client.reqVideoStreamWithPort("7003", network::Port(5006), streams, reason),
              Statuscode::CANTEXECUTE);
    // On CANTEXECUTE the server's refusal value lands in reason. streams stays at one entry, so a
    // refused request appends nothing.
    EXPECT_EQ(reason, 10107u);
    EXPECT_EQ(streams.size(), 1u);

    EXPECT_EQ(client.stopVideoStream("7001"), Statuscode::OK);
    // Stopping a door that has no running stream gives INVID.
    EXPECT_EQ(client.stopVideoStream("7001"), Statuscode::INVID);
}

TEST_F(RpcClientTest, StartsAndEndsCalls)
{
    const types::CompactUuid device = uuid("12345678-9abc-def0-1234-56789abcdef0");
    std::string callId = "stale";
    ASSERT_EQ(client.startCall(device, "7001", callId), Statuscode::OK);
    // 36 is the length of a dashed UUID text (32 hex digits and 4 dashes), which replaces the
    // "stale" value.
    EXPECT_EQ(callId.size(), 36u);
    // The device id goes out in dashed form as params.callerDeviceId.
    EXPECT_EQ(sim.lastRequest("startCall")["params"]["callerDeviceId"],
              "12345678-9abc-def0-1234-56789abcdef0");
    EXPECT_EQ(client.endCall(device, callId), Statuscode::OK);
    // The second endCall finds no call under that id and gets INVID.
    EXPECT_EQ(client.endCall(device, callId), Statuscode::INVID);

    EXPECT_EQ(client.startCall(device, "9999", callId), Statuscode::INVID);
    EXPECT_EQ(callId, "") << "emptied on failure";
}

TEST_F(RpcClientTest, OpensTheDoorWithTheServersNonceAndDrivesLightAndSnapshots)
{
    std::string nonce;
    // Opening takes two steps. The first call, with an empty nonce, is refused with NOT_IN_SYNC
    // but still returns the server's nonce.
    const Statuscode first = client.openDoor2("7001", "", nonce);
    EXPECT_EQ(first, Statuscode::NOT_IN_SYNC);
    EXPECT_FALSE(nonce.empty()) << "the nonce comes back with a failed status";
    std::string next;
    // The second call sends that nonce, succeeds, and gets back a fresh nonce for the next
    // opening.
    EXPECT_EQ(client.openDoor2("7001", nonce, next), Statuscode::OK);
    EXPECT_NE(next, nonce);
    EXPECT_EQ(sim.lastRequest("openDoor2")["params"]["nonce"], nonce);

    EXPECT_EQ(client.switchLight(), Statuscode::OK);
    EXPECT_EQ(client.takeSnapshot("7001", "call-1"), Statuscode::OK);
    EXPECT_EQ(client.takeSnapshot("7002", "call-1"), Statuscode::INVID) << "no video there";

    const Json::Value effects = sim.state()["effects"];
    // Only the accepted second attempt counts as a door opening.
    EXPECT_EQ(effects["doorOpenings"].size(), 1u);
    EXPECT_EQ(effects["lightSwitches"], 1);
    EXPECT_EQ(effects["snapshots"][0]["uid"], "call-1");
}

TEST_F(RpcClientTest, AccountInUseSendsUserAndMachineUnsigned)
{
    EXPECT_EQ(client.accountInUse(USER), Statuscode::OK);
    const Json::Value params = sim.lastRequest("accountInUse")["params"];
    // Exactly two params go out: the user and a machine id equal to network::getMacAddress("").
    EXPECT_EQ(params.size(), 2u);
    EXPECT_EQ(params["user"], USER);
    EXPECT_EQ(params["machineId"], network::getMacAddress(""));
    // The simulator reports the account "busy" as in use, which maps to ACC_IN_USE.
    EXPECT_EQ(client.accountInUse("busy"), Statuscode::ACC_IN_USE);
}

TEST_F(RpcClientTest, LogoutEndsTheSessionAndReconnectDropsTheKey)
{
    EXPECT_EQ(client.logout(), Statuscode::OK);
    // After logout, requests fail with NOLOGIN on the same connection.
    EXPECT_EQ(client.switchLight(), Statuscode::NOLOGIN);

    // This login passes the password as sha256Hex of the plain text, with the last argument true.
    ASSERT_EQ(client.login(USER, rpc_client::sha256Hex(PASSWORD), IpDeviceType::PCSOFTWARE, true),
              Statuscode::OK);
    EXPECT_EQ(client.switchLight(), Statuscode::OK);
    // A new connection is not logged in.
    client.connect(sim.url());
    EXPECT_EQ(client.switchLight(), Statuscode::NOLOGIN);

    client.disconnect();
    std::string nonce = "kept";
    // After disconnect, openDoor2 returns NOLOGIN and leaves the nonce as it was.
    EXPECT_EQ(client.openDoor2("7001", "", nonce), Statuscode::NOLOGIN);
    EXPECT_EQ(nonce, "kept");
    // switchLight on a disconnected client ends the process through a failed check. The handler
    // installed inside the death statement writes the check text to stderr, and EXPECT_DEATH's
    // pattern is matched against that output.
    EXPECT_DEATH(
        {
            basic::setCheckHandler([](const std::string&, unsigned int, const std::string& text) {
                std::fprintf(stderr, "%s\n", text.c_str());
            });
            client.switchLight();
        },
        "check valid pointer failed \\(Connection is nullptr\\) "
        "\\[pRpcClientImpl_->connection_!=nullptr\\]");
}

// The bound is long enough for the login's calls to a simulator on a busy machine, and far
// enough from the default 10 s that a call ending well before that shows it was kept.
TEST_F(RpcClientTest, ANewConnectionKeepsTheCallTimeout)
{
    // The timeout is in milliseconds. The 2000 ms bound is set before connect, so the test checks
    // that the new connection takes it over.
    client.setCallTimeout(2000);
    client.setCallTimeout(0); // refused: it would mean no bound at all
    client.connect(sim.url());
    ASSERT_EQ(client.login(USER, PASSWORD, IpDeviceType::PCSOFTWARE, false), Statuscode::OK);
    // no-reply makes the simulator keep the request unanswered, so only the client's bound can end
    // the call.
    sim.misbehave("switchLight", "no-reply");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.switchLight(), Statuscode::CONNECT);
    // Ending well under 8 s shows that the 2000 ms bound held, not the 10 s default.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

// A server that sends its headers at once and then the body a byte at a time: the bound
// covers reading the body too, so the call fails at the bound and not once the body is in.
TEST_F(RpcClientTest, AReplyTricklingInPastTheTimeoutFailsTheCallAndTheClientStaysUsable)
{
    // The capture starts first, so it catches the EMERG line that the timed-out call writes.
    LogCapture log("RPC_CLT", LogCapture::Scope::AllModules);
    client.setCallTimeout(2000);
    // 800 bytes, one every 50 ms: the whole body would take 40 s.
    sim.misbehave("switchLight", "trickle:800:50");
    const auto start = std::chrono::steady_clock::now();
    // The headers arrive at once, so only a bound covering the body can make this call fail after
    // about 2 s.
    EXPECT_EQ(client.switchLight(), Statuscode::CONNECT);
    // 20 s is half of the 40 s that the whole body would take.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20))
        << "the call waited for the body instead of its bound";
    EXPECT_TRUE(log.containsPart(logging::EMERG, "switchLight failed: no reply within"));

    // The simulator saw the client leave part-way through the body (a hang guard: the
    // trickle ends by itself after 40 s).
    Json::Value trickles;
    // Polls up to 6000 × 10 ms = 60 s, which is longer than the 40 s after which the trickle ends
    // by itself.
    for (int i = 0; i < 6000; ++i) {
        trickles = sim.state()["effects"]["trickles"];
        if (!trickles.empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(trickles.size(), 1u);
    EXPECT_EQ(trickles[0]["ended"].asString(), "client gone");
    EXPECT_GT(trickles[0]["sent"].asInt(), 0) << "the body had begun";
    // sent lies strictly between 0 and size, so the client left during the body.
    EXPECT_LT(trickles[0]["sent"].asInt(), trickles[0]["size"].asInt());

    sim.clearMisbehaviour();
    EXPECT_EQ(client.switchLight(), Statuscode::OK) << "the next call goes out";
    // The count is 2 because the trickled request counted on the simulator side, plus this one.
    EXPECT_EQ(sim.state()["effects"]["lightSwitches"].asInt(), 2);
}

TEST_F(RpcClientTest, RepliesThatDoNotConvertFailTheRequestAndLeaveTheRecords)
{
    // Each case replaces one member of an otherwise valid configuration with a value of the wrong
    // type or range, for example port 70000, which lies beyond 65535.
    const struct
    {
        const char* key;
        const char* json;
    } configCases[] = {
        {"endpointUuid", R"("3f2c6a10-8b7e-4c1d-9a55")"},
        {"ctiPhoneEndpointId", "null"},
        {"port", "70000"},
        {"rpcPort", "-1"},
        {"hwId", "[1]"},
        {"automationUrl", R"({"a": 1})"},
        {"refresh", R"("300")"},
        {"manPictureStore", R"("yes")"},
        {"nat", "5"},
    };
    client_data_types::KVOClientCfgData config;
    // A marker field: if it stays "unchanged" after every failed reqConfig, the record was not
    // written.
    config.name = "unchanged";
    for (const auto& c : configCases) {
        // base holds valid values for both ids, so only the one replaced key can make the
        // conversion fail.
        Json::Value base = parse(R"({"endpointUuid": "3f2c6a10-8b7e-4c1d-9a55-0e6f1b2c3d4e",
            "ctiPhoneEndpointId": "00112233-4455-6677-8899-aabbccddeeff"})");
        // Wrapping the text in brackets and taking element 0 lets bare scalars such as null or 5
        // parse as a document.
        base[c.key] = parse(std::string("[") + c.json + "]")[0];
        sim.setData("config", base);
        // A reply that does not convert is reported as CONNECT.
        EXPECT_EQ(client.reqConfig(config), Statuscode::CONNECT) << c.key << " = " << c.json;
        EXPECT_EQ(config.name, "unchanged") << c.key;
    }

    const struct
    {
        const char* key;
        const char* json;
    } doorCases[] = {
        {"doors", "5"},
        {"doors", "[7]"},
        {"doors", R"([{"id": 1}, {"id": "two"}])"},
        {"doors", R"([{"hasAudio": "yes"}])"},
        {"images", R"([{"id": 1, "uuid": "not-a-uuid"}])"},
        {"images", R"([{"id": 1}])"},
    };
    // The refused identifier reaches the line as the exception quotes it: escaped and cut once.
    {
        LogCapture log("RPC_CLT", LogCapture::Scope::AllModules);
        // The id text holds a newline and a backslash. The expected log shows them as \x0A and a
        // doubled backslash.
        Json::Value base = parse(R"({"endpointUuid": "3f2c6a10\n\\",
            "ctiPhoneEndpointId": "00112233-4455-6677-8899-aabbccddeeff"})");
        sim.setData("config", base);
        EXPECT_EQ(client.reqConfig(config), Statuscode::CONNECT);
        EXPECT_TRUE(log.contains(logging::ERROR,
                                 "reqConfig() - reply does not convert: '3f2c6a10\\x0A\\\\' is "
                                 "no valid representation of a CompactUuid!"));
    }

    // Both vectors start with one entry and must still hold one afterwards. A failed conversion
    // appends nothing, not even the valid entries before the bad one, such as {"id": 1} before
    // {"id": "two"}.
    for (const auto& c : doorCases) {
        sim.setData(c.key, parse(c.json));
        std::vector<client_data_types::KVODoorDevData> doors(1);
        std::vector<video_data_types::Image> images(1);
        const Statuscode status =
            std::string(c.key) == "doors" ? client.reqDoorList(doors) : client.reqImageList(images);
        EXPECT_EQ(status, Statuscode::CONNECT) << c.key << " = " << c.json;
        EXPECT_EQ(doors.size(), 1u);
        EXPECT_EQ(images.size(), 1u);
    }

    // A stream URL type given as the string "one" fails the conversion, so streams stays empty.
    sim.setData("videoStreams", parse(R"({"7001": [{"streamUrlsByType": [{"type": "one"}]}]})"));
    std::vector<video_data_types::VideoStream> streams;
    std::uint64_t reason = 0;
    EXPECT_EQ(client.reqVideoStreamWithPort("7001", network::Port(5004), streams, reason),
              Statuscode::CONNECT);
    EXPECT_TRUE(streams.empty());

    EXPECT_EQ(client.switchLight(), Statuscode::OK) << "the client goes on working";
}

TEST_F(RpcClientTest, NoSecretReachesTheLog)
{
    // The capture starts before a fresh connect and login, so the login's own lines are checked
    // too.
    LogCapture log("RPC_CLT", LogCapture::Scope::AllModules);
    client.connect(sim.url());
    ASSERT_EQ(client.login(USER, PASSWORD, IpDeviceType::PCSOFTWARE, false), Statuscode::OK);
    client_data_types::KVOClientCfgData config;
    ASSERT_EQ(client.reqConfig(config), Statuscode::OK);
    ASSERT_EQ(client.switchLight(), Statuscode::OK);
    // A non-empty log keeps the absence checks below from passing on nothing.
    ASSERT_FALSE(log.lines().empty());

    // The session key is read from the simulator's state, so the check covers the value the server
    // actually issued.
    const std::string sessionKey = sim.state()["sessions"][USER]["sessionKey"].asString();
    ASSERT_EQ(sessionKey.size(), 44u);
    for (const std::string& secret :
         {std::string(PASSWORD), rpc_client::sha256Hex(PASSWORD), config.password, sessionKey}) {
        EXPECT_FALSE(log.anyLineContains(secret)) << "secret in the log";
    }
}

// Under an abort the exchanges of one connection run one after another on one multi handle:
// none is sent twice or on another's connection, an abort ends the one in flight at once, a
// late wake-up costs the next one nothing, and after the reset the calls go out as before.
TEST_F(RpcClientTest, UnderAnAbortEveryCallGoesOutOnceAndAnAbortEndsTheOneInFlight)
{
    auto abort = std::make_shared<http::TransferAbort>();
    // The abort is handed to the client before connect, so the connection made below uses it.
    client.setTransferAbort(abort);
    // A 30 s bound means that only the abort can end the unanswered call within the 20 s checked
    // below.
    client.setCallTimeout(30000);
    client.connect(sim.url());
    ASSERT_EQ(client.login(USER, PASSWORD, IpDeviceType::PCSOFTWARE, false), Statuscode::OK);
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(client.switchLight(), Statuscode::OK) << "call " << i;
    EXPECT_EQ(sim.state()["effects"]["lightSwitches"].asInt(), 3);

    sim.misbehave("switchLight", "drop-once");
    EXPECT_EQ(client.switchLight(), Statuscode::CONNECT);
    // With drop-once the call fails, yet the count rises by exactly one (3 to 4), so the client
    // did not send it again.
    EXPECT_EQ(sim.state()["effects"]["lightSwitches"].asInt(), 4) << "sent once, not again";

    // The abort comes while the call waits for a reply that never comes.
    sim.clearMisbehaviour();
    sim.misbehave("switchLight", "no-reply");
    const auto start = std::chrono::steady_clock::now();
    // Requests seen so far; the aborter waits for the ones that follow.
    const std::size_t before = sim.requests().size();
    std::thread aborter([&] {
        // Each look returns when the simulator records the next request (the bound guards a
        // hang): the abort follows the arrival of the call that gets no reply.
        for (std::size_t seen = before + 1;; ++seen) {
            // Blocks until at least seen requests are recorded or 20 s pass. Fewer than seen means
            // it timed out, and the loop stops and aborts anyway.
            const Json::Value all = sim.requestsOnceAtLeast(seen, std::chrono::seconds(20));
            if (all.size() < seen || all[static_cast<Json::ArrayIndex>(seen - 1)]["method"] ==
                                         "switchLight")
                break;
        }
        // The abort fires only after the switchLight request has reached the simulator, so it hits
        // a call in flight.
        abort->abort();
    });
    EXPECT_EQ(client.switchLight(), Statuscode::CONNECT);
    aborter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20))
        << "the abort did not end the call before its bound";

    // Without reset the abort would stay set; after it, calls go out again.
    abort->reset();
    sim.clearMisbehaviour();
    EXPECT_EQ(client.switchLight(), Statuscode::OK) << "the next call goes out";
    EXPECT_EQ(client.switchLight(), Statuscode::OK);
    // 7 = 4 earlier + 1 unanswered call that the simulator still counted + 2 after the reset.
    EXPECT_EQ(sim.state()["effects"]["lightSwitches"].asInt(), 7);
}
