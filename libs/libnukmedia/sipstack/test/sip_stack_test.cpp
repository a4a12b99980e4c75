// The SIP user agent against real peers (sipp) on loopback.

#include <sipstack/sip_stack.h>
#include <sipstack/stack_log.h>
#include <sipstack/stack_thread.h>

#include "event_log.h"
#include "sip_peer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace sipstack;
using namespace std::chrono_literals;

namespace {

// Folder of the sipp scenario files, taken from the SIPSTACK_SCENARIOS macro; each test appends
// "/<name>.xml" to it.
const std::string SCENARIOS = SIPSTACK_SCENARIOS;

// Each test gets a fresh stackInit, one SipStack, an event log fed by the callbacks and a
// candidate SIP port; gtest runs TearDown even when an assertion ended the test early, so the
// stack is always stopped before the library is shut down.
class SipStackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT here skips the test body, but TearDown still runs.
        ASSERT_EQ(stackInit(), SS_SUCCESS);
        // SIPSTACK_TEST_LOG=5 shows the stack's and sofia-sip's log on standard error.
        const char* level = std::getenv("SIPSTACK_TEST_LOG");
        // Level 2 is the default when the variable is unset; std::atoi turns text that is not a
        // number into 0.
        setLogLevel(level != nullptr ? std::atoi(level) : 2);
        // Only a candidate: it was free when picked, and startStack moves to another port if it
        // has been taken since.
        port_ = testpeer::freeUdpPort();
    }
    void TearDown() override
    {
        // The stack is stopped before stackShutdown, which undoes the stackInit done in SetUp.
        stack_.stop();
        stackShutdown();
    }

    // Each callback writes one text line into events_, so tests check order and content by
    // comparing strings; for example, a 200 answer to account 0's REGISTER is logged as "reg 0
    // 200".
    SipCallbacks callbacks()
    {
        SipCallbacks cb;
        cb.onRegState = [this](int account, int status, const std::string&) {
            events_.add("reg " + std::to_string(account) + " " + std::to_string(status));
        };
        // The pointer is compared with &userData_, so "mine" shows that the pointer given with the
        // account or the message came back unchanged.
        cb.onUnregState = [this](int account, void* userData, int status, const std::string&) {
            events_.add("unreg " + std::to_string(account) + " " + std::to_string(status) + " " +
                        (userData == &userData_ ? "mine" : "other"));
        };
        // The last word is the INVITE's X-Calltype header value; the door scenarios make it
        // "DOOR", and it is empty when the header is missing.
        cb.onIncomingCall = [this](int account, int call, const SipRequestCopy& invite) {
            events_.add("incoming " + std::to_string(account) + " " + std::to_string(call) + " " +
                        invite.header("X-Calltype"));
            // Answered 180 at once, from inside the callback.
            const status_t status = stack_.answerCall(call, 180);
            // Tests wait for "answered 0", so they expect the 180 to be accepted with status 0.
            events_.add("answered " + std::to_string(status));
            // Set only by HangupRightAfterTheAnswerSendsBye, for its second round.
            if (hangUpInCallback_) {
                // Accepted and hung up before the call's port is made.
                const status_t answered = stack_.answerCall(call, 200);
                // Logs the answer's status if the 200 failed; otherwise it logs the hangup's
                // status, so "hung up 0" means both calls succeeded.
                events_.add("hung up " + std::to_string(answered != SS_SUCCESS
                                                            ? answered
                                                            : stack_.hangupCall(call, 0)));
            }
        };
        // "uas" marks transactions on requests the stack received; for example, "tsx 0 487 uas" is
        // the 487 that ends call 0's cancelled INVITE.
        cb.onCallTsxState = [this](int call, int status, const std::string&, CallRole role) {
            events_.add("tsx " + std::to_string(call) + " " + std::to_string(status) + " " +
                        (role == CallRole::Uas ? "uas" : "uac"));
        };
        // The state is logged as the enum's number, so tests build the expected line with
        // static_cast<int>(CallState::...).
        cb.onCallState = [this](int call, CallState state) {
            events_.add("state " + std::to_string(call) + " " +
                        std::to_string(static_cast<int>(state)));
        };
        // The sender comes last, so tests match the beginning of the line with rfind(prefix, 0)
        // and ignore the URI.
        cb.onPager = [this](int call, int account, const std::string& from, const std::string&,
                            const std::string& type, const std::string& body) {
            std::string text = body;
            // Trailing CR and LF are dropped, so "door opened\r\n" from a scenario is logged as
            // "door opened".
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            events_.add("pager " + std::to_string(call) + " " + std::to_string(account) + " " +
                        type + " " + text + " from " + from);
        };
        // The call number is ignored; only the account, the status and whose user data it is are
        // logged.
        cb.onPagerStatus = [this](int, int account, void* userData, int status,
                                  const std::string&) {
            events_.add("pagerstatus " + std::to_string(account) + " " + std::to_string(status) +
                        " " + (userData == &userData_ ? "mine" : "other"));
        };
        return cb;
    }

    // On a port that another process took since it was picked, tries a fresh one.
    void startStack()
    {
        // At most three tries, the same limit as the Sipp constructor's retry.
        for (int attempt = 0; attempt < 3; ++attempt) {
            // A copy of config_: tests set fields such as maxCalls before calling startStack, and
            // the port and address are filled in again on each try.
            SipStackConfig config = config_;
            config.sipPort = port_;
            config.boundAddress = "127.0.0.1";
            int step = -1;
            // step reports the stage the start reached; the test expects 0 after a success.
            const status_t status = stack_.start(config, callbacks(), &step);
            if (status == SS_SUCCESS) {
                EXPECT_EQ(step, 0);
                return;
            }
            // Any failure other than a taken port ends the test here; only EADDRINUSE leads to a
            // fresh port.
            ASSERT_EQ(status, statusFromErrno(EADDRINUSE));
            port_ = testpeer::freeUdpPort();
        }
        // Reached only when all three tries found their port taken.
        FAIL() << "no free SIP port";
    }

    // An account "door" with one digest credential for realm "*" and a requested expiry of 60 s;
    // the tests pass the correct password or a wrong one.
    SipAccountConfig registeringAccount(int registrarPort, const std::string& password)
    {
        SipAccountConfig account;
        account.id = "sip:door@127.0.0.1";
        account.regUri = "sip:127.0.0.1:" + std::to_string(registrarPort);
        account.regTimeout = 60;
        // This address comes back in the unregistration callback, where it is logged as "mine".
        account.userData = &userData_;
        SipCredential credential;
        credential.realm = "*";
        credential.userName = "door";
        credential.password = password;
        account.credentials.push_back(credential);
        return account;
    }

    // The template for startStack; tests change it before starting the stack.
    SipStackConfig config_;
    SipStack stack_;
    testpeer::EventLog events_;
    int port_ = 0;
    // Only the address matters: it is passed as the user data that callbacks compare against.
    int userData_ = 0;
    bool hangUpInCallback_ = false;
};

