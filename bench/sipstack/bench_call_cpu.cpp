// CPU per call: what one call with audio both ways costs the client's stack side, against
// what the same call costs baresip at its other end, measured over the same seconds.
//
// CallCpu/<codec>: the stack calls a baresip on loopback (auto answer) with only that codec
// offered. Our side is the whole stack layer as the client runs it without a sound device: the
// conference bridge clocked by a null port through a master port, a 1 kHz tone sent into the
// call's slot and the call's slot played to the master slot; RTP, codec, jitter buffer, mixing.
// baresip plays what it receives into a bridge device whose source is what it sends back, so
// its audio path is clocked both ways too. Once the call carries audio both ways, the process
// CPU time of this program (CLOCK_PROCESS_CPUTIME_ID) and of baresip (/proc/<pid>/stat) is
// taken over the same CALL_SECONDS (60 s; BENCH_CALL_SECONDS overrides it for a quick look).
// The reported time is our CPU seconds per call; the closing lines give both as a share of
// one core, medians of 3 repetitions (one call of 60 s each) with their range. Few
// repetitions, since each costs a minute.

#include <sipstack/conf_bridge.h>
#include <sipstack/port_master.h>
#include <sipstack/port_null.h>
#include <sipstack/sip_stack.h>
#include <sipstack/stack_log.h>
#include <sipstack/stack_thread.h>

#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>

#include "baresip_peer.h"
#include "event_log.h"
#include "media_test_ports.h"
#include "sip_peer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace sipstack;
using namespace std::chrono_literals;

constexpr int REPETITIONS = 3;

double callSeconds()
{
    const char* text = std::getenv("BENCH_CALL_SECONDS");
    const double seconds = text != nullptr ? std::atof(text) : 60.0;
    return seconds > 0 ? seconds : 60.0;
}

double ownCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// User and system time of another process, from /proc/<pid>/stat (clock ticks).
double processCpuSeconds(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')'); // the command name may hold spaces
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

struct Codec
{
    const char* ours;
    const char* peers;
};

const std::map<std::string, Codec> CODECS = {
    {"PCMA", {"PCMA/8000", "PCMA/8000/1"}},
    {"G722", {"G722/16000", "G722/16000/1"}},
};

// Each repetition's CPU shares (percent of one core), by codec.
std::map<std::string, std::vector<double>> g_ours;
std::map<std::string, std::vector<double>> g_baresip;

void CallCpu(benchmark::State& state, const std::string& codecName)
{
    const std::string missing = testpeer::baresipMissing();
    if (!missing.empty()) {
        bench_common::skipRun(state, missing.c_str());
        return;
    }
    const Codec& codec = CODECS.at(codecName);
    stackInit();
    setLogLevel(1);
    {
        CodecManager codecs;
        codecs.registerG722();
        for (const auto& entry : codecs.enumCodecs())
            codecs.setCodecPriority(entry.info.id(), 0);
        codecs.setCodecPriority(codec.ours, CodecManager::DEFAULT_PRIORITY);
        ConfBridge bridge(8, 16000, 320);
        NullPort null(16000, 1, 320);
        MasterPort clock(null, bridge.masterPort());
        test::SineSource tone(1000, 8000);
        unsigned toneSlot = 0;
        bridge.addPort(&tone, "tone", &toneSlot);
        clock.start();

        testpeer::EventLog events;
        SipCallbacks cb;
        cb.onCallMediaState = [&events](int call, MediaStatus status) {
            events.add("media " + std::to_string(call) + " " + mediaStatusName(status));
        };
        SipStack stack;
        int port = 0;
        for (int attempt = 0; attempt < 3 && !stack.isRunning(); ++attempt) {
            SipStackConfig config;
            config.sipPort = port = testpeer::freeUdpPort();
            config.boundAddress = "127.0.0.1";
            config.bridge = &bridge;
            config.codecs = &codecs;
            stack.start(config, cb);
        }
        SipAccountConfig account;
        account.id = "sip:client@127.0.0.1:" + std::to_string(port);
        account.rtpPort = 20000 + int(::getpid() % 5000) * 2;
        account.rtpPortRange = 2000;
        account.rtpBoundAddress = "127.0.0.1";
        int accountId = -1;
        stack.addAccount(account, true, &accountId);

        testpeer::BaresipOptions options;
        options.codecs = codec.peers;
        options.loopAudio = true;
        options.recordAudio = false;
        testpeer::Baresip peer(options);
        int call = -1;
        if (!stack.isRunning() || !peer.ready()) {
            bench_common::skipRun(state, "the stack or baresip did not start");
        } else if (stack.makeCall(accountId, peer.uri(), SipCallSetting(), nullptr, &call) !=
                       SS_SUCCESS ||
                   !events.waitFor("media " + std::to_string(call) + " active")) {
            bench_common::skipRun(state, "the call to baresip did not come up");
        } else {
            SipCallMediaInfo info;
            stack.getCallMediaInfo(call, info);
            bridge.connectPort(toneSlot, unsigned(info.bridgeSlot));
            bridge.connectPort(unsigned(info.bridgeSlot), ConfBridge::MASTER_SLOT);
            std::this_thread::sleep_for(1s); // both directions running
            const double seconds = callSeconds();
            for (auto _ : state) {
                SipCallMediaInfo before;
                stack.getCallMediaInfo(call, before);
                const double ours0 = ownCpuSeconds();
                const double theirs0 = processCpuSeconds(peer.pid());
                std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
                const double ours = ownCpuSeconds() - ours0;
                const double theirs = processCpuSeconds(peer.pid()) - theirs0;
                SipCallMediaInfo after;
                stack.getCallMediaInfo(call, after);
                const double expected = seconds * 50; // 20 ms packets
                if (after.stats.packetsSent - before.stats.packetsSent < expected * 0.9 ||
                    after.stats.packetsReceived - before.stats.packetsReceived < expected * 0.9) {
                    state.SkipWithError("the call did not carry audio both ways");
                    break;
                }
                state.SetIterationTime(ours);
                state.counters["stack_cpu_pct"] = ours / seconds * 100;
                state.counters["baresip_cpu_pct"] = theirs / seconds * 100;
                g_ours[codecName].push_back(ours / seconds * 100);
                g_baresip[codecName].push_back(theirs / seconds * 100);
            }
            stack.hangupCall(call);
        }
        stack.stop();
        clock.stop();
    }
    stackShutdown();
}

BENCHMARK_CAPTURE(CallCpu, PCMA, std::string("PCMA"))
    ->Iterations(1)
    ->Repetitions(REPETITIONS)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CallCpu, G722, std::string("G722"))
    ->Iterations(1)
    ->Repetitions(REPETITIONS)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void printShares(const std::string& codec)
{
    const auto& ours = g_ours[codec];
    const auto& theirs = g_baresip[codec];
    if (ours.empty() || theirs.empty())
        return;
    const auto a = std::minmax_element(ours.begin(), ours.end());
    const auto b = std::minmax_element(theirs.begin(), theirs.end());
    std::printf("%s, %.0f s per call: stack %.2f %% of a core [%.2f..%.2f], baresip %.2f %% "
                "[%.2f..%.2f]; stack / baresip %.2f (median of %zu calls)\n",
                codec.c_str(), callSeconds(), median(ours), *a.first, *a.second, median(theirs),
                *b.first, *b.second, median(ours) / median(theirs), ours.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (!bench_common::initializeInterleaved(argc, argv, REPETITIONS))
        return 1;
    bench_common::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nCPU per call, medians of the repetitions with their range:\n");
    printShares("PCMA");
    printShares("G722");
    benchmark::Shutdown();
    return 0;
}
