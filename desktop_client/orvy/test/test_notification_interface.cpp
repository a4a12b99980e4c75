// The desktop notification object over a real notification queue: every operation reaches the
// sink operation of its own name with its arguments, as copies, and as text in the rig's
// recording sink (passwords masked); the idle sinks' lines; the rig's gui thread.

#include <orvy/notification_interface.h>
#include <orvy_testing/recording_sink.h>

#include <client_basic/client_log.h>

#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace morl2_client;
using core::NotificationStatus;
using Ringtones = std::map<unsigned, std::string>;
using Journal = std::vector<phone_data_types::JournalEntry>;
using Contacts = std::vector<phonebook_data_types::PhonebookContact>;
using DesktopNotifications = desktop::NotificationInterface<desktop::IdleNotificationSink>;

// The GUI's sink of the whole-client rig: one text line per notification.
using orvy_testing::RecordingSink;
using orvy_testing::text::of;

using Status = const NotificationStatus&;
using CallId = const core::CallId&;
using Extension = const phone_data_types::Extension&;
using Number = const unsigned&;

// ---- the values sent ----------------------------------------------------------------------

const NotificationStatus::Value FAILED = NotificationStatus::KVO_FAILED;
const core::CallId CALL("call-1");
const phone_data_types::Extension EXT("**21");
const core::LoginData LOGIN{"10.0.0.2", "anna", "secret", true};
const std::vector<core::ServerListItem> SERVERS{
    {"gw", "10.0.0.2", "255.0.0.0", "00:11:22:33:44:55", "Main", "SN7", "4.2"}};
const std::vector<core::ContactListItem> DOORS{{3, "Front door", "**11", 1, 3},
                                               {4, "Garage", "**12", 1, 1}};
const std::vector<core::CameraListItem> CAMERAS{{0, "Gate", "**41"}};
const std::vector<core::ImageListItem> IMAGES{{9, "2026-12-01", "Gate", {}}};
const core::ImageData IMAGE{9, "2026-12-01", "Gate", {}, "aGVsbG8="};
const Ringtones RINGTONES{{1, "Bells"}, {2, "Chime"}};
const Journal JOURNAL{{"j-1",
                       {},
                       phone_data_types::JournalEntryCallType::DOORCALL,
                       phone_data_types::CallDirection::INCOMING,
                       "**11",
                       "Front door",
                       "2026-12-01T10:00:00Z",
                       phone_data_types::JournalCallState::MISSED,
                       true,
                       "",
                       "c-5"}};
const phonebook_data_types::PhonebookContact
    CONTACT("Ada", "Berg", "Firm", phonebook_data_types::PhonebookContactType::INTERNAL, 3, "c-5");
const gui_base::IpCamera IPCAM{6, "Yard", "rtsp://10.0.0.9/live"};
const gui_base::IpCamera IPCAM_WITH_PASSWORD{7, "Porch", "rtsp://cam:pw:x@10.0.0.8/live"};

// ---- one row per operation ----------------------------------------------------------------

struct Row
{
    const char* op;
    std::function<void(core::INotificationInterface&, gui_base::INotificationInterface&)> call;
    // The arguments as the GUI sink receives them.
    std::string received;
    // The idle sink's TRACE line; empty: none.
    std::string idleLine;
};

#define CORE(op, received, idleLine, ...)                                                          \
    Row                                                                                            \
    {                                                                                              \
#op, [](core::INotificationInterface & c,                                                  \
                gui_base::INotificationInterface&) { c.op(__VA_ARGS__); }, received, idleLine      \
    }
#define GUI(op, received, idleLine, ...)                                                           \
    Row                                                                                            \
    {                                                                                              \
#op, [](core::INotificationInterface&,                                                     \
                gui_base::INotificationInterface & g) { g.op(__VA_ARGS__); }, received, idleLine   \
    }
// The usual idle line: "<name>-Notification received (KVO_FAILED)! Ignoring notification...".
#define FAILED_LINE(name) name "-Notification received (KVO_FAILED)! Ignoring notification..."
#define PLAIN_LINE(name) name "-Notification received! Ignoring notification..."

