// The login manager on a login machine that records what it is told: the commands' flags
// as the machine sees them, the stored and published login data, the relogin wait and what
// happens around stop, and the client-version file.
#include "recording_login_machine.h"

#include <client_core/client_log.h>
#include <client_core/core_events.h>
#include <client_core/i_login_state_machine.h>
#include <client_core/login_manager.h>

#include <client_core_testing/recording_notifications.h>
#include <event_bus/event_bus.h>
#include <event_bus_testing/recording_consumer.h>
#include <log_testing/log_capture.h>

#include <bsp_definition/device_manifest.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <algorithm>
#include <string>
#include <unistd.h>
#include <vector>

using morl2_client::LoginChangedData;
using morl2_client::SipRegisterStateChangedData;
using morl2_client::core::LoginData;
using morl2_client::core::LoginManager;
using morl2_client::core::LoginTimings;
using morl2_client::core::NotificationStatus;
using client_core_test::Calls;
using client_core_test::MachineLog;
using client_core_test::TestLoginManager;
using namespace std::chrono_literals;
namespace events = morl2_client::events;

namespace {

// Bound for the polling helper below, taken from event_bus_testing's default wait so that polls
// and event waits give up after the same time.
constexpr auto LONG_WAIT = event_bus_testing::DEFAULT_WAIT;

// Wires one manager to a recording machine log, a running event bus that also records login-data
// publications, and recorded notifications. log_ and bus_ are declared before manager_, so the
// constructor can hand log_ to the manager. The destructor stops the manager while the bus is
// still running and halts the bus afterwards, both before any member is destroyed.
class LoginManagerTest : public testing::Test
{
protected:
    LoginManagerTest()
        : bus_("Client event bus")
        , manager_(log_)
    {
        // Only LOGIN_DATA_CHANGED is recorded, so published_ counts login-data publications and
        // none of the flush events the tests put on the bus.
        bus_.addConsumer(&published_, {events::LOGIN_DATA_CHANGED});
        bus_.start();
    }
    ~LoginManagerTest() override
    {
        manager_.stop();
        bus_.halt();
    }

    // Passes bus_ for both bus parameters and notifications_ as the notification sink, with the
    // other pointers null. It returns only once the machine has logged activate, so every test
    // begins with activate as the machine's first call. ASSERT_TRUE in this void helper ends only
    // the helper, not the test.
    void startManager(LoginTimings timings = LoginTimings())
    {
        manager_.init(nullptr, nullptr, nullptr, nullptr, &bus_, &bus_, &notifications_, nullptr,
                      false, L"", 1, 0, timings);
        manager_.start();
        ASSERT_TRUE(log_->waitForCall("activate"));
    }

    // Every command queued so far has run once this returns.
    void settle()
    {
        // Each call takes a new marker (settle-1, settle-2 and so on), so the wait cannot be
        // satisfied by an earlier settle's entry.
        const std::string marker = "settle-" + std::to_string(++settles_);
        manager_.setLoginData(marker, "", "", false, false, false);
        // The machine logs the call with its fields joined by spaces and the three flags as
        // digits. With an empty user and password, the first settle waits for 'setLoginData
        // settle-1   000', which has three spaces before the digits.
        ASSERT_TRUE(log_->waitForCall("setLoginData " + marker + "   000"));
    }

    int settles_ = 0;