TEST_F(SipStackTest, RegistersWithDigestRefreshesAndUnregisters)
{
    startStack();
    // The Sipp constructor may move to another port if this one is taken, so the account is given
    // registrar.port() rather than the number passed in.
    testpeer::Sipp registrar(SCENARIOS + "/registrar.xml", testpeer::freeUdpPort());
    ASSERT_TRUE(registrar.started());
    int account = -1;
    ASSERT_EQ(
        stack_.addAccount(registeringAccount(registrar.port(), "door-secret"), true, &account),
        SS_SUCCESS);
    // The first 200 comes after the digest challenge, which the stack answers with the credential.
    EXPECT_TRUE(events_.waitFor("reg " + std::to_string(account) + " 200"));
    SipAccountInfo info;
    ASSERT_EQ(stack_.getAccountInfo(account, info), SS_SUCCESS);
    EXPECT_EQ(info.status, 200);
    // The first grant of 4 s is the value the stack reports.
    EXPECT_EQ(info.expires, 4);
    // The registrar grants 4 s; the stack refreshes by itself and keeps the new grant.
    EXPECT_TRUE(events_.waitFor("reg " + std::to_string(account) + " 200", 10s));
    ASSERT_EQ(stack_.getAccountInfo(account, info), SS_SUCCESS);
    EXPECT_EQ(info.status, 200);
    EXPECT_EQ(info.expires, 60);
    ASSERT_EQ(stack_.deleteAccount(account), SS_SUCCESS);
    EXPECT_FALSE(stack_.isAccountValid(account));
    // The answer to the deleted account's un-REGISTER is reported with its user data, and
    // never as a registration answer.
    EXPECT_EQ(events_.next(), "unreg " + std::to_string(account) + " 200 mine");
    // 0 means the registrar scenario ran to its end: REGISTER, refresh and un-REGISTER all arrived
    // as it expected.
    EXPECT_EQ(registrar.wait(), 0);
}

