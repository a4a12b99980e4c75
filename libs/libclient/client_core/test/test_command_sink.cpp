// The command sink over real managers in a provider: the login manager on a recording login
// machine, the server interface on an RPC interface logged in at the installation simulator.
// Each command must reach its manager's operation with its arguments, and nothing else.
#include "recording_login_machine.h"
#include "test_rpc_relogin.h"

#include <client_core/command_sink.h>
#include <client_core/core_events.h>
#include <client_core/rpc_interface.h>
#include <client_core/server_interface.h>

#include <client_basic/manager.h>
#include <client_core_testing/recording_notifications.h>
#include <event_bus/event_bus.h>
#include <installation_sim/installation_sim_process.h>
#include <log/log.h>
#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using client_core_test::Calls;
using client_core_test::MachineLog;
using client_core_test::TestLoginManager;
using client_core_test::TestRpcRelogin;
using client_core_testing::RecordedNotification;
using client_core_testing::RecordingConsumer;
using client_core_testing::RecordingNotifications;
using client_data_types::IpDeviceType;
using client_data_types::Statuscode;
using morl2_client::bsc::ManagerProvider;
using morl2_client::core::CommandSink;
using morl2_client::core::LoginData;
using morl2_client::core::NotificationStatus;
using morl2_client::core::RpcInterface;
using morl2_client::core::ServerInterface;
using Texts = std::vector<std::string>;
namespace events = morl2_client::events;

namespace {

// SetUp logs the RPC interface in with these credentials and the relogin helper gets them too. If
// the simulator rejected them, SetUp's status assertion would stop the test.
const char* const USER = "anna";
const char* const PASSWORD = "Door-Bell 42";
// Written byte for byte into the licence file in SetUp. The licence-text row expects the
// notification's first text to equal exactly this, newlines included.
const char* const LICENCE = "Licences\nline two\n";

// A notification as the table states it: the operation, its status and what identifies
// its content.
std::string describe(const RecordedNotification& n)
{
    std::string text = n.operation;
    // Server notifications carry no status, only the addresses of the servers found, so this
    // operation returns before a status is appended.
    if (n.operation == "notifyServers") {
        for (const auto& server : n.servers)
            text += " " + server.ipAddress;
        return text;
    }
    // Any status other than KVO_OK reads as FAILED.
    text += n.status == NotificationStatus::KVO_OK ? " OK" : " FAILED";
    // Only the part that identifies the content is appended. Saved data appear as
    // server/user/password/flag, lists as their size, an image as its id, and the licence as its
    // first text. Operations such as notifyDelImage stop at the status, as does a licence
    // notification with no texts.
    if (n.operation == "notifyReqSavedLoginData")
        text += " " + n.loginData.server + "/" + n.loginData.userName + "/" + n.loginData.password
                + "/" + (n.loginData.flag ? "1" : "0");
    else if (n.operation == "notifyReqContactList")
        text += " " + std::to_string(n.contacts.size());
    else if (n.operation == "notifyReqCamList")
        text += " " + std::to_string(n.cameras.size());
    else if (n.operation == "notifyReqImageList")
        text += " " + std::to_string(n.images.size());
    else if (n.operation == "notifyReqImage")
        text += " " + std::to_string(n.image.id);
    else if (n.operation == "notifyReqLicenseText" && !n.texts.empty())
        text += " " + n.texts.front();
    return text;
}

// A JSON-RPC request as the table states it: its method and the image id it names.
std::string describe(const Json::Value& request)
{
    // A request with no params, or one whose id is not an integer, gives the bare method. For
    // example, "reqImage 12" carries an id but "reqDoorList" does not.
    std::string text = request["method"].asString();
    const Json::Value& id = request["params"]["id"];
    if (id.isInt())
        text += " " + std::to_string(id.asInt());
    return text;
}

// Members are constructed in declaration order. The machine log exists before the login manager
// that records into it, and the provider exists before the sink that is given its address.
class CommandSinkTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the trailing X's in place, so the buffer must be a writable array. A
        // null result means no folder was made, and the test stops.
        char folder[] = "/tmp/command-sink-test-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        dataRoot_ = folder;
        // The previous data root is kept so TearDown can restore it before removing this folder.
        previousDataRoot_ = logging::getDataRoot();
        logging::setDataRoot(dataRoot_);
        // The licence file is placed under the fresh data root, so the licence-text command has
        // known content to report.
        const std::filesystem::path licence = dataRoot_ + ServerInterface::LICENCE_FILE;
        std::filesystem::create_directories(licence.parent_path());
        std::ofstream(licence, std::ios::binary) << LICENCE;

