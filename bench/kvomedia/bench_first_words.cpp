// The far side's first words: from the 200 of a call to the first sample of the far end's
// tone at the sound server's sink, the facade against baresip on the same sipp peer, sound
// server and null sink (PulseAudio of the program's own; `parec` records the sink's monitor).
//
// - DoorAnswer: a sipp door station calls and plays a 600 Hz tone by RTP once it has
//   acknowledged the 200. The facade rings as the client does (a 1000 Hz ringtone on the
//   call's device), stops the ringtone and accepts after a second; baresip (ALSA's "pulse"
//   device, 16 kHz mono) is told to accept after the same second of ringing.
// - OutgoingCall: the facade (with the ringing tone of an outgoing call on its devices,
//   stopped when the call is connected, as the client does) and baresip each dial a sipp
//   phone that rings a second, answers and plays the tone once it has the ACK.
//
// The 200's time is sipp's: received (door) or sent (phone), from its message trace. The tone's
// first sample is the start of the first 20 ms block at the monitor whose 600 Hz level passes
// 1000 and makes most of the block's level (the tones before the call are other pitches). The two sides alternate call by call inside one benchmark; the
// closing lines give each side's median, 90th percentile and range, and the target: the
// facade at most baresip + 50 ms, median and p90. Rounds per side: FIRST_WORDS_ROUNDS (10).

#include <kvomedia/command_executer.h>
#include <kvomedia/kvomedia_types.h>

#include "baresip_peer.h"
#include "door_peers.h"
#include "kvomedia_bench_support.h"
#include "pulse_monitor.h"
#include "pulse_test_server.h"
#include "sipp_scenarios.h"
#include "wav_writer.h"

#include <nukmedia/audio.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double TONE_HZ = 600;
constexpr double RING_HZ = 1000;
constexpr double TONE_LEVEL = 1000;
constexpr auto RINGING = 1s;
constexpr double TARGET_MARGIN_MS = 50;

// The facade's client: the last incoming call and each call's states.
class Events : public kvobench::NoEvents
{
public:
    void onIncomingCall(const kvoMedia::KvoCall& call) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        incoming_.push_back(call.sipCallId);
        changed_.notify_all();
    }
    void onCallStateChanged(const kvoMedia::KvoCall& call) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        states_.emplace_back(call.sipCallId, call.state);
        changed_.notify_all();
    }
    bool incoming(std::string& id)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, 20s, [&] { return !incoming_.empty(); }))
            return false;
        id = incoming_.front();
        incoming_.erase(incoming_.begin());
        return true;
    }
    bool reached(const std::string& id, std::int32_t state)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] {
            return std::find(states_.begin(), states_.end(), std::make_pair(id, state)) !=
                   states_.end();
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> incoming_;
    std::vector<std::pair<std::string, std::int32_t>> states_;
};

struct Environment
{
    sipstack::test::PulseServer server;
    kvotest::PulseMonitor monitor;
    std::string dir;
    std::string doorTone; // A-law for sipp
    std::string ringtone; // 16-bit PCM for the facade
    std::string aecConfig;
    Events events;
    std::unique_ptr<kvobench::FacadeHost> host;
    kvoMedia::KvoAccount account;
    int facadePort = 0;
    std::unique_ptr<testpeer::Baresip> baresip;
};

Environment* g_env = nullptr;

// sipp's trace time ("2026-12-15 15:32:55.929631", local time) on the steady clock.
bool steadyTime(const std::string& text, Clock::time_point& at)
{
    std::tm tm{};
    const char* rest = ::strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
    if (rest == nullptr)
        return false;
    tm.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&tm);
    const double fraction = *rest == '.' ? std::atof(rest) : 0.0;
    const auto wall = std::chrono::system_clock::from_time_t(seconds) +
                      std::chrono::duration_cast<std::chrono::system_clock::duration>(
                          std::chrono::duration<double>(fraction));
    const auto offset = std::chrono::system_clock::now().time_since_epoch() -
                        Clock::now().time_since_epoch();
    at = Clock::time_point(
        std::chrono::duration_cast<Clock::duration>(wall.time_since_epoch() - offset));
    return true;
}

