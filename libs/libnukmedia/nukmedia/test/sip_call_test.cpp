// SIP calls through the media library against sipp on loopback: as door station (it calls
// the client) and as in-house phone (the client calls it).

#include "test_support.h"

#include <nukmedia/sip_account.h>
#include <nukmedia/sip_call.h>
#include <nukmedia/wrapper_pj.h>

#include <sipstack/conf_bridge.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

using namespace nukMedia;
using nuktest::SystemTest;
using namespace std::chrono_literals;

namespace {

const std::string SCENARIOS = NUKMEDIA_SCENARIOS;

using nuktest::EventQueue;

class CallEvents : public CSipCallCB
{
public:
    void onRinging(CSipCall*) override { events.add("ringing"); }
    void onConfirmed(CSipCall*) override { events.add("confirmed"); }
    void onTransferStatus(CSipCall*, int code, const std::string&) override
    {
        events.add("transfer " + std::to_string(code));
    }
    void onDisconnected(CSipCall* call, int code) override
    {
        if (destroyInDisconnect) {
            CSipCall::destroy(call);
            // The call is still there until this callback returns.
            events.add("destroy returned " + call->getRemoteUri());
        }
        events.add("disconnected " + std::to_string(code));
    }
    void onHeld(CSipCall*) override { events.add("held"); }
    void onResumed(CSipCall*) override { events.add("resumed"); }
    void onMediaActive(CSipCall*) override
    {
        events.add("media active");
        if (blockMediaActive) {
            {
                std::unique_lock<std::mutex> guard(mutex_);
                inCallback_ = true;
                changed_.notify_all();
                changed_.wait_for(guard, 20s, [&] { return released_; });
            }
            // Released: the callback still takes a moment before it returns.
            std::this_thread::sleep_for(300ms);
            returned = true;
        }
    }
    void onDtmf(CSipCall*, char digit) override { events.add(std::string("dtmf ") + digit); }

    bool waitInCallback()
    {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, 20s, [&] { return inCallback_; });
    }
    void release()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        released_ = true;
        changed_.notify_all();
    }

    EventQueue events;
    std::atomic<bool> destroyInDisconnect{false};
    std::atomic<bool> blockMediaActive{false};
    std::atomic<bool> returned{false}; // the blocked callback has returned

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool inCallback_ = false;
    bool released_ = false;
};

using AccountEvents = nuktest::IncomingCallTaker<CallEvents>;

class SipCallTest : public SystemTest
{
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        startSystem();
        accountEvents_.system = system_;
        CSipAccountSettings settings;
        settings.user = "client";
        account_ = CSipAccount::create("client", system_, settings, &accountEvents_);
        ASSERT_NE(account_, nullptr);
        ASSERT_TRUE(account_->registerAccount(0));
    }
    void TearDown() override
    {
        CMediaObject::destroy(account_);
        SystemTest::TearDown();
    }
    std::string clientAddress() const { return "127.0.0.1:" + std::to_string(port_); }
    bool waitForLog(const std::string& text)
    {
        for (int i = 0; i < 2000 && !logger_.hasText(text); ++i)
            std::this_thread::sleep_for(10ms);
        return logger_.hasText(text);
    }
    static bool masterSlotPresent()
    {
        const auto slots = CWrapperPj::confBridge()->activeSlots();
        return std::find(slots.begin(), slots.end(), sipstack::ConfBridge::MASTER_SLOT) !=
               slots.end();
    }

    CSipAccount* account_ = nullptr;
    AccountEvents accountEvents_;
};

