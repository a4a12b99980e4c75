// The newcomer's second start: `scripts/run-client.sh --demo` with nothing to build, from its
// spawn until the login window is mapped (the dependency check, the build step, the demo
// installation's start and the program's start), against the baseline of the program started
// directly on a demo installation that runs already, until its login window is mapped (the
// installation started before, untimed). Target: the script's start within 10 s.
//
// Both run on an X server of the benchmark's own (Xvfb -displayfd), in one data root of the
// benchmark's own that a first, untimed start of the script has prepared (certificates,
// pictures, tones, settings). Each iteration times one start of each, in alternating order,
// so that a change of the machine's load hits both alike; the figures are the medians of the
// iterations. After each start everything it started is ended and waited for (untimed): the
// script's process group with the program and the demo installation, and every process that
// was left to the benchmark (a subreaper) is reaped.
//
// The demo installation brings its own sound server (PULSE_SERVER names none that answers).

#include <bench_common/child_process.h>
#include <bench_common/recording_reporter.h>
#include <bench_common/x_watch.h>
#include <benchmark/benchmark.h>


#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kBound = std::chrono::seconds(180);
constexpr auto kStopBound = std::chrono::seconds(60);
constexpr double kTargetSeconds = 10.0;
const char* const kLoginTitle = "Orvy - Login";

bench_common::XWatch g_display;
std::string g_root;

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The children's environment: `own`, then the benchmark's settings, then the rest of the
// benchmark's own environment; the first entry of a name counts, later ones are left out.
std::vector<std::string> childEnvironment(const std::vector<std::string>& own)
{
    const std::vector<std::string> settings = {
        "DISPLAY=" + g_display.name(),
        "XDG_RUNTIME_DIR=" + g_root + "/runtime",
        "HOME=" + g_root,
        "XDG_CONFIG_HOME=" + g_root + "/config",
        "XDG_DATA_HOME=" + g_root + "/data",
        "ORVY_DEMO_ROOT=" + g_root + "/demo",
        "BUILD_DIR=" BUILD_DIR,
        "QT_QPA_PLATFORM=xcb",
        "QT_QPA_PLATFORMTHEME=",
        "QT_FONT_DPI=96",
        "QT_ACCESSIBILITY=0",
        "NO_AT_BRIDGE=1",
        "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bench-bus",
        "PULSE_SERVER=unix:/nonexistent/pulse/native",
        "JACK_NO_START_SERVER=1"};
    std::vector<std::string> env;
    const auto add = [&env](const std::string& entry) {
        const std::string key = entry.substr(0, entry.find('=') + 1);
        for (const auto& present : env)
            if (present.compare(0, key.size(), key) == 0)
                return;
        env.push_back(entry);
    };
    for (const auto& entry : own)
        add(entry);
    for (const auto& entry : settings)
        add(entry);
    for (char** e = environ; *e; ++e) {
        // The script chooses the data root itself.
        if (std::strncmp(*e, "ORVY_DATA_ROOT=", 15) != 0)
            add(*e);
    }
    return env;
}