    // Shared with the manager, which records the machine's calls in it; the tests read it through
    // snapshot and waitForCall.
    std::shared_ptr<MachineLog> log_ = std::make_shared<MachineLog>();
    event_bus::EventBus bus_;
    event_bus_testing::RecordingConsumer published_;
    client_core_testing::RecordingNotifications notifications_;
    TestLoginManager manager_;
};

// Takes the LoginChangedData carried by a recorded event; a missing payload is reported as a test
// failure by the EXPECT_NE.
const LoginChangedData& loginChanged(const event_bus_testing::ReceivedEvent& received)
{
    const auto* data = received.event->dataAs<LoginChangedData>();
    EXPECT_NE(data, nullptr);
    return *data;
}

TEST_F(LoginManagerTest, LogoutFlagsReachTheMachineAndClearingPublishesEmptyData)
{
    // Each row is one logout: the flags given, the call the machine must log first for it, and
    // whether the login data are emptied and published. Per the table, the second digit is the
    // silent flag and the first is 1 unless automatic login is kept. Clearing forces the first
    // digit to 1 even with keep set, as the fourth row shows.
    struct Row
    {
        bool clearLoginData, silent, keepAutoLogin;
        const char* machineCall;
        bool publishes;
    };
    const Row rows[] = {
        {false, false, false, "logout 10", false}, // the GUI's logout
        {false, false, true, "logout 00", false},  // automatic login may follow
        {false, true, false, "logout 11", false},
        {true, false, true, "logout 10", true}, // clearing always stops automatic login
        {true, true, false, "logout 11", true},
    };
    startManager();
    // Set once before the rows, so each cleared publication below still carries 2.4.0 while every
    // login field is empty.
    manager_.setServerVersion("2.4.0");
    // Running count of clearing rows. published_ keeps every event of the test, so the wait for a
    // row's event asks for this count rather than for one.
    std::size_t expectedPublished = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("clear ") + (row.clearLoginData ? "1" : "0") + " silent "
                     + (row.silent ? "1" : "0") + " keep " + (row.keepAutoLogin ? "1" : "0"));
        // Refills the stored data in every row, so each row starts with data whatever the previous
        // row cleared. This quiet store adds no publication, which the final count checks.
        manager_.updateLoginData({"10.0.0.9", "anna", "secret", true}, false, "");
        // Index of this row's first machine call. The logout must land there and is followed at
        // least by the settle's setLoginData, hence the before + 2 bound.
        const std::size_t before = log_->snapshot().size();
        manager_.logout(row.clearLoginData, row.silent, row.keepAutoLogin);
        manager_.requestSavedLoginData();
        settle();
        const Calls calls = log_->snapshot();
        ASSERT_GE(calls.size(), before + 2);
        EXPECT_EQ(calls[before], row.machineCall);

        // settle has run the request, so the newest saved-data notification is this row's answer.
        const auto saved = notifications_.named("notifyReqSavedLoginData").back();
        if (row.publishes) {
            ++expectedPublished;
            auto event = published_.waitFor(events::LOGIN_DATA_CHANGED, expectedPublished);
            ASSERT_TRUE(event);
            const LoginChangedData& data = loginChanged(*event);
            EXPECT_EQ(data.server->value(), "");
            EXPECT_EQ(data.userName->value(), "");
            EXPECT_EQ(data.password->value(), "");
            EXPECT_EQ(data.originalServerName->value(), "");
            EXPECT_EQ(data.accessToken->value(), "");
            EXPECT_EQ(data.serverVersion->value(), "2.4.0");
            // A cleared store answers like one that never held data: KVO_FAILED with an empty
            // LoginData.
            EXPECT_EQ(saved.status, NotificationStatus::KVO_FAILED);
            EXPECT_EQ(saved.loginData, LoginData());
        } else {
            EXPECT_EQ(saved.status, NotificationStatus::KVO_OK);
            EXPECT_EQ(saved.loginData, (LoginData{"10.0.0.9", "anna", "secret", true}));
        }
    }
    // Published events are delivered in order; none beyond the clearing rows.
    settle();
    // The bus delivers in order, so once this flush has been accepted and waited on, every earlier
    // publication has reached published_ and the count is final.
    ASSERT_TRUE(bus_.acceptEventAndWait(event_bus::makeEvent("flush")));
    EXPECT_EQ(published_.received().size(), expectedPublished);
}

TEST_F(LoginManagerTest, SavedDataAreStoredQuietlyFromTheGuiAndPublishedForTheMachine)
{
    startManager();
    manager_.requestSavedLoginData();
    // With false the data are stored without publishing, so the second request answers KVO_OK with
    // these data and no event follows.
    manager_.updateLoginData({"door.example", "bob", "pw", false}, false, "");
    manager_.requestSavedLoginData();
    manager_.setServerVersion("3.1.4");
    // With true the data are published. The last argument appears only in the event, as
    // originalServerName, while the saved data keep the server given here; the version set just
    // before is carried along.
    manager_.updateLoginData({"192.168.1.5", "bob", "HASH", false}, true, "door.example:8080");
    manager_.requestSavedLoginData();
    settle();

    const auto saved = notifications_.named("notifyReqSavedLoginData");
    // Three requests give three answers, in the order asked. The first comes before any data were
    // stored and so fails with empty data.
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_EQ(saved[0].status, NotificationStatus::KVO_FAILED);
    EXPECT_EQ(saved[0].loginData, LoginData());
    EXPECT_EQ(saved[1].status, NotificationStatus::KVO_OK);
    EXPECT_EQ(saved[1].loginData, (LoginData{"door.example", "bob", "pw", false}));
    EXPECT_EQ(saved[2].loginData, (LoginData{"192.168.1.5", "bob", "HASH", false}));

    auto event = published_.waitFor(events::LOGIN_DATA_CHANGED);
    ASSERT_TRUE(event);
    const LoginChangedData& data = loginChanged(*event);
    EXPECT_EQ(data.getName(), "loginChangedData");
    EXPECT_EQ(data.server->value(), "192.168.1.5");
    EXPECT_EQ(data.userName->value(), "bob");
    EXPECT_EQ(data.password->value(), "HASH");
    EXPECT_EQ(data.serverVersion->value(), "3.1.4");
    EXPECT_EQ(data.accessToken->value(), "");
    EXPECT_EQ(data.originalServerName->value(), "door.example:8080");
    ASSERT_TRUE(bus_.acceptEventAndWait(event_bus::makeEvent("flush")));
    // Only the publishing update produced an event; the quiet store and the three requests added
    // none.
    EXPECT_EQ(published_.received().size(), 1u);
}