// Our own un-REGISTER's answer is reported as such; the account keeps its last registration
// status but no longer counts as registered.
TEST_F(SipStackTest, OwnUnregisterIsAnsweredAsAnUnregistration)
{
    startStack();
    testpeer::Sipp registrar(SCENARIOS + "/registrar.xml", testpeer::freeUdpPort());
    int account = -1;
    ASSERT_EQ(
        stack_.addAccount(registeringAccount(registrar.port(), "door-secret"), true, &account),
        SS_SUCCESS);
    const std::string id = std::to_string(account);
    EXPECT_EQ(events_.next(), "reg " + id + " 200");
    // The 4 s grant makes the refresh come well within 10 s.
    EXPECT_EQ(events_.next(10s), "reg " + id + " 200"); // the refresh
    ASSERT_EQ(stack_.setRegistration(account, false), SS_SUCCESS);
    EXPECT_EQ(events_.next(), "unreg " + id + " 200 mine");
    SipAccountInfo info;
    ASSERT_EQ(stack_.getAccountInfo(account, info), SS_SUCCESS);
    // Once unregistered, the account reports an expiry of -1.
    EXPECT_EQ(info.expires, -1);
    EXPECT_EQ(registrar.wait(), 0);
}

TEST_F(SipStackTest, WrongPasswordEndsInTheRegistrarsRefusal)
{
    startStack();
    testpeer::Sipp registrar(SCENARIOS + "/registrar.xml", testpeer::freeUdpPort());
    int account = -1;
    ASSERT_EQ(stack_.addAccount(registeringAccount(registrar.port(), "wrong"), true, &account),
              SS_SUCCESS);
    // The credentials are tried once; the second challenge is the final answer.
    EXPECT_TRUE(events_.waitFor("reg " + std::to_string(account) + " 401"));
    EXPECT_EQ(registrar.wait(), 0);
    SipAccountInfo info;
    ASSERT_EQ(stack_.getAccountInfo(account, info), SS_SUCCESS);
    // The account keeps the 401 as its status after the refusal.
    EXPECT_EQ(info.status, 401);
}

TEST_F(SipStackTest, TakenPortFailsAtTheTransportAndALaterStartWorks)
{
    testpeer::SilentPeer squatter;
    SipStackConfig config;
    config.sipPort = squatter.port();
    config.boundAddress = "127.0.0.1";
    int step = 0;
    EXPECT_EQ(stack_.start(config, callbacks(), &step), statusFromErrno(EADDRINUSE));
    // Stage 4 is the step the test expects to be reported when the transport cannot be bound.
    EXPECT_EQ(step, 4);
    EXPECT_FALSE(stack_.isRunning());
    // The failed start left nothing behind that blocks a normal start.
    startStack();
    EXPECT_TRUE(stack_.isRunning());
}

TEST_F(SipStackTest, IncomingInviteIsAnswered180AndItsCancelIsReported)
{
    startStack();
    int account = -1;
    ASSERT_EQ(stack_.addLocalAccount(true, &account), SS_SUCCESS);
    // A client pointed at the stack's port; "door" becomes [service], the user part of the request
    // URI in the INVITE.
    testpeer::Sipp door(SCENARIOS + "/invite_cancel.xml", testpeer::freeUdpPort(),
                        "127.0.0.1:" + std::to_string(port_), "door");
    std::string line;
    ASSERT_TRUE(events_.waitFor("incoming", 15s, &line));
    // The first call on the stack gets call number 0, and DOOR is the X-Calltype header.
    EXPECT_EQ(line, "incoming " + std::to_string(account) + " 0 DOOR");
    EXPECT_TRUE(events_.waitFor("answered 0"));
    EXPECT_TRUE(events_.take("tsx 0 487 uas"));
    // Its 180 belongs to the announcement: the only state reported afterwards is the end.
    ASSERT_TRUE(events_.waitFor("state 0", 15s, &line));
    EXPECT_EQ(line, "state 0 " + std::to_string(static_cast<int>(CallState::Disconnected)));
    // 0 means that, from the door's side, the CANCEL exchange completed as its scenario expects.
    EXPECT_EQ(door.wait(), 0);
    // The cancelled call no longer takes a slot.
    EXPECT_EQ(stack_.activeCallCount(), 0);
}