const std::vector<Row>& rows()
{
    static const std::vector<Row> table = {
        CORE(notifyLogin, "KVO_ACCOUNT_IN_USE",
             "Login-Notification received (KVO_ACCOUNT_IN_USE)! Ignoring notification...",
             core::LoginStatus::KVO_ACCOUNT_IN_USE),
        CORE(notifyLogout, "KVO_FAILED", FAILED_LINE("Logout"), FAILED),
        CORE(notifyClientVersionCheck, "KVO_WRONG_VERSION, '3.0', '2.9', '3.1'",
             "ClientVersionCheck-Notification received (KVO_WRONG_VERSION)! Ignoring "
             "notification...",
             core::VersionCheckStatus::KVO_WRONG_VERSION, "3.0", "2.9", "3.1"),
        CORE(notifySystemFeature, "true, false, true, false", PLAIN_LINE("SystemFeature"), true,
             false, true, false),
        CORE(notifyReqSavedLoginData, "KVO_FAILED, {'10.0.0.2' 'anna' '***' true}",
             FAILED_LINE("ReqSavedLoginData"), FAILED, LOGIN),
        CORE(notifyWaitingForLogin, "", PLAIN_LINE("WaitingForLogin")),
        CORE(notifyLoginInProgress, "true", PLAIN_LINE("LoginInProgress"), true),
        CORE(notifyServerUpdateRunning, "", PLAIN_LINE("ServerUpdateRunning")),
        CORE(notifyUpdateBackendMissing, "", PLAIN_LINE("notifyUpdateBackendMissingImpl")),
        CORE(notifyMinRequiredVersionNotInstalled, "'2.1', 210, '3.0', 300",
             "notifyMinRequiredVersionNotInstalledImpl-Notification received! 2.1, 210, 3.0, 300 "
             "Ignoring notification...",
             "2.1", 210, "3.0", 300),
        CORE(notifySipState, "KVO_REGISTER_FAILED, 403",
             "SipState-Notification received (KVO_REGISTER_FAILED)! Ignoring notification...",
             core::regState::KVO_REGISTER_FAILED, 403u),
        CORE(notifyServers, "[{'gw' '10.0.0.2' '255.0.0.0' '00:11:22:33:44:55' 'Main' 'SN7' '4.2'}]", PLAIN_LINE("ServerListData"), SERVERS),
        CORE(notifyReqContactList, "KVO_FAILED, [{3 'Front door' '**11' 1 3} {4 'Garage' '**12' 1 1}]",
             FAILED_LINE("ReqContactList"), FAILED, DOORS),
        CORE(notifyReqCamList, "KVO_FAILED, [{0 'Gate' '**41'}]", FAILED_LINE("ReqCamList"), FAILED,
             CAMERAS),
        CORE(notifyReqImageList, "KVO_FAILED, [{9 '2026-12-01' 'Gate' 00000000-0000-0000-0000-000000000000}]", FAILED_LINE("ReqImageList"),
             FAILED, IMAGES),
        CORE(notifyReqImage, "KVO_FAILED, {9 '2026-12-01' 'Gate' 00000000-0000-0000-0000-000000000000 'aGVsbG8='}", FAILED_LINE("ReqImage"), FAILED, IMAGE),
        CORE(notifyDelImage, "KVO_FAILED", FAILED_LINE("DelImage"), FAILED),
        CORE(notifyVideoSnapshot, "KVO_FAILED", FAILED_LINE("VideoSnapshot"), FAILED),
        CORE(notifyReqLicenseText, "KVO_FAILED, 'GPL-3+'", FAILED_LINE("notifyReqLicenseTextImpl"),
             FAILED, core::LicenseInformations("GPL-3+")),

        GUI(notifyCallState,
            "'call-1', '**21', CS_CONNECTED, OUTGOING, KVO_DOOR_CALL, 'Front door', 'c-5'",
            "CallState-Notification received (CS_CONNECTED)! Ignoring notification...", CALL, EXT,
            core::CallState::CS_CONNECTED, phone_data_types::CallDirection::OUTGOING,
            core::CallType::KVO_DOOR_CALL, core::CallPartnerDisplayName("Front door"), "c-5"),
        GUI(notifyCallIdChanged, "'call-1', 'call-2'", PLAIN_LINE("CallIdChanged"), CALL,
            core::CallId("call-2")),
        GUI(notifyCallVideoStart, "'call-1', false, VSF_MAX_STREAM_COUNT_EXCEEDED",
            PLAIN_LINE("CallVideoStart"), CALL, false,
            core::VideoStartFailedReason::VSF_MAX_STREAM_COUNT_EXCEEDED),
        GUI(notifyCallVideoStop, "'call-1'", PLAIN_LINE("CallVideoStop"), CALL),
        GUI(notifyReqCallForwarding, "KVO_FAILED, {'**31' true}", FAILED_LINE("ReqCallForwarding"),
            FAILED, gui_base::CallForwardingSettings{"**31", true}),
        GUI(notifyEnableCallForwarding, "KVO_FAILED", FAILED_LINE("EnableCallForwarding"), FAILED),
        GUI(notifyReenableCallForwarding, "KVO_FAILED", FAILED_LINE("ReenableCallForwarding"),
            FAILED),
        GUI(notifyDisableCallForwarding, "KVO_FAILED", FAILED_LINE("DisableCallForwarding"),
            FAILED),
        GUI(notifyPutCallOnHold, "KVO_FAILED, 'call-1'", FAILED_LINE("PutCallOnHold"), FAILED,
            CALL),
        GUI(notifyRetrieveCall, "KVO_FAILED, 'call-1'", FAILED_LINE("RetrieveCall"), FAILED, CALL),
        GUI(notifySetDndSettings, "KVO_FAILED", FAILED_LINE("SetDndSettings"), FAILED),
        GUI(notifyReqDndSettings, "KVO_FAILED, {true}", FAILED_LINE("ReqDndSettings"), FAILED,
            gui_base::DndSettings{true}),
        GUI(notifySetSelectedExtension, "KVO_FAILED, '**21'",
            "SetSelectedExtension Notification received (KVO_FAILED)! Ignoring notification...",
            FAILED, EXT),
        GUI(notifyCallStartFailed, "CSF_NO_FREE_LINES_AVAILABLE",
            "reason Notification received (CSF_NO_FREE_LINES_AVAILABLE)! Ignoring notification...",
            core::CallStartFailedReason::CSF_NO_FREE_LINES_AVAILABLE),
        GUI(notifyCallActivity, "true", "", true),
        GUI(notifyAudioMode, "AM_OUTPUT_ONLY", PLAIN_LINE("AudioMode"),
            gui_base::ClientAudioMode::AM_OUTPUT_ONLY),
        GUI(notifyAudioRingtoneSet, "KVO_FAILED", FAILED_LINE("AudioRingtoneSet"), FAILED),
        GUI(notifyAudioFilePlayback, "KVO_FAILED", FAILED_LINE("AudioFilePlayback"), FAILED),
        GUI(notifyAudioMuteState, "KVO_FAILED, KVO_MICROPHONE, true", FAILED_LINE("AudioMuteState"),
            FAILED, gui_base::AudioType::KVO_MICROPHONE, true),
        GUI(notifyAudioVolume, "KVO_FAILED, KVO_RINGTONE, 55", FAILED_LINE("AudioVolume"), FAILED,
            gui_base::AudioType::KVO_RINGTONE, 55u),
        GUI(notifyAudioVolumeSet, "KVO_VOLUME_OUT_OF_RANGE, KVO_VOICE_EARPHONE, 120",
            "AudioVolumeSet-Notification received (KVO_VOLUME_OUT_OF_RANGE)! Ignoring "
            "notification...",
            gui_base::SetAudioVolumeResult::KVO_VOLUME_OUT_OF_RANGE,
            gui_base::AudioType::KVO_VOICE_EARPHONE, 120u),
        GUI(notifyAudioReqRingtoneList, "KVO_FAILED, {1:'Bells' 2:'Chime'}",
            FAILED_LINE("AudioReqRingtoneList"), FAILED, RINGTONES),
        // Interface slots 23 to 28, whose sink operations stand in another order: each
        // arrives at its own name, with its own ringtone.
        GUI(notifyAudioReqRingtoneForDoorCall, "KVO_FAILED, 23",
            FAILED_LINE("AudioReqRingtoneForDoorCall"), FAILED, 23u),
        GUI(notifyAudioSetRingtoneForDoorCall, "KVO_FAILED, 24",
            FAILED_LINE("AudioSetRingtoneForDoorCall"), FAILED, 24u),
        GUI(notifyAudioReqRingtoneForStandardCall, "KVO_FAILED, 25",
            FAILED_LINE("AudioReqRingtoneForStandardsCall"), FAILED, 25u),
        GUI(notifyAudioSetRingtoneForStandardCall, "KVO_FAILED, 26",
            FAILED_LINE("AudioSetRingtoneForStandardCall"), FAILED, 26u),
        GUI(notifyAudioReqRingtoneForStoreyCall, "KVO_FAILED, 27",
            FAILED_LINE("AudioReqRingtoneForStoreyCall"), FAILED, 27u),
        GUI(notifyAudioSetRingtoneForStoreyCall, "KVO_FAILED, 28",
            FAILED_LINE("AudioSetRingtoneForStoreyCall"), FAILED, 28u),
        GUI(notifyAudioSetMicMuteForCall, "KVO_FAILED, 'call-1', true",
            FAILED_LINE("notifyAudioSetMicMuteForCallImpl"), FAILED, CALL, true),
        GUI(notifyAudioReqMicMuteForCall, "KVO_FAILED, 'call-1', false",
            FAILED_LINE("notifyAudioReqMicMuteForCallImpl"), FAILED, CALL, false),
        GUI(notifyAudioSetOutputVolumeForCall, "KVO_FAILED, 40",
            FAILED_LINE("notifyAudioSetOutputVolumeForCallImpl"), FAILED, 40u),
        GUI(notifyAudioReqOutputVolumeForCall, "KVO_FAILED, 41",
            FAILED_LINE("notifyAudioReqOutputVolumeForCallImpl"), FAILED, 41u),
        GUI(notifySetAudioMode, "KVO_FAILED, TABLE", "notifySetAudioModeImpl", FAILED,
            gui_base::AudioMode::TABLE),
        GUI(notifyReqAudioMode, "KVO_FAILED, WALL", "notifyReqAudioModeImpl", FAILED,
            gui_base::AudioMode::WALL),
        GUI(notifyReqJournalEntryList, "KVO_FAILED, [{'j-1' 00000000-0000-0000-0000-000000000000 DOORCALL INCOMING '**11' 'Front door' "
            "'2026-12-01T10:00:00Z' MISSED true '' 'c-5'}]",
            FAILED_LINE("ReqJournalEntryList"), FAILED, JOURNAL),
        GUI(notifyDeleteJournal, "KVO_FAILED", FAILED_LINE("DeleteJournal"), FAILED),
        GUI(notifyDeleteJournalEntry, "KVO_FAILED, 'j-9'", FAILED_LINE("DeleteJournalEntry"),
            FAILED, phone_data_types::JournalEntryId("j-9")),
        GUI(notifyReqImageForJournalEntry, "KVO_FAILED, 'img-4'",
            FAILED_LINE("ReqImageForJournalEntry"), FAILED, core::ImageId("img-4")),
        GUI(notifyReqPhoneBookContactList, "KVO_FAILED, [{'c-5' '' 'Ada' 'Berg' 'Firm' [] INTERNAL 3}]",
            FAILED_LINE("ReqPhoneBookContactList"), FAILED, Contacts{CONTACT}),
        GUI(notifyAddPhoneBookContact, "KVO_FAILED, {'c-5' '' 'Ada' 'Berg' 'Firm' [] INTERNAL 3}",
            FAILED_LINE("AddPhoneBookContact"), FAILED, CONTACT),
        GUI(notifySetPhoneBookContact, "KVO_FAILED, {'c-5' '' 'Ada' 'Berg' 'Firm' [] INTERNAL 3}",
            FAILED_LINE("SetPhoneBookContact"), FAILED, CONTACT),
        GUI(notifyDeletePhoneBookContact, "KVO_FAILED", FAILED_LINE("DeletePhoneBookContact"),
            FAILED),
        GUI(notifyReqPhoneBookContactByCallnumber, "KVO_FAILED, {'c-5' '' 'Ada' 'Berg' 'Firm' [] INTERNAL 3}",
            FAILED_LINE("ReqPhoneBookContactByCallnumber"), FAILED, CONTACT),
        GUI(notifyReqIpCameraList, "KVO_FAILED, [{6 'Yard' 'rtsp://10.0.0.9/live'}]",
            FAILED_LINE("ReqIpCameraList"), FAILED, std::vector<gui_base::IpCamera>{IPCAM}),
        // (the password of a camera URL is masked)
        GUI(notifyAddIpCamera, "KVO_FAILED, {7 'Porch' 'rtsp://cam:***@10.0.0.8/live'}",
            FAILED_LINE("AddIpCamera"), FAILED, IPCAM_WITH_PASSWORD),
        GUI(notifySetIpCamera, "KVO_FAILED", FAILED_LINE("SetIpCamera"), FAILED),
        GUI(notifyDeleteIpCamera, "KVO_FAILED, 6", FAILED_LINE("DeleteIpCamera"), FAILED, 6u),
        GUI(notifyVideoStartIpCameraObservation, "KVO_FAILED",
            FAILED_LINE("VideoStartIpCameraObservation"), FAILED),
        GUI(notifyVideoStopIpCameraObservation, "KVO_FAILED",
            FAILED_LINE("VideoStopIpCameraObservation"), FAILED),
        GUI(notifyDoorOpen, "KVO_FAILED", FAILED_LINE("DoorOpen"), FAILED),
        GUI(notifyDoorLight, "KVO_FAILED", FAILED_LINE("DoorLight"), FAILED),
        GUI(notifyLastDoorSet, "'**21'",
            "Last door set-Notification received (**21)! Ignoring notification...", EXT),
    };
    return table;
}