// The time of the first 200 of the INVITE in a sipp's trace, received or sent.
bool time200(int sippPort, bool sent, Clock::time_point& at)
{
    const std::string path = g_env->dir + "/door-" + std::to_string(sippPort) + ".msg";
    for (const doorpeer::TracedMessage& message : doorpeer::readMessageTrace(path)) {
        if (message.sent == sent && message.firstLine.rfind("SIP/2.0 200", 0) == 0)
            return steadyTime(message.time, at);
    }
    return false;
}

// The index of the first 20 ms block after `from` (5 ms steps) that carries the far end's
// tone, -1 when none came within 10 s: its 600 Hz level passes TONE_LEVEL and makes most of
// the block's level (a ringback tone of a near pitch leaks into the 600 Hz level).
long firstToneSample(std::size_t from)
{
    constexpr std::size_t block = kvotest::PulseMonitor::RATE / 50;
    const auto deadline = Clock::now() + 10s;
    std::size_t at = from;
    while (Clock::now() < deadline) {
        const std::vector<std::int16_t> samples = g_env->monitor.samplesFrom(at);
        std::size_t offset = 0;
        for (; offset + block <= samples.size(); offset += block / 4) {
            const std::int16_t* x = samples.data() + offset;
            const double tone = kvotest::toneRms(x, block, kvotest::PulseMonitor::RATE, TONE_HZ);
            double sum = 0;
            for (std::size_t i = 0; i < block; ++i)
                sum += double(x[i]) * x[i];
            if (tone > TONE_LEVEL && tone > 0.6 * std::sqrt(sum / block))
                return long(at + offset);
        }
        at += offset;
        std::this_thread::sleep_for(5ms);
    }
    return -1;
}

// Ends the call (the facade's hang-up, or baresip's), waits for the sipp peer and answers the
// milliseconds from the 200 (sent by the peer when `peerSent200`) to the first tone sample
// after `mark` at the sink; -1 with `error` set when either is missing.
double endAndMeasure(bool facade, const std::string& callId, doorpeer::DoorSipp& peer,
                     bool peerSent200, const char* peerName, std::size_t mark, std::string& error)
{
    const long first = firstToneSample(mark);
    if (facade) {
        // The end is awaited below, as the report of the disconnection.
        (void)g_env->host->executer->disconnectCall(callId);
        g_env->events.reached(callId, kvoMedia::KVO_DISCONNECTED);
    } else {
        g_env->baresip->command("hangup");
        g_env->baresip->events().waitFor("CALL_CLOSED");
    }
    peer.wait();
    Clock::time_point ok;
    if (first < 0 || !time200(peer.sipPort(), peerSent200, ok)) {
        error = first < 0 ? std::string("the ") + peerName + "'s tone never reached the sink"
                          : "no 200 in sipp's trace";
        return -1;
    }
    const double ms =
        std::chrono::duration<double, std::milli>(g_env->monitor.timeOf(std::size_t(first)) - ok)
            .count();
    if (ms < 0)
        error = "the tone came before the 200";
    return ms;
}

void settle()
{
    g_env->monitor.listen(kvotest::quiet, 5s);
}

// One call of a side: the 200 to the tone's first sample in ms, or a negative number (the
// error said).
double doorAnswer(bool facade, std::string& error)
{
    settle();
    const std::string target =
        facade ? "127.0.0.1:" + std::to_string(g_env->facadePort)
               : "127.0.0.1:" + std::to_string(g_env->baresip->sipPort());
    facadetest::ScenarioFile scenario(
        doorpeer::toneDoor(g_env->doorTone, doorpeer::Reinvites::None));
    doorpeer::DoorSipp door(scenario.path(), target);
    kvoMedia::CommandExecuter& executer = *g_env->host->executer;
    std::string id;
    std::size_t mark = 0;
    if (facade) {
        if (!g_env->events.incoming(id)) {
            error = "no incoming call at the facade";
            return -1;
        }
        executer.playRingtone(g_env->ringtone, 0, false, false);
        std::this_thread::sleep_for(RINGING);
        mark = g_env->monitor.recorded();
        executer.stopPlayer();
        if (executer.acceptCall(id).code != 0) {
            error = "the facade refused the accept";
            return -1;
        }
    } else {
        if (!g_env->baresip->events().waitFor("CALL_INCOMING")) {
            error = "no incoming call at baresip";
            return -1;
        }
        std::this_thread::sleep_for(RINGING);
        mark = g_env->monitor.recorded();
        if (!g_env->baresip->command("accept")) {
            error = "baresip did not accept";
            return -1;
        }
    }
    return endAndMeasure(facade, id, door, false, "door", mark, error);
}