// A call hung up right after its 200, before nua has reported the answer (one stack job
// does both, or the incoming-call callback does, before the call's port is made): the door
// gets the 200, then a BYE, and the call ends.
TEST_F(SipStackTest, HangupRightAfterTheAnswerSendsBye)
{
    startStack();
    int account = -1;
    ASSERT_EQ(stack_.addLocalAccount(true, &account), SS_SUCCESS);
    // The same exchange is run twice: first with the answer and hangup in one stack job, then
    // inside the incoming-call callback.
    for (const bool inCallback : {false, true}) {
        SCOPED_TRACE(inCallback ? "inside the incoming-call callback" : "in one stack job");
        hangUpInCallback_ = inCallback;
        testpeer::Sipp door(SCENARIOS + "/door_call_hung_up.xml", testpeer::freeUdpPort(),
                            "127.0.0.1:" + std::to_string(port_), "door");
        std::string line;
        ASSERT_TRUE(events_.waitFor("incoming " + std::to_string(account), 15s, &line));
        // The call number is the third word; the first two words are skipped into the same
        // variable.
        std::istringstream fields(line); // "incoming <account> <call> <type>"
        std::string word;
        int call = -1;
        fields >> word >> word >> call;
        ASSERT_TRUE(events_.waitFor("answered 0"));
        if (inCallback) {
            EXPECT_TRUE(events_.waitFor("hung up 0"));
        } else {
            // run executes the lambda as one job on the stack and returns its status, so no stack
            // event is handled between the 200 and the hangup.
            EXPECT_EQ(stack_.run([this, call] {
                const status_t answered = stack_.answerCall(call, 200);
                return answered != SS_SUCCESS ? answered : stack_.hangupCall(call, 0);
            }),
                      SS_SUCCESS);
        }
        // The scenario passes only after it gets the 200 and then a BYE.
        EXPECT_EQ(door.wait(), 0) << "the door got no BYE after the 200";
        EXPECT_TRUE(events_.waitFor("state " + std::to_string(call) + " " +
                                    std::to_string(static_cast<int>(CallState::Disconnected))));
    }
}

// A caller that vanishes without CANCEL: its call is ended with 408 once the bound is over,
// and its slot serves the next call (with one slot, the next door would get 486).
TEST_F(SipStackTest, UnansweredIncomingCallEndsWith408AndFreesItsSlot)
{
    // With a single slot, a call that kept its slot would make the second round's INVITE fail.
    config_.maxCalls = 1;
    // An unanswered incoming call is ended once it has waited 300 ms.
    config_.incomingCallTimeoutMs = 300;
    startStack();
    int account = -1;
    ASSERT_EQ(stack_.addLocalAccount(true, &account), SS_SUCCESS);
    // Two rounds: the second can get call number 0 only if the first freed it.
    for (int round = 0; round < 2; ++round) {
        testpeer::Sipp door(SCENARIOS + "/invite_unanswered.xml", testpeer::freeUdpPort(),
                            "127.0.0.1:" + std::to_string(port_), "door");
        EXPECT_TRUE(events_.waitFor("incoming " + std::to_string(account) + " 0"));
        EXPECT_TRUE(events_.waitFor(
            "state 0 " + std::to_string(static_cast<int>(CallState::Disconnected))));
        EXPECT_EQ(door.wait(), 0) << "round " << round;
        EXPECT_EQ(stack_.activeCallCount(), 0);
    }
    // An answered call is not cut: the timer ends with the final answer.
    testpeer::Sipp door(SCENARIOS + "/invite_cancel.xml", testpeer::freeUdpPort(),
                        "127.0.0.1:" + std::to_string(port_), "door");
    EXPECT_TRUE(events_.waitFor("tsx 0 487 uas"));
    EXPECT_EQ(door.wait(), 0);
}