// ---- the GUI's side of the queue ----------------------------------------------------------

class CountingCallback : public bsc::INotificationQueueCallback
{
public:
    void notificationAvailable() override { ++count; }
    int count = 0;
};

// The notification object over a real queue container; the test is the GUI thread.
struct Notifications
{
    CountingCallback callback;
    bsc::NotificationQueueContainer<desktop::IdleNotificationSink> container{&callback};
    DesktopNotifications notifications{&container};
    core::INotificationInterface& coreSide = notifications;
    gui_base::INotificationInterface& guiSide = notifications;

    // Pops and runs every queued notification on the sink, one per callback.
    void runAll(desktop::IdleNotificationSink& sink)
    {
        for (; callback.count > 0; --callback.count)
            container.getDequeuer().pop()->execute(sink);
        EXPECT_EQ(container.getDequeuer().size(), 0u);
    }
};

// Every operation queues one notification that, run on the GUI's sink, reaches the sink
// operation of its own name with the arguments sent.
TEST(DesktopNotificationTest, EachOperationReachesItsOwnSinkOperation)
{
    Notifications n;
    std::set<std::string> operations;
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.op);
        operations.insert(row.op);
        RecordingSink sink;
        row.call(n.coreSide, n.guiSide);
        ASSERT_EQ(n.callback.count, 1);
        n.runAll(sink);
        EXPECT_EQ(sink.lines(),
                  std::vector<std::string>{std::string(row.op) + "Impl(" + row.received + ")"});
    }
    // Every operation of the core (19) and gui_base (52) interfaces has its row.
    EXPECT_EQ(operations.size(), 19u + 52u);
}