// A phone that rings a second, answers and plays the tone once acknowledged, until the BYE.
std::string tonePhone(const std::string& toneWav)
{
    const std::string reply = "[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]phone[call_number]\n"
                              "[last_Call-ID:]\n[last_CSeq:]\n"
                              "Contact: <sip:phone@[local_ip]:[local_port]>\n";
    return doorpeer::scenarioHead("tone phone") +
           "  <recv request=\"INVITE\" crlf=\"true\" />\n"
           "  <send>\n    <![CDATA[\nSIP/2.0 180 Ringing\n" + reply +
           "Content-Length: 0\n\n    ]]>\n  </send>\n"
           "  <pause milliseconds=\"1000\" />\n"
           "  <send retrans=\"500\">\n    <![CDATA[\nSIP/2.0 200 OK\n" + reply +
           "Content-Type: application/sdp\nContent-Length: [len]\n\n" +
           doorpeer::doorSdp("sendrecv", 1) + "    ]]>\n  </send>\n"
           "  <recv request=\"ACK\" />\n"
           "  <nop><action><exec rtp_stream=\"" + toneWav + ",-1,8\" /></action></nop>\n"
           "  <recv request=\"BYE\" />\n"
           "  <send>\n    <![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n"
           "[last_Call-ID:]\n[last_CSeq:]\nContent-Length: 0\n\n    ]]>\n  </send>\n"
           "</scenario>\n";
}

double outgoingCall(bool facade, std::string& error)
{
    settle();
    facadetest::ScenarioFile scenario(tonePhone(g_env->doorTone));
    doorpeer::DoorSipp phone(scenario.path(), "127.0.0.1:9");
    const std::string uri = "phone@127.0.0.1:" + std::to_string(phone.sipPort());
    kvoMedia::CommandExecuter& executer = *g_env->host->executer;
    kvoMedia::KvoCall call;
    const std::size_t mark = g_env->monitor.recorded();
    if (facade) {
        if (!executer.startCall(g_env->account,
                                kvoMedia::KvoSipUri("sip", "phone",
                                                    "127.0.0.1:" + std::to_string(phone.sipPort())),
                                kvoMedia::KvoCall::KVO_STANDARD_CALL, false, call)) {
            error = "the facade did not start the call";
            return -1;
        }
        // The client's ringing tone while the phone rings, stopped once connected.
        executer.playDialtone(g_env->ringtone, 0, false, true, false);
        if (!g_env->events.reached(call.sipCallId, kvoMedia::KVO_CONNECTED)) {
            error = "the facade's call did not connect";
            return -1;
        }
        executer.stopPlayer();
    } else if (!g_env->baresip->command("dial", "sip:" + uri)) {
        error = "baresip did not dial";
        return -1;
    }
    return endAndMeasure(facade, call.sipCallId, phone, true, "phone", mark, error);
}

struct Figures
{
    double median = 0;
    double p90 = 0;
    double low = 0;
    double high = 0;
};

Figures figuresOf(std::vector<double> values)
{
    Figures f;
    if (values.empty())
        return f;
    std::sort(values.begin(), values.end());
    f.median = values.size() % 2 == 1
                   ? values[values.size() / 2]
                   : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
    f.p90 = values[std::min(values.size() - 1, (values.size() * 9 + 9) / 10 - 1)];
    f.low = values.front();
    f.high = values.back();
    return f;
}

std::vector<std::string> g_summary;

