// Memory of the whole program over door calls: the resident set (VmRSS) of `orvy` after door
// call 5 and after door call 25, the calls taken through its real window, against the same
// calls through the whole-client rig without the GUI (the baseline). Target: the window's
// growth at most the rig's growth + 2 MB.
//
// - Window: window_calls.py (beside this file) starts a demo installation of its own and the
//   program on an X server that this benchmark starts, logs in through the login window, and
//   takes each call as a user does: the demo's door station rings (its camera streams to the
//   client's video port), a click at accept once the door video shows in the call window, a
//   talk of two seconds, a click at hang up, until the door station has ended and the call
//   window is gone.
// - Rig (baseline): this program again with --side=rig: the client on the rig (its own
//   installation simulator, registrar and PulseAudio null sink), a sipp door station that
//   waits for the client's BYE, the same camera (720x576 JPEG at 25 frames/s) to the port the
//   client subscribed, acceptCall once the GUI heard of the door video, the same talk, endCall,
//   until the door station has ended and the GUI heard of the call's end. The process takes
//   the program's heap policy (utils::keepFreedHeap) as the program's main does.
//
// Both sides speak one protocol on their standard output and input: "called <n> <pid>" after
// call n, then they wait for a line. Meanwhile this program applies one settle rule to the
// process <pid> (the program, or the rig's process): one second, then until its CPU time grows
// by less than 5 % of half a second, at most ten seconds; then it reads VmRSS. Both sides run
// at the same time, once per repetition (3 unless --benchmark_repetitions says otherwise); the
// closing lines give the medians of the runs with their range and say met or missed.

#include <orvy_testing/client_rig.h>
#include <orvy_testing/recording_sink.h>

#include <installation_sim/installation_sim_process.h>

#include "video_support.h"

#include <utils/heap.h>

#include <bench_common/child_process.h>
#include <bench_common/process_settle.h>
#include <bench_common/recording_reporter.h>
#include <bench_common/xvfb.h>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using orvy_testing::ClientRig;
using orvy_testing::DoorFlow;

constexpr int FIRST_CALL = 5;
constexpr int LAST_CALL = 25;
constexpr int TALK_MS = 2000;
constexpr double MARGIN_KB = 2048;
constexpr auto LIMIT = 60s;
constexpr auto SIDE_BOUND = 15min;

// ---- what is read ---------------------------------------------------------------------------

using bench_common::settle;
using bench_common::statusKb;

struct Reading
{
    double rssKb = 0;
    double anonKb = 0;
};

// ---- a side process ------------------------------------------------------------------------

struct SideResult
{
    std::map<int, Reading> readings; // by call
    std::string error;
    bool ok() const
    {
        return error.empty() && readings.count(FIRST_CALL) && readings.count(LAST_CALL);
    }
    double growthKb() const { return readings.at(LAST_CALL).rssKb - readings.at(FIRST_CALL).rssKb; }
};

// A side: its process with its standard input and output on pipes, its standard error into a
// file of its own.
class Side
{
public:
    Side(std::vector<std::string> args, const std::vector<std::string>& env,
         const std::string& errorFile)
    {
        pid_ = bench_common::spawnPiped(std::move(args), env, errorFile, toSide_, fromSide_);
    }
    // The side sees the end of its input and stops its peers and program itself; it is ended
    // when it has not gone within a minute.
    ~Side()
    {
        if (toSide_ >= 0)
            ::close(toSide_);
        if (fromSide_ >= 0)
            ::close(fromSide_);
        const auto deadline = Clock::now() + 60s;
        while (pid_ > 0 && Clock::now() < deadline) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_)
                pid_ = 0;
            else
                std::this_thread::sleep_for(50ms);
        }
        bench_common::endChild(pid_);
    }
    Side(const Side&) = delete;
    Side& operator=(const Side&) = delete;

    // Answers every "called <n> <pid>" with a reading after the settle rule, until "done",
    // "error ..." or the end of its output; at most SIDE_BOUND.
    SideResult run()
    {
        SideResult result;
        if (pid_ <= 0) {
            result.error = "the side did not start";
            return result;
        }
        const auto deadline = Clock::now() + SIDE_BOUND;
        std::string line;
        while (readLine(line, deadline)) {
            int call = 0;
            int pid = 0;
            if (std::sscanf(line.c_str(), "called %d %d", &call, &pid) == 2) {
                settle(pid);
                result.readings[call] = {statusKb(pid, "VmRSS"), statusKb(pid, "RssAnon")};
                if (::write(toSide_, "go\n", 3) != 3) {
                    result.error = "the side went away after call " + std::to_string(call);
                    return result;
                }
            } else if (line == "done") {
                return result;
            } else if (line.compare(0, 6, "error ") == 0) {
                result.error = line.substr(6);
                return result;
            }
        }
        result.error = Clock::now() >= deadline ? "the side did not end in time"
                                                : "the side ended without its figures";
        return result;
    }

