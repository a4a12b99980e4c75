// SIP accounts against real peers (sipp) on loopback.

#include "test_support.h"

#include <nukmedia/sip_account.h>
#include <nukmedia/wrapper_pj.h>
#include <sipstack/sip_stack.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>

using namespace nukMedia;
using nuktest::SystemTest;
using namespace std::chrono_literals;

namespace {

// Directory of the sipp scenario files, taken from the NUKMEDIA_SCENARIOS macro; each test appends
// the file name of its scenario.
const std::string SCENARIOS = NUKMEDIA_SCENARIOS;

// Turns every account and message callback into one text line, such as "reg 1 200", that the tests
// compare whole. Each line goes into two lists under one mutex: events_ is a queue that next and
// waitFor consume, and history_ keeps every line for seen. The condition variable lets the test
// thread wait for lines added from whatever thread calls the callbacks.
class RecordingCallback : public CSipAccountCB, public CSipMessageCB
{
public:
    void onRegistrationState(CSipAccount*, int state, int code) override
    {
        // Format "reg <state> <code>"; the tests expect strings like "reg 1 200", "reg 3 403" and
        // "reg 0 0", so the spacing must stay as it is.
        add("reg " + std::to_string(state) + " " + std::to_string(code));
    }
    void onIncomingCall(CSipAccount*, int callId, std::uint64_t, const std::string&,
                        const std::string& remote) override
    {
        add("call " + std::to_string(callId) + " " + remote);
    }
    void onIncomingCallTerminated(CSipAccount*, int callId) override
    {
        add("terminated " + std::to_string(callId));
    }
    void onMessage(CSipAccount*, const char* body, std::uint32_t length,
                   const std::string& type) override
    {
        // The body is built from the pointer and its length, so it needs no terminating NUL.
        // Trailing CR and LF are dropped, so a body "bell 100% rung\r\n" becomes "message
        // text/plain bell 100% rung".
        std::string text(body, length);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        add("message " + type + " " + text);
    }
    void onBuddyState(CSipAccount*, const std::string& uri, int status,
                      const std::string& text) override
    {
        add("buddy " + uri + " " + std::to_string(status) + " " + text);
    }
    void onMessageStatus(CSipAccount*, int code, const std::string&) override
    {
        add("status " + std::to_string(code));
    }

    // Whether any line so far began with the prefix (waitFor consumes lines, this does not).
    bool seen(const std::string& prefix)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const std::string& line : history_) {
            // rfind with position 0 only checks whether the line starts with the prefix.
            if (line.rfind(prefix, 0) == 0)
                return true;
        }
        return false;
    }

    // The next line (consumed), or "" when none came within the limit.
    std::string next(std::chrono::milliseconds limit = 15s)
    {
        std::unique_lock<std::mutex> guard(mutex_);
        // wait_for with a predicate returns false only when the limit passed with the queue still
        // empty, so next(0ms) checks for a queued line without waiting.
        if (!changed_.wait_for(guard, limit, [&] { return !events_.empty(); }))
            return std::string();
        const std::string front = events_.front();
        events_.pop_front();
        return front;
    }

    bool waitFor(const std::string& prefix, std::chrono::milliseconds limit = 15s)
    {
        std::unique_lock<std::mutex> guard(mutex_);
        // The predicate runs under the lock on each wake-up and pops every line it checks. Lines
        // ahead of the first match are lost, and after a time-out the queue holds nothing of what
        // came in before. A later next() therefore sees only lines added after the match.
        return changed_.wait_for(guard, limit, [&] {
            while (!events_.empty()) {
                const std::string front = events_.front();
                events_.pop_front();
                if (front.rfind(prefix, 0) == 0)
                    return true;
            }
            return false;
        });
    }

private:
    void add(const std::string& line)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        events_.push_back(line);
        history_.push_back(line);
        // notify_all wakes the waiting next or waitFor, which then checks the queue again under
        // the mutex.
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> events_;
    std::vector<std::string> history_;
};

