// The account, call and message managers on a real media-library system, driven directly on
// the test's thread: lookups that fail, reports about objects the managers do not hold, the
// registration report table and the refusal of text that may not go into SIP.

#include "account_mgr.h"
#include "audio_mgr.h"
#include "call_mgr.h"
#include "msg_mgr.h"

#include <kvomedia/i_kvo_media_cb.h>

#include <nukmedia/audio.h>
#include <nukmedia/sip_account.h>
#include <nukmedia/sip_call.h>
#include <nukmedia/system.h>

#include "core_test_support.h"
#include "sip_peer.h"

#include <log_testing/log_capture.h>

#include "sipp_scenarios.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace kvoMedia;

namespace {

// Keeps what the managers push, on the pushing thread.
class RecordingQueue : public IKvoMediaCbEventQueue
{
public:
    // Every report is pushed from the test's own thread here, directly or through a pump, so the
    // vectors are read without a lock.
    void onRegisterStateChanged(const KvoAccount& account) override { accounts.push_back(account); }
    void onIncomingCall(const KvoCall& call) override { calls.push_back(call); }
    void onCallStateChanged(const KvoCall& call) override { calls.push_back(call); }
    void onEndOfRingtone() override {}
    void onEndOfDialtone() override {}
    void onSnapshotReady(const std::string&, const std::string&, bool) override {}
    // Message bodies and status reasons share one vector, in arrival order.
    void onMessageRecd(const KvoAccount&, const std::string& body, const std::string&) override
    {
        messages.push_back(body);
    }
    void onMessageStatus(const KvoAccount&, std::int32_t, const std::string& reason) override
    {
        messages.push_back(reason);
    }
    void onAudioDeviceReselectFailed() override {}

    std::vector<KvoAccount> accounts;
    std::vector<KvoCall> calls;
    std::vector<std::string> messages;
};

// No tone plays here.
class NoPlayerEvents : public nukMedia::CAudioPlayerCB
{
public:
    void onEndOfFile(nukMedia::CAudioPlayer*) override {}
};

class ManagersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The managers share one system and queue: the call manager holds the account and audio
        // managers, and the message manager holds the account manager. TearDown destroys them in
        // reverse order before the system they were made with.
        nukMedia::CSystemSettings settings;
        settings.audio.masterDeviceName = "USE_NULL_PORT";
        system_ = kvotest::createSystem(&logger_, settings);
        ASSERT_NE(system_, nullptr);
        accounts_ = std::make_unique<AccountMgr>(system_, &accountCallbacks_, &queue_);
        audio_ = std::make_unique<AudioMgr>("", "", system_, &playerCallbacks_, &queue_, false);
        calls_ = std::make_unique<CallMgr>(system_, &callCallbacks_, &queue_, accounts_.get(),
                                           audio_.get(), settings_);
        messages_ = std::make_unique<MsgMgr>(system_, &messageCallbacks_, &queue_,
                                             accounts_.get());
    }
    void TearDown() override
    {
        messages_.reset();
        calls_.reset();
        audio_.reset();
        accounts_.reset();
        nukMedia::CSystem::destroy(system_);
    }
    // The media-library account of a facade account (for reports the tests make up).
    nukMedia::CSipAccount* sipAccountOf(const KvoAccount& account)
    {
        // Maps the facade account's id to the manager's entry, then to the media-library account
        // behind it.
        return accounts_->getSipAccount(accounts_->findAccount(account.id));
    }

    VLoggerToMorl2 logger_;
    nukMedia::CSystem* system_ = nullptr;
    nukMedia::CSipAccountCB accountCallbacks_;
    nukMedia::CSipCallCB callCallbacks_;
    nukMedia::CSipMessageCB messageCallbacks_;
    NoPlayerEvents playerCallbacks_;
    RecordingQueue queue_;
    KvoMediaSettings settings_;
    std::unique_ptr<AccountMgr> accounts_;
    std::unique_ptr<AudioMgr> audio_;
    std::unique_ptr<CallMgr> calls_;
    std::unique_ptr<MsgMgr> messages_;
};