// The door calls, the client answers; the door sends digits, holds, resumes and hangs up.
// The call destroys itself from inside its disconnect callback.
TEST_F(SipCallTest, DoorStationCallIsAnsweredHeldResumedAndEnded)
{
    CallEvents& events = accountEvents_.callEvents;
    events.destroyInDisconnect = true;
    testpeer::Sipp door(SCENARIOS + "/door_call.xml", testpeer::freeUdpPort(), clientAddress(),
                        "client");
    ASSERT_TRUE(accountEvents_.taken.waitFor("taken"));
    CSipCall* call = accountEvents_.call;
    // Ringing (the account answers 180 by itself) but not answered.
    const int state = call->getCallState();
    EXPECT_TRUE(state == CALL_STATE_INCOMING || state == CALL_STATE_EARLY) << state;
    // The installation's headers, by any case of their names.
    EXPECT_EQ(call->getHeaderValue("X-UID"), "42");
    EXPECT_EQ(call->getHeaderValue("x-uid"), "42");
    EXPECT_EQ(call->getHeaderLine("X-Calltype"), "X-Calltype: DOOR");
    EXPECT_EQ(call->getHeaderValue("Subject"), "door call");
    EXPECT_EQ(call->getHeaderValue("X-Missing"), "");
    EXPECT_NE(call->getRemoteUri().find("sip:door@127.0.0.1"), std::string::npos);
    EXPECT_EQ(call->getSipCallId().empty(), false);

    ASSERT_TRUE(call->accept());
    ASSERT_TRUE(events.events.waitFor("confirmed"));
    ASSERT_TRUE(events.events.waitFor("media active"));
    EXPECT_FALSE(call->accept()); // confirmed already: no answer, no error
    EXPECT_EQ(call->getError(), 0);
    const std::uint32_t port = call->getAudioSourcePortId();
    ASSERT_NE(port, 0u);
    EXPECT_EQ(call->getAudioSinkPortId(), port);
    EXPECT_EQ(call->getVideoPortId(), 0u);
    const int slot = CWrapperPj::getConfPort(port);
    ASSERT_GT(slot, 0);
    // The call's slot into the master slot: the bridge clocks the call's stream (received
    // RTP and its digits are read on that clock).
    ASSERT_EQ(
        CWrapperPj::confBridge()->connectPort(unsigned(slot), sipstack::ConfBridge::MASTER_SLOT),
        sipstack::SS_SUCCESS);

    EXPECT_TRUE(events.events.waitFor("dtmf 1"));
    EXPECT_TRUE(events.events.waitFor("held"));
    EXPECT_TRUE(events.events.waitFor("resumed"));
    EXPECT_TRUE(events.events.waitFor("dtmf #"));
    EXPECT_TRUE(events.events.waitFor("destroy returned"));
    EXPECT_TRUE(events.events.waitFor("disconnected"));
    EXPECT_TRUE(waitForLog("Destroying call"));
    EXPECT_TRUE(logger_.hasText("Delaying destroy of call"));
    EXPECT_EQ(door.wait(), 0);
    EXPECT_TRUE(masterSlotPresent());
    // The 180 of an incoming call is part of its announcement: it never rings again.
    EXPECT_FALSE(events.events.pending("ringing"));
}

// The client calls an in-house phone with its From and Contact overrides and the call type,
// then holds, resumes, sends a digit by INFO, transfers and hangs up.
TEST_F(SipCallTest, InHousePhoneCallWithOverridesHoldInfoAndTransfer)
{
    testpeer::SilentPeer phoneRtp; // the phone's RTP port
    testpeer::Sipp phone(SCENARIOS + "/phone_answers.xml", testpeer::freeUdpPort(), "",
                         std::to_string(phoneRtp.port()));
    CallEvents events;
    const SipHeaderMap headers = {
        {"From", "\"Front door\" <sip:frontdoor@example.com>"},
        {"Contact", "<sip:client@127.0.0.1:" + std::to_string(port_) + ">"},
        {"X-Calltype", "INTERN"},
    };
    CSipCall* call =
        CSipCall::create("out", system_, account_, &events,
                         "sip:phone@127.0.0.1:" + std::to_string(phone.port()), headers);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->getCallId(), -1);
    EXPECT_EQ(call->getCallState(), CALL_STATE_NONE);
    ASSERT_TRUE(call->startCall());
    // Known as soon as the start returns.
    const std::string callId = call->getSipCallId();
    EXPECT_EQ(callId.size(), 32u);
    EXPECT_GE(call->getCallId(), 0);
    EXPECT_EQ(call->getHeaderValue("X-Calltype"), ""); // outgoing calls have no INVITE copy

    ASSERT_TRUE(events.events.waitFor("ringing"));
    ASSERT_TRUE(events.events.waitFor("confirmed"));
    ASSERT_TRUE(events.events.waitFor("media active"));
    EXPECT_EQ(call->getCallState(), CALL_STATE_ACTIVE);
    const int slot = CWrapperPj::getConfPort(call->getAudioSourcePortId());
    ASSERT_GT(slot, 0);
    ASSERT_EQ(
        CWrapperPj::confBridge()->connectPort(sipstack::ConfBridge::MASTER_SLOT, unsigned(slot)),
        sipstack::SS_SUCCESS);

    // Not held: resume is refused.
    EXPECT_FALSE(call->resume());
    EXPECT_EQ(call->getError(), ERROR_CALL_OPERATION);
    EXPECT_TRUE(logger_.hasText("as it is not hold locally (4)!"));

    ASSERT_TRUE(call->hold());
    ASSERT_TRUE(events.events.waitFor("held"));
    EXPECT_EQ(call->getCallState(), CALL_STATE_LOCAL_HOLD);
    ASSERT_TRUE(call->resume());
    ASSERT_TRUE(events.events.waitFor("resumed"));

    // Digits: RFC 2833 only for the DTMF characters; one INFO of method 1; method 3 is none.
    EXPECT_TRUE(call->sendDtmf('7', DTMF_RFC2833));
    EXPECT_FALSE(call->sendDtmf('x', DTMF_RFC2833));
    EXPECT_FALSE(call->sendDtmf('5', 3));
    EXPECT_TRUE(logger_.has(LOG_ERROR, "DTMF method 3 not implemented"));
    EXPECT_TRUE(call->sendDtmf('5', DTMF_INFO_RELAY));

    // The REFER carries only the headers given to the transfer.
    ASSERT_TRUE(call->transfer("sip:reception@127.0.0.1", {{"X-Calltype", "INTERN"}}));
    EXPECT_TRUE(events.events.waitFor("transfer 200"));
    ASSERT_TRUE(call->hangup());
    EXPECT_TRUE(events.events.waitFor("disconnected"));
    for (int i = 0; i < 500 && call->getCallId() != -1; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(call->getCallId(), -1);
    EXPECT_TRUE(call->hangup()); // ended: nothing to do
    CSipCall::destroy(call);
    EXPECT_EQ(phone.wait(), 0);
    EXPECT_TRUE(masterSlotPresent());
}