        // The consumer is registered only for LOGIN_DATA_CHANGED, so the published column counts
        // login-data publications alone.
        bus_.addConsumer(&published_, {events::LOGIN_DATA_CHANGED});
        bus_.start();
        // The RPC interface is connected and logged in before the server interface starts, and its
        // status must be OK.
        rpc_.start();
        rpc_.connect(sim_.url());
        Statuscode status;
        rpc_.login(USER, PASSWORD, IpDeviceType::PCSOFTWARE, status, false);
        ASSERT_EQ(status, Statuscode::OK);
        server_.start(&relogin_, &rpc_, &notifications_, &bus_, &bus_);
        loginManager_.init(nullptr, nullptr, nullptr, nullptr, &bus_, &bus_, &notifications_,
                           nullptr, false, L"", 1, 0);
        loginManager_.start();
        // Waiting for "activate" lets the start-up calls finish before any row takes its snapshot.
        ASSERT_TRUE(machine_->waitForCall("activate"));
        // Managers are added only after both are running, so no command can reach an unstarted
        // manager.
        provider_.addManager(&loginManager_);
        provider_.addManager(&server_);
    }

    void TearDown() override
    {
        // TearDown runs in the reverse order of SetUp. Managers leave the provider before they
        // stop, and they stop before the RPC interface and bus they use. The data root is restored
        // before its folder is deleted.
        provider_.removeManager(&server_);
        provider_.removeManager(&loginManager_);
        loginManager_.stop();
        server_.stop();
        rpc_.stop();
        bus_.halt();
        logging::setDataRoot(previousDataRoot_);
        std::filesystem::remove_all(dataRoot_);
    }

    // Every operation queued on the login manager so far has reached the machine, and what
    // it published has been delivered, once this returns.
    void settleLoginManager()
    {
        // The counter makes each marker unique, so the wait never matches an earlier settle's
        // call.
        const std::string marker = "settle-" + std::to_string(++settles_);
        // Queued behind any earlier command on the login manager, so once the marker reaches the
        // machine, so has everything before it.
        loginManager_.setLoginData(marker, "", "", false, false, false);
        // The empty user and password leave blank fields, and the three false flags read 000.
        ASSERT_TRUE(machine_->waitForCall("setLoginData " + marker + "   000"));
        // Waiting for a flush event sent after the marker lets earlier publications reach the
        // consumer before the counts are read.
        ASSERT_TRUE(bus_.acceptEventAndWait(event_bus::makeEvent("flush")));
    }

    // Shared with the login manager, so the test can read the calls the manager made on its
    // machine.
    std::shared_ptr<MachineLog> machine_ = std::make_shared<MachineLog>();
    installation_sim::InstallationSimProcess sim_;
    event_bus::EventBus bus_{"Client event bus"};
    RecordingConsumer published_;
    RecordingNotifications notifications_;
    RpcInterface rpc_;
    TestRpcRelogin relogin_{rpc_, USER, PASSWORD};
    // The search for servers answers one server without any network traffic.
    ServerInterface server_{[](std::vector<std::string>& answers) {
        // A single answer, so the server-list row expects exactly one notifyServers carrying this
        // entry's address.
        answers = {"door-1|192.168.1.10|255.255.255.0|00:11:22:33:44:55|Home|SN1|4.2"};
    }};
    TestLoginManager loginManager_{machine_};
    ManagerProvider provider_;
    // The sink is given only the provider and finds each manager through it, which is why SetUp
    // adds both managers.
    CommandSink sink_{&provider_};
    std::string dataRoot_;
    std::string previousDataRoot_;
    int settles_ = 0;
};