TEST_F(LoginManagerTest, CommandsReachTheMachineInOrderAndStopEndsWithCancelAndLogout)
{
    startManager();
    // The machine logs the three flags in argument order, so false, true, true reads 011.
    manager_.setLoginData("srv", "user", "pw", false, true, true);
    manager_.cancelLogin();
    manager_.onConnectionLost();
    manager_.stop();
    // onConnectionLost reaches the machine as mqttRelogin. stop sends cancelLogin, then a logout
    // that neither keeps automatic login nor is silent, before the machine's own stop.
    EXPECT_EQ(log_->snapshot(), (Calls{"activate", "setLoginData srv user pw 011", "cancelLogin",
                                       "mqttRelogin", "cancelLogin", "logout 10", "stop"}));
    // Nothing reaches the machine once it has gone, and relogins keep the caller's preset.
    manager_.login();
    for (bool preset : {false, true}) {
        bool result = preset;
        manager_.rpcRelogin(result);
        EXPECT_EQ(result, preset);
    }
    // Still the seven calls listed above: neither the login nor the two relogins after stop added
    // one.
    EXPECT_EQ(log_->snapshot().size(), 7u);
}

// Each report reaches the machine as its call; a text that names no state, or an event without
// its data, is dropped with an ERROR line and the process goes on.
TEST_F(LoginManagerTest, RegistrationReportsFromTheBusAreDroppedOnceTheMachineHasGone)
{
    struct Row
    {
        std::string state;
        const char* machineCall; // null: none
        const char* error;       // the ERROR line, null: none
    };
    // The three states that have a machine call map one to one. KVO_REGISTER_IN_PROGRESS is
    // accepted but makes no call and logs nothing, and every other text is dropped with an ERROR.
    // The last row is sixteen bytes: the fourteen-character state, a newline and a NUL, which the
    // log shows as uppercase hex escapes.
    const Row rows[] = {
        {"KVO_UNREGISTERED", "sipUnregistered", nullptr},
        {"KVO_REGISTERED", "sipRegistered", nullptr},
        {"KVO_REGISTER_FAILED", "sipRegisterFailed", nullptr},
        {"KVO_REGISTER_IN_PROGRESS", nullptr, nullptr},
        {"KVO_REGISTERING", nullptr, "No SIP register state is written 'KVO_REGISTERING': dropped."},
        {"", nullptr, "No SIP register state is written '': dropped."},
        {std::string("KVO_REGISTERED\n\0", 16), nullptr,
         "No SIP register state is written 'KVO_REGISTERED\\x0A\\x00': dropped."},
    };
    // Builds the event the bus would carry, with the state text written into its data record.
    auto report = [](const std::string& state) {
        auto record = std::make_unique<SipRegisterStateChangedData>();
        *record->state = state;
        return event_bus::makeEvent(events::SIP_REGISTER_STATE_CHANGED, std::move(record));
    };
    startManager();
    log_testing::LogCapture capture(morl2_client::getLogChannel());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state);
        const std::size_t before = log_->snapshot().size();
        // Counted per row, so each row checks for exactly one new ERROR line or none.
        const std::size_t errors = capture.messages(logging::ERROR).size();
        // onEvent is called directly on the test thread and the checks follow without waiting, so
        // the machine call must be made before it returns.
        manager_.onEvent(report(row.state));
        const Calls calls = log_->snapshot();
        if (row.machineCall) {
            ASSERT_EQ(calls.size(), before + 1);
            EXPECT_EQ(calls.back(), row.machineCall);
        } else {
            EXPECT_EQ(calls.size(), before);
        }
        const auto lines = capture.messages(logging::ERROR);
        ASSERT_EQ(lines.size(), errors + (row.error ? 1 : 0));
        if (row.error) {
            EXPECT_EQ(lines.back(), row.error);
        }
    }
    manager_.onEvent(event_bus::makeEvent(events::SIP_REGISTER_STATE_CHANGED));
    EXPECT_TRUE(capture.contains(logging::ERROR,
                                 "SIP register state event without its data: dropped."));
    manager_.onEvent(event_bus::makeEvent("logged in"));
    EXPECT_TRUE(capture.contains(logging::ERROR, "Ignoring event of type 'logged in'."));

    // After stop even a valid report makes no machine call, so the count stays where stop left it.
    manager_.stop();
    const std::size_t stopped = log_->snapshot().size();
    manager_.onEvent(report("KVO_REGISTERED"));
    EXPECT_EQ(log_->snapshot().size(), stopped);
}