// Each test gets a started system from SetUp. Accounts made through makeAccount belong to
// accounts_ and are destroyed in TearDown.
class AccountTest : public SystemTest
{
protected:
    // Waits for a log line with the text (a hang guard, not a time limit of the behaviour).
    bool waitForLog(const std::string& text)
    {
        // At most 1500 polls of 10 ms, about 15 s. The last hasText call still counts a line that
        // arrived during the final sleep.
        for (int i = 0; i < 1500 && !logger_.hasText(text); ++i)
            std::this_thread::sleep_for(10ms);
        return logger_.hasText(text);
    }

    void SetUp() override
    {
        SystemTest::SetUp();
        startSystem();
    }
    void TearDown() override
    {
        // Accounts are destroyed first, before the base class's TearDown runs.
        accounts_.clear();
        SystemTest::TearDown();
    }

    CSipAccount* makeAccount(const CSipAccountSettings& settings, CSipAccountCB* callback)
    {
        // The id is "account" plus the number of accounts kept so far: account0, account1 and so
        // on. A failed create is not kept, so the next id reuses its number.
        CSipAccount* account = CSipAccount::create("account" + std::to_string(accounts_.size()),
                                                   system_, settings, callback);
        // Only accounts that were created are kept, so the Deleter never gets a null pointer.
        if (account != nullptr)
            accounts_.emplace_back(account);
        return account;
    }

    CSipAccountSettings registering(int registrarPort, const std::string& password)
    {
        CSipAccountSettings settings;
        settings.registrar = "127.0.0.1:" + std::to_string(registrarPort);
        settings.user = "door";
        settings.authUser = "door";
        settings.password = password;
        settings.registrationTimeout = 60;
        return settings;
    }

    // An account with a user only and no registrar; registering it reports "reg 1 0" without
    // sending anything to a registrar.
    CSipAccountSettings local(const std::string& user)
    {
        CSipAccountSettings settings;
        settings.user = user;
        return settings;
    }

    struct Deleter
    {
        // Accounts are released through CMediaObject::destroy, never through delete.
        void operator()(CSipAccount* account) const { CMediaObject::destroy(account); }
    };
    std::vector<std::unique_ptr<CSipAccount, Deleter>> accounts_;
    RecordingCallback callback_;
};

TEST_F(AccountTest, RegistersWithDigestAndUnregisters)
{
    // sipp plays the registrar on a free UDP port; wait() later returns its exit code, and 0 means
    // the scenario ran to its end.
    testpeer::Sipp registrar(SCENARIOS + "/registrar.xml", testpeer::freeUdpPort());
    CSipAccount* account = makeAccount(registering(registrar.port(), "door-secret"), &callback_);
    ASSERT_NE(account, nullptr);
    // The account URI uses the registrar's host and port as its domain.
    EXPECT_EQ(account->getUri(), "sip:door@127.0.0.1:" + std::to_string(registrar.port()));
    ASSERT_TRUE(account->registerAccount(5));
    // Once registerAccount has returned the registrar's 200, the account is registered: read
    // before anything else happens, not after the report.
    EXPECT_TRUE(account->isRegistered());
    // The first success is reported as registered even when the registrar answered before
    // registerAccount had the account's stack id, and nothing comes before it.
    EXPECT_EQ(callback_.next(), "reg 1 200");
    EXPECT_TRUE(account->isRegistered());
    EXPECT_EQ(account->getRegistrationStatus(), 200);
    // The registrar grants 4 s: the refresh, and nothing else, comes next, reported as renewed.
    EXPECT_EQ(callback_.next(10s), "reg 2 200");
    EXPECT_TRUE(account->unregisterAccount());
    EXPECT_TRUE(callback_.waitFor("reg 0 0"));
    EXPECT_FALSE(account->isRegistered());
    // The registrar's answer to the un-REGISTER reaches the account as such: no registration
    // status of 200 stands after it, and no registration state is reported for it.
    EXPECT_TRUE(waitForLog("Unregistration of sip:door@127.0.0.1:" +
                           std::to_string(registrar.port()) + " answered 200"));
    // Once the un-REGISTER has been answered, the status falls back to 0; it does not keep the
    // 200.
    EXPECT_EQ(account->getRegistrationStatus(), 0);
    EXPECT_FALSE(account->isRegistered());
    // next(0ms) returning "" means no further line was queued, so no registration state was
    // reported for the un-REGISTER's answer.
    EXPECT_EQ(callback_.next(0ms), "");
    EXPECT_EQ(registrar.wait(), 0);
}

