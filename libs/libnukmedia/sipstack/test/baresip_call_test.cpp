// Calls between the stack and baresip, a real user agent, on loopback, both ways: the audio
// of each side is told apart by its frequency in what the other side records, hold and resume
// stop and restart it, and RFC 2833 digits go both ways.
//
// The stack's bridge is clocked by a null port through a master port, as when no sound
// device is open; a 1 kHz tone port sends into the call's slot and a recording port keeps
// what comes out of it. baresip sends a 600 Hz sine and writes what it decodes to a WAV file.

#include <sipstack/conf_bridge.h>
#include <sipstack/port_master.h>
#include <sipstack/port_null.h>
#include <sipstack/sip_stack.h>
#include <sipstack/stack_log.h>
#include <sipstack/stack_thread.h>

#include "baresip_peer.h"
#include "event_log.h"
#include "media_test_ports.h"
#include "sip_peer.h"
#include "sound_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace sipstack;
using namespace std::chrono_literals;

namespace {

constexpr double OUR_HZ = 1000;
constexpr double PEER_HZ = 600;
constexpr unsigned RATE = 16000; // the bridge's

// The share of the signal's energy at one frequency (Goertzel), 0..1.
double toneShare(const std::vector<std::int16_t>& x, unsigned rate, double hz)
{
    if (x.empty())
        return 0;
    const double w = 2 * M_PI * hz / rate;
    const double k = 2 * std::cos(w);
    double s1 = 0, s2 = 0, energy = 0;
    for (std::int16_t v : x) {
        const double s = v + k * s1 - s2;
        s2 = s1;
        s1 = s;
        energy += double(v) * v;
    }
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    return energy > 0 ? 2 * power / (double(x.size()) * energy) : 0;
}

// A window of audio carries the tone: loud enough and mostly that frequency.
bool carriesTone(const std::vector<std::int16_t>& x, unsigned rate, double hz)
{
    return x.size() >= rate / 2 && test::rms(x) > 300 && toneShare(x, rate, hz) > 0.5;
}

std::string describe(const std::vector<std::int16_t>& x, unsigned rate, double hz)
{
    return std::to_string(x.size()) + " samples, rms " + std::to_string(test::rms(x)) +
           ", share at " + std::to_string(int(hz)) + " Hz " + std::to_string(toneShare(x, rate, hz));
}

struct CodecCase
{
    const char* name;
    const char* ourCodec;  // our registry's id
    const char* peerCodec; // baresip's name
};

const CodecCase CODECS[] = {
    {"PCMA", "PCMA/8000", "PCMA/8000/1"},
    {"G722", "G722/16000", "G722/16000/1"},
};

enum class Caller { Stack, Baresip };

struct CallCase
{
    CodecCase codec;
    Caller caller;
};

class BaresipCallTest : public ::testing::TestWithParam<CallCase>
{
protected:
    void SetUp() override
    {
        const std::string missing = testpeer::baresipMissing();
        if (!missing.empty())
            GTEST_SKIP() << missing;
        ASSERT_EQ(stackInit(), SS_SUCCESS);
        started_ = true;
        const char* level = std::getenv("SIPSTACK_TEST_LOG");
        setLogLevel(level != nullptr ? std::atoi(level) : 2);
        codecs_.registerG722();
        // Only the codec of the case is offered.
        for (const auto& entry : codecs_.enumCodecs())
            codecs_.setCodecPriority(entry.info.id(), 0);
        codecs_.setCodecPriority(GetParam().codec.ourCodec, CodecManager::DEFAULT_PRIORITY);
        ASSERT_EQ(bridge_.addPort(&tone_, "tone", &toneSlot_), SS_SUCCESS);
        ASSERT_EQ(bridge_.addPort(&recorder_, "recorder", &recorderSlot_), SS_SUCCESS);
        ASSERT_EQ(clock_.start(), SS_SUCCESS);
    }
    void TearDown() override
    {
        if (!started_)
            return;
        stack_.stop();
        clock_.stop();
        stackShutdown();
    }

    void startStack()
    {
        SipCallbacks cb;
        cb.onIncomingCall = [this](int, int call, const SipRequestCopy&) {
            events_.add("incoming " + std::to_string(call));
            stack_.answerCall(call, 180);
        };
        cb.onCallState = [this](int call, CallState state) {
            events_.add("state " + std::to_string(call) + " " +
                        std::to_string(static_cast<int>(state)));
        };
        cb.onCallMediaState = [this](int call, MediaStatus status) {
            events_.add("media " + std::to_string(call) + " " + mediaStatusName(status));
        };
        cb.onDtmfDigit = [this](int call, char digit) {
            events_.add("dtmf " + std::to_string(call) + " " + std::string(1, digit));
        };
        for (int attempt = 0; attempt < 3 && !stack_.isRunning(); ++attempt) {
            SipStackConfig config;
            config.sipPort = port_ = testpeer::freeUdpPort();
            config.boundAddress = "127.0.0.1";
            config.bridge = &bridge_;
            config.codecs = &codecs_;
            stack_.start(config, cb);
        }
        ASSERT_TRUE(stack_.isRunning());
        SipAccountConfig account;
        account.id = "sip:client@127.0.0.1:" + std::to_string(port_);
        account.rtpPort = 20000 + int(::getpid() % 5000) * 2;
        account.rtpPortRange = 2000;
        account.rtpBoundAddress = "127.0.0.1";
        ASSERT_EQ(stack_.addAccount(account, true, &account_), SS_SUCCESS);
    }