TEST_F(LoginManagerTest, RegistrationReportsArriveThroughTheBus)
{
    startManager();
    auto record = std::make_unique<SipRegisterStateChangedData>();
    *record->state = "KVO_REGISTERED";
    // The report goes through bus_, which init was given, instead of a direct onEvent call, so the
    // machine call is awaited rather than read at once.
    ASSERT_TRUE(bus_.acceptEventAndWait(
        event_bus::makeEvent(events::SIP_REGISTER_STATE_CHANGED, std::move(record))));
    EXPECT_TRUE(log_->waitForCall("sipRegistered"));
}

// A condition that other threads make true, polled within the generous bound.
template <typename Predicate>
bool eventually(Predicate predicate)
{
    // The deadline is fixed once, and polls are 5 ms apart. The predicate is checked before the
    // clock, so a condition that holds at the last poll still counts.
    const auto end = std::chrono::steady_clock::now() + LONG_WAIT;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST_F(LoginManagerTest, ReloginIsBoundedByTheReloginWaitAndLateAnswersAreDropped)
{
    LoginTimings timings;
    // The warnings below quote this 200 ms wait.
    timings.reloginWait = 200ms;
    startManager(timings);
    log_testing::LogCapture capture(morl2_client::getLogChannel());

    // The machine holds the first request: both requesters give up after the wait.
    for (bool preset : {true, false}) {
        bool result = preset;
        // Each requester gives up after the wait and gets false, whatever it preset.
        manager_.rpcRelogin(result);
        EXPECT_FALSE(result);
    }
    EXPECT_TRUE(capture.contains(logging::WARN,
                                 "RPC relogin 1 not answered within 200 ms: taken as failed."));
    EXPECT_TRUE(capture.contains(logging::WARN,
                                 "RPC relogin 2 not answered within 200 ms: taken as failed."));

    // The first answer comes late and goes nowhere; the second request never reaches the
    // machine, whose answer would have nobody to go to.
    log_->answerRelogin(true);
    settle();
    // The DEBUG lines are written off the test thread, so they are polled for rather than read at
    // once.
    EXPECT_TRUE(eventually([&] {
        return capture.contains(
                   logging::DEBUG,
                   "Late answer to RPC relogin 1 dropped: its requester has given up.")
               && capture.contains(logging::DEBUG,
                                   "RPC relogin 2 dropped: its requester has given up.");
    }));
    const Calls calls = log_->snapshot();
    // Only the first request was passed to the machine.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "rpcRelogin"), 1);
}

TEST_F(LoginManagerTest, ReloginGivesTheMachinesAnswer)
{
    startManager();
    for (bool answer : {true, false}) {
        // The answer is set before the request, so the machine answers at once. The preset result
        // is the opposite, so a result left untouched would fail the check.
        log_->answerRelogin(answer);
        bool result = !answer;
        manager_.rpcRelogin(result);
        EXPECT_EQ(result, answer);
    }
}

TEST(LoginManagerLifeTest, StopWithoutInitOrStartTouchesOnlyWhatExists)
{
    auto log = std::make_shared<MachineLog>();
    {
        // A manager that was never initialised can be stopped twice, adds nothing to the log and
        // leaves a relogin result as preset.
        TestLoginManager neverInitialised(log);
        neverInitialised.stop();
        neverInitialised.stop();
        bool result = true;
        neverInitialised.rpcRelogin(result);
        EXPECT_TRUE(result);
    }
    {
        TestLoginManager neverStarted(log);
        // Initialised but never started: destroying it is what logs the single stop.
        neverStarted.init(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          false, L"", 1, 0);
    } // the destructor stops the machine; no worker ran
    // Both managers share log, and the never-initialised one added nothing, so stop is the only
    // entry.
    EXPECT_EQ(log->snapshot(), (Calls{"stop"}));
}

// ---- the client-version file ---------------------------------------------------------

class ClientVersionFileTest : public testing::Test
{
protected:
    ClientVersionFileTest()
    {
        // mkdtemp replaces the XXXXXX in place with a unique name and creates the directory. On
        // failure the test is marked failed and /tmp is used instead.
        char pattern[] = "/tmp/login-manager-test-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        dir_ = made ? made : "/tmp";
    }
    // Removes what a test may have made; removing an entry that was never made fails, and the
    // result is ignored.
    ~ClientVersionFileTest() override
    {
        std::remove((dir_ + "/version.json").c_str());
        ::rmdir((dir_ + "/sub").c_str());
        ::rmdir(dir_.c_str());
    }
    // Opened in binary mode and truncated, so the file holds exactly these bytes, or none for an
    // empty string. The wide path widens each byte, which suits these ASCII paths.
    std::wstring write(const std::string& content)
    {
        const std::string path = dir_ + "/version.json";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        return std::wstring(path.begin(), path.end());
    }
    // Names an entry in the directory without creating it, for the missing and directory rows.
    std::wstring path(const std::string& name) const
    {
        const std::string p = dir_ + "/" + name;
        return std::wstring(p.begin(), p.end());
    }

    std::string dir_;
};

// The layout whose device object holds the version and buildNo the manager reads.
const char* const CURRENT_MANIFEST = R"({"device": {"version": "4.5.6", "requiredOriginVersion":
    "1.0.0", "buildNo": 1009, "name": "desktop", "hwRev": "A"}, "components": [],
    "updateService": {}})";