// Arguments are copied when the operation is called: what the sender changes or destroys
// afterwards does not reach the GUI.
TEST(DesktopNotificationTest, ArgumentsChangedAfterTheCallArriveUnchanged)
{
    Notifications n;
    {
        auto servers = SERVERS;
        auto ringtones = RINGTONES;
        auto cameras = std::vector<gui_base::IpCamera>{IPCAM, IPCAM};
        auto contact = CONTACT;
        std::string contactId("c-5");
        n.coreSide.notifyServers(servers);
        n.guiSide.notifyAudioReqRingtoneList(FAILED, ringtones);
        n.guiSide.notifyReqIpCameraList(FAILED, cameras);
        n.guiSide.notifyAddPhoneBookContact(FAILED, contact);
        n.guiSide.notifyCallState(
            CALL, EXT, core::CallState::CS_TRYING, phone_data_types::CallDirection::INCOMING,
            core::CallType::KVO_STANDARD_CALL, core::CallPartnerDisplayName("x"), contactId);
        servers[0].hostName = "changed";
        servers.clear();
        ringtones[1] = "changed";
        ringtones[3] = "added";
        cameras[0].url = "rtsp://elsewhere";
        cameras.pop_back();
        contact.lastname_ = "changed";
        contactId.assign(100, 'z');
    }
    RecordingSink sink;
    n.runAll(sink);
    EXPECT_EQ(sink.lines(),
              (std::vector<std::string>{
                  "notifyServersImpl(" + of(SERVERS) + ")",
                  "notifyAudioReqRingtoneListImpl(KVO_FAILED, " + of(RINGTONES) + ")",
                  "notifyReqIpCameraListImpl(KVO_FAILED, " +
                      of(std::vector<gui_base::IpCamera>{IPCAM, IPCAM}) + ")",
                  "notifyAddPhoneBookContactImpl(KVO_FAILED, " + of(CONTACT) + ")",
                  "notifyCallStateImpl('call-1', '**21', CS_TRYING, INCOMING, KVO_STANDARD_CALL, "
                  "'x', 'c-5')"}));
}