    // Joins the call's slot to the tone (what we send) and the recorder (what we hear).
    void joinCall(int call)
    {
        SipCallMediaInfo info;
        ASSERT_EQ(stack_.getCallMediaInfo(call, info), SS_SUCCESS);
        ASSERT_GT(info.bridgeSlot, 0);
        EXPECT_EQ(info.audio.codec.encodingName, GetParam().codec.name);
        ASSERT_EQ(bridge_.connectPort(toneSlot_, unsigned(info.bridgeSlot)), SS_SUCCESS);
        ASSERT_EQ(bridge_.connectPort(unsigned(info.bridgeSlot), recorderSlot_), SS_SUCCESS);
    }

    // The last second of what we hear (recorded after sample `from`), once it holds `until`;
    // what it was at the hang guard otherwise.
    std::vector<std::int16_t> oursOnce(std::size_t from,
                                       const std::function<bool(const std::vector<std::int16_t>&)>& until)
    {
        std::vector<std::int16_t> window;
        soundtest::eventually(
            [&] {
                const auto all = recorder_.all();
                if (all.size() < from + RATE)
                    return false;
                window.assign(all.end() - RATE, all.end());
                return until(window);
            },
            20s, 100ms);
        return window;
    }

    // The last second of what baresip decoded, once it carries our tone.
    static std::vector<std::int16_t> peersOnceItCarriesOurTone(const testpeer::Baresip& peer,
                                                               unsigned& rate)
    {
        std::vector<std::int16_t> window;
        soundtest::eventually(
            [&] {
                const auto all = peer.decodedAudio(&rate);
                if (all.size() < rate)
                    return false;
                window.assign(all.end() - rate, all.end());
                return carriesTone(window, rate, OUR_HZ);
            },
            20s, 100ms);
        return window;
    }

    // Waits for `ticks` rounds of the bridge's clock (20 ms each): the recorder gets a frame
    // every round, with audio or without.
    void waitTicks(int ticks)
    {
        const int target = recorder_.frames() + ticks;
        ASSERT_TRUE(soundtest::eventually([&] { return recorder_.frames() >= target; }, 20s))
            << "the bridge's clock stands";
    }

    std::uint64_t sentPackets(int call)
    {
        SipCallMediaInfo info;
        stack_.getCallMediaInfo(call, info);
        return info.stats.packetsSent;
    }

    ConfBridge bridge_{8, 16000, 320};
    NullPort null_{16000, 1, 320};
    MasterPort clock_{null_, bridge_.masterPort()};
    test::SineSource tone_{OUR_HZ, 8000};
    test::RecordingSink recorder_;
    unsigned toneSlot_ = 0;
    unsigned recorderSlot_ = 0;
    CodecManager codecs_;
    SipStack stack_;
    testpeer::EventLog events_;
    int port_ = 0;
    int account_ = -1;
    bool started_ = false;
};

} // namespace