// Starts args[0] (looked up in PATH) in a process group of its own; output to `output`.
pid_t spawnGroup(std::vector<std::string> args, const std::vector<std::string>& own,
                 const std::string& output)
{
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    std::vector<std::string> environment = childEnvironment(own);
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Reaps whatever ended among the benchmark's children (the subreaper's too).
void reap()
{
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// Ends a process group with TERM (KILL after the bound) and waits until none of it is left.
void endGroup(pid_t& group)
{
    if (group <= 0)
        return;
    ::kill(-group, SIGTERM);
    const auto deadline = Clock::now() + kStopBound;
    bool killed = false;
    while (true) {
        reap();
        if (::kill(-group, 0) != 0 && errno == ESRCH)
            break;
        if (!killed && Clock::now() >= deadline) {
            ::kill(-group, SIGKILL);
            killed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    group = 0;
}

// Waits until no launcher holds the demo's lock (its children are gone with it).
bool waitDemoStopped()
{
    const std::string path = g_root + "/demo/demo/lock";
    const auto deadline = Clock::now() + kStopBound;
    while (Clock::now() < deadline) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return true;
        const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        if (free)
            return true;
        reap();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One start of the script: the seconds until the login window was mapped; -1 on a failure.
double scriptStart()
{
    g_display.forget(); // nothing of an earlier run
    const auto start = Clock::now();
    pid_t group = spawnGroup({"bash", SOURCE_DIR "/scripts/run-client.sh", "--demo"}, {},
                             g_root + "/run-client.out");
    if (group < 0)
        return -1;
    const bool mapped = g_display.waitForMapped(kLoginTitle, kBound, group);
    const double time = seconds(start);
    endGroup(group);
    const bool stopped = waitDemoStopped();
    return mapped && stopped ? time : -1;
}

// One start of the program on a demo installation that runs already (started untimed).
double directStart()
{
    const std::string out = g_root + "/launcher.out";
    pid_t launcher = spawnGroup({"python3", SOURCE_DIR "/tools/demo/demo_installation.py", "--root",
                                 g_root + "/demo", "--build", BUILD_DIR, "--sound"},
                                {}, out);
    if (launcher < 0)
        return -1;
    const auto deadline = Clock::now() + kBound;
    std::string text;
    while ((text = readFile(out)).find("\nREADY\n") == std::string::npos &&
           Clock::now() < deadline && ::waitpid(launcher, nullptr, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::size_t pulse = text.find("PULSE_SERVER=");
    if (text.find("\nREADY\n") == std::string::npos || pulse == std::string::npos) {
        endGroup(launcher);
        return -1;
    }
    const std::string pulseServer = text.substr(pulse, text.find('\n', pulse) - pulse);

    g_display.forget();
    const auto start = Clock::now();
    pid_t program = spawnGroup({ORVY_PROGRAM}, {"ORVY_DATA_ROOT=" + g_root + "/demo", pulseServer},
                               g_root + "/orvy.out");
    const bool mapped = program > 0 && g_display.waitForMapped(kLoginTitle, kBound, program);
    const double time = seconds(start);
    endGroup(program);
    endGroup(launcher);
    return mapped && waitDemoStopped() ? time : -1;
}

void BM_SecondStartOfRunClient(benchmark::State& state)
{
    std::vector<double> ours;
    std::vector<double> baseline;
    // Explicit alternation: every iteration times both sides, and the side that goes first
    // changes from one iteration to the next.
    bool scriptFirst = true;
    for (auto _ : state) {
        double script = -1;
        double direct = -1;
        if (scriptFirst) {
            script = scriptStart();
            direct = script >= 0 ? directStart() : -1;
        } else {
            direct = directStart();
            script = direct >= 0 ? scriptStart() : -1;
        }
        scriptFirst = !scriptFirst;
        if (script < 0 || direct < 0) {
            state.SkipWithError(script < 0 ? "run-client.sh did not map the login window (see "
                                             "run-client.out in the data root)"
                                           : "the program did not map its login window");
            break;
        }
        ours.push_back(script);
        baseline.push_back(direct);
        state.SetIterationTime(script);
    }
    if (!ours.empty()) {
        state.counters["ours_s"] = bench_common::medianOf(ours);
        state.counters["baseline_s"] = bench_common::medianOf(baseline);
        // The spread of each side over the iterations.
        const auto [oursMin, oursMax] = std::minmax_element(ours.begin(), ours.end());
        const auto [baseMin, baseMax] = std::minmax_element(baseline.begin(), baseline.end());
        state.counters["ours_min_s"] = *oursMin;
        state.counters["ours_max_s"] = *oursMax;
        state.counters["baseline_min_s"] = *baseMin;
        state.counters["baseline_max_s"] = *baseMax;
    }
}
BENCHMARK(BM_SecondStartOfRunClient)->UseManualTime()->Iterations(4)->Unit(benchmark::kSecond);

bool prepare()
{
    char folder[] = "/tmp/bench-run-client-XXXXXX";
    if (!::mkdtemp(folder))
        return false;
    g_root = folder;
    for (const char* sub : {"/runtime", "/config", "/data"})
        if (::mkdir((g_root + sub).c_str(), 0700) != 0)
            return false;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Processes that the demo leaves behind when its launcher ends come to the benchmark,
    // which reaps them, rather than to an init that may not.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    if (!g_display.start()) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    int status = 0;
    if (!prepare()) {
        std::fprintf(stderr, "cannot prepare a data root\n");
        status = 1;
    }
    // The first start makes the demo's certificates, pictures and settings: not timed.
    if (status == 0 && scriptStart() < 0) {
        std::fprintf(stderr, "run-client.sh did not map the login window (see %s)\n",
                     (g_root + "/run-client.out").c_str());
        status = 1;
    }
    if (status == 0) {
        bench_common::Repeated args(argc, argv, 1);
        benchmark::Initialize(&args.argc(), args.argv());
        if (benchmark::ReportUnrecognizedArguments(args.argc(), args.argv())) {
            status = 1;
        } else {
            bench_common::RecordingReporter reporter;
            benchmark::RunSpecifiedBenchmarks(&reporter);
            const auto figures = reporter.counters.find("BM_SecondStartOfRunClient");
            if (figures != reporter.counters.end() && figures->second.count("ours_s")) {
                const double ours = figures->second.at("ours_s");
                const double baseline = figures->second.at("baseline_s");
                std::printf("\nsecond start of scripts/run-client.sh --demo until the login window "
                            "is mapped: %.2f s (target at most %.0f s): %s\n",
                            ours, kTargetSeconds, ours <= kTargetSeconds ? "met" : "MISSED");
                std::printf("  baseline, the program started directly on a running demo: %.2f s; "
                            "the script's own share: %.2f s (medians of the iterations)\n",
                            baseline, ours - baseline);
            }
            benchmark::Shutdown();
        }
    }
    g_display.stop();
    reap();
    if (!g_root.empty() && status == 0)
        std::system(("rm -rf '" + g_root + "'").c_str());
    else if (!g_root.empty())
        std::fprintf(stderr, "the data root stays for a look: %s\n", g_root.c_str());
    return status;
}