// DTMF method 2: an INFO whose body is the bare digit, of type application/dtmf.
TEST_F(SipCallTest, InfoDigitOfThePlainMethodIsTheBareCharacter)
{
    testpeer::Sipp phone(SCENARIOS + "/phone_info_plain.xml", testpeer::freeUdpPort(), "", "40000");
    CallEvents events;
    CSipCall* call = CSipCall::create("out", system_, account_, &events,
                                      "sip:phone@127.0.0.1:" + std::to_string(phone.port()), {});
    ASSERT_NE(call, nullptr);
    ASSERT_TRUE(call->startCall());
    ASSERT_TRUE(events.events.waitFor("confirmed"));
    EXPECT_TRUE(call->sendDtmf('#', DTMF_INFO_PLAIN));
    EXPECT_TRUE(call->hangup());
    EXPECT_TRUE(events.events.waitFor("disconnected"));
    CSipCall::destroy(call);
    EXPECT_EQ(phone.wait(), 0);
}

// A destroy from another thread while a callback of the call runs returns once that callback
// has returned and the call is gone (hung up); no callback of the call follows the destroy.
TEST_F(SipCallTest, DestroyFromAnotherThreadWaitsForTheCallbackUnderWay)
{
    testpeer::Sipp phone(SCENARIOS + "/phone_plain.xml", testpeer::freeUdpPort(), "", "40000");
    CallEvents events;
    events.blockMediaActive = true;
    CSipCall* call = CSipCall::create("out", system_, account_, &events,
                                      "sip:phone@127.0.0.1:" + std::to_string(phone.port()), {});
    ASSERT_NE(call, nullptr);
    ASSERT_TRUE(call->startCall());
    ASSERT_TRUE(events.waitInCallback());
    EXPECT_FALSE(logger_.hasText("Destroying call"));
    events.release(); // it returns a moment later
    CSipCall::destroy(call);
    EXPECT_TRUE(events.returned);
    EXPECT_TRUE(logger_.hasText("Destroying call"));
    EXPECT_EQ(phone.wait(), 0); // its BYE came
    // The hang-up's end is not reported to the destroyed call.
    EXPECT_FALSE(events.events.waitFor("disconnected", 500ms));
    EXPECT_FALSE(logger_.has(LOG_ERROR, "did not take the destruction"));
}

