// The server interface against the installation simulator, logged in through a real RPC
// interface, with a relogin that logs in again through it.
#include "test_rpc_relogin.h"

#include <client_core/client_log.h>
#include <client_core/login_state_machine.h>
#include <client_core/rpc_interface.h>
#include <client_core/server_interface.h>

#include <client_core_testing/recording_notifications.h>
#include <event_bus/event_bus.h>
#include <installation_sim/installation_sim_process.h>
#include <log/log.h>
#include <log_testing/log_capture.h>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using client_core_test::TestRpcRelogin;
using client_core_testing::RecordingConsumer;
using client_core_testing::RecordingNotifications;
using client_data_types::IpDeviceType;
using client_data_types::Statuscode;
using installation_sim::InstallationSimProcess;
using log_testing::LogCapture;
using morl2_client::core::CallId;
using morl2_client::core::ImageListItem;
using morl2_client::core::NotificationStatus;
using morl2_client::core::RpcInterface;
using morl2_client::core::ServerInterface;
using morl2_client::core::VideoStartFailedReason;
using Extension = phone_data_types::Extension;

namespace {

const char* const USER = "anna";
const char* const PASSWORD = "Door-Bell 42";

// Builds the same device id on every call, parsed from a dashed hex text, so that a request's
// `prepare` step and its `run` step refer to the same device at the simulator.
basic_system_data_types::DeviceId device()
{
    types::CompactUuid id;
    id.fromString("12345678-9abc-def0-1234-56789abcdef0", types::CompactUuid::HEX_DASHED);
    return id;
}

// Parse errors are not reported, because no error string is asked for. A malformed literal
// therefore shows up only later, as a failed expectation on the data.
Json::Value parse(const std::string& text)
{
    Json::Value value;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    reader->parse(text.data(), text.data() + text.size(), &value, nullptr);
    return value;
}

// Counts the entries of the simulator's request log whose "method" field equals `method`. For
// example, openDoor tried twice sends two openDoor2 requests per try, so this returns 4.
std::size_t countOf(const Json::Value& requests, const std::string& method)
{
    std::size_t n = 0;
    for (const auto& request : requests)
        n += request["method"].asString() == method ? 1 : 0;
    return n;
}

// The constructor takes a Finder so that ServerFinderTest can inject canned discovery answers.
// Every other test gets a default-constructed Finder.
class ServerInterfaceTest : public ::testing::Test
{
public:
    explicit ServerInterfaceTest(ServerInterface::Finder finder = ServerInterface::Finder())
        : server(std::move(finder))
    {
    }

    // The bus is started and the consumer subscribed before the server interface starts, so that
    // none of its events are missed. The RPC interface is logged in before `server.start` is
    // handed it. A failed login assertion ends SetUp, and the test body is then skipped.
    void SetUp() override
    {
        bus.start();
        bus.addConsumer(&consumer, {ServerInterface::IMAGE_DATA_CHANGED, "marker"});
        rpc.start();
        rpc.connect(sim.url());
        Statuscode status;
        rpc.login(USER, PASSWORD, IpDeviceType::PCSOFTWARE, status, false);
        ASSERT_EQ(status, Statuscode::OK);
        server.start(&relogin, &rpc, &notifications, &bus, &bus);
        sim.clearMisbehaviour();
    }

    // A test that stops the server interface or the RPC interface itself sets the matching flag,
    // so they are not stopped a second time. Shutdown runs in the reverse order of SetUp: server,
    // then RPC, then bus.
    void TearDown() override
    {
        if (!serverStopped)
            server.stop();
        if (!rpcStopped)
            rpc.stop();
        bus.halt();
    }

    // Every event the server interface published before now has been delivered.
    void drainBus() { ASSERT_TRUE(bus.acceptEventAndWait(event_bus::makeEvent("marker"))); }