TEST_F(ManagersTest, RegistrationReportsMapToStatesAndUnknownOnesChangeNothing)
{
    KvoAccount account;
    ASSERT_TRUE(accounts_->createLocalAccount("client", account));
    EXPECT_EQ(account.regState, 0);
    nukMedia::CSipAccount* sip = sipAccountOf(account);
    ASSERT_NE(sip, nullptr);
    struct Row
    {
        std::int32_t reported, code, state, regCode;
    };
    // Reported status 1 and 2 both give state 2 with regCode 0. Status 3 with 403 gives state 3
    // and keeps 403 as regCode. Status 0 gives state 0 and regCode 0 although 200 was passed.
    const Row rows[] = {{1, 200, 2, 0}, {2, 200, 2, 0}, {3, 403, 3, 403}, {0, 200, 0, 0}};
    for (const Row& row : rows) {
        queue_.accounts.clear();
        accounts_->notifyRegisterStatus(sip, row.reported, row.code);
        ASSERT_EQ(queue_.accounts.size(), 1u) << row.reported;
        EXPECT_EQ(queue_.accounts[0].regState, row.state);
        EXPECT_EQ(queue_.accounts[0].regCode, row.regCode);
        EXPECT_EQ(queue_.accounts[0].id, account.id);
    }
    log_testing::LogCapture capture(getLogChannel());
    queue_.accounts.clear();
    // The unknown status 7 and an account pointer that the manager does not hold each push
    // nothing. The stored state stays at the 0 left by the last row.
    accounts_->notifyRegisterStatus(sip, 7, 0);
    accounts_->notifyRegisterStatus(reinterpret_cast<nukMedia::CSipAccount*>(0x10), 1, 200);
    EXPECT_TRUE(queue_.accounts.empty());
    EXPECT_TRUE(capture.containsPart(logging::ERROR, "Invalid register status: 7"));
    EXPECT_EQ(accounts_->findAccount(account.id)->regState, 0);
}

TEST_F(ManagersTest, OperationsOnMissingAccountsAnswerTwo)
{
    log_testing::LogCapture capture(getLogChannel());
    // An unknown id answers code 2 for register and unregister. The message send answers 2 as
    // well, and startCall returns false.
    EXPECT_EQ(accounts_->registerAccount(12345).code, 2);
    EXPECT_EQ(accounts_->unregisterAccount(12345, 0).code, 2);
    EXPECT_TRUE(capture.contains(logging::ERROR, "kvo account (12345, ?) not found!"));
    accounts_->removeAccount(12345);
    EXPECT_TRUE(capture.contains(logging::ERROR,
                                 "Failed to delete element (12345) from account map!"));
    // Never created, so no manager holds its id.
    KvoAccount stranger;
    EXPECT_EQ(messages_->sendMessage(stranger, KvoSipUri("sip", "door", "127.0.0.1"), "x",
                                     "text/plain")
                  .code,
              2);
    KvoCall call;
    EXPECT_FALSE(calls_->startCall(stranger, KvoSipUri("sip", "door", "127.0.0.1"), KvoSipUri(),
                                   KvoCall::KVO_DOOR_CALL, false, call));
    EXPECT_TRUE(queue_.accounts.empty());
}

TEST_F(ManagersTest, AccountSettingsThatCannotGoIntoSipAreRefused)
{
    log_testing::LogCapture capture(getLogChannel());
    struct Row
    {
        std::string field;
        // Each row breaks one field of otherwise usable settings (user "door"): a CR LF, a '>', an
        // embedded NUL or a trailing newline.
        void (*set)(KvoAccountSettings&);
    };
    const Row rows[] = {
        {"user", [](KvoAccountSettings& s) { s.user = "door\r\nX-Forged: 1"; }},
        {"registrar", [](KvoAccountSettings& s) { s.registrar = "127.0.0.1>"; }},
        {"authUser", [](KvoAccountSettings& s) { s.authUser = std::string("a\0b", 3); }},
        {"password", [](KvoAccountSettings& s) { s.password = "secret\n"; }},
    };
    for (const Row& row : rows) {
        KvoAccountSettings settings;
        settings.user = "door";
        row.set(settings);
        KvoAccount account;
        const std::int32_t before = account.id;
        EXPECT_FALSE(accounts_->createAccount(settings, account)) << row.field;
        // A refused account leaves the output id as it was.
        EXPECT_EQ(account.id, before);
        EXPECT_TRUE(capture.containsPart(logging::ERROR, "account setting '" + row.field + "'"))
            << row.field;
    }
    // The error names the refused field but must never carry the password's text.
    for (const auto& line : capture.lines())
        EXPECT_EQ(line.message.find("secret"), std::string::npos) << line.message;
}