// A GUI sink that overrides a few operations of each part, the first of the reordered
// ringtone operations among them.
class PartialSink : public desktop::IdleNotificationSink
{
public:
    std::vector<std::string> calls;
    void notifyLoginImpl(const core::LoginStatus& status) override
    {
        calls.push_back("login " + status.toString());
    }
    void notifyCallStateImpl(CallId, Extension, core::CallState state,
                             phone_data_types::CallDirection::Value, core::CallType,
                             const core::CallPartnerDisplayName&, const std::string&) override
    {
        calls.push_back("call state " + state.toString());
    }
    void notifyAudioSetRingtoneForStoreyCallImpl(Status, Number ringtone) override
    {
        calls.push_back("storey ringtone " + std::to_string(ringtone));
    }
};

// The operations a sink does not override run the idle defaults, whether they come through
// the queue or are called on the joined sink interface or on one of its parts.
TEST(DesktopNotificationTest, OperationsNotOverriddenRunTheIdleDefaults)
{
    log_testing::LogCapture capture(getLogChannel());
    Notifications n;
    PartialSink sink;
    n.coreSide.notifyLogin(core::LoginStatus::KVO_LOGIN_FAILED);
    n.coreSide.notifyLogout(FAILED);
    n.guiSide.notifyCallState(CALL, EXT, core::CallState::CS_FINISHED,
                              phone_data_types::CallDirection::INCOMING,
                              core::CallType::KVO_DOOR_CALL, core::CallPartnerDisplayName("x"), "");
    n.guiSide.notifyCallIdChanged(CALL, CALL);
    n.guiSide.notifyAudioSetRingtoneForStoreyCall(FAILED, 3u);
    n.guiSide.notifyAudioReqRingtoneForStoreyCall(FAILED, 4u);
    n.runAll(sink);

    desktop::INotificationSink& joined = sink;
    joined.notifyLoginImpl(core::LoginStatus::KVO_OK);
    joined.notifyReqLicenseTextImpl(FAILED, core::LicenseInformations("text"));
    joined.notifyAudioSetRingtoneForStoreyCallImpl(FAILED, 5u);
    joined.notifyDoorOpenImpl(FAILED);
    static_cast<core::INotificationSink&>(sink).notifyDelImageImpl(FAILED);
    static_cast<gui_base::INotificationSink&>(sink).notifyCallStateImpl(
        CALL, EXT, core::CallState::CS_READY, phone_data_types::CallDirection::INCOMING,
        core::CallType::KVO_DOOR_CALL, core::CallPartnerDisplayName("x"), "");

    EXPECT_EQ(sink.calls,
              (std::vector<std::string>{"login KVO_LOGIN_FAILED", "call state CS_FINISHED",
                                        "storey ringtone 3", "login KVO_OK", "storey ringtone 5",
                                        "call state CS_READY"}));
    EXPECT_EQ(capture.messages(logging::TRACE),
              (std::vector<std::string>{FAILED_LINE("Logout"), PLAIN_LINE("CallIdChanged"),
                                        FAILED_LINE("AudioReqRingtoneForStoreyCall"),
                                        FAILED_LINE("notifyReqLicenseTextImpl"),
                                        FAILED_LINE("DoorOpen"), FAILED_LINE("DelImage")}));
}

