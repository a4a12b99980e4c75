// Calls with media against sipp peers on loopback: negotiation, RTP into the conference
// bridge, digits, hold and resume by the peer, refusals of INVITEs that cannot become calls.

#include <sipstack/conf_bridge.h>
#include <sipstack/sip_stack.h>
#include <sipstack/stack_log.h>
#include <sipstack/stack_thread.h>

#include "event_log.h"
#include "loopback_udp.h"
#include "sip_peer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include <unistd.h>
#include <vector>

using namespace sipstack;
using namespace std::chrono_literals;

namespace {

const std::string SCENARIOS = SIPSTACK_SCENARIOS;

std::string stateLine(int call, CallState state)
{
    return "state " + std::to_string(call) + " " + std::to_string(static_cast<int>(state));
}

std::string mediaLine(int call, MediaStatus status)
{
    return "media " + std::to_string(call) + " " + mediaStatusName(status);
}

// Clocks the bridge like a sound device would: every 20 ms a silent capture in, the master
// slot's mix out; counts the mixed frames that carry sound.
class BridgeClock
{
public:
    explicit BridgeClock(ConfBridge& bridge)
        : bridge_(bridge)
        , thread_([this] { run(); })
    {
    }
    ~BridgeClock()
    {
        stop_ = true;
        thread_.join();
    }
    int soundFrames() const { return sound_.load(); }
    void reset() { sound_ = 0; }

private:
    void run()
    {
        registerThread("bridge clock");
        const unsigned n = bridge_.samplesPerFrame();
        std::vector<int16_t> in(n, 0), out(n, 0);
        auto next = std::chrono::steady_clock::now();
        while (!stop_) {
            next += 20ms;
            std::this_thread::sleep_until(next);
            Frame capture;
            capture.type = FrameType::Audio;
            capture.samples = in.data();
            capture.sampleCount = n;
            bridge_.masterPort().putFrame(capture);
            Frame mixed;
            mixed.samples = out.data();
            bridge_.masterPort().getFrame(mixed);
            if (mixed.type != FrameType::Audio)
                continue;
            double sum = 0;
            for (int16_t s : out)
                sum += double(s) * s;
            if (std::sqrt(sum / n) > 300)
                ++sound_;
        }
    }

    ConfBridge& bridge_;
    std::atomic<bool> stop_{false};
    std::atomic<int> sound_{0};
    std::thread thread_;
};

class SipCallMediaTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(stackInit(), SS_SUCCESS);
        const char* level = std::getenv("SIPSTACK_TEST_LOG");
        setLogLevel(level != nullptr ? std::atoi(level) : 2);
        codecs_.registerG722();
        port_ = testpeer::freeUdpPort();
    }
    void TearDown() override
    {
        stack_.stop();
        stackShutdown();
    }

    void startStack()
    {
        SipCallbacks cb;
        cb.onIncomingCall = [this](int account, int call, const SipRequestCopy& invite) {
            events_.add("incoming " + std::to_string(account) + " " + std::to_string(call) + " " +
                        invite.header("x-calltype"));
            stack_.answerCall(call, 180);
            if (acceptAtOnce_)
                events_.add("accepted " + std::to_string(stack_.answerCall(call, 200)));
        };
        cb.onCallState = [this](int call, CallState state) { events_.add(stateLine(call, state)); };
        cb.onCallMediaState = [this](int call, MediaStatus status) {
            events_.add(mediaLine(call, status));
        };
        cb.onCallTransferStatus = [this](int call, int status, const std::string&, bool final) {
            events_.add("transfer " + std::to_string(call) + " " + std::to_string(status) +
                        (final ? " final" : ""));
        };
        cb.onDtmfDigit = [this](int call, char digit) {
            events_.add("dtmf " + std::to_string(call) + " " + std::string(1, digit));
        };
        for (int attempt = 0; attempt < 3; ++attempt) {
            SipStackConfig config;
            config.sipPort = port_;
            config.boundAddress = "127.0.0.1";
            config.bridge = &bridge_;
            config.codecs = &codecs_;
            if (stack_.start(config, cb) == SS_SUCCESS)
                break;
            port_ = testpeer::freeUdpPort();
        }
        ASSERT_TRUE(stack_.isRunning());
        SipAccountConfig account;
        account.id = "sip:client@127.0.0.1:" + std::to_string(port_);
        account.rtpPort = 20000 + int(::getpid() % 5000) * 2;
        account.rtpPortRange = 2000;
        ASSERT_EQ(stack_.addAccount(account, true, &account_), SS_SUCCESS);
    }

    std::string peerTarget() const { return "127.0.0.1:" + std::to_string(port_); }

    // The bridge's slots in use once ended calls' media is gone: the disconnected callback
    // comes first and the stack thread frees the media right after it.
    std::size_t slotsAfterCallsEnded()
    {
        for (int i = 0; i < 500 && bridge_.activeSlots().size() > 1; ++i)
            std::this_thread::sleep_for(10ms);
        return bridge_.activeSlots().size();
    }

    ConfBridge bridge_{8, 16000, 320};
    CodecManager codecs_;
    SipStack stack_;
    testpeer::EventLog events_;
    int port_ = 0;
    int account_ = -1;
    std::atomic<bool> acceptAtOnce_{false}; // the incoming-call callback also answers 200
};

} // namespace