// A door that cancels before its call is taken over: the handle made afterwards is told the
// end (nothing is dropped for a call its account announced), once it is first used.
TEST_F(SipCallTest, EndThatCameBeforeTheHandleIsReportedToIt)
{
    accountEvents_.takeOver = false;
    testpeer::Sipp door(SCENARIOS + "/invite_cancel.xml", testpeer::freeUdpPort(),
                        clientAddress(), "client");
    ASSERT_TRUE(accountEvents_.taken.waitFor("announced 0"));
    ASSERT_TRUE(accountEvents_.taken.waitFor("terminated 0"));
    EXPECT_EQ(door.wait(), 0);
    CallEvents events;
    CSipCall* call =
        CSipCall::createIncoming("late", system_, account_, &events, 0, accountEvents_.announcedSerial);
    ASSERT_NE(call, nullptr);
    EXPECT_FALSE(events.events.waitFor("disconnected", 200ms)); // not before its first use
    EXPECT_EQ(call->getHeaderValue("X-Calltype"), "DOOR");
    EXPECT_TRUE(events.events.waitFor("disconnected 487"));
    // Once the callback has returned.
    for (int i = 0; i < 500 && call->getCallId() != -1; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(call->getCallId(), -1);
    EXPECT_FALSE(call->accept());
    EXPECT_EQ(call->getError(), ERROR_CALL_NOT_FOUND);
    CSipCall::destroy(call);
    // Taken once only.
    EXPECT_EQ(CSipCall::createIncoming("again", system_, account_, &events, 0,
                                       accountEvents_.announcedSerial),
              nullptr);
}

// A handle kept across the library's shutdown answers "no such call" at once, also once the
// next library's stack gives its call id to another call, which it leaves alone.
TEST_F(SipCallTest, HandleUsedAfterTheLibraryWentDownAnswersNoSuchCall)
{
    testpeer::Sipp door(SCENARIOS + "/invite_unanswered.xml", testpeer::freeUdpPort(),
                        clientAddress(), "client");
    ASSERT_TRUE(accountEvents_.taken.waitFor("taken"));
    CSipCall* old = accountEvents_.call;
    ASSERT_EQ(old->getCallId(), 0);
    CMediaObject::destroy(account_);
    account_ = nullptr;
    CSystem::destroy(system_);
    system_ = nullptr;

    startSystem();
    accountEvents_.system = system_;
    CSipAccountSettings settings;
    settings.user = "client";
    account_ = CSipAccount::create("client", system_, settings, &accountEvents_);
    ASSERT_NE(account_, nullptr);
    ASSERT_TRUE(account_->registerAccount(0));
    testpeer::Sipp next(SCENARIOS + "/door_call_quiet.xml", testpeer::freeUdpPort(),
                        clientAddress(), "client");
    ASSERT_TRUE(accountEvents_.taken.waitFor("taken"));
    CSipCall* call = accountEvents_.call;
    ASSERT_NE(call, old);
    ASSERT_EQ(call->getCallId(), 0);

    struct Use
    {
        const char* name;
        std::function<bool(CSipCall*)> operation;
    };
    const std::vector<Use> uses = {
        {"accept", [](CSipCall* c) { return c->accept(); }},
        {"reject", [](CSipCall* c) { return c->reject(); }},
        {"hold", [](CSipCall* c) { return c->hold(); }},
        {"resume", [](CSipCall* c) { return c->resume(); }},
        {"dtmf", [](CSipCall* c) { return c->sendDtmf('1', DTMF_RFC2833); }},
        {"transfer", [](CSipCall* c) { return c->transfer("sip:x@127.0.0.1", {}); }},
    };
    for (const Use& use : uses) {
        SCOPED_TRACE(use.name);
        old->setError(0);
        EXPECT_FALSE(use.operation(old));
        EXPECT_EQ(old->getError(), ERROR_CALL_NOT_FOUND);
    }
    EXPECT_EQ(old->getCallId(), -1);
    EXPECT_EQ(old->getCallState(), CALL_STATE_NONE);
    EXPECT_TRUE(old->hangup()); // nothing left to end
    CSipCall::destroy(old);

    // The new call in that id was not touched: it is answered and ends as its door wants.
    ASSERT_TRUE(call->accept());
    EXPECT_TRUE(accountEvents_.callEvents.events.waitFor("disconnected"));
    EXPECT_EQ(next.wait(), 0);
    CSipCall::destroy(call);
}

// A call whose INVITE is refused ends with that status and reports no transfer.
TEST_F(SipCallTest, RefusedCallEndsWithItsStatusAndNoTransferReport)
{
    CallEvents events;
    CSipCall* call =
        CSipCall::create("out", system_, account_, &events,
                         "sip:phone@127.0.0.1:" + std::to_string(testpeer::freeUdpPort()), {});
    ASSERT_NE(call, nullptr);
    ASSERT_TRUE(call->startCall());
    ASSERT_TRUE(events.events.waitFor("disconnected 503"));
    EXPECT_FALSE(events.events.pending("transfer"));
    CSipCall::destroy(call);
}

// A start refused by the stack for the target sets its code.
TEST_F(SipCallTest, StartWithAnInvalidTargetFails6005)
{
    CallEvents events;
    CSipCall* call = CSipCall::create("out", system_, account_, &events, "sip:@", {});
    ASSERT_NE(call, nullptr);
    EXPECT_FALSE(call->startCall());
    EXPECT_EQ(call->getError(), ERROR_CALL_INVALID_URI);
    EXPECT_FALSE(call->hold());
    EXPECT_FALSE(call->sendDtmf('1', DTMF_RFC2833));
    CSipCall::destroy(call);
}

} // namespace