TEST_F(ManagersTest, ReportsAboutCallsNotInTheMapChangeNothing)
{
    log_testing::LogCapture capture(getLogChannel());
    // A pointer that no call has: the managers must not read through it.
    auto* gone = reinterpret_cast<nukMedia::CSipCall*>(0x10);
    // Each report about an unknown pointer pushes nothing, starts no call audio and adds no call.
    // Only warnings and errors are logged.
    calls_->notifyCallMediaReady(gone);
    calls_->notifyCallRinging(gone);
    calls_->notifyCallHeld(gone);
    calls_->notifyCallResumed(gone);
    calls_->notifyCallDisconnected(gone, 200);
    calls_->notifyCallRejected(gone, 603);
    EXPECT_TRUE(queue_.calls.empty());
    EXPECT_FALSE(audio_->isCallAudioActive());
    EXPECT_EQ(calls_->callCount(), 0u);
    EXPECT_TRUE(capture.contains(logging::WARN, "sip call not found in call map!"));
    EXPECT_TRUE(capture.containsPart(logging::ERROR, ", ?) not found!"));
    // Operations by an unknown call id answer 2, as operations on unknown accounts do.
    EXPECT_EQ(calls_->acceptCall("nothing").code, 2);
    EXPECT_EQ(calls_->disconnectCall("nothing").code, 2);
    EXPECT_EQ(calls_->holdCall("nothing").code, 2);
    EXPECT_EQ(calls_->resumeCall("nothing").code, 2);
    EXPECT_EQ(calls_->sendDtmf("nothing", '1').code, 2);
    EXPECT_TRUE(capture.contains(logging::ERROR, "kvo call (nothing, ?) not found!"));
}

TEST_F(ManagersTest, MessagesOnAccountsNotInTheMapAreDropped)
{
    log_testing::LogCapture capture(getLogChannel());
    auto* gone = reinterpret_cast<nukMedia::CSipAccount*>(0x10);
    // Both reports print the pointer as it stands, one error each, hence the count of 2.
    messages_->notifyIncomingMessage(gone, "hello", "text/plain");
    messages_->notifyMessageStatus(gone, 200, "OK");
    EXPECT_TRUE(queue_.messages.empty());
    EXPECT_EQ(capture.count(logging::ERROR, "kvo account not found for (0x10, ?)"), 2u);

    KvoAccount account;
    ASSERT_TRUE(accounts_->createLocalAccount("client", account));
    messages_->notifyIncomingMessage(sipAccountOf(account), "hello", "text/plain");
    EXPECT_EQ(queue_.messages, std::vector<std::string>{"hello"});
    // Bad content types and a host with a line break answer 1, unlike the 2 for an unknown
    // account.
    for (const char* bad : {"text", "text/plain; charset=x", "text/pla\rin"}) {
        EXPECT_EQ(messages_->sendMessage(account, KvoSipUri("sip", "door", "127.0.0.1"), "x", bad)
                      .code,
                  1)
            << bad;
    }
    EXPECT_EQ(messages_->sendMessage(account, KvoSipUri("sip", "door", "127.0.0.1\n"), "x",
                                     "text/plain")
                  .code,
              1);
}

// The media library's reports, handed to the test's thread in order (as the executer does).
class ReportPump : public nukMedia::CSipAccountCB, public nukMedia::CSipCallCB
{
public:
    // Each report is copied by value into a closure and queued, so the call manager runs it later
    // on the test's thread and not on the thread that reported.
    void onIncomingCall(nukMedia::CSipAccount* account, int callId, std::uint64_t callSerial,
                        const std::string& localInfo, const std::string& remoteInfo) override
    {
        post("incoming", [=](CallMgr& calls) {
            calls.notifyIncomingCall(account, callId, callSerial, localInfo, remoteInfo);
        });
    }
    void onConfirmed(nukMedia::CSipCall* call) override
    {
        post("confirmed", [=](CallMgr& calls) { calls.notifyCallAccepted(call); });
    }
    void onMediaActive(nukMedia::CSipCall* call) override
    {
        post("media", [=](CallMgr& calls) { calls.notifyCallMediaReady(call); });
    }
    void onDisconnected(nukMedia::CSipCall* call, int code) override
    {
        post("disconnected", [=](CallMgr& calls) {
            // A media-ready report that was queued behind the disconnect.
            calls.notifyCallDisconnected(call, code);
            // Run right after the disconnect, so it finds the call already gone from the manager's
            // map.
            calls.notifyCallMediaReady(call);
        });
    }