    // Members are constructed in declaration order. `rpc` must therefore come before `relogin`,
    // which holds a reference to it, and `server` is built last from the constructor's finder.
    InstallationSimProcess sim;
    event_bus::EventBus bus{"Client event bus"};
    RecordingConsumer consumer;
    RecordingNotifications notifications;
    RpcInterface rpc;
    TestRpcRelogin relogin{rpc, USER, PASSWORD};
    ServerInterface server;
    CallId callId; // of a call started for a test
    // Set by tests that stop a part themselves, so that TearDown skips that part.
    bool serverStopped = false;
    bool rpcStopped = false;
};

// A request as a caller makes it. With `exactStatus` it gives the request's status, else
// OK or UNDEFINED: a queued request's notification, or whether a contact was found.
struct Request
{
    // `name` only labels the trace. `method` is the RPC method counted in the simulator's log, and
    // it can differ from the name: openDoor sends openDoor2, and findContact and
    // requestContactList both send reqDoorList.
    const char* name;
    const char* method;
    std::size_t requestsPerTry; // the door sends its nonce twice
    bool exactStatus;
    std::function<Statuscode(ServerInterfaceTest&)> run;
    // What the request needs at the installation, made before any fault is set.
    std::function<void(ServerInterfaceTest&)> prepare = [](ServerInterfaceTest&) {};
};

// Waits for the named notification and records a non-fatal failure if none arrives. It then clears
// the recorder so that a later wait cannot match this notification again. A missing notification
// also maps to UNDEFINED, the same as a failed one.
Statuscode fromNotification(RecordingNotifications& notifications, const char* operation)
{
    const auto n = notifications.waitFor(operation);
    if (!n)
        ADD_FAILURE() << "no " << operation;
    const bool ok = n && n->status == NotificationStatus::KVO_OK;
    notifications.clear();
    return ok ? Statuscode::OK : Statuscode::UNDEFINED;
}

// The two sample images are parsed once and captured by value in both delete cases. Each case
// therefore resets the installation's images, including id 11 that deleteImage removes, before any
// fault is set.
std::vector<Request> everyRequest()
{
    const auto images = parse(R"([
        {"id": 11, "name": "Front door", "time": "t1", "uuid": "a1b2c3d4-e5f6-4711-8899-aabbccddeeff", "content": "/9j/4AAQ"},
        {"id": 12, "name": "Garden gate", "time": "t2", "uuid": "0a0b0c0d-0e0f-4a4b-8c8d-8e8f90919293", "content": "/9j/4AAQ"}])");
    return {
        {"startCall", "startCall", 1, true,
         [](ServerInterfaceTest& t) {
             CallId callId;
             Statuscode s;
             t.server.startCall(device(), Extension(std::string("7001")), callId, s);
             return s;
         }},
        {"endCall", "endCall", 1, true,
         [](ServerInterfaceTest& t) {
             Statuscode s;
             t.server.endCall(device(), t.callId, s);
             return s;
         },
         [](ServerInterfaceTest& t) {
             Statuscode s;
             t.rpc.startCall(device(), Extension(std::string("7001")), t.callId, s);
             ASSERT_EQ(s, Statuscode::OK);
         }},
        {"subscribeVideo", "reqVideoStreamWithPort", 1, true,
         [](ServerInterfaceTest& t) {
             std::vector<video_data_types::VideoStream> streams;
             VideoStartFailedReason reason;
             Statuscode s;
             t.server.subscribeVideo(Extension(std::string("7001")), network::Port(5004), streams,
                                     reason, s);
             return s;
         }},
        {"unsubscribeVideo", "stopVideoStream", 1, true,
         [](ServerInterfaceTest& t) {
             Statuscode s;
             t.server.unsubscribeVideo(Extension(std::string("7001")), s);
             return s;
         },
         [](ServerInterfaceTest& t) {
             std::vector<video_data_types::VideoStream> streams;
             VideoStartFailedReason reason;
             Statuscode s;
             t.rpc.reqVideoStreamWithPort(Extension(std::string("7001")), network::Port(5004),
                                          streams, reason, s);
             ASSERT_EQ(s, Statuscode::OK);
         }},
        {"findContact", "reqDoorList", 1, false,
         [](ServerInterfaceTest& t) {
             std::string name;
             bool found = false;
             t.server.findContact("7002", name, found);
             return found ? Statuscode::OK : Statuscode::UNDEFINED;
         }},
        {"getImageList", "reqImageList", 1, true,
         [](ServerInterfaceTest& t) {
             std::vector<ImageListItem> items;
             Statuscode s;
             t.server.getImageList(items, s);
             return s;
         }},
        {"openDoor", "openDoor2", 2, true,
         [](ServerInterfaceTest& t) {
             Statuscode s;
             t.server.openDoor(Extension(std::string("7001")), s);
             return s;
         }},
        {"switchLight", "switchLight", 1, true,
         [](ServerInterfaceTest& t) {
             Statuscode s;
             t.server.switchLight(s);
             return s;
         }},
        {"takeSnapshot", "takeSnapshot", 1, false,
         [](ServerInterfaceTest& t) {
             t.server.takeSnapshot(Extension(std::string("7001")), CallId(std::string("c-1")));
             return fromNotification(t.notifications, "notifyVideoSnapshot");
         }},
        {"requestContactList", "reqDoorList", 1, false,
         [](ServerInterfaceTest& t) {
             t.server.requestContactList();
             return fromNotification(t.notifications, "notifyReqContactList");
         }},
        {"requestCameraList", "reqCamList", 1, false,
         [](ServerInterfaceTest& t) {
             t.server.requestCameraList();
             return fromNotification(t.notifications, "notifyReqCamList");
         }},
        {"requestImageList", "reqImageList", 1, false,
         [](ServerInterfaceTest& t) {
             t.server.requestImageList();
             return fromNotification(t.notifications, "notifyReqImageList");
         }},
        {"requestImage", "reqImage", 1, false,
         [](ServerInterfaceTest& t) {
             t.server.requestImage(12);
             return fromNotification(t.notifications, "notifyReqImage");
         }},
        {"deleteImage", "delImage", 1, false,
         [](ServerInterfaceTest& t) {
             t.server.deleteImage(11);
             return fromNotification(t.notifications, "notifyDelImage");
         },
         [images](ServerInterfaceTest& t) { t.sim.setData("images", images); }},
        {"deleteAllImages", "delAllImages", 1, false,
         [](ServerInterfaceTest& t) {
             t.server.deleteAllImages();
             return fromNotification(t.notifications, "notifyDelImage");
         },
         [images](ServerInterfaceTest& t) { t.sim.setData("images", images); }},
    };
}

} // namespace