TEST_F(CommandSinkTest, EachCommandReachesItsManagersOperationWithItsArguments)
{
    // In this order: the saved data are read after they were stored, the images before they
    // are deleted.
    const struct
    {
        const char* name;
        std::function<void(CommandSink&)> run;
        Calls machine;         // what the login machine was told
        Texts requests;        // JSON-RPC requests at the installation
        Texts notifications;   // to the GUI
        std::size_t published; // login data published on the bus
    } rows[] = {
        // Not silent and automatic login stopped ("logout 10"); only clearing publishes.
        {"logout, clearing", [](CommandSink& s) { s.logout(true); }, {"logout 10"}, {}, {}, 1},
        {"logout", [](CommandSink& s) { s.logout(false); }, {"logout 10"}, {}, {}, 0},
        {"update login data",
         [](CommandSink& s) { s.updateLoginData({"door.example", "bob", "pw", true}); },
         {}, {}, {}, 0},
        {"request saved login data", [](CommandSink& s) { s.requestSavedLoginData(); }, {}, {},
         {"notifyReqSavedLoginData OK door.example/bob/pw/1"}, 0},
        {"set login data",
         [](CommandSink& s) { s.setLoginData("10.0.0.9", "anna", "secret", true, false, true); },
         {"setLoginData 10.0.0.9 anna secret 101"}, {}, {}, 0},
        {"set login data, other flags",
         [](CommandSink& s) { s.setLoginData("srv", "bob", "HASH", false, true, false); },
         {"setLoginData srv bob HASH 010"}, {}, {}, 0},
        {"login", [](CommandSink& s) { s.login(); }, {"login"}, {}, {}, 0},
        {"cancel login", [](CommandSink& s) { s.cancelLogin(); }, {"cancelLogin"}, {}, {}, 0},
        {"server list", [](CommandSink& s) { s.requestServerListData(); }, {}, {},
         {"notifyServers 192.168.1.10"}, 0},
        {"contact list", [](CommandSink& s) { s.requestContactListData(); }, {}, {"reqDoorList"},
         {"notifyReqContactList OK 3"}, 0},
        {"camera list", [](CommandSink& s) { s.requestCameraListData(); }, {}, {"reqCamList"},
         {"notifyReqCamList OK 2"}, 0},
        {"image list", [](CommandSink& s) { s.requestImageListData(); }, {}, {"reqImageList"},
         {"notifyReqImageList OK 2"}, 0},
        {"two photos keep their order",
         [](CommandSink& s) {
             // Issued back to back. The row expects the requests and the notifications both in
             // this order, 12 before 11.
             s.requestPhotoById(12);
             s.requestPhotoById(11);
         },
         {}, {"reqImage 12", "reqImage 11"}, {"notifyReqImage OK 12", "notifyReqImage OK 11"}, 0},
        {"delete photo", [](CommandSink& s) { s.deletePhoto(11); }, {}, {"delImage 11"},
         {"notifyDelImage OK"}, 0},
        {"delete all photos", [](CommandSink& s) { s.deleteAllPhotos(); }, {}, {"delAllImages"},
         {"notifyDelImage OK"}, 0},
        {"licence text", [](CommandSink& s) { s.requestLicenseText(); }, {}, {},
         {std::string("notifyReqLicenseText OK ") + LICENCE}, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // After this, the simulator's request list holds only what this row sent.
        sim_.clearMisbehaviour(); // forgets the requests so far
        // These counts mark where this row's additions begin in the machine calls, the
        // notifications and the publications.
        const std::size_t machineBefore = machine_->snapshot().size();
        const std::size_t notificationsBefore = notifications_.all().size();
        const std::size_t publishedBefore = published_.received().size();

        row.run(sink_);

        // Notifications arrive asynchronously, so the test waits for the expected number. In the
        // two-photos row, for example, it waits for two more.
        ASSERT_TRUE(
            notifications_.waitForCount(notificationsBefore + row.notifications.size()));
        // Settling afterwards ensures the login machine's calls and the bus publications of this
        // row are in place too.
        settleLoginManager();
        Calls machine = machine_->snapshot();
        // For example, the clearing logout leaves "logout 10" followed by the marker's call.
        // Erasing the earlier calls and dropping the last one leaves just "logout 10".
        machine.erase(machine.begin(), machine.begin() + machineBefore);
        machine.pop_back(); // the settling marker
        EXPECT_EQ(machine, row.machine);
        Texts notifications;
        const auto all = notifications_.all();
        for (std::size_t i = notificationsBefore; i < all.size(); ++i)
            notifications.push_back(describe(all[i]));
        EXPECT_EQ(notifications, row.notifications);
        Texts requests;
        for (const auto& request : sim_.requests())
            requests.push_back(describe(request));
        EXPECT_EQ(requests, row.requests);
        // Only the difference is compared, so publications from earlier rows do not count. The
        // clearing logout adds exactly one.
        EXPECT_EQ(published_.received().size() - publishedBefore, row.published);
    }
}

TEST(CommandSinkDeathTest, AMissingManagerEndsTheProcess)
{
    // The threadsafe style re-executes the test binary for each death statement instead of forking
    // the current process.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // EXPECT_DEATH matches this text as a regular expression, so the parentheses and brackets are
    // escaped.
    const char* const noLoginManager = "check failed \\(No LoginManager!\\) \\[loginManager\\]";
    const char* const noServerInterface =
        "check failed \\(No ServerInterface!\\) \\[serverInterface\\]";
    const struct
    {
        const char* name;
        std::function<void(CommandSink&)> run;
        const char* report;
    } rows[] = {
        {"logout", [](CommandSink& s) { s.logout(true); }, noLoginManager},
        {"request saved login data", [](CommandSink& s) { s.requestSavedLoginData(); },
         noLoginManager},
        {"update login data", [](CommandSink& s) { s.updateLoginData(LoginData()); },
         noLoginManager},
        {"set login data",
         [](CommandSink& s) { s.setLoginData("srv", "u", "p", false, false, false); },
         noLoginManager},
        {"login", [](CommandSink& s) { s.login(); }, noLoginManager},
        {"cancel login", [](CommandSink& s) { s.cancelLogin(); }, noLoginManager},
        {"server list", [](CommandSink& s) { s.requestServerListData(); }, noServerInterface},
        {"contact list", [](CommandSink& s) { s.requestContactListData(); }, noServerInterface},
        {"camera list", [](CommandSink& s) { s.requestCameraListData(); }, noServerInterface},
        {"image list", [](CommandSink& s) { s.requestImageListData(); }, noServerInterface},
        {"photo", [](CommandSink& s) { s.requestPhotoById(1); }, noServerInterface},
        {"delete photo", [](CommandSink& s) { s.deletePhoto(1); }, noServerInterface},
        {"delete all photos", [](CommandSink& s) { s.deleteAllPhotos(); }, noServerInterface},
        {"licence text", [](CommandSink& s) { s.requestLicenseText(); }, noServerInterface},
    };
    // Each command finds only the other manager, neither started: one that looked up the
    // wrong one would queue on it and return.
    TestLoginManager loginManager(std::make_shared<MachineLog>());
    // A callback that gives no answers; neither manager is ever started.
    ServerInterface server([](std::vector<std::string>&) {});
    ManagerProvider onlyLogin;
    onlyLogin.addManager(&loginManager);
    ManagerProvider onlyServer;
    onlyServer.addManager(&server);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets the provider that lacks the manager its command needs. Login-manager
        // commands get onlyServer, and the server interface's commands get onlyLogin.
        CommandSink sink(row.report == noLoginManager ? &onlyServer : &onlyLogin);
        // Inside the dying child, reportToStderr sends the failed check to stderr, where
        // row.report must match it.
        EXPECT_DEATH(
            {
                log_testing::reportToStderr();
                row.run(sink);
            },
            row.report);
    }
}

} // namespace