private:
    bool readLine(std::string& line, Clock::time_point deadline)
    {
        line.clear();
        for (;;) {
            const auto newline = buffer_.find('\n');
            if (newline != std::string::npos) {
                line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{fromSide_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000))) <= 0)
                continue;
            char chunk[512];
            const ssize_t got = ::read(fromSide_, chunk, sizeof chunk);
            if (got <= 0)
                return false;
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    pid_t pid_ = -1;
    int toSide_ = -1;
    int fromSide_ = -1;
    std::string buffer_;
};

// ---- the rig's side (this program with --side=rig) ------------------------------------------

int protocolOut = -1;

void say(const std::string& line)
{
    const std::string text = line + "\n";
    if (::write(protocolOut, text.data(), text.size()) < 0)
        std::_Exit(1);
}

bool waitForGo()
{
    char c = 0;
    while (::read(0, &c, 1) == 1) {
        if (c == '\n')
            return true;
    }
    return false;
}

// One door call on the rig: rings, the camera once the GUI heard of the door video, accepted,
// the talk, hung up by the client; the door station ends with 0 and the GUI hears of the end.
bool rigCall(ClientRig& rig, std::string& error)
{
    rig.sink().clear();
    auto door = rig.door(orvy_testing::doorScenario(DoorFlow::WaitForBye));
    if (!door->started()) {
        error = "the door station did not start";
        return false;
    }
    const std::string id = rig.waitForCallIn("CS_LOCAL_RINGING", 1, ClientRig::DOOR_NUMBER, LIMIT);
    if (id.empty()) {
        error = "no ringing door call";
        return false;
    }
    if (!rig.sink().waitFor("notifyCallVideoStartImpl('" + id + "', true", 1, LIMIT)) {
        error = "the GUI heard of no door video";
        return false;
    }
    const int port = rig.sim().lastRequest("reqVideoStreamWithPort")["params"]["port"].asInt();
    videotest::GstLaunch camera(videotest::cameraPipeline(720, 576, "127.0.0.1", port, 0));
    const int before = rig.callVideo()->frames();
    if (!rig.callVideo()->waitFrames(before + 1, LIMIT)) {
        error = "no door video at the call video sink";
        return false;
    }
    rig.commands().acceptCall(morl2_client::core::CallId(id));
    if (!rig.waitForCallState(id, "CS_CONNECTED", LIMIT)) {
        error = "the call did not connect";
        return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(TALK_MS));
    rig.commands().endCall(morl2_client::core::CallId(id));
    if (door->wait(LIMIT) != 0) {
        error = "the door station got no 200 or no BYE";
        return false;
    }
    if (!rig.waitForCallState(id, "CS_DESTROYED", LIMIT)) {
        error = "the GUI heard of no end of the call";
        return false;
    }
    return true;
}

int rigSide()
{
    // The program's heap policy, set first thing as its main does: both sides differ by the
    // GUI alone.
    const bool heapKept = utils::keepFreedHeap();
    // The protocol keeps the standard output to itself: what the client prints goes nowhere.
    protocolOut = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
    if (!heapKept) {
        say("error the heap settings were refused");
        return 1;
    }
    std::string error;
    if (!orvy_testing::usePrivateSoundServer(error)) {
        say("error no PulseAudio server: " + error);
        return 1;
    }
    int status = 0;
    {
        ClientRig rig;
        if (!rig.start(error) || !rig.logIn(error)) {
            say("error the client did not start and log in: " + error);
            return 1;
        }
        for (int call = 1; call <= LAST_CALL && status == 0; ++call) {
            if (!rigCall(rig, error)) {
                say("error call " + std::to_string(call) + ": " + error);
                status = 1;
            } else {
                say("called " + std::to_string(call) + " " + std::to_string(::getpid()));
                if (!waitForGo())
                    status = 1;
            }
        }
        rig.destroy();
    }
    if (status == 0)
        say("done");
    return status;
}

// ---- the benchmark -------------------------------------------------------------------------

std::string selfPath;
std::string display;
std::string scratch; // the sides' error files

struct Run
{
    SideResult window;
    SideResult rig;
};
std::vector<Run> runs;

std::string lastLines(const std::string& path, std::size_t count)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    std::string text;
    for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
        text += "\n    " + lines[i];
    return text;
}