// Runs every request against every scenario, which gives 15 × 5 = 75 cases. Each case starts from
// its own fresh login.
TEST_F(ServerInterfaceTest, ARequestThatLostItsLoginIsRepeatedOnceAfterOneRelogin)
{
    // `relogins` is the expected number of relogin calls, and `tries` the expected attempts at the
    // method. Take "login lost": the first try fails, one relogin follows, and the repeat
    // succeeds, giving 1 relogin and 2 tries. Take "relogin refused": there is 1 relogin call and
    // no repeat, so 1 try.
    const struct
    {
        const char* what;
        bool dropSessions; // the server forgets the login first
        const char* mode;  // misbehaviour of the request's method, if any
        bool refuseRelogin;
        Statuscode expected;
        int relogins;
        std::size_t tries;
    } scenarios[] = {
        {"answered", false, nullptr, false, Statuscode::OK, 0, 1},
        {"login lost, relogin, repeated", true, nullptr, false, Statuscode::OK, 1, 2},
        {"NOLOGIN again after the relogin", false, "status:-2", false, Statuscode::NOLOGIN, 1, 2},
        {"INVID: no relogin", false, "status:-3", false, Statuscode::INVID, 0, 1},
        {"relogin refused", true, nullptr, true, Statuscode::NOLOGIN, 1, 1},
    };
    for (const auto& request : everyRequest()) {
        for (const auto& sc : scenarios) {
            SCOPED_TRACE(std::string(request.name) + ", " + sc.what);
            // A previous case may have left the RPC interface without a valid login, through
            // dropped sessions or a refused relogin. So each case connects and logs in again.
            rpc.connect(sim.url()); // a fresh login for each case
            Statuscode status;
            rpc.login(USER, PASSWORD, IpDeviceType::PCSOFTWARE, status, false);
            ASSERT_EQ(status, Statuscode::OK);
            // `prepare` runs before this case's faults are set, so its own requests are not
            // disturbed. The reset after it also clears the previous case's misbehaviour.
            request.prepare(*this);
            sim.clearMisbehaviour();
            // Leftover notifications from the previous case would otherwise satisfy this case's
            // wait.
            notifications.clear();
            relogin.calls = 0;
            relogin.refuse = sc.refuseRelogin;
            if (sc.dropSessions)
                sim.control(R"({"dropSessions": true})");
            if (sc.mode)
                sim.misbehave(request.method, sc.mode);

            const Statuscode result = request.run(*this);

            // Requests without an exact status can only report OK or UNDEFINED, so only success is
            // compared. In the INVID scenario, for example, UNDEFINED matches the expected INVID
            // as "not OK".
            if (request.exactStatus)
                EXPECT_EQ(result, sc.expected);
            else
                EXPECT_EQ(result == Statuscode::OK, sc.expected == Statuscode::OK);
            EXPECT_EQ(relogin.calls, sc.relogins);
            // Expected count = tries × requestsPerTry. For example, openDoor after a relogin gives
            // 2 × 2 = 4.
            EXPECT_EQ(countOf(sim.requests(), request.method), sc.tries * request.requestsPerTry);
        }
    }
}