// The layout with a top-level devVersion and no build number, which is read as build 0.
const char* const OLDER_MANIFEST = R"({"devVersion": "2.0.1", "components": [],
    "requiredOriginVersion": "1.0.0", "hwRev": "A"})";

TEST_F(ClientVersionFileTest, VersionAndBuildPerFile)
{
    ASSERT_EQ(::mkdir((dir_ + "/sub").c_str(), 0700), 0);
    struct Row
    {
        const char* name;
        std::optional<std::string> content; // none: use the path as it is
        const char* pathName;
        std::string version;
        int build;
        const char* infoLine; // a part of the INFO line
    };
    // A missing entry, a directory and an empty file give 0.0.0 and 0. An array or an unparsable
    // text leaves the manager at 1.2.3 and 42. Each manifest layout gives its own values. infoLine
    // is matched as a part of the line, so 'Error: ' covers whatever parser text follows it.
    const Row rows[] = {
        {"missing", std::nullopt, "absent.json", "0.0.0", 0, "File not exists or is not a file!"},
        {"directory", std::nullopt, "sub", "0.0.0", 0, "File not exists or is not a file!"},
        {"empty", std::string(), nullptr, "0.0.0", 0, "File not exists or is not a file!"},
        {"array", std::string("[1, 2]"), nullptr, "1.2.3", 42, "File is not a valid json!"},
        {"unparsable", std::string("{\"device\":"), nullptr, "1.2.3", 42, "Error: "},
        {"current layout", std::string(CURRENT_MANIFEST), nullptr, "4.5.6", 1009,
         "Read client version '4.5.6', build nr. '1009'.!"},
        {"older layout", std::string(OLDER_MANIFEST), nullptr, "2.0.1", 0,
         "Read client version '2.0.1', build nr. '0'.!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        log_testing::LogCapture capture(morl2_client::getLogChannel());
        // A fresh manager and capture per row, so no version or log line carries over from the row
        // before.
        TestLoginManager manager(std::make_shared<MachineLog>());
        const std::wstring file = row.content ? write(*row.content) : path(row.pathName);
        manager.readClientVersion(file);
        EXPECT_EQ(manager.clientVersion(), row.version);
        EXPECT_EQ(manager.clientBuild(), row.build);
        EXPECT_TRUE(capture.containsPart(logging::INFO, row.infoLine));
    }
}

TEST_F(ClientVersionFileTest, AnObjectThatIsNoManifestReachesTheCallerOfInit)
{
    TestLoginManager manager(std::make_shared<MachineLog>());
    // Given a file that parses as JSON but is no manifest, init lets DeviceManifest::Exception
    // through to its caller, and the client version stays at 1.2.3.
    EXPECT_THROW(manager.init(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, true, write(R"({"name": "no manifest"})"), 1, 0),
                 bsp_definition::DeviceManifest::Exception);
    EXPECT_EQ(manager.clientVersion(), "1.2.3");
}

} // namespace