// One call per codec and direction: audio both ways, a hold by the caller that stops the audio
// towards the holding side while the held side no longer sends either way it should, the
// resume that brings it back, digits both ways, and the hang-up by the callee.
//
// What baresip (1.0) decodes is only read before the first re-INVITE and before it receives a
// digit: with a player that nothing reads (as here, to keep its own 600 Hz source), its
// decoder filter (sndfile) gets no more frames after either, although our RTP keeps arriving
// (with a clocked player it goes on). From the hold on, our RTP counters stand in for what it
// is sent.
TEST_P(BaresipCallTest, AudioHoldAndDigitsBothWays)
{
    const CallCase& param = GetParam();
    startStack();
    testpeer::BaresipOptions options;
    options.codecs = param.codec.peerCodec;
    options.toneHz = PEER_HZ;
    testpeer::Baresip peer(options);
    ASSERT_TRUE(peer.ready()) << "baresip did not start; its log: " << peer.directory();

    int call = -1;
    if (param.caller == Caller::Stack) {
        ASSERT_EQ(stack_.makeCall(account_, peer.uri(), SipCallSetting(), nullptr, &call),
                  SS_SUCCESS);
    } else {
        ASSERT_TRUE(peer.command("dial", "sip:client@127.0.0.1:" + std::to_string(port_)));
        std::string line;
        ASSERT_TRUE(events_.waitFor("incoming ", 15s, &line));
        call = std::atoi(line.c_str() + 9);
        ASSERT_EQ(stack_.answerCall(call, 200), SS_SUCCESS);
    }
    const std::string id = std::to_string(call);
    ASSERT_TRUE(events_.waitFor("media " + id + " active"));
    EXPECT_TRUE(peer.events().waitFor("CALL_ESTABLISHED"));
    joinCall(call);

    // Each side hears the other's tone.
    const auto ours = oursOnce(0, [](const auto& x) { return carriesTone(x, RATE, PEER_HZ); });
    EXPECT_TRUE(carriesTone(ours, RATE, PEER_HZ)) << describe(ours, RATE, PEER_HZ);
    unsigned peerRate = 8000;
    const auto peers = peersOnceItCarriesOurTone(peer, peerRate);
    EXPECT_TRUE(carriesTone(peers, peerRate, OUR_HZ)) << describe(peers, peerRate, OUR_HZ);

    // The caller holds. Our hold is sendonly: baresip stops sending, we go on. baresip's hold
    // stops its source, and we, now receive-only, stop sending. Measured in rounds of the
    // bridge's clock, which sends and records: after 1.5 s for what was on its way, 1.2 s.
    const bool weHold = param.caller == Caller::Stack;
    if (weHold) {
        ASSERT_EQ(stack_.holdCall(call), SS_SUCCESS);
        ASSERT_TRUE(events_.waitFor("media " + id + " local hold"));
    } else {
        ASSERT_TRUE(peer.command("hold"));
        ASSERT_TRUE(events_.waitFor("media " + id + " remote hold"));
    }
    waitTicks(75);
    const std::uint64_t sentBefore = sentPackets(call);
    const std::size_t heardBefore = recorder_.all().size();
    waitTicks(60);
    const auto all = recorder_.all();
    const std::vector<std::int16_t> held(all.begin() + long(heardBefore), all.end());
    EXPECT_FALSE(carriesTone(held, RATE, PEER_HZ)) << describe(held, RATE, PEER_HZ);
    const std::uint64_t sentDuringHold = sentPackets(call) - sentBefore;
    if (weHold)
        EXPECT_GE(sentDuringHold, 50u); // a 20 ms packet every round
    else
        EXPECT_LE(sentDuringHold, 2u);

    if (weHold)
        ASSERT_EQ(stack_.resumeCall(call), SS_SUCCESS);
    else
        ASSERT_TRUE(peer.command("resume"));
    ASSERT_TRUE(events_.waitFor("media " + id + " active"));
    const std::uint64_t sentAtResume = sentPackets(call);
    const auto resumed = oursOnce(recorder_.all().size(),
                                  [](const auto& x) { return carriesTone(x, RATE, PEER_HZ); });
    EXPECT_TRUE(carriesTone(resumed, RATE, PEER_HZ)) << describe(resumed, RATE, PEER_HZ);
    // More than a second's worth sent since.
    EXPECT_TRUE(soundtest::eventually([&] { return sentPackets(call) - sentAtResume >= 60; }, 20s))
        << sentPackets(call) - sentAtResume << " packets since the resume";

    // Digits both ways, each reported once.
    ASSERT_TRUE(peer.command("sndcode", "7"));
    EXPECT_TRUE(events_.waitFor("dtmf " + id + " 7"));
    ASSERT_EQ(stack_.dialDtmf(call, "5"), SS_SUCCESS);
    EXPECT_TRUE(peer.events().waitFor("CALL_DTMF_START 5"));
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(events_.pending("dtmf "));

    // The callee hangs up.
    if (weHold)
        ASSERT_TRUE(peer.command("hangup"));
    else
        ASSERT_EQ(stack_.hangupCall(call), SS_SUCCESS);
    EXPECT_TRUE(events_.waitFor("state " + id + " " +
                                std::to_string(static_cast<int>(CallState::Disconnected))));
    EXPECT_TRUE(peer.events().waitFor("CALL_CLOSED"));
}

INSTANTIATE_TEST_SUITE_P(
    Peers, BaresipCallTest,
    ::testing::Values(CallCase{CODECS[0], Caller::Stack}, CallCase{CODECS[0], Caller::Baresip},
                      CallCase{CODECS[1], Caller::Stack}, CallCase{CODECS[1], Caller::Baresip}),
    [](const ::testing::TestParamInfo<CallCase>& info) {
        return std::string(info.param.codec.name) +
               (info.param.caller == Caller::Stack ? "_StackCalls" : "_BaresipCalls");
    });