TEST_F(ServerInterfaceTest, AChangeAtTheInstallationWhoseReplyWasLostIsNotRepeated)
{
    // "drop" carries the request out and then breaks the connection: the client sees
    // CONNECT. A request that changes something must not run a second time; one that only
    // reads is repeated after a relogin.
    const struct
    {
        // `effect` names the simulator's counter for the change, or null for a read. `relogins` is
        // 0 for every change and 1 for the read, which is repeated after one relogin.
        const char* what;
        const char* method;
        const char* mode;
        std::function<Statuscode(ServerInterfaceTest&)> run;
        const char* effect; // what the simulator counts, if anything
        Statuscode expected;
        int relogins;
    } cases[] = {
        {"door: its second request, the one in sync, is dropped", "openDoor2", "nth:2:drop",
         [](ServerInterfaceTest& t) {
             Statuscode s;
             t.server.openDoor(Extension(std::string("7001")), s);
             return s;
         },
         "doorOpenings", Statuscode::CONNECT, 0},
        {"light", "switchLight", "drop",
         [](ServerInterfaceTest& t) {
             Statuscode s;
             t.server.switchLight(s);
             return s;
         },
         "lightSwitches", Statuscode::CONNECT, 0},
        {"call start", "startCall", "drop",
         [](ServerInterfaceTest& t) {
             Statuscode s;
             t.server.startCall(device(), Extension(std::string("7001")), t.callId, s);
             return s;
         },
         "calls", Statuscode::CONNECT, 0},
        {"snapshot", "takeSnapshot", "drop",
         [](ServerInterfaceTest& t) {
             t.server.takeSnapshot(Extension(std::string("7001")), CallId(std::string("c-1")));
             const auto n = t.notifications.waitFor("notifyVideoSnapshot");
             // A missing or failed snapshot notification is mapped to CONNECT, so it compares
             // against the case's expected status.
             return n && n->status == NotificationStatus::KVO_OK ? Statuscode::OK
                                                                 : Statuscode::CONNECT;
         },
         "snapshots", Statuscode::CONNECT, 0},
        {"a read is repeated", "reqImageList", "drop-once",
         [](ServerInterfaceTest& t) {
             std::vector<ImageListItem> items;
             Statuscode s;
             t.server.getImageList(items, s);
             return s;
         },
         nullptr, Statuscode::OK, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim.clearMisbehaviour();
        notifications.clear();
        relogin.calls = 0;
        sim.misbehave(c.method, c.mode);
        // Captured before the request runs, so the counter can be compared afterwards. A counter
        // that is still absent reads as null, and its count is 0.
        const Json::Value before = sim.state()["effects"];
        LogCapture log(morl2_client::getLogChannel());

        EXPECT_EQ(c.run(*this), c.expected);

        EXPECT_EQ(relogin.calls, c.relogins);
        if (c.effect) {
            const Json::Value after = sim.state()["effects"][c.effect];
            // The counter may be a number or an array of recorded effects; an array counts by its
            // size. A null value is not an int and has size 0, so an absent counter that becomes 1
            // passes as 0 + 1.
            const auto count = [](const Json::Value& v) {
                return v.isInt() ? v.asUInt() : v.size();
            };
            EXPECT_EQ(count(after), count(before[c.effect]) + 1) << "carried out exactly once";
            // No relogin line may be logged for a change whose reply was lost. This line is
            // checked only for cases that have an effect.
            EXPECT_FALSE(log.containsPart(logging::INFO, "Triggering relogin"));
        }
    }
}

TEST_F(ServerInterfaceTest, ListsReachTheGuiConverted)
{
    // Both lists are requested back to back. The assertions below require their notifications to
    // arrive in the same order as the calls.
    server.requestContactList();
    server.requestCameraList();
    ASSERT_TRUE(notifications.waitForCount(2));
    const auto all = notifications.all();
    ASSERT_EQ(all[0].operation, "notifyReqContactList");
    ASSERT_EQ(all[0].contacts.size(), 3u);
    EXPECT_EQ(all[0].contacts[0].media, 3);
    EXPECT_EQ(all[0].contacts[1].media, 1);
    EXPECT_EQ(all[0].contacts[2].media, 2) << "video only";
    EXPECT_EQ(all[0].contacts[2].name, "7003") << "the call number for an empty name";
    // The notification must be delivered from the server interface's own thread, not from the
    // test's thread.
    EXPECT_EQ(all[0].threadName, "Server Interface");
    ASSERT_EQ(all[1].operation, "notifyReqCamList");
    ASSERT_EQ(all[1].cameras.size(), 2u);
    EXPECT_EQ(all[1].cameras[1].id, 1);
    EXPECT_EQ(all[1].cameras[1].name, "8002");

    // A failed list is empty.
    sim.misbehave("reqDoorList", "status:-4");
    notifications.clear();
    server.requestContactList();
    const auto failed = notifications.waitFor("notifyReqContactList");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, NotificationStatus::KVO_FAILED);
    EXPECT_TRUE(failed->contacts.empty());
}