// The two sides alternate call by call; one iteration holds every round.
void alternate(benchmark::State& state, const char* name,
               double (*round)(bool facade, std::string& error))
{
    const char* text = std::getenv("FIRST_WORDS_ROUNDS");
    const int rounds = text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 10;
    for (auto _ : state) {
        std::vector<double> ours;
        std::vector<double> theirs;
        for (int i = 0; i < 2 * rounds; ++i) {
            const bool facade = (i % 2 == 0) == ((i / 2) % 2 == 0); // ABBA
            std::string error;
            const double ms = round(facade, error);
            if (ms < 0) {
                state.SkipWithError((std::string(facade ? "facade: " : "baresip: ") + error).c_str());
                return;
            }
            (facade ? ours : theirs).push_back(ms);
        }
        const Figures a = figuresOf(ours);
        const Figures b = figuresOf(theirs);
        state.SetIterationTime((a.median) / 1000.0);
        state.counters["facade_median_ms"] = a.median;
        state.counters["facade_p90_ms"] = a.p90;
        state.counters["baresip_median_ms"] = b.median;
        state.counters["baresip_p90_ms"] = b.p90;
        char line[400];
        const bool met = a.median <= b.median + TARGET_MARGIN_MS && a.p90 <= b.p90 + TARGET_MARGIN_MS;
        std::snprintf(line, sizeof line,
                      "%s, 200 to the far end's first sample at the sink (%d calls each): facade "
                      "median %.0f ms, p90 %.0f ms, range %.0f-%.0f ms; baresip median %.0f ms, "
                      "p90 %.0f ms, range %.0f-%.0f ms; target facade <= baresip + %.0f ms "
                      "(median and p90): %s",
                      name, rounds, a.median, a.p90, a.low, a.high, b.median, b.p90, b.low, b.high,
                      TARGET_MARGIN_MS, met ? "met" : "MISSED");
        g_summary.push_back(line);
    }
}

void DoorAnswer(benchmark::State& state)
{
    alternate(state, "answered door call", &doorAnswer);
}

void OutgoingCall(benchmark::State& state)
{
    alternate(state, "outgoing call", &outgoingCall);
}

BENCHMARK(DoorAnswer)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(OutgoingCall)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Environment env;
    g_env = &env;
    std::string error;
    if (!env.server.start(error) || !env.monitor.start()) {
        std::fprintf(stderr, "pulseaudio: %s\n", error.c_str());
        return 1;
    }
    char pattern[] = "/tmp/kvomedia-first-words-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        return 1;
    env.dir = pattern;
    ::setenv("SIPP_TRACE_DIR", env.dir.c_str(), 1);
    env.doorTone = env.dir + "/door.wav";
    doorpeer::writeAlawTone(env.doorTone, TONE_HZ);
    env.ringtone = env.dir + "/ring.wav";
    wavtest::WavLayout layout;
    layout.sampleRate = 16000;
    wavtest::writeWav(env.ringtone, layout, wavtest::tone(RING_HZ, 16000, 16000, 8000));
    // The microphone is the sink's monitor: the loss control would damp the speaker.
    env.aecConfig = env.dir + "/aec.cfg";
    std::ofstream(env.aecConfig) << "lc_on=false\n";
    env.facadePort = bench_common::freeUdpPort();
    env.host = std::make_unique<kvobench::FacadeHost>(
        env.events, kvoMedia::KvoAudioSettings::AM_AUDIO_ON,
        [&](kvoMedia::KvoMediaSettings& settings) {
            settings.sip.sipPort = env.facadePort;
            settings.audio.aecConfigCall = env.aecConfig;
            settings.audio.aecConfigOuterCall = env.aecConfig;
        });
    kvoMedia::CommandExecuter& executer = *env.host->executer;
    std::string device;
    for (const auto& d : nukMedia::CAudioDevice::getAudioDeviceDescriptions()) {
        if (d.inputChannels > 0 && d.outputChannels > 0) {
            device = d.name;
            break;
        }
    }
    if (device.empty() || !executer.createLocalAccount("client", env.account) ||
        executer.registerAccount(env.account.id, 0).code != 0 ||
        executer.selectAudioDevice(device, device, true).code != 0) {
        std::fprintf(stderr, "the facade did not take the account or the device '%s'\n",
                     device.c_str());
        return 1;
    }
    testpeer::BaresipOptions options;
    options.user = "client";
    options.autoAnswer = false;
    options.codecs = "PCMA";
    options.soundDevice = "alsa,pulse";
    env.baresip = std::make_unique<testpeer::Baresip>(options);
    if (!env.baresip->ready()) {
        std::fprintf(stderr, "baresip did not start\n");
        return 1;
    }
    std::printf("device '%s'\n", device.c_str());
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n");
    for (const std::string& line : g_summary)
        std::printf("%s\n", line.c_str());
    env.baresip.reset();
    env.host.reset();
    env.monitor.stop();
    env.server.stop();
    std::system(("rm -rf '" + env.dir + "'").c_str());
    benchmark::Shutdown();
    return 0;
}