// Newer sofia-sip releases un-REGISTER by themselves once a refresh was refused; the one of
// Debian 12 reports the refusal and stops. The un-REGISTER is sent here through the stack, as
// those releases do: the registrar's 200 to it is no registration answer, so the refusal stands.
TEST_F(AccountTest, RefusedRefreshLeavesTheAccountUnregistered)
{
    testpeer::Sipp registrar(SCENARIOS + "/registrar_refresh_refused.xml",
                             testpeer::freeUdpPort());
    CSipAccount* account = makeAccount(registering(registrar.port(), "door-secret"), &callback_);
    ASSERT_NE(account, nullptr);
    ASSERT_TRUE(account->registerAccount(5));
    EXPECT_EQ(callback_.next(), "reg 1 200");
    // State 3 with code 403 is the refused refresh, reported within 10 s of the first
    // registration.
    EXPECT_EQ(callback_.next(10s), "reg 3 403");
    EXPECT_FALSE(account->isRegistered());
    EXPECT_EQ(account->getRegistrationStatus(), 403);

    const int stackId = account->getStackId();
    // The un-REGISTER goes straight through the SIP stack with the account's stack id, so the
    // account itself never asked for it.
    ASSERT_EQ(CWrapperPj::sipStack()->setRegistration(stackId, false), sipstack::SS_SUCCESS);
    EXPECT_EQ(registrar.wait(), 0);
    EXPECT_TRUE(waitForLog("Binding of account " + std::to_string(stackId) +
                           " (sip:door@127.0.0.1:" + std::to_string(registrar.port()) +
                           ") dropped by the SIP stack, answered 200"));
    EXPECT_EQ(callback_.next(0ms), "") << "the answer to the un-REGISTER read as a registration";
    EXPECT_FALSE(account->isRegistered());
    EXPECT_EQ(account->getRegistrationStatus(), 403);

    // unregisterAccount still succeeds after the refusal, and it is what reports "reg 0 0" and
    // clears the status.
    EXPECT_TRUE(account->unregisterAccount());
    EXPECT_EQ(callback_.next(), "reg 0 0");
    EXPECT_EQ(account->getRegistrationStatus(), 0);
}

TEST_F(AccountTest, WrongPasswordFailsAndASecondRegisterIsRefused)
{
    testpeer::Sipp registrar(SCENARIOS + "/registrar.xml", testpeer::freeUdpPort());
    CSipAccount* account = makeAccount(registering(registrar.port(), "wrong"), &callback_);
    ASSERT_NE(account, nullptr);
    // With the wrong password the registrar's 401 makes registerAccount fail, and the same 401
    // reaches the callback as state 3.
    EXPECT_FALSE(account->registerAccount(5));
    EXPECT_EQ(CErrors::getLastError(), ERROR_ACCOUNT_REGISTRATION_FAILED);
    EXPECT_TRUE(logger_.has(LOG_ERROR, "Registration failed with status 401"));
    EXPECT_TRUE(callback_.waitFor("reg 3 401"));
    // Still in the stack: refused, and the account lock is free again.
    EXPECT_FALSE(account->registerAccount(5));
    EXPECT_EQ(CErrors::getLastError(), ERROR_ACCOUNT_ALREADY_REGISTERED);
    EXPECT_TRUE(account->unregisterAccount());
    EXPECT_EQ(registrar.wait(), 0);
}