TEST_F(ServerInterfaceTest, FindContactTakesTheFirstDoorWithExactlyThatNumber)
{
    // Two doors share 7001 and one has the longer 70011. Only the first exact match may be taken,
    // and a prefix such as 700 must not match.
    sim.setData("doors", parse(R"([{"id": 1, "name": "First", "number": "7001"},
                                    {"id": 2, "name": "Second", "number": "7001"},
                                    {"id": 3, "name": "Longer", "number": "70011"}])"));
    const struct
    {
        const char* number;
        bool found;
        const char* name;
    } cases[] = {
        {"7001", true, "First"},
        {"700", false, "untouched"},
        {"70011", true, "Longer"},
    };
    for (const auto& c : cases) {
        std::string name = "untouched";
        // `found` starts as the opposite of the expected value, so each case proves that
        // findContact writes it. `name` stays "untouched" whenever nothing is found.
        bool found = !c.found;
        server.findContact(c.number, name, found);
        EXPECT_EQ(found, c.found) << c.number;
        EXPECT_EQ(name, c.name) << c.number;
    }
}

TEST_F(ServerInterfaceTest, QueuedContactLookUpLandsInItsHolderAfterTheAskerGaveUp)
{
    sim.setData("doors", parse(R"([{"id": 1, "name": "First", "number": "7001"}])"));
    // The server answers only after a while: the asker's short wait ends without an answer,
    // and the late answer still arrives in the shared holder.
    sim.misbehave("reqDoorList", "delay:1500");
    const auto lookup = server.findContactQueued("7001");
    std::string name = "untouched";
    bool found = false;
    EXPECT_FALSE(lookup->waitFor(std::chrono::milliseconds(20), found, name));
    EXPECT_EQ(name, "untouched");
    ASSERT_TRUE(lookup->waitFor(std::chrono::seconds(30), found, name));
    EXPECT_TRUE(found);
    EXPECT_EQ(name, "First");

    // Unknown number: answered, not found, name untouched.
    sim.clearMisbehaviour();
    name = "untouched";
    ASSERT_TRUE(server.findContactQueued("999")->waitFor(std::chrono::seconds(30), found, name));
    EXPECT_FALSE(found);
    EXPECT_EQ(name, "untouched");

    // A stopped server interface answers at once: not found.
    server.stop();
    serverStopped = true;
    found = true;
    // A zero wait succeeds here only because a stopped server interface answers the look-up
    // immediately.
    ASSERT_TRUE(server.findContactQueued("7001")->waitFor(std::chrono::seconds(0), found, name));
    EXPECT_FALSE(found);
}

TEST_F(ServerInterfaceTest, ImageListLeavesOutBrokenEntriesAndKeepsTheCallersListOnFailure)
{
    sim.setData("images", parse(R"([
        {"id": 11, "name": "Front door", "time": "t1", "uuid": "a1b2c3d4-e5f6-4711-8899-aabbccddeeff"},
        {"id": -1, "name": "Negative", "time": "t2", "uuid": "a1b2c3d4-e5f6-4711-8899-aabbccddeeff"},
        {"id": 13, "name": "", "time": "t3", "uuid": "a1b2c3d4-e5f6-4711-8899-aabbccddeeff"},
        {"id": 14, "name": "Garden gate", "time": "t4", "uuid": "0a0b0c0d-0e0f-4a4b-8c8d-8e8f90919293"}])"));
    LogCapture log(morl2_client::getLogChannel());
    // Starts with one default entry, so the result must replace the list rather than append to it,
    // ending with exactly 2 entries.
    std::vector<ImageListItem> items(1);
    Statuscode status;
    server.getImageList(items, status);
    ASSERT_EQ(status, Statuscode::OK);
    ASSERT_EQ(items.size(), 2u) << "replaced, without the two broken entries";
    EXPECT_EQ(items[0].id, 11);
    EXPECT_EQ(items[1].id, 14);
    EXPECT_EQ(items[1].callId.toString(types::CompactUuid::HEX_DASHED),
              "0a0b0c0d-0e0f-4a4b-8c8d-8e8f90919293");
    // Both rejected entries, the negative id and the empty name, are logged at ERROR in list
    // order. The valid ones at 11 and 14 are kept.
    EXPECT_EQ(log.messages(logging::ERROR),
              (std::vector<std::string>{"ignore imageitem, invalid imageid '-1'",
                                        "ignore imageitem id '13', camName empty"}));

    // On a failed request the status is reported and the caller's list stays at its previous 2
    // entries.
    sim.misbehave("reqImageList", "status:-11");
    server.getImageList(items, status);
    EXPECT_EQ(status, Statuscode::CANTEXECUTE);
    EXPECT_EQ(items.size(), 2u) << "untouched";
}