    // Runs the reports up to and including the first one of that name.
    bool runUntil(const std::string& name, CallMgr& calls)
    {
        // Each wait is at most 20 s, and a timeout returns false. Reports with other names are
        // still run in order, so what earlier reports set up is in place.
        for (;;) {
            std::pair<std::string, std::function<void(CallMgr&)>> report;
            {
                std::unique_lock<std::mutex> guard(mutex_);
                if (!changed_.wait_for(guard, std::chrono::seconds(20),
                                       [&] { return !reports_.empty(); }))
                    return false;
                report = std::move(reports_.front());
                reports_.pop_front();
            }
            // Runs outside the lock, so more reports can be posted while the manager works.
            report.second(calls);
            if (report.first == name)
                return true;
        }
    }

private:
    void post(const std::string& name, std::function<void(CallMgr&)> work)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        reports_.emplace_back(name, std::move(work));
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<std::string, std::function<void(CallMgr&)>>> reports_;
};

// The call audio starts with the media and stops when the call ends, also when a media-ready
// report arrives after the disconnect.
TEST_F(ManagersTest, CallAudioStopsWhenTheCallEnds)
{
    log_testing::LogCapture log(getLogChannel());
    ReportPump pump;
    // The account and call managers are rebuilt with the pump as their callbacks, so their reports
    // queue in the pump. The audio and message managers stay from SetUp.
    accounts_ = std::make_unique<AccountMgr>(system_, &pump, &queue_);
    calls_ = std::make_unique<CallMgr>(system_, &pump, &queue_, accounts_.get(), audio_.get(),
                                       settings_);
    KvoAccount account;
    ASSERT_TRUE(accounts_->createLocalAccount("client", account));
    ASSERT_EQ(accounts_->registerAccount(account.id).code, 0);
    facadetest::ScenarioFile scenario(facadetest::doorStation(
        "From: \"Door 1\" <sip:door@[local_ip]:[local_port]>", "X-Calltype: doorcall\n",
        facadetest::DoorFlow::AcceptThenBye));
    // The door station is pointed at the account's own local port and calls user "client".
    const int port = sipAccountOf(account)->getLocalPort();
    testpeer::Sipp door(scenario.path(), testpeer::freeUdpPort(),
                        "127.0.0.1:" + std::to_string(port), "client");
    // The incoming report must yield exactly one pushed call, typed as a door call from the
    // X-Calltype header.
    ASSERT_TRUE(pump.runUntil("incoming", *calls_));
    ASSERT_EQ(queue_.calls.size(), 1u);
    const KvoCall incoming = queue_.calls[0];
    EXPECT_EQ(incoming.callType, KvoCall::KVO_DOOR_CALL);
    EXPECT_EQ(calls_->callCount(), 1u);
    EXPECT_EQ(calls_->acceptCall(incoming.sipCallId).code, 0);
    // Running up to "media" also runs the "confirmed" report queued before it.
    ASSERT_TRUE(pump.runUntil("media", *calls_));
    // No sound device here: the call manager asks for call audio, which cannot start.
    EXPECT_TRUE(log.contains(logging::WARN,
                             "no output or input audio device set. Start call audio not possible."));
    EXPECT_FALSE(audio_->isCallAudioActive());
    // This closure also replays a media-ready report after the disconnect. The audio must stay off
    // and the call count drop to 0.
    ASSERT_TRUE(pump.runUntil("disconnected", *calls_));
    EXPECT_FALSE(audio_->isCallAudioActive());
    EXPECT_EQ(calls_->callCount(), 0u);
    ASSERT_FALSE(queue_.calls.empty());
    EXPECT_EQ(queue_.calls.back().state, KVO_DISCONNECTED);
    // Exit code 0 means the door station finished its scenario.
    EXPECT_EQ(door.wait(), 0);
    // The pump goes with this test: nothing may report to it afterwards.
    messages_.reset();
    calls_.reset();
    accounts_.reset();
}