// The peer never answers, so registerAccount must use up its full 2 s and then fail with the
// time-out code.
TEST_F(AccountTest, SilentRegistrarTimesOutWithinTheWait)
{
    testpeer::SilentPeer registrar;
    CSipAccount* account = makeAccount(registering(registrar.port(), "door-secret"), &callback_);
    ASSERT_NE(account, nullptr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(account->registerAccount(2));
    // The whole wait was made (a loaded machine may make it longer, never shorter).
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(CErrors::getLastError(), ERROR_ACCOUNT_REGISTRATION_TIMEOUT);
    EXPECT_TRUE(logger_.has(LOG_ERROR, "No registration callback after 2s"));
}

TEST_F(AccountTest, ZeroTimeoutAnswersWithoutWaiting)
{
    testpeer::SilentPeer registrar;
    CSipAccount* account = makeAccount(registering(registrar.port(), "door-secret"), &callback_);
    ASSERT_NE(account, nullptr);
    // The registrar never answers: only a call that did not wait for it succeeds.
    EXPECT_TRUE(account->registerAccount(0));
    EXPECT_EQ(CErrors::getLastError(), 0);
    EXPECT_FALSE(account->isRegistered());
}

// An account destroyed while another thread waits in registerAccount: the wait ends as a
// time-out, and the register call has left the account before the destruction returns.
TEST_F(AccountTest, DestructionEndsAWaitingRegisterCallFirst)
{
    testpeer::SilentPeer registrar;
    // Made without makeAccount because the test destroys it itself; keeping it in accounts_ as
    // well would destroy it a second time in TearDown.
    CSipAccount* account =
        CSipAccount::create("waiting", system_, registering(registrar.port(), "x"), &callback_);
    ASSERT_NE(account, nullptr);
    std::atomic<bool> result{true};
    std::thread registering([&] {
        // The thread registers itself with the library before it calls the account; the ASSERT
        // inside the lambda only ends the lambda, not the test.
        CThreadExternal thread("registering");
        ASSERT_TRUE(thread.registerThread());
        result = account->registerAccount(600);
    });
    // The account has its stack id just before the wait begins.
    for (int i = 0; i < 1000 && account->getStackId() == -1; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_NE(account->getStackId(), -1);
    // The destroy runs while the other thread is still in its 600 s wait. The time-out log line
    // checked next shows that the wait ended as a time-out and not after 600 s.
    CMediaObject::destroy(account);
    EXPECT_TRUE(logger_.has(LOG_ERROR, "No registration callback after 600s"));
    registering.join();
    EXPECT_FALSE(result);
}

TEST_F(AccountTest, CreationChecksSettingsAndLimits)
{
    // An empty user is refused as invalid; so is a registrar that is not a host.
    EXPECT_EQ(makeAccount(local(""), nullptr), nullptr);
    EXPECT_EQ(CErrors::getLastError(), ERROR_ACCOUNT_INVALID);
    EXPECT_TRUE(logger_.has(LOG_ERROR, "No id given for SIP account"));
    CSipAccountSettings bad = local("door");
    bad.registrar = "not a host";
    EXPECT_EQ(makeAccount(bad, nullptr), nullptr);
    EXPECT_EQ(CErrors::getLastError(), ERROR_ACCOUNT_INVALID);

    // Eight local accounts succeed and the ninth is refused: the log gives 8 as PJUSA's limit.
    for (int i = 0; i < 8; ++i)
        ASSERT_NE(makeAccount(local("user" + std::to_string(i)), nullptr), nullptr);
    EXPECT_EQ(makeAccount(local("ninth"), nullptr), nullptr);
    EXPECT_EQ(CErrors::getLastError(), ERROR_ACCOUNT_TOO_MANY);
    EXPECT_TRUE(logger_.has(LOG_ERROR, "only 8 accounts are enabled by PJUSA"));
}

TEST_F(AccountTest, UserSettingLimitsAccountsFirst)
{
    // Replaces the fixture's system with one allowing a single account, so the second account is
    // refused by the user setting long before PJUSA's limit of 8.
    CSystem::destroy(system_);
    CSystemSettings settings = nuktest::loopbackSettings(port_);
    settings.sip.maxAccounts = 1;
    startSystem(settings);
    ASSERT_NE(makeAccount(local("first"), nullptr), nullptr);
    EXPECT_EQ(makeAccount(local("second"), nullptr), nullptr);
    EXPECT_EQ(CErrors::getLastError(), ERROR_ACCOUNT_TOO_MANY);
    EXPECT_TRUE(logger_.has(LOG_ERROR, "only 1 accounts are enabled by nukmedia user settings"));
}

TEST_F(AccountTest, LocalAccountUriCarriesAPortOtherThan5060)
{
    CSipAccountSettings settings = local("door");
    // The media address becomes the host of the URI, and the port is the system's SIP port port_.
    // The port appears in the URI because it is not the default 5060.
    settings.mediaAddress = "192.168.1.10";
    CSipAccount* account = makeAccount(settings, &callback_);
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(account->getUri(), "sip:door@192.168.1.10:" + std::to_string(port_));
    EXPECT_TRUE(account->registerAccount(5));
    EXPECT_TRUE(callback_.waitFor("reg 1 0"));
    EXPECT_TRUE(account->isRegistered());
    EXPECT_EQ(account->getLocalPort(), port_);
}

TEST_F(AccountTest, IncomingCallIsAnswered180ThenItsCancelIsReported)
{
    CSipAccount* account = makeAccount(local("door"), &callback_);
    ASSERT_NE(account, nullptr);
    ASSERT_TRUE(account->registerAccount(0));
    // Arguments: scenario, sipp's own port, the address to call (the library's SIP port) and the
    // user to call.
    testpeer::Sipp door(SCENARIOS + "/invite_cancel.xml", testpeer::freeUdpPort(),
                        "127.0.0.1:" + std::to_string(port_), "door");
    // The incoming-call line carries call id 0 and the remote party with its display name.
    EXPECT_TRUE(callback_.waitFor("call 0 \"Door\" <sip:door@127.0.0.1:"));
    EXPECT_TRUE(callback_.waitFor("terminated 0"));
    EXPECT_EQ(door.wait(), 0);
}

TEST_F(AccountTest, IncomingCallWithoutCallbackIsRefused480)
{
    // With no callback the account has no one to hand the call to and refuses it; the scenario
    // itself checks the 480.
    CSipAccount* account = makeAccount(local("door"), nullptr);
    ASSERT_NE(account, nullptr);
    ASSERT_TRUE(account->registerAccount(0));
    testpeer::Sipp door(SCENARIOS + "/invite_refused.xml", testpeer::freeUdpPort(),
                        "127.0.0.1:" + std::to_string(port_), "door");
    EXPECT_EQ(door.wait(), 0);
    EXPECT_TRUE(logger_.has(LOG_WARNING, "can't proceed because callback pointer is NULL"));
}

TEST_F(AccountTest, MessagesTravelBothWaysWithTheirStatus)
{
    CSipAccount* account = makeAccount(local("door"), &callback_);
    ASSERT_NE(account, nullptr);
    ASSERT_TRUE(account->registerAccount(0));
    {
        testpeer::Sipp peer(SCENARIOS + "/message_uas.xml", testpeer::freeUdpPort());
        // Outgoing MESSAGE; its final status reaches the callback given here as "status 200".
        ASSERT_TRUE(account->sendTextMessage("sip:peer@127.0.0.1:" + std::to_string(peer.port()),
                                             "door opened", &callback_));
        EXPECT_TRUE(callback_.waitFor("status 200"));
        EXPECT_EQ(peer.wait(), 0);
    }
    {
        testpeer::Sipp peer(SCENARIOS + "/message_uac.xml", testpeer::freeUdpPort(),
                            "127.0.0.1:" + std::to_string(port_), "door");
        EXPECT_TRUE(callback_.waitFor("message text/plain bell 100% rung"));
        EXPECT_EQ(peer.wait(), 0);
    }
}

TEST_F(AccountTest, MessageInsideACallIsNotDelivered)
{
    CSipAccount* account = makeAccount(local("door"), &callback_);
    ASSERT_NE(account, nullptr);
    ASSERT_TRUE(account->registerAccount(0));
    // The door cancels only once its MESSAGE inside the ringing call was answered, so the
    // cancel's report comes after the MESSAGE went through the account code.
    testpeer::Sipp door(SCENARIOS + "/invite_message.xml", testpeer::freeUdpPort(),
                        "127.0.0.1:" + std::to_string(port_), "door");
    EXPECT_TRUE(callback_.waitFor("call 0 "));
    EXPECT_TRUE(callback_.waitFor("terminated 0"));
    EXPECT_EQ(door.wait(), 0);
    // seen is used because the waitFor calls above have already consumed any message line;
    // history_ still holds it.
    EXPECT_FALSE(callback_.seen("message"));
}

TEST_F(AccountTest, PresenceNoteIsLimitedTo1000Characters)
{
    CSipAccount* account = makeAccount(local("door"), &callback_);
    ASSERT_NE(account, nullptr);
    ASSERT_TRUE(account->registerAccount(0));
    // 1001 characters fail with the presence-text error, and 1000 pass. PRESENCE_UNKNOWN and the
    // value 9 are both refused, and 9 is logged as unknown.
    EXPECT_FALSE(account->setPresence(PRESENCE_ONLINE, std::string(1001, 'x')));
    EXPECT_EQ(CErrors::getLastError(), ERROR_ACCOUNT_PRESENCE_TEXT);
    EXPECT_TRUE(account->setPresence(PRESENCE_ONLINE, std::string(1000, 'x')));
    EXPECT_FALSE(account->setPresence(PRESENCE_UNKNOWN, ""));
    EXPECT_FALSE(account->setPresence(9, ""));
    EXPECT_TRUE(logger_.has(LOG_ERROR, "Unknown state for presence: 9"));
}

TEST_F(AccountTest, BuddyPresenceReachesTheCallback)
{
    CSipAccount* account = makeAccount(local("door"), &callback_);
    ASSERT_NE(account, nullptr);
    ASSERT_TRUE(account->registerAccount(0));
    testpeer::Sipp presentity(SCENARIOS + "/presence_server.xml", testpeer::freeUdpPort());
    const std::string uri = "peer@127.0.0.1:" + std::to_string(presentity.port());
    // A second subscription to the same URI is refused while the first is active.
    ASSERT_TRUE(account->subscribeBuddy(uri));
    EXPECT_FALSE(account->subscribeBuddy(uri));
    // The callback reports the URI with "sip:" put in front, together with the status and the note
    // sent by the presence server.
    EXPECT_TRUE(callback_.waitFor("buddy sip:" + uri + " 4 at the gate"));
    std::string text;
    EXPECT_EQ(account->getBuddyStatus(uri, &text), PRESENCE_AWAY);
    EXPECT_EQ(text, "at the gate");
    EXPECT_TRUE(account->unsubscribeBuddy(uri));
    // A second unsubscribe fails because that buddy is no longer subscribed.
    EXPECT_FALSE(account->unsubscribeBuddy(uri));
    EXPECT_EQ(presentity.wait(), 0);
}

} // namespace