TEST_F(ServerInterfaceTest, AnImageWithoutContentIsAFailureThatStillNamesTheImage)
{
    sim.setData("images", parse(R"([{"id": 21, "name": "Porch", "time": "t", "uuid":
        "a1b2c3d4-e5f6-4711-8899-aabbccddeeff", "content": ""}])"));
    server.requestImage(21);
    const auto n = notifications.waitFor("notifyReqImage");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->status, NotificationStatus::KVO_FAILED);
    EXPECT_EQ(n->image.id, 21);
    EXPECT_EQ(n->image.cameraName, "Porch");
    // The failure still names the image by id and camera name. The call id stays
    // default-constructed.
    EXPECT_EQ(n->image.callId, types::CompactUuid()) << "not carried over";
}

// The installation's texts reach the server interface's lines quoted (basic::forLog): a line
// end, a control byte or a backslash in a name or number neither starts a forged line nor
// passes for an escape.
TEST_F(ServerInterfaceTest, ServerTextsReachItsLinesQuoted)
{
    // `quoted` is `odd` as the logs must show it: the line end becomes the text \x0A, the escape
    // byte becomes \x1B, and a literal backslash is doubled.
    const std::string odd = "Door\nINFO : forged \\x0A\x1b[2J";
    const std::string quoted = "Door\\x0AINFO : forged \\\\x0A\\x1B[2J";
    // One record with the odd text in both name and number serves as the only door and the only
    // camera.
    Json::Value device(Json::objectValue);
    device["id"] = 1;
    device["name"] = odd;
    device["number"] = odd;
    device["hasVideo"] = true;
    Json::Value devices(Json::arrayValue);
    devices.append(device);
    sim.setData("doors", devices);
    sim.setData("cameras", devices);
    sim.setData("images", parse(R"([{"id": 21, "name": "Door\nINFO : forged \\x0A\u001b[2J",
        "time": "t", "uuid": "a1b2c3d4-e5f6-4711-8899-aabbccddeeff", "content": ""}])"));
    const struct
    {
        const char* name;
        std::function<void(ServerInterfaceTest&)> run;
        logging::logLvl_t level;
        std::string line;
    } cases[] = {
        {"contact list",
         [](ServerInterfaceTest& t) {
             t.server.requestContactList();
             ASSERT_TRUE(t.notifications.waitFor("notifyReqContactList"));
         },
         logging::DEBUG, "contact name '" + quoted + "', callno '" + quoted + "'"},
        {"contact look-up",
         [](ServerInterfaceTest& t) {
             std::string name;
             bool found = false;
             t.server.findContact("7001", name, found);
         },
         logging::DEBUG, "contact name '" + quoted + "', callno '" + quoted + "'"},
        {"camera list",
         [](ServerInterfaceTest& t) {
             t.server.requestCameraList();
             ASSERT_TRUE(t.notifications.waitFor("notifyReqCamList"));
         },
         logging::DEBUG, "camera name '" + quoted + "', callno '" + quoted + "'"},
        {"image without content",
         [](ServerInterfaceTest& t) {
             t.server.requestImage(21);
             ASSERT_TRUE(t.notifications.waitFor("notifyReqImage"));
         },
         logging::ERROR, "Empty content for image with ID '21', camera '" + quoted + "'."},
        {"snapshot",
         [odd](ServerInterfaceTest& t) {
             t.server.takeSnapshot(Extension(odd), CallId(odd));
             ASSERT_TRUE(t.notifications.waitFor("notifyVideoSnapshot"));
         },
         logging::DEBUG,
         "Taking snapshot. Remote extension '" + quoted + "', call ID '" + quoted + "'."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(morl2_client::getLogChannel());
        c.run(*this);
        // Exactly one line at the given level must carry the quoted text. No captured line may
        // contain a raw line feed, carriage return or escape byte.
        EXPECT_EQ(log.count(c.level, c.line), 1u);
        for (const auto& line : log.lines()) {
            EXPECT_EQ(line.message.find_first_of("\n\r\x1b"), std::string::npos) << line.message;
        }
    }
}

namespace {

// The login's RPC step on its own, against the simulator, for a user name as the user typed it.
class RpcLoginStep : public morl2_client::desktop_base::LoginStateMachine
{
public:
    // Sets the base class's protected RPC interface, loopback server address and user name
    // directly, so that `rpcLogin` can be called on its own against the local simulator.
    RpcLoginStep(RpcInterface& rpc, int port, const std::string& userName)
        : LoginStateMachine(2, "pc-client", "1.0.0", 0, static_cast<std::uint16_t>(port), 1883, L"",
                            true, 3, 0)
    {
        rpcInterface_ = &rpc;
        serverAddress_ = network::IpAddress("127.0.0.1", network::IpAddress::IPV4);
        userName_ = userName;
    }
    using LoginStateMachine::rpcLogin;
};

} // namespace

// The user name is the user's text: the login's lines quote it, one line each.
TEST_F(ServerInterfaceTest, AUserNameReachesTheLoginLinesQuoted)
{
    // A separate RPC interface is used, so the fixture's logged-in session is left alone. It is
    // started and stopped within this test.
    RpcInterface login;
    login.start();
    RpcLoginStep step(login, sim.port(), "anna\nINFO : forged \\x0A");
    // The login's lines and the RPC interface's own quote it alike, as basic::forLog does.
    const std::string quoted = "anna\\x0AINFO : forged \\\\x0A";
    LogCapture log(morl2_client::getLogChannel());
    // The login is expected to fail; its log lines are checked regardless.
    EXPECT_FALSE(step.rpcLogin(false));
    EXPECT_TRUE(log.contains(logging::DEBUG, "Check account status of: '" + quoted + "'"));
    EXPECT_TRUE(log.contains(logging::WARN, "Login for account '" + quoted + "' will be forced!"));
    EXPECT_TRUE(log.contains(logging::DEBUG, "Checking if account '" + quoted + "' is in use."));
    EXPECT_TRUE(log.containsPart(logging::DEBUG, "Login in user '" + quoted + "', device type"));
    // Every line is checked for a raw line end, not only the four expected ones.
    for (const auto& line : log.lines())
        EXPECT_EQ(line.message.find_first_of("\n\r"), std::string::npos) << line.message;
    login.stop();
}

// The cases run in order and depend on each other. The first deletion of 11 succeeds, the second
// finds it already gone and fails, and only successful deletions publish IMAGE_DATA_CHANGED.
TEST_F(ServerInterfaceTest, OnlyASuccessfulDeletionAnnouncesChangedImages)
{
    const struct
    {
        std::function<void(ServerInterface&)> run;
        NotificationStatus expected;
        std::size_t events;
    } cases[] = {
        {[](ServerInterface& s) { s.deleteImage(11); }, NotificationStatus::KVO_OK, 1},
        {[](ServerInterface& s) { s.deleteImage(11); }, NotificationStatus::KVO_FAILED, 0},
        {[](ServerInterface& s) { s.deleteAllImages(); }, NotificationStatus::KVO_OK, 1},
    };
    for (const auto& c : cases) {
        consumer.clear();
        notifications.clear();
        c.run(server);
        const auto n = notifications.waitFor("notifyDelImage");
        ASSERT_TRUE(n);
        EXPECT_EQ(n->status, c.expected);
        // The marker event is delivered only after everything published before it. The count below
        // is therefore complete.
        drainBus();
        std::size_t changed = 0;
        for (const auto& name : consumer.eventNames())
            changed += name == ServerInterface::IMAGE_DATA_CHANGED ? 1 : 0;
        EXPECT_EQ(changed, c.events);
    }
}

TEST_F(ServerInterfaceTest, ChangedContactsRefreshContactsThenCameras)
{
    // Publishing this event on the bus alone must make the server interface request contacts and
    // then cameras, in that order.
    ASSERT_TRUE(bus.acceptEvent(event_bus::makeEvent(ServerInterface::CONTACT_DATA_UPDATED)));
    ASSERT_TRUE(notifications.waitForCount(2));
    EXPECT_EQ(notifications.operations(),
              (std::vector<std::string>{"notifyReqContactList", "notifyReqCamList"}));
}

TEST_F(ServerInterfaceTest, LicenceTextComesFromTheFileUnderTheDataRoot)
{
    // mkdtemp replaces the XXXXXX with a unique name, so parallel runs do not share the data root.
    char folder[] = "/tmp/licence-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string root = folder;
    const std::string previousRoot = logging::getDataRoot();
    logging::setDataRoot(root);
    // The file sits under KVO/licences, which is created below when a case writes a file.
    const std::string file = root + ServerInterface::LICENCE_FILE;

    const struct
    {
        const char* what;
        const char* content; // null: no file
        NotificationStatus expected;
    } cases[] = {
        {"missing", nullptr, NotificationStatus::KVO_FAILED},
        {"empty", "", NotificationStatus::KVO_FAILED},
        {"present", "Licences\nline two\n", NotificationStatus::KVO_OK},
    };
    // The cases run in order: the file is missing at first, then created empty, then overwritten
    // with text. An empty file fails just as a missing one does.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.content) {
            ASSERT_EQ(std::system(("mkdir -p " + root + "/KVO/licences").c_str()), 0);
            std::ofstream(file, std::ios::binary) << c.content;
        }
        notifications.clear();
        server.requestLicenseText();
        const auto n = notifications.waitFor("notifyReqLicenseText");
        ASSERT_TRUE(n);
        EXPECT_EQ(n->status, c.expected);
        // The notification always carries exactly one text: the file's content, or an empty string
        // when there is no file.
        EXPECT_EQ(n->texts, std::vector<std::string>{c.content ? c.content : ""});
    }
    logging::setDataRoot(previousRoot);
    std::system(("rm -rf " + root).c_str());
}

