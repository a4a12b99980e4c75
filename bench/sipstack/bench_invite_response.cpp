// How fast the stack answers an INVITE, seen from the caller: INVITE to 180 and INVITE to 200,
// measured at sipp, with the stack as the called side against baresip as the called side.
//
// InviteResponse_Stack: the stack answers every incoming call at once with 180 and then 200
// (what an auto-answering client does), with its RTP port and bridge slot made per call.
// Baseline_InviteResponse_Baresip: baresip with auto answer, the same offer (PCMA and
// telephone-event), its audio started per call. Each repetition runs CALLS calls one after the
// other from one sipp on loopback (INVITE, 180, 200, ACK, BYE); the times come from sipp's
// message trace (the time it sent each INVITE and received the 100, 180 and 200 of that
// Call-ID, in microseconds) and a repetition's figure is the median of its calls (the stack
// sends 100 Trying first, baresip does not: to100_us shows where the stack's 180 starts). The reported
// time is INVITE to 200; the closing lines give both times as medians of the repetitions with
// their range, and the verdict: the stack must not be slower.

#include <sipstack/conf_bridge.h>
#include <sipstack/sip_stack.h>
#include <sipstack/stack_log.h>
#include <sipstack/stack_thread.h>

#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>

#include "baresip_peer.h"
#include "sip_peer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace sipstack;

// Every benchmark runs this many repetitions; the closing lines take the median and the range over
// the repetitions' own medians.
constexpr int REPETITIONS = 5;
// sipp is told to place exactly this many calls, and report() rejects a repetition unless every
// one of them got both its 180 and its 200.
constexpr int CALLS = 30;