// A door station calls with PCMA, PCMU, telephone-event and video; the client answers with
// one audio codec and the video line refused. The door's audio reaches the call's bridge slot,
// each of its digits arrives once, its hold and resume update the stream in place (same slot,
// the bridge connection survives), and its BYE removes the slot.
TEST_F(SipCallMediaTest, DoorStationCallCarriesAudioDigitsAndHold)
{
    startStack();
    BridgeClock clock(bridge_);
    testpeer::Sipp door(SCENARIOS + "/door_call.xml", testpeer::freeUdpPort(), peerTarget(),
                        "client");
    ASSERT_TRUE(events_.waitFor("incoming " + std::to_string(account_) + " 0 DOOR"));
    ASSERT_EQ(stack_.answerCall(0, 200), SS_SUCCESS);
    ASSERT_TRUE(events_.waitFor(mediaLine(0, MediaStatus::Active)));
    SipCallMediaInfo info;
    ASSERT_EQ(stack_.getCallMediaInfo(0, info), SS_SUCCESS);
    ASSERT_GT(info.bridgeSlot, 0);
    EXPECT_EQ(info.audio.codec.encodingName, "PCMA");
    EXPECT_EQ(info.audio.eventPt, 101);
    EXPECT_EQ(info.localRtpPort % 2, 0u);
    const unsigned slot = unsigned(info.bridgeSlot);
    ASSERT_EQ(bridge_.connectPort(slot, ConfBridge::MASTER_SLOT), SS_SUCCESS);

    // The recorded door audio (30 ms packets) comes out of the bridge.
    for (int i = 0; i < 300 && clock.soundFrames() < 100; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_GE(clock.soundFrames(), 100);
    ASSERT_TRUE(events_.waitFor("dtmf 0 1"));
    EXPECT_TRUE(events_.waitFor(mediaLine(0, MediaStatus::RemoteHold)));
    ASSERT_EQ(stack_.getCallMediaInfo(0, info), SS_SUCCESS);
    EXPECT_EQ(info.bridgeSlot, int(slot));
    EXPECT_EQ(info.audio.direction, MediaDirection::RecvOnly);
    EXPECT_TRUE(events_.waitFor(mediaLine(0, MediaStatus::Active)));
    ASSERT_EQ(stack_.getCallMediaInfo(0, info), SS_SUCCESS);
    EXPECT_EQ(info.bridgeSlot, int(slot));
    // RTP again after the resume, through the same port.
    EXPECT_TRUE(events_.waitFor("dtmf 0 #"));
    ASSERT_EQ(stack_.getCallMediaInfo(0, info), SS_SUCCESS);
    EXPECT_EQ(info.stats.digitsReceived, 2u);
    EXPECT_TRUE(events_.waitFor(stateLine(0, CallState::Disconnected)));
    // Confirmed once, then never again until the end: re-INVITEs changed no call state.
    EXPECT_FALSE(events_.pending("dtmf"));
    EXPECT_EQ(door.wait(), 0);
    // The disconnected callback comes first; the stack thread frees the media right after it.
    ConfBridge::SlotInfo gone;
    for (int i = 0; i < 500 && bridge_.getSlotInfo(slot, gone) == SS_SUCCESS; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_NE(bridge_.getSlotInfo(slot, gone), SS_SUCCESS);
    EXPECT_EQ(bridge_.connectionCount(), 0u);
}

namespace {

// A door's INVITE with the given body type, extra header and body, which must be refused
// with `code` before anyone is alerted.
std::string refusedInviteScenario(const std::string& contentType, const std::string& extraHeader,
                                  const std::string& body, int code)
{
    return testpeer::sippInviteOpening("refused INVITE", "Door", "door", extraHeader, contentType,
                                       body) +
           R"(  <recv response="100" optional="true" />
  <recv response=")" +
           std::to_string(code) + R"(" />
  <send>
    <![CDATA[
ACK sip:[service]@[remote_ip]:[remote_port] SIP/2.0
[last_Via:]
From: "Door" <sip:door@[local_ip]:[local_port]>;tag=[pid]door[call_number]
[last_To:]
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
</scenario>
)";
}

const std::string SDP_HEAD = "v=0\no=door 1 1 IN IP4 [local_ip]\ns=-\nc=IN IP4 [local_ip]\nt=0 0\n";

} // namespace

TEST_F(SipCallMediaTest, InvitesThatCannotBecomeCallsAreRefusedBeforeAlerting)
{
    startStack();
    struct Case
    {
        const char* name;
        std::string contentType;
        std::string extraHeader;
        std::string body;
        int code;
    };
    const std::vector<Case> cases = {
        {"garbage description", "application/sdp", "", "v=0\nthis is no session description", 400},
        {"no common codec", "application/sdp", "", SDP_HEAD + "m=audio 40000 RTP/AVP 18\n", 488},
        {"media line the parser cannot take", "application/sdp", "",
         SDP_HEAD + "m=audio 40000 X/Y 8 (\n", 400},
        {"audio only as video", "application/sdp", "", SDP_HEAD + "m=video 40000 RTP/AVP 26\n",
         488},
        {"body of another type", "text/plain", "", "open the door", 415},
        {"accepts no SDP", "application/sdp", "Accept: text/plain\n",
         SDP_HEAD + "m=audio 40000 RTP/AVP 8\n", 406},
    };
    const std::string dir = ::testing::TempDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir + "/refused_" + std::to_string(c.code) + ".xml";
        {
            std::ofstream out(file);
            out << refusedInviteScenario(c.contentType, c.extraHeader, c.body, c.code);
        }
        testpeer::Sipp door(file, testpeer::freeUdpPort(), peerTarget(), "client");
        EXPECT_EQ(door.wait(), 0);
        EXPECT_FALSE(events_.pending("incoming"));
        EXPECT_EQ(stack_.activeCallCount(), 0);
        std::remove(file.c_str());
    }
    EXPECT_EQ(bridge_.activeSlots().size(), 1u); // only the master slot
}

// The RTP port of an incoming call is made after the alert: when it cannot be made (every
// port of the account's range is taken), the ringing call still ends with a final 500, the
// user hears of its end, and nothing of it is left in the stack or the bridge.
TEST_F(SipCallMediaTest, CallWhosePortCannotBeMadeAfterRingingEndsWith500)
{
    startStack();
    // One even port pair, both held here.
    std::unique_ptr<testpeer::UdpSocket> rtp, rtcp;
    int pair = 0;
    for (int candidate = 30000 + int(::getpid() % 1000) * 2; candidate < 40000 && pair == 0;
         candidate += 2) {
        rtp = std::make_unique<testpeer::UdpSocket>(candidate);
        rtcp = std::make_unique<testpeer::UdpSocket>(candidate + 1);
        if (rtp->bound() && rtcp->bound())
            pair = candidate;
    }
    ASSERT_NE(pair, 0);
    SipAccountConfig account;
    account.id = "sip:blocked@127.0.0.1:" + std::to_string(port_);
    account.rtpPort = pair;
    account.rtpPortRange = 2;
    account.rtpBoundAddress = "127.0.0.1";
    int blocked = -1;
    ASSERT_EQ(stack_.addAccount(account, false, &blocked), SS_SUCCESS);

    std::string scenario =
        refusedInviteScenario("application/sdp", "", SDP_HEAD + "m=audio 40000 RTP/AVP 8\n", 500);
    const std::string trying = "<recv response=\"100\" optional=\"true\" />";
    scenario.replace(scenario.find(trying), trying.size(),
                     trying + "\n  <recv response=\"180\" />");
    const std::string file = ::testing::TempDir() + "/port_taken.xml";
    {
        std::ofstream out(file);
        out << scenario;
    }
    // Answered 180 only, and 180 with 200 at once from the callback.
    for (const bool acceptAtOnce : {false, true}) {
        SCOPED_TRACE(acceptAtOnce ? "accepted in the callback" : "left ringing");
        acceptAtOnce_ = acceptAtOnce;
        testpeer::Sipp door(file, testpeer::freeUdpPort(), peerTarget(), "blocked");
        EXPECT_EQ(door.wait(), 0);
        std::string line;
        ASSERT_TRUE(events_.waitFor("incoming " + std::to_string(blocked) + " ", 15s, &line));
        int call = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "incoming %*d %d", &call), 1);
        EXPECT_TRUE(events_.waitFor(stateLine(call, CallState::Disconnected)));
        EXPECT_FALSE(events_.pending("media"));
        EXPECT_EQ(stack_.activeCallCount(), 0);
        EXPECT_EQ(slotsAfterCallsEnded(), 1u);
    }
    std::remove(file.c_str());
}