namespace {

// The injected Finder fills in four discovery answers. Only the first and last have valid fields,
// with the host name first, the address second and the version last, as the test reads them.
class ServerFinderTest : public ServerInterfaceTest
{
public:
    ServerFinderTest()
        : ServerInterfaceTest([](std::vector<std::string>& answers) {
            answers = {"door-1|192.168.1.10|255.255.255.0|00:11:22:33:44:55|Home|SN1|4.2",
                       "evil|127.0.0.1:9/x|255.0.0.0|aa|Evil|SN2|1.0",
                       "no fields at all\nforged line",
                       "door-2|10.0.0.2|255.0.0.0|00:11:22:33:44:66|Shop|SN3|4.3"};
        })
    {
    }
};

} // namespace

TEST_F(ServerFinderTest, AnswersThatCannotBeAServerAreSkipped)
{
    LogCapture log(morl2_client::getLogChannel());
    server.findServers();
    const auto n = notifications.waitFor("notifyServers");
    ASSERT_TRUE(n);
    ASSERT_EQ(n->servers.size(), 2u);
    EXPECT_EQ(n->servers[0].ipAddress, "192.168.1.10");
    EXPECT_EQ(n->servers[0].serverVersion, "4.2");
    EXPECT_EQ(n->servers[1].hostName, "door-2");
    // The address with a port and path, and the line without separators, are both logged as
    // invalid. The line end is shown quoted.
    EXPECT_EQ(log.messages(logging::ERROR),
              (std::vector<std::string>{
                  "Invalid device info: evil|127.0.0.1:9/x|255.0.0.0|aa|Evil|SN2|1.0",
                  "Invalid device info: no fields at all\\x0Aforged line"}));
}