// sipp fills in the bracketed keywords. The 100 is optional because baresip does not send one.
// INVITE and BYE are retransmitted after 500 ms without an answer. The BYE's 200 shares the
// INVITE's Call-ID, and readTrace ignores it because that Call-ID has already counted a 200.
const char* SCENARIO = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<!DOCTYPE scenario SYSTEM "sipp.dtd">
<scenario name="invite response times">
  <send retrans="500">
    <![CDATA[
INVITE sip:[service]@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:bench@[local_ip]:[local_port]>;tag=[pid]b[call_number]
To: <sip:[service]@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 INVITE
Contact: <sip:bench@[local_ip]:[local_port]>
Max-Forwards: 70
Content-Type: application/sdp
Content-Length: [len]

v=0
o=bench 1 1 IN IP4 [local_ip]
s=-
c=IN IP4 [local_ip]
t=0 0
m=audio [auto_media_port] RTP/AVP 8 101
a=rtpmap:8 PCMA/8000
a=rtpmap:101 telephone-event/8000
a=fmtp:101 0-15
a=ptime:20
a=sendrecv
    ]]>
  </send>
  <recv response="100" optional="true" />
  <recv response="180" />
  <recv response="200" />
  <send>
    <![CDATA[
ACK sip:[service]@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:bench@[local_ip]:[local_port]>;tag=[pid]b[call_number]
[last_To:]
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
  <pause milliseconds="50" />
  <send retrans="500">
    <![CDATA[
BYE sip:[service]@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:bench@[local_ip]:[local_port]>;tag=[pid]b[call_number]
[last_To:]
Call-ID: [call_id]
CSeq: 2 BYE
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
  <recv response="200" />
  <pause milliseconds="50" />
</scenario>
)";

// Filled by readTrace in trace order, one entry per Call-ID and response kind. A call missing a
// response simply has fewer entries, and report() checks the sizes.
struct Times
{
    std::vector<double> to100; // seconds, one per call that got a 100 Trying
    std::vector<double> to180; // seconds, one per call
    std::vector<double> to200;
};

// Takes the vector by value, so sorting leaves the caller's copy alone. An empty input gives 0.
// Example: {3, 1, 4, 2} sorts to 1 2 3 4; n = 4 is even, so the result is (2 + 3) / 2 = 2.5.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Seconds of the day of a trace heading "----- 2026-12-13 21:43:16.858354".
double headingTime(const std::string& line)
{
    const auto colon = line.find(':');
    // Without two characters before the colon there are no hours to read; -1 marks the heading as
    // unusable.
    if (colon == std::string::npos || colon < 2)
        return -1;
    const double hours = std::atof(line.c_str() + colon - 2);
    const double minutes = std::atof(line.c_str() + colon + 1);
    const double seconds = std::atof(line.c_str() + colon + 4);
    return hours * 3600 + minutes * 60 + seconds;
}

// The INVITE -> 180 and INVITE -> 200 times per Call-ID from sipp's message trace.
Times readTrace(const std::string& path)
{
    // Works as a line-by-line state machine. A heading sets the stamp and clears the start line. A
    // direction line sets `sent`. The first non-empty line after that is kept as the start line. A
    // Call-ID header (long or compact form) then ties the message to a call. A file that does not
    // open yields empty Times.
    std::ifstream trace(path);
    std::string line;
    double stamp = -1;
    bool sent = false;
    std::string first;
    std::map<std::string, double> invited;
    Times times;
    std::map<std::string, bool> has100, has180, has200;
    while (std::getline(trace, line)) {
        if (line.rfind("-----", 0) == 0) {
            stamp = headingTime(line);
            first.clear();
            continue;
        }
        if (line.find("message sent") != std::string::npos) {
            sent = true;
            continue;
        }
        if (line.find("message received") != std::string::npos) {
            sent = false;
            continue;
        }
        if (first.empty() && !line.empty()) {
            first = line;
            continue;
        }
        if (line.rfind("Call-ID:", 0) != 0 && line.rfind("i:", 0) != 0)
            continue;
        // The key keeps everything after the colon, including the leading space. The long and
        // compact forms give the same key, so the comparisons still match.
        const std::string id = line.substr(line.find(':') + 1);
        // Only the first INVITE of a Call-ID sets its start, so a retransmission after 500 ms does
        // not shorten the measured times.
        if (sent && first.rfind("INVITE ", 0) == 0 && !invited.count(id))
            invited[id] = stamp;
        // Responses count only for calls whose INVITE was seen, and only the first of each code,
        // so retransmitted responses add nothing.
        if (!sent && invited.count(id)) {
            if (first.rfind("SIP/2.0 100", 0) == 0 && !has100[id]) {
                has100[id] = true;
                times.to100.push_back(stamp - invited[id]);
            } else if (first.rfind("SIP/2.0 180", 0) == 0 && !has180[id]) {
                has180[id] = true;
                times.to180.push_back(stamp - invited[id]);
            } else if (first.rfind("SIP/2.0 200", 0) == 0 && !has200[id]) {
                has200[id] = true;
                times.to200.push_back(stamp - invited[id]);
            }
        }
    }
    return times;
}

// Runs CALLS calls from sipp to the target, one at a time; empty times when sipp failed.
Times runCalls(int targetPort, const std::string& user)
{
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array. If it fails,
    // empty Times make report() reject the repetition.
    char base[] = "/tmp/bench-invite-XXXXXX";
    if (::mkdtemp(base) == nullptr)
        return Times();
    const std::string dir = base;
    const std::string scenario = dir + "/invite.xml";
    const std::string trace = dir + "/messages.log";
    // The temporary stream is flushed and closed at the end of this statement, before sipp reads
    // the file.
    std::ofstream(scenario) << SCENARIO;
    // -m caps the total number of calls and -l 1 keeps one call open at a time. -trace_msg with
    // -message_file writes the trace that readTrace parses. -timeout with -timeout_error makes a
    // hung run end in failure instead of blocking the benchmark.
    std::vector<std::string> args = {"sipp",
                                     "127.0.0.1:" + std::to_string(targetPort),
                                     "-sf",
                                     scenario,
                                     "-i",
                                     "127.0.0.1",
                                     "-p",
                                     std::to_string(testpeer::freeUdpPort()),
                                     "-s",
                                     user,
                                     "-m",
                                     std::to_string(CALLS),
                                     "-l",
                                     "1",
                                     "-r",
                                     "20",
                                     "-nostdin",
                                     "-trace_msg",
                                     "-message_file",
                                     trace,
                                     "-timeout",
                                     "60s",
                                     "-timeout_error"};
    // The pointers point into `args`, which outlives the spawn. The list ends with the null
    // pointer that exec-style calls require.
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // sipp's standard streams go to /dev/null, so its screen output does not mix with the
    // benchmark's report.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // sipp runs inside the temporary directory.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid = -1;
    Times times;
    if (posix_spawnp(&pid, "sipp", &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The trace is read only after a clean exit; any other outcome leaves `times` empty.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            times = readTrace(trace);
    }
    posix_spawn_file_actions_destroy(&actions);
    // Cleanup runs whether or not sipp started or succeeded.
    for (const std::string& file : {scenario, trace})
        ::unlink(file.c_str());
    ::rmdir(dir.c_str());
    return times;
}

// Keyed by "stack" or "baresip". report() appends one median per repetition, and printComparison
// reads the values after all runs.
std::map<std::string, std::vector<double>> g_to180; // each repetition's median, seconds
std::map<std::string, std::vector<double>> g_to200;

void report(benchmark::State& state, const std::string& name, const Times& times)
{
    // A repetition with a missing response is marked as an error and adds nothing to the globals,
    // so the comparison uses complete repetitions only.
    if (times.to180.size() != std::size_t(CALLS) || times.to200.size() != std::size_t(CALLS)) {
        state.SkipWithError("not every call got its 180 and 200");
        return;
    }
    const double to180 = median(times.to180);
    const double to200 = median(times.to200);
    // The benchmark uses manual time, so the reported time is this median rather than the wall
    // time of the whole sipp run.
    state.SetIterationTime(to200);
    // This counter appears only when the called side sent any 100 Trying, which the stack does and
    // baresip does not.
    if (!times.to100.empty())
        state.counters["to100_us"] = median(times.to100) * 1e6;
    state.counters["to180_us"] = to180 * 1e6;
    state.counters["to200_us"] = to200 * 1e6;
    g_to180[name].push_back(to180);
    g_to200[name].push_back(to200);
}

void InviteResponse_Stack(benchmark::State& state)
{
    // The inner scope destroys the bridge, codecs and stack before stackShutdown.
    stackInit();
    setLogLevel(1);
    {
        ConfBridge bridge(SS_MAX_CALLS + 2, 16000, 320);
        CodecManager codecs;
        SipStack stack;
        SipCallbacks cb;
        // Answers with 180 and then 200 inside the incoming-call callback, so no other work delays
        // the responses. The lambda holds `stack` by reference, and the stack outlives it in this
        // scope.
        cb.onIncomingCall = [&stack](int, int call, const SipRequestCopy&) {
            stack.answerCall(call, 180);
            stack.answerCall(call, 200);
        };
        int port = 0;
        // Up to three starts, each on a new free port. `port` keeps the last one tried, which the
        // account and sipp then use.
        for (int attempt = 0; attempt < 3 && !stack.isRunning(); ++attempt) {
            SipStackConfig config;
            config.sipPort = port = testpeer::freeUdpPort();
            config.boundAddress = "127.0.0.1";
            config.maxCalls = SS_MAX_CALLS;
            config.bridge = &bridge;
            config.codecs = &codecs;
            stack.start(config, cb);
        }
        SipAccountConfig account;
        account.id = "sip:client@127.0.0.1:" + std::to_string(port);
        // The RTP base depends on the process id, giving an even port from 20000 to 29998. For
        // example, pid 12345 gives 12345 % 5000 = 2345 and 20000 + 4690 = 24690.
        account.rtpPort = 20000 + int(::getpid() % 5000) * 2;
        account.rtpPortRange = 2000;
        account.rtpBoundAddress = "127.0.0.1";
        int accountId = -1;
        if (!stack.isRunning() || stack.addAccount(account, true, &accountId) != SS_SUCCESS) {
            bench_common::skipRun(state, "the SIP stack did not start");
        } else {
            // Each repetition has a single iteration, which places all CALLS calls.
            for (auto _ : state)
                report(state, "stack", runCalls(port, "client"));
        }
        stack.stop();
    }
    stackShutdown();
}

void Baseline_InviteResponse_Baresip(benchmark::State& state)
{
    // A non-empty result is the reason baresip cannot run, and it is passed on as the skip
    // message.
    const std::string missing = testpeer::baresipMissing();
    if (!missing.empty()) {
        bench_common::skipRun(state, missing.c_str());
        return;
    }
    testpeer::BaresipOptions options;
    // Only PCMA is offered, so baresip answers the same offer the stack gets.
    options.codecs = "PCMA/8000/1";
    options.recordAudio = false;
    testpeer::Baresip peer(options);
    if (!peer.ready()) {
        bench_common::skipRun(state, "baresip did not start");
        return;
    }
    for (auto _ : state)
        report(state, "baresip", runCalls(peer.sipPort(), options.user));
}

// One iteration per repetition, timed manually by report().
BENCHMARK(InviteResponse_Stack)
    ->Iterations(1)
    ->Repetitions(REPETITIONS)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(Baseline_InviteResponse_Baresip)
    ->Iterations(1)
    ->Repetitions(REPETITIONS)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The map is taken by non-const reference because operator[] inserts an empty vector for a missing
// name. That empty vector then makes the function return without printing. The verdict compares
// the medians: met when the stack's is at most baresip's.
void printComparison(const char* what, std::map<std::string, std::vector<double>>& figures)
{
    const auto& ours = figures["stack"];
    const auto& theirs = figures["baresip"];
    if (ours.empty() || theirs.empty())
        return;
    const auto a = std::minmax_element(ours.begin(), ours.end());
    const auto b = std::minmax_element(theirs.begin(), theirs.end());
    const double mo = median(ours), mt = median(theirs);
    std::printf("%s: stack %.0f us [%.0f..%.0f], baresip %.0f us [%.0f..%.0f]; stack / baresip "
                "%.2f (target at most 1): %s\n",
                what, mo * 1e6, *a.first * 1e6, *a.second * 1e6, mt * 1e6, *b.first * 1e6,
                *b.second * 1e6, mo / mt, mo <= mt ? "met" : "MISSED");
}

} // namespace

int main(int argc, char** argv)
{
    if (!bench_common::initializeInterleaved(argc, argv, REPETITIONS))
        return 1;
    bench_common::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nMedians of %d repetitions of %d calls each (range of the repetitions' "
                "medians):\n",
                REPETITIONS, CALLS);
    // The figures come from the globals that report() filled, not from the reporter.
    printComparison("INVITE to 180", g_to180);
    printComparison("INVITE to 200", g_to200);
    benchmark::Shutdown();
    return 0;
}