// Outside a call only what the client handles is taken: REFER, SUBSCRIBE and INFO are refused,
// OPTIONS advertises no method or extension it does not handle, and requests for a user that
// no account serves are answered 404 without reaching the callbacks.
TEST_F(SipStackTest, RequestsOutsideADialogAreRefusedOrAnsweredTruthfully)
{
    startStack();
    SipAccountConfig config;
    // The account serves only user "door" on the stack's own port; requests for other users take
    // the 404 path.
    config.id = "sip:door@127.0.0.1:" + std::to_string(port_);
    int account = -1;
    ASSERT_EQ(stack_.addAccount(config, true, &account), SS_SUCCESS);
    testpeer::Sipp peer(SCENARIOS + "/out_of_dialog.xml", testpeer::freeUdpPort(),
                        "127.0.0.1:" + std::to_string(port_), "door");
    // The scenario itself checks the refusals, the OPTIONS answer and the 404s; 0 means each
    // answer matched.
    EXPECT_EQ(peer.wait(), 0);
    EXPECT_EQ(stack_.activeCallCount(), 0);
    // No request from this scenario may reach the incoming-call or pager callbacks.
    EXPECT_FALSE(events_.pending("incoming"));
    EXPECT_FALSE(events_.pending("pager"));
}

TEST_F(SipStackTest, MessageInsideARingingCallCarriesItsCall)
{
    startStack();
    int account = -1;
    ASSERT_EQ(stack_.addLocalAccount(true, &account), SS_SUCCESS);
    testpeer::Sipp door(SCENARIOS + "/invite_message.xml", testpeer::freeUdpPort(),
                        "127.0.0.1:" + std::to_string(port_), "door");
    ASSERT_TRUE(events_.waitFor("incoming"));
    std::string line;
    ASSERT_TRUE(events_.waitFor("pager", 15s, &line));
    // rfind(prefix, 0) == 0 tests for a prefix; "pager 0" means the MESSAGE carries call 0, the
    // ringing call.
    EXPECT_EQ(line.rfind("pager 0 " + std::to_string(account) + " text/plain inside the call", 0),
              0u)
        << line;
    EXPECT_TRUE(events_.waitFor("tsx 0 487 uas"));
    EXPECT_EQ(door.wait(), 0);
}

TEST_F(SipStackTest, MessageIsSentWithItsDeliveryStatusAndReceived)
{
    startStack();
    int account = -1;
    ASSERT_EQ(stack_.addLocalAccount(true, &account), SS_SUCCESS);
    {
        // No remote address, so this sipp waits as a server for the stack's MESSAGE.
        testpeer::Sipp receiver(SCENARIOS + "/message_uas.xml", testpeer::freeUdpPort());
        const std::string target = "sip:peer@127.0.0.1:" + std::to_string(receiver.port());
        // &userData_ comes back in the delivery status, where it is logged as "mine".
        ASSERT_EQ(stack_.sendMessage(account, target, "text/plain", "door opened", &userData_),
                  SS_SUCCESS);
        EXPECT_TRUE(events_.waitFor("pagerstatus " + std::to_string(account) + " 200 mine"));
        EXPECT_EQ(receiver.wait(), 0);
    }
    {
        testpeer::Sipp sender(SCENARIOS + "/message_uac.xml", testpeer::freeUdpPort(),
                              "127.0.0.1:" + std::to_string(port_), "door");
        std::string line;
        ASSERT_TRUE(events_.waitFor("pager", 15s, &line));
        // "pager -1": a MESSAGE outside any call carries call number -1.
        EXPECT_EQ(
            line.rfind("pager -1 " + std::to_string(account) + " text/plain bell 100% rung", 0), 0u)
            << line;
        EXPECT_EQ(sender.wait(), 0);
    }
}