// A media report handled after the call ended in the media library (its end still queued)
// starts no call audio and warns of none: the call's port went with its end.
TEST_F(ManagersTest, MediaReportOfACallThatEndedMeanwhileStartsNoCallAudio)
{
    log_testing::LogCapture log(getLogChannel());
    ReportPump pump;
    accounts_ = std::make_unique<AccountMgr>(system_, &pump, &queue_);
    calls_ = std::make_unique<CallMgr>(system_, &pump, &queue_, accounts_.get(), audio_.get(),
                                       settings_);
    KvoAccount account;
    ASSERT_TRUE(accounts_->createLocalAccount("client", account));
    ASSERT_EQ(accounts_->registerAccount(account.id).code, 0);
    facadetest::ScenarioFile scenario(facadetest::doorStation(
        "From: \"Door 1\" <sip:door@[local_ip]:[local_port]>", "X-Calltype: doorcall\n",
        facadetest::DoorFlow::AcceptThenBye));
    const int port = sipAccountOf(account)->getLocalPort();
    testpeer::Sipp door(scenario.path(), testpeer::freeUdpPort(),
                        "127.0.0.1:" + std::to_string(port), "client");
    ASSERT_TRUE(pump.runUntil("incoming", *calls_));
    ASSERT_EQ(queue_.calls.size(), 1u);
    EXPECT_EQ(calls_->acceptCall(queue_.calls[0].sipCallId).code, 0);
    // The door hangs up and has its BYE answered before the media report is handled.
    EXPECT_EQ(door.wait(), 0);
    ASSERT_TRUE(pump.runUntil("media", *calls_));
    EXPECT_FALSE(log.containsPart(logging::WARN, "has no call audio"));
    EXPECT_FALSE(log.containsPart(logging::WARN, "Start call audio not possible"));
    // This case is logged only at DEBUG, with no warning about missing audio.
    EXPECT_TRUE(log.containsPart(logging::DEBUG, "ended before its call audio started"));
    ASSERT_TRUE(pump.runUntil("disconnected", *calls_));
    EXPECT_EQ(calls_->callCount(), 0u);
    EXPECT_EQ(queue_.calls.back().state, KVO_DISCONNECTED);
    messages_.reset();
    calls_.reset();
    accounts_.reset();
}

// An incoming call that the facade cannot take (its account is not the facade's) is
// answered 480: the media library has sent 180 already, the door would ring on.
TEST_F(ManagersTest, IncomingCallThatFailsInsideTheFacadeIsAnswered480)
{
    ReportPump pump;
    nukMedia::CSipAccountSettings settings;
    settings.user = "stranger";
    // Made directly in the media library with the pump as its callbacks, so no account manager
    // holds it.
    nukMedia::CSipAccount* stranger =
        nukMedia::CSipAccount::create("stranger", system_, settings, &pump);
    ASSERT_NE(stranger, nullptr);
    ASSERT_TRUE(stranger->registerAccount(0));
    facadetest::ScenarioFile scenario(facadetest::doorStation(
        "From: <sip:door@[local_ip]:[local_port]>", "", facadetest::DoorFlow::Rejected, 480));
    testpeer::Sipp door(scenario.path(), testpeer::freeUdpPort(),
                        "127.0.0.1:" + std::to_string(stranger->getLocalPort()), "stranger");
    log_testing::LogCapture capture(getLogChannel());
    // The calls_ from SetUp handles the report. Its account is unknown, so it logs an error and
    // pushes nothing, and the door station's exit code 0 shows that the 480 arrived.
    EXPECT_TRUE(pump.runUntil("incoming", *calls_));
    EXPECT_TRUE(capture.containsPart(logging::ERROR, "kvo account not found for ("));
    EXPECT_TRUE(queue_.calls.empty());
    EXPECT_EQ(door.wait(), 0) << "the door station did not get 480";
    // Destroyed here because no manager owns it.
    nukMedia::CMediaObject::destroy(stranger);
}

} // namespace