// The idle sink writes each notification's line at TRACE, with its value, and nothing else;
// with "CLT_LIB" below TRACE it writes nothing; notifyCallActivityImpl writes nothing at any
// level.
TEST(IdleNotificationSinkTest, EachOperationWritesItsTraceLine)
{
    log_testing::LogCapture capture(getLogChannel());
    Notifications n;
    desktop::IdleNotificationSink idle;
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.op);
        capture.clear();
        row.call(n.coreSide, n.guiSide);
        n.runAll(idle);
        std::vector<logging::logLvl_t> levels;
        std::vector<std::string> messages;
        for (const auto& line : capture.lines()) {
            levels.push_back(line.level);
            messages.push_back(line.message);
        }
        if (row.idleLine.empty()) {
            EXPECT_TRUE(messages.empty());
        } else {
            EXPECT_EQ(messages, std::vector<std::string>{row.idleLine});
            EXPECT_EQ(levels, std::vector<logging::logLvl_t>{logging::TRACE});
        }
    }

    auto& logger = logging::Logger::getInstance();
    const int module = getLogChannel().id;
    for (logging::logLvl_t level : {logging::EMERG, logging::ERROR, logging::DEBUG}) {
        logger.logSetLvl(module, level);
        capture.clear();
        for (const Row& row : rows()) {
            row.call(n.coreSide, n.guiSide);
            n.runAll(idle);
        }
        EXPECT_TRUE(capture.lines().empty()) << logging::getLvlName(level);
    }
    for (int level = logging::EMERG; level <= logging::SPAM; ++level) {
        logger.logSetLvl(module, static_cast<logging::logLvl_t>(level));
        idle.notifyCallActivityImpl(true);
        idle.notifyCallActivityImpl(false);
    }
    EXPECT_TRUE(capture.lines().empty());
}

} // namespace