// Whoever owns the callbacks' targets may let them go once setCallbacks returned: a callback
// under way finishes first, and none runs afterwards.
TEST_F(SipStackTest, ReplacedCallbacksHaveFinishedWhenTheReplaceReturns)
{
    // Atomics, because the callback runs on the stack's thread while the test thread polls them.
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    SipCallbacks slow = callbacks();
    slow.onPager = [&](int, int, const std::string&, const std::string&, const std::string&,
                       const std::string&) {
        entered = true;
        std::this_thread::sleep_for(300ms);
        finished = true;
    };
    SipStackConfig config;
    config.sipPort = port_;
    config.boundAddress = "127.0.0.1";
    // Started directly with the slow pager callback instead of through startStack, so there is no
    // retry on a taken port.
    ASSERT_EQ(stack_.start(config, slow), SS_SUCCESS);
    int account = -1;
    ASSERT_EQ(stack_.addLocalAccount(true, &account), SS_SUCCESS);
    testpeer::Sipp sender(SCENARIOS + "/message_uac.xml", testpeer::freeUdpPort(),
                          "127.0.0.1:" + std::to_string(port_), "door");
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    // Polls until the slow callback has begun its 300 ms sleep.
    while (!entered && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(entered);
    // The replacement is made while the old callback is still sleeping.
    ASSERT_EQ(stack_.setCallbacks(SipCallbacks()), SS_SUCCESS);
    // True only if setCallbacks waited for the running callback to return.
    EXPECT_TRUE(finished);
    EXPECT_EQ(sender.wait(), 0);
}

TEST_F(SipStackTest, MessageToAnUnreachablePeerReportsAFailure)
{
    startStack();
    int account = -1;
    ASSERT_EQ(stack_.addLocalAccount(true, &account), SS_SUCCESS);
    // Nobody listens there: the transport error comes back as a final status.
    const std::string target = "sip:peer@127.0.0.1:" + std::to_string(testpeer::freeUdpPort());
    ASSERT_EQ(stack_.sendMessage(account, target, "text/plain", "x", &userData_), SS_SUCCESS);
    std::string line;
    // Allows up to 40 s for the final status to arrive.
    ASSERT_TRUE(events_.waitFor("pagerstatus", 40s, &line));
    // Any final status other than a delivered 200 passes.
    EXPECT_NE(line, "pagerstatus " + std::to_string(account) + " 200 mine");
}

TEST_F(SipStackTest, RefusesInvalidTargetsAndUnknownIds)
{
    startStack();
    int account = -1;
    ASSERT_EQ(stack_.addLocalAccount(true, &account), SS_SUCCESS);
    // Text without a SIP scheme is refused before anything is sent.
    EXPECT_EQ(stack_.sendMessage(account, "not a uri", "text/plain", "x", nullptr),
              SS_SIP_EINVALIDURI);
    // account + 1 was never added.
    EXPECT_EQ(stack_.sendMessage(account + 1, "sip:a@127.0.0.1", "text/plain", "x", nullptr),
              SS_EINVAL);
    // No call exists yet, so call 0 and call 7 are unknown, and account 5 was never added.
    EXPECT_EQ(stack_.answerCall(0, 180), SS_EINVAL);
    EXPECT_EQ(stack_.hangupCall(7, 0), SS_EINVAL);
    EXPECT_EQ(stack_.deleteAccount(5), SS_EINVAL);
}

TEST_F(SipStackTest, EighthAccountIsTheLast)
{
    startStack();
    SipAccountConfig config;
    int id = -1;
    // The test expects account numbers to be handed out in order, from 0 up to SS_MAX_ACCOUNTS -
    // 1.
    for (int i = 0; i < SS_MAX_ACCOUNTS; ++i) {
        config.id = "sip:user" + std::to_string(i) + "@127.0.0.1";
        ASSERT_EQ(stack_.addAccount(config, false, &id), SS_SUCCESS);
        EXPECT_EQ(id, i);
    }
    config.id = "sip:one-too-many@127.0.0.1";
    EXPECT_EQ(stack_.addAccount(config, false, &id), SS_ETOOMANY);
    // A refused add leaves the id at -1.
    EXPECT_EQ(id, -1);
}

TEST_F(SipStackTest, UnregisteredThreadIsRefused)
{
    startStack();
    status_t status = SS_SUCCESS;
    // A thread that never called registerThread is refused with SS_EINVALIDOP.
    std::thread stranger([&] {
        int id = -1;
        status = stack_.addLocalAccount(true, &id);
    });
    // join orders the thread's write to status before the test reads it.
    stranger.join();
    EXPECT_EQ(status, SS_EINVALIDOP);
    std::thread registered([&] {
        // After registerThread, the same call succeeds.
        registerThread("helper");
        int id = -1;
        status = stack_.addLocalAccount(true, &id);
    });
    registered.join();
    EXPECT_EQ(status, SS_SUCCESS);
}

// Every job the stack took runs, also one posted while it stops; once it stops it takes none
// (and writes no wake-up into a descriptor that took the number of its closed one).
TEST_F(SipStackTest, JobsPostedWhileItStopsRunOrAreRefused)
{
    startStack();
    std::atomic<int> accepted{0};
    std::atomic<int> ran{0};
    std::vector<std::thread> posters;
    for (int i = 0; i < 4; ++i) {
        // Each poster keeps posting until post refuses, so posting continues throughout stop.
        posters.emplace_back([&] {
            while (stack_.post([&ran] { ++ran; }))
                ++accepted;
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    // Waits until at least 1000 jobs have been taken, so some are still queued when stop begins.
    while (accepted < 1000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_GE(accepted.load(), 1000);
    stack_.stop();
    for (std::thread& poster : posters)
        poster.join();
    // Every job that post accepted has run once stop returns, including those posted while it
    // stopped.
    EXPECT_EQ(ran.load(), accepted.load());

    // New descriptors get the lowest free numbers, so this pipe may take the number of the stack's
    // closed wake-up descriptor.
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_NONBLOCK | O_CLOEXEC), 0);
    EXPECT_FALSE(stack_.post([&ran] { ++ran; }));
    // After stop, run refuses at once with SS_EINVALIDOP.
    EXPECT_EQ(stack_.run([] { return SS_SUCCESS; }), SS_EINVALIDOP);
    char byte;
    // The pipe is non-blocking and should be empty, so read returns -1; a byte here would be a
    // wake-up written after stop.
    EXPECT_EQ(::read(pipe[0], &byte, 1), -1);
    ::close(pipe[0]);
    ::close(pipe[1]);
    EXPECT_EQ(ran.load(), accepted.load());
}

TEST_F(SipStackTest, StartsAndStopsTenTimes)
{
    // Each round runs the full start and stop; startStack may change port_ between rounds.
    for (int round = 0; round < 10; ++round) {
        startStack();
        int account = -1;
        ASSERT_EQ(stack_.addLocalAccount(true, &account), SS_SUCCESS);
        stack_.stop();
        EXPECT_FALSE(stack_.isRunning());
    }
}

// One input text for verifySipUri and the status it should return.
struct UriCase
{
    const char* text;
    status_t expected;
};

// Name-addr and angle-bracket forms pass, other schemes get the scheme error, a URI with no scheme
// gets the invalid-URI error, and empty text gets the missing-URI error.
TEST(SipUriTest, VerifiesSipUris)
{
    const UriCase cases[] = {
        {"sip:door@192.168.1.10", SS_SUCCESS},
        {"sip:door@192.168.1.10:5062", SS_SUCCESS},
        {"sips:door@example.org", SS_SUCCESS},
        {"\"Door\" <sip:door@example.org>", SS_SUCCESS},
        {"<sip:127.0.0.1:5060>", SS_SUCCESS},
        {"tel:+4930123", SS_SIP_EINVALIDSCHEME},
        {"http://example.org", SS_SIP_EINVALIDSCHEME},
        {"door@example.org", SS_SIP_EINVALIDURI},
        {"", SS_SIP_EMISSINGREQURI},
    };
    for (const auto& c : cases)
        EXPECT_EQ(verifySipUri(c.text), c.expected) << c.text;
}

// Empty text passes; a port above 65535, an incomplete dotted address, a space, a slash or an
// unclosed bracket is refused.
TEST(SipUriTest, ParsesSocketAddresses)
{
    const std::pair<const char*, bool> cases[] = {
        {"", true},
        {"192.168.1.10", true},
        {"192.168.1.10:5060", true},
        {"registrar.example.org", true},
        {"registrar.example.org:5080", true},
        {"[::1]:5060", true},
        {"::1", true},
        {"192.168.1.10:70000", false},
        {"192.168.1", false},
        {"host name", false},
        {"a/b", false},
        {"[::1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseSocketAddress(c.first), c.second) << c.first;
}

} // namespace

namespace {

TEST_F(SipStackTest, WatchesABuddyThroughSubscribeAndNotify)
{
    startStack();
    int account = -1;
    ASSERT_EQ(stack_.addLocalAccount(true, &account), SS_SUCCESS);
    testpeer::Sipp presentity(SCENARIOS + "/presence_server.xml", testpeer::freeUdpPort());
    const std::string uri = "sip:peer@127.0.0.1:" + std::to_string(presentity.port());
    // Set inside the loop below once the subscription is active and shows the buddy online and
    // away.
    std::atomic<bool> away{false};
    int buddy = -1;
    // The URI points at the presence scenario's own port.
    ASSERT_EQ(stack_.addBuddy(uri, true, nullptr, &buddy), SS_SUCCESS);
    // findBuddy returns the same id for the URI that was added.
    EXPECT_EQ(stack_.findBuddy(uri), buddy);
    SipBuddyInfo info;
    // Polls every 50 ms, up to 100 times, for about 5 s in all.
    for (int i = 0; i < 100 && !away; ++i) {
        std::this_thread::sleep_for(50ms);
        ASSERT_EQ(stack_.getBuddyInfo(buddy, info), SS_SUCCESS);
        away = info.subState == SubscriptionState::Active && info.status == BuddyStatus::Online &&
               info.activity == PresenceActivity::Away;
    }
    EXPECT_TRUE(away);
    // The status text is the NOTIFY's note.
    EXPECT_EQ(info.statusText, "at the gate");
    ASSERT_EQ(stack_.deleteBuddy(buddy), SS_SUCCESS);
    // The scenario is expected to end once the buddy is deleted.
    EXPECT_EQ(presentity.wait(), 0);
}

// presenceDocument builds the XML that parsePresenceDocument reads back; the note's <, > and &
// must survive the round trip.
TEST(PresenceDocumentTest, ReadsBasicStatusActivityAndNote)
{
    SipPresence presence;
    presence.online = true;
    presence.activity = PresenceActivity::Busy;
    presence.note = "a <b> & c";
    SipBuddyInfo info;
    parsePresenceDocument(presenceDocument("sip:a@b", presence), info);
    EXPECT_EQ(info.status, BuddyStatus::Online);
    EXPECT_EQ(info.activity, PresenceActivity::Busy);
    EXPECT_EQ(info.statusText, "a <b> & c");

    parsePresenceDocument("<presence><tuple><status><basic>closed</basic></status></tuple>"
                          "</presence>",
                          info);
    EXPECT_EQ(info.status, BuddyStatus::Offline);
    // Without a note, a closed status gives the text "Offline".
    EXPECT_EQ(info.statusText, "Offline");
    parsePresenceDocument("<presence><tuple><status><basic>open</basic></status></tuple>"
                          "<person><activities><on-the-phone/></activities></person></presence>",
                          info);
    // on-the-phone is an activity the parser does not map, so the activity counts as unknown.
    EXPECT_FALSE(info.activityKnown);
}

// The activity is the element's, whatever a note says: a note that mentions activities, even
// in the markup of one, is only text.
TEST(PresenceDocumentTest, ActivityComesFromTheElementNotFromTheNote)
{
    // Notes that name activities, or even hold activity markup, next to the activity actually set.
    const struct
    {
        const char* note;
        PresenceActivity activity;
    } rows[] = {
        {"Planning activities for the weekend", PresenceActivity::Away},
        {"activities", PresenceActivity::Busy},
        {"<rpid:activities><rpid:busy/></rpid:activities>", PresenceActivity::Away},
        {"activities> :away <busy", PresenceActivity::Unknown},
        {"", PresenceActivity::Busy},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        SipPresence presence;
        presence.online = true;
        presence.activity = row.activity;
        presence.note = row.note;
        SipBuddyInfo info;
        parsePresenceDocument(presenceDocument("sip:a@b", presence), info);
        EXPECT_EQ(info.activity, row.activity);
        EXPECT_TRUE(info.activityKnown);
        EXPECT_EQ(info.statusText, row.note);
    }
    // Comments and CDATA are no elements either.
    SipBuddyInfo info;
    // The activity markup inside the CDATA note and inside the XML comment must be ignored; only
    // the rpid:activities element counts.
    parsePresenceDocument("<presence><tuple><status><basic>open</basic></status>"
                          "<note><![CDATA[<activities><away/></activities>]]></note></tuple>"
                          "<!-- <activities><busy/></activities> -->"
                          "<dm:person><rpid:activities><rpid:unknown/></rpid:activities>"
                          "</dm:person></presence>",
                          info);
    EXPECT_EQ(info.activity, PresenceActivity::Unknown);
    // An explicit unknown element counts as a known activity, unlike on-the-phone above.
    EXPECT_TRUE(info.activityKnown);
}

} // namespace