void BM_DoorCallMemory(benchmark::State& state)
{
    for (auto _ : state) {
        const std::string number = std::to_string(runs.size() + 1);
        const std::string windowErrors = scratch + "/window-" + number + ".err";
        const std::string rigErrors = scratch + "/rig-" + number + ".err";
        Run run;
        {
            Side window({"python3", WINDOW_DRIVER, "--program", ORVY_PROGRAM, "--build",
                         BUILD_DIR, "--calls", std::to_string(LAST_CALL), "--talk",
                         std::to_string(TALK_MS / 1000.0)},
                        {"DISPLAY=" + display}, windowErrors);
            Side rig({selfPath, "--side=rig"}, {}, rigErrors);
            std::thread rigThread([&] { run.rig = rig.run(); });
            run.window = window.run();
            rigThread.join();
        }
        if (!run.window.ok() || !run.rig.ok()) {
            const std::string text =
                "a side failed: window: " +
                (run.window.error.empty() ? "ok" : run.window.error + lastLines(windowErrors, 5)) +
                "; rig: " + (run.rig.error.empty() ? "ok" : run.rig.error + lastLines(rigErrors, 5));
            std::fprintf(stderr, "%s\n", text.c_str());
            state.SkipWithError(text.c_str());
            return;
        }
        runs.push_back(run);
        state.counters["window_growth_kB"] = run.window.growthKb();
        state.counters["rig_growth_kB"] = run.rig.growthKb();
        state.counters["difference_kB"] = run.window.growthKb() - run.rig.growthKb();
        state.SetIterationTime(1);
    }
}
BENCHMARK(BM_DoorCallMemory)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// ---- the closing lines ---------------------------------------------------------------------

std::string rangeText(const std::vector<double>& values)
{
    const auto mm = std::minmax_element(values.begin(), values.end());
    char text[96];
    std::snprintf(text, sizeof(text), "%.0f kB [%.0f..%.0f]", bench_common::medianOf(values),
                  *mm.first, *mm.second);
    return text;
}

void printMemory()
{
    if (runs.empty())
        return;
    std::vector<double> window, rig, difference, windowAt, rigAt;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Run& r = runs[i];
        window.push_back(r.window.growthKb());
        rig.push_back(r.rig.growthKb());
        difference.push_back(r.window.growthKb() - r.rig.growthKb());
        std::printf("run %zu: window VmRSS %.0f -> %.0f kB (anonymous %.0f -> %.0f), rig VmRSS "
                    "%.0f -> %.0f kB (anonymous %.0f -> %.0f)\n",
                    i + 1, r.window.readings.at(FIRST_CALL).rssKb,
                    r.window.readings.at(LAST_CALL).rssKb, r.window.readings.at(FIRST_CALL).anonKb,
                    r.window.readings.at(LAST_CALL).anonKb, r.rig.readings.at(FIRST_CALL).rssKb,
                    r.rig.readings.at(LAST_CALL).rssKb, r.rig.readings.at(FIRST_CALL).anonKb,
                    r.rig.readings.at(LAST_CALL).anonKb);
        std::string curve;
        for (const auto& reading : r.window.readings)
            curve += " " + std::to_string(static_cast<long>(reading.second.rssKb));
        std::printf("  window VmRSS after each call (kB):%s\n", curve.c_str());
        curve.clear();
        for (const auto& reading : r.rig.readings)
            curve += " " + std::to_string(static_cast<long>(reading.second.rssKb));
        std::printf("  rig VmRSS after each call (kB):%s\n", curve.c_str());
    }
    const double windowMedian = bench_common::medianOf(window);
    const double rigMedian = bench_common::medianOf(rig);
    const double differenceMedian = windowMedian - rigMedian;
    std::printf("VmRSS growth from door call %d to %d: through the window %s, through the rig "
                "without the GUI (baseline) %s; medians of %zu runs [range]\n"
                "  difference %+.0f kB (of the runs: %s; target at most %+.0f kB): %s\n",
                FIRST_CALL, LAST_CALL, rangeText(window).c_str(), rangeText(rig).c_str(),
                runs.size(), differenceMedian, rangeText(difference).c_str(), MARGIN_KB,
                differenceMedian <= MARGIN_KB ? "met" : "MISSED");
}

} // namespace

int main(int argc, char** argv)
{
    selfPath = argv[0];
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--side=rig") == 0)
            return rigSide();
    }
    if (!bench_common::initializeInterleaved(argc, argv, 3))
        return 1;
    // A side that went away is an error of its run (EPIPE), not the end of this program.
    ::signal(SIGPIPE, SIG_IGN);
    char folder[] = "/tmp/bench-orvy-memory-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        std::fprintf(stderr, "cannot make a scratch folder\n");
        return 1;
    }
    scratch = folder;
    pid_t server = -1;
    if (!bench_common::startXvfb(server, display)) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        bench_common::endChild(server);
        return 1;
    }
    bench_common::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    printMemory();
    benchmark::Shutdown();
    bench_common::endChild(server);
    std::system(("rm -rf '" + scratch + "'").c_str());
    return 0;
}