// A call accepted inside the incoming-call callback rings first and then answers with the
// port it has made by then: 180, then a 200 whose description names that port.
TEST_F(SipCallMediaTest, CallAcceptedInTheCallbackRingsThenAnswersWithItsPort)
{
    startStack();
    acceptAtOnce_ = true;
    const std::string file = ::testing::TempDir() + "/accepted_at_once.xml";
    {
        std::ofstream out(file);
        out << testpeer::sippInviteOpening("accepted at once", "Door", "door", "",
                                           "application/sdp",
                                           SDP_HEAD + "m=audio 40000 RTP/AVP 8 101\n"
                                                      "a=rtpmap:8 PCMA/8000\n"
                                                      "a=rtpmap:101 telephone-event/8000\n"
                                                      "a=fmtp:101 0-15\n"
                                                      "a=sendrecv")
            << R"(  <recv response="100" optional="true" />
  <recv response="180" />
  <recv response="200" rrs="true">
    <action>
      <ereg regexp="m=audio [1-9][0-9]* RTP/AVP 8 101" search_in="body" check_it="true"
            assign_to="audio" />
      <log message="[$audio]" />
    </action>
  </recv>
  <send>
    <![CDATA[
ACK [next_url] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: "Door" <sip:door@[local_ip]:[local_port]>;tag=[pid]door[call_number]
[last_To:]
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
  <pause milliseconds="300" />
  <send retrans="500">
    <![CDATA[
BYE [next_url] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: "Door" <sip:door@[local_ip]:[local_port]>;tag=[pid]door[call_number]
[last_To:]
Call-ID: [call_id]
CSeq: 2 BYE
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
  <recv response="200" />
</scenario>
)";
    }
    testpeer::Sipp door(file, testpeer::freeUdpPort(), peerTarget(), "client");
    EXPECT_EQ(door.wait(), 0);
    EXPECT_TRUE(events_.waitFor("incoming " + std::to_string(account_) + " 0"));
    EXPECT_TRUE(events_.waitFor("accepted " + std::to_string(SS_SUCCESS)));
    EXPECT_TRUE(events_.waitFor(mediaLine(0, MediaStatus::Active)));
    EXPECT_TRUE(events_.waitFor(stateLine(0, CallState::Disconnected)));
    EXPECT_EQ(slotsAfterCallsEnded(), 1u);
    std::remove(file.c_str());
}

// An INVITE without offer: ours goes in the 200, the answer (a hold by c=0.0.0.0) comes with
// the ACK; a later offer without a common codec is refused and the media stays as it was.
TEST_F(SipCallMediaTest, LateOfferIsAnsweredInTheAckAndABadReofferKeepsTheMedia)
{
    startStack();
    testpeer::Sipp door(SCENARIOS + "/door_call_late_offer.xml", testpeer::freeUdpPort(),
                        peerTarget(), "client");
    ASSERT_TRUE(events_.waitFor("incoming " + std::to_string(account_) + " 0 DOOR"));
    ASSERT_EQ(stack_.answerCall(0, 200), SS_SUCCESS);
    ASSERT_TRUE(events_.waitFor(mediaLine(0, MediaStatus::RemoteHold)));
    SipCallMediaInfo held;
    ASSERT_EQ(stack_.getCallMediaInfo(0, held), SS_SUCCESS);
    EXPECT_EQ(held.audio.codec.encodingName, "PCMU");
    EXPECT_TRUE(held.audio.remoteHoldAddress);
    EXPECT_TRUE(events_.waitFor(stateLine(0, CallState::Disconnected)));
    EXPECT_FALSE(events_.pending("media"));
    EXPECT_EQ(door.wait(), 0);
}

namespace {

// A UDP socket of the test that stands for a phone's RTP port.
class RtpSink
{
public:
    unsigned port() const { return socket_.port(); }
    // The payloads (with marker and timestamp) of the telephone-event packets that arrive
    // within the limit, until three end packets were seen.
    std::vector<std::vector<uint8_t>> eventPackets(unsigned pt, std::chrono::milliseconds limit)
    {
        std::vector<std::vector<uint8_t>> events;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        unsigned ends = 0;
        while (ends < 3 && std::chrono::steady_clock::now() < deadline) {
            std::vector<uint8_t> data = socket_.receive(100);
            if (data.size() < 16 || (data[1] & 0x7f) != pt)
                continue;
            if (data[13] & 0x80)
                ++ends;
            events.push_back(data);
        }
        return events;
    }

private:
    testpeer::UdpSocket socket_;
};

} // namespace

// The client calls an in-house phone with From and Contact overrides and the call-type
// header; the phone's answer settles PCMA; hold and resume are offers with the version one up;
// a digit leaves as RFC 2833 packets at the phone's RTP port and one as INFO; a transfer
// carries its headers once and its success is reported; BYE ends it.
TEST_F(SipCallMediaTest, OutgoingCallHoldsResumesAndSendsDigits)
{
    startStack();
    BridgeClock clock(bridge_);
    RtpSink phoneRtp;
    testpeer::Sipp phone(SCENARIOS + "/phone_answers.xml", testpeer::freeUdpPort(), "",
                         std::to_string(phoneRtp.port()));
    SipCallSetting setting;
    setting.from = "\"Front door\" <sip:frontdoor@example.com>";
    setting.contact = "<sip:client@127.0.0.1:" + std::to_string(port_) + ">";
    setting.headers = {{"X-Calltype", "INTERN"}};
    int call = -1;
    ASSERT_EQ(stack_.makeCall(account_, "sip:phone@127.0.0.1:" + std::to_string(phone.port()),
                              setting, nullptr, &call),
              SS_SUCCESS);
    SipCallInfo info;
    ASSERT_EQ(stack_.getCallInfo(call, info), SS_SUCCESS);
    const std::string callId = info.callIdHeader;
    EXPECT_EQ(callId.size(), 32u);

    ASSERT_TRUE(events_.waitFor(stateLine(call, CallState::Confirmed)));
    ASSERT_TRUE(events_.waitFor(mediaLine(call, MediaStatus::Active)));
    SipCallMediaInfo media;
    ASSERT_EQ(stack_.getCallMediaInfo(call, media), SS_SUCCESS);
    EXPECT_EQ(media.audio.codec.encodingName, "PCMA");
    EXPECT_EQ(media.audio.remotePort, phoneRtp.port());
    ASSERT_GT(media.bridgeSlot, 0);
    // The master slot's capture goes to the call: the stream is clocked.
    ASSERT_EQ(bridge_.connectPort(ConfBridge::MASTER_SLOT, unsigned(media.bridgeSlot)), SS_SUCCESS);

    EXPECT_EQ(stack_.dialDtmf(call, "5x"), SS_EINVAL);
    ASSERT_EQ(stack_.dialDtmf(call, "5"), SS_SUCCESS);
    const auto events = phoneRtp.eventPackets(101, 5s);
    ASSERT_GE(events.size(), 4u);
    EXPECT_TRUE(events.front()[1] & 0x80) << "marker on the first packet";
    unsigned ends = 0;
    for (const auto& packet : events) {
        EXPECT_EQ(packet[12], 5);
        EXPECT_TRUE(std::equal(packet.begin() + 4, packet.begin() + 8, events.front().begin() + 4))
            << "one timestamp per event";
        ends += (packet[13] & 0x80) ? 1 : 0;
    }
    EXPECT_EQ(ends, 3u);

    ASSERT_EQ(stack_.holdCall(call), SS_SUCCESS);
    ASSERT_TRUE(events_.waitFor(mediaLine(call, MediaStatus::LocalHold)));
    ASSERT_EQ(stack_.resumeCall(call), SS_SUCCESS);
    ASSERT_TRUE(events_.waitFor(mediaLine(call, MediaStatus::Active)));
    const int slot = media.bridgeSlot;
    ASSERT_EQ(stack_.getCallMediaInfo(call, media), SS_SUCCESS);
    EXPECT_EQ(media.bridgeSlot, slot);
    ASSERT_EQ(stack_.sendCallRequest(call, "INFO", "application/dtmf-relay",
                                     "Signal=5\r\nDuration=250\r\n"),
              SS_SUCCESS);
    // A transfer with the headers given, once each; the phone reports its success.
    ASSERT_EQ(stack_.transferCall(call, "sip:reception@127.0.0.1", {{"X-Calltype", "INTERN"}}),
              SS_SUCCESS);
    EXPECT_TRUE(events_.waitFor("transfer " + std::to_string(call) + " 200 final"));
    ASSERT_EQ(stack_.getCallInfo(call, info), SS_SUCCESS);
    EXPECT_EQ(info.callIdHeader, callId);
    EXPECT_EQ(info.state, CallState::Confirmed);
    ASSERT_EQ(stack_.hangupCall(call), SS_SUCCESS);
    EXPECT_TRUE(events_.waitFor(stateLine(call, CallState::Disconnected)));
    EXPECT_EQ(phone.wait(), 0);
    EXPECT_EQ(slotsAfterCallsEnded(), 1u);
}

// The door hangs up instead of answering the client's hold: its BYE crosses the re-INVITE.
// The call ends at the client, the door has its BYE answered, and the slot is freed.
TEST_F(SipCallMediaTest, HoldCrossedByThePeersByeEndsTheCall)
{
    startStack();
    testpeer::Sipp door(SCENARIOS + "/door_bye_crosses_reinvite.xml", testpeer::freeUdpPort(),
                        peerTarget(), "client");
    ASSERT_TRUE(events_.waitFor("incoming " + std::to_string(account_) + " 0"));
    ASSERT_EQ(stack_.answerCall(0, 200), SS_SUCCESS);
    ASSERT_TRUE(events_.waitFor(mediaLine(0, MediaStatus::Active)));
    ASSERT_TRUE(events_.waitFor(stateLine(0, CallState::Confirmed)));
    ASSERT_EQ(stack_.holdCall(0), SS_SUCCESS);
    EXPECT_TRUE(events_.waitFor(stateLine(0, CallState::Disconnected)));
    EXPECT_EQ(door.wait(), 0);
    EXPECT_EQ(stack_.holdCall(0), SS_EINVAL);
    EXPECT_EQ(slotsAfterCallsEnded(), 1u);
}

// A 200 that answers nothing cannot carry a call: it is acknowledged and the call ended.
TEST_F(SipCallMediaTest, AnswerWithoutSdpEndsTheCall)
{
    startStack();
    testpeer::Sipp phone(SCENARIOS + "/phone_answers_without_sdp.xml", testpeer::freeUdpPort());
    int call = -1;
    ASSERT_EQ(stack_.makeCall(account_, "sip:phone@127.0.0.1:" + std::to_string(phone.port()),
                              SipCallSetting(), nullptr, &call),
              SS_SUCCESS);
    EXPECT_TRUE(events_.waitFor(stateLine(call, CallState::Disconnected)));
    EXPECT_FALSE(events_.pending("media"));
    EXPECT_EQ(phone.wait(), 0);
    EXPECT_EQ(slotsAfterCallsEnded(), 1u);
}

// An attended transfer: the first phone is asked to replace the client's call with the
// second phone by the dialog the second phone knows; its report of failure is passed on.
TEST_F(SipCallMediaTest, AttendedTransferNamesTheOtherDialog)
{
    startStack();
    testpeer::Sipp first(SCENARIOS + "/phone_transfer.xml", testpeer::freeUdpPort(), "", "40000");
    testpeer::Sipp second(SCENARIOS + "/phone_plain.xml", testpeer::freeUdpPort(), "", "40002");
    int a = -1;
    int b = -1;
    ASSERT_EQ(stack_.makeCall(account_, "sip:phone@127.0.0.1:" + std::to_string(first.port()),
                              SipCallSetting(), nullptr, &a),
              SS_SUCCESS);
    ASSERT_TRUE(events_.waitFor(stateLine(a, CallState::Confirmed)));
    ASSERT_EQ(stack_.makeCall(account_, "sip:phone@127.0.0.1:" + std::to_string(second.port()),
                              SipCallSetting(), nullptr, &b),
              SS_SUCCESS);
    ASSERT_TRUE(events_.waitFor(stateLine(b, CallState::Confirmed)));
    EXPECT_EQ(stack_.transferCallReplaces(a, a, {}), SS_EINVAL);
    ASSERT_EQ(stack_.transferCallReplaces(a, b, {}), SS_SUCCESS);
    EXPECT_TRUE(events_.waitFor("transfer " + std::to_string(a) + " 603 final"));
    ASSERT_EQ(stack_.hangupCall(a), SS_SUCCESS);
    ASSERT_EQ(stack_.hangupCall(b), SS_SUCCESS);
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(second.wait(), 0);
}