namespace {

// The rig's "gui" thread over a real queue: each callback wakes it for one pop, run on the
// gui thread in queue order whatever thread notified; a job waits for the notifications
// announced before it; without a dequeuer (the client stopped) announced callbacks are dropped.
TEST(GuiThreadTest, RunsOneNotificationPerCallbackOnItsOwnThreadInOrder)
{
    struct ThreadSink : RecordingSink
    {
        void notifyDoorOpenImpl(Status status) override
        {
            threads.push_back(static_cast<long>(::syscall(SYS_gettid)));
            RecordingSink::notifyDoorOpenImpl(status);
        }
        std::vector<long> threads;
    } sink;
    bool running = true;
    std::unique_ptr<bsc::NotificationQueueContainer<desktop::IdleNotificationSink>> container;
    orvy_testing::GuiThread gui(sink, [&]() -> orvy_testing::GuiThread::Dequeuer* {
        return running ? &container->getDequeuer() : nullptr;
    });
    container = std::make_unique<bsc::NotificationQueueContainer<desktop::IdleNotificationSink>>(&gui);
    DesktopNotifications notifications{container.get()};

    std::vector<std::thread> senders;
    for (int sender = 0; sender < 3; ++sender)
        senders.emplace_back([&, sender] {
            for (int n = 0; n < 20; ++n)
                notifications.notifyLastDoorSet(
                    phone_data_types::Extension(std::to_string(sender) + "-" + std::to_string(n)));
        });
    for (auto& sender : senders)
        sender.join();
    notifications.notifyDoorOpen(NotificationStatus::KVO_OK);
    // The job comes after every notification announced before it.
    std::size_t seenByJob = 0;
    ASSERT_TRUE(gui.call([&] { seenByJob = sink.lines().size(); }));
    EXPECT_EQ(seenByJob, 61u);
    EXPECT_EQ(gui.executed(), 61u);
    EXPECT_EQ(container->getDequeuer().size(), 0u);
    ASSERT_EQ(sink.threads.size(), 1u);
    EXPECT_EQ(sink.threads[0], gui.threadId());
    EXPECT_NE(sink.threads[0], static_cast<long>(::syscall(SYS_gettid)));
    // Each sender's notifications in its own order.
    for (int sender = 0; sender < 3; ++sender) {
        int next = 0;
        for (const auto& line : sink.linesStartingWith("notifyLastDoorSetImpl('" +
                                                       std::to_string(sender) + "-"))
            EXPECT_EQ(line, "notifyLastDoorSetImpl('" + std::to_string(sender) + "-" +
                                std::to_string(next++) + "')");
        EXPECT_EQ(next, 20);
    }

    // The client stopped: its queue went unrun, the callbacks announced are dropped.
    ASSERT_TRUE(gui.call([&] { running = false; }));
    notifications.notifyDoorOpen(NotificationStatus::KVO_FAILED);
    EXPECT_TRUE(gui.waitIdle());
    EXPECT_EQ(gui.dropped(), 1u);
    EXPECT_EQ(sink.count("notifyDoorOpenImpl("), 1u);
}

// What a job throws reaches its caller; the gui thread goes on.
TEST(GuiThreadTest, AJobsExceptionReachesTheCaller)
{
    RecordingSink sink;
    orvy_testing::GuiThread gui(sink, [] { return nullptr; });
    EXPECT_THROW(gui.call([] { throw std::runtime_error("refused"); }), std::runtime_error);
    bool ran = false;
    EXPECT_TRUE(gui.call([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

} // namespace