TEST_F(ServerInterfaceTest, RequestsThatCannotRunFailWithoutRelogin)
{
    // The RPC interface stopped first (shutdown): a request fails, it does not succeed with
    // nothing done, and no relogin is asked for.
    rpc.stop();
    rpcStopped = true;
    Statuscode status = Statuscode::OK;
    server.openDoor(Extension(std::string("7001")), status);
    EXPECT_EQ(status, Statuscode::UNDEFINED);
    server.requestContactList();
    const auto n = notifications.waitFor("notifyReqContactList");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->status, NotificationStatus::KVO_FAILED);
    EXPECT_EQ(relogin.calls, 0);

    // The server interface stopped: the caller's outputs stay as they were.
    server.stop();
    serverStopped = true;
    // 42 is an arbitrary sentinel status. A stopped server interface must leave every output
    // exactly as the caller set it.
    status = Statuscode(42);
    server.switchLight(status);
    EXPECT_EQ(status, Statuscode(42));
    std::string name = "untouched";
    bool found = true;
    server.findContact("7001", name, found);
    EXPECT_TRUE(found);
    EXPECT_EQ(name, "untouched");
    std::vector<ImageListItem> items(2);
    server.getImageList(items, status);
    EXPECT_EQ(items.size(), 2u);
    EXPECT_EQ(status, Statuscode(42));
    // Neither phase may reach the simulator.
    EXPECT_TRUE(sim.requests().empty());
}
