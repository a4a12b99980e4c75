// The program's start: from the spawn of `orvy` until its login window is mapped, against
// a minimal QApplication with one Qt Quick Controls 1 window (bench_orvy_startup_baseline)
// until that window is mapped (target: at most 3 times its time).
//
// Both run on an X server of the benchmark's own (Xvfb -displayfd); the benchmark watches the
// root window's children being mapped. The program starts without an installation (no
// login), without a sound server and with its SIP port on a free loopback port; every run
// reuses one data root that a first, untimed start has prepared. After each mapping the
// process is ended (untimed). The closing lines print the ratio of the medians of several
// runs (5 unless --benchmark_repetitions says otherwise), their spread, and the verdict.

#include <bench_common/child_process.h>
#include <bench_common/free_port.h>
#include <bench_common/recording_reporter.h>
#include <bench_common/x_watch.h>
#include <benchmark/benchmark.h>


#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kBound = std::chrono::seconds(120);

bench_common::XWatch g_display;
std::string g_root;

pid_t spawn(const char* program, const std::vector<std::string>& env)
{
    std::vector<std::string> args = {program};
    std::vector<char*> argv{&args[0][0], nullptr};
    std::vector<std::string> environment(env);
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string key = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& own : env)
            replaced = replaced || own.compare(0, key.size() + 1, key + "=") == 0;
        if (!replaced)
            environment.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, program, &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::vector<std::string> childEnvironment()
{
    return {"DISPLAY=" + g_display.name(),
            "ORVY_DATA_ROOT=" + g_root + "/data",
            "XDG_RUNTIME_DIR=" + g_root + "/runtime",
            "HOME=" + g_root,
            "XDG_CONFIG_HOME=" + g_root + "/config",
            "QT_QPA_PLATFORM=xcb",
            "QT_QPA_PLATFORMTHEME=",
            "QT_FONT_DPI=96",
            "QT_ACCESSIBILITY=0",
            "NO_AT_BRIDGE=1",
            "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bench-bus",
            "PULSE_SERVER=unix:/nonexistent/pulse/native",
            "JACK_NO_START_SERVER=1"};
}

// One start: the time from the spawn until the window is mapped; the process is ended after.
bool timedStart(const char* program, const char* title, double& seconds)
{
    g_display.forget(); // nothing of an earlier run
    const auto start = Clock::now();
    pid_t pid = spawn(program, childEnvironment());
    if (pid < 0)
        return false;
    const bool mapped = g_display.waitForMapped(title, kBound);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    bench_common::endChild(pid);
    return mapped;
}

void runStarts(benchmark::State& state, const char* program, const char* title)
{
    for (auto _ : state) {
        double seconds = 0;
        if (!timedStart(program, title, seconds)) {
            state.SkipWithError("the window was not mapped");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

void Startup_Orvy(benchmark::State& state)
{
    runStarts(state, ORVY_PROGRAM, "Orvy - Login");
}

void Startup_Controls1_Baseline(benchmark::State& state)
{
    runStarts(state, BASELINE_PROGRAM, "Baseline - Window");
}

BENCHMARK(Startup_Orvy)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(Startup_Controls1_Baseline)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

bool prepare()
{
    char folder[] = "/tmp/bench-orvy-startup-XXXXXX";
    if (!::mkdtemp(folder))
        return false;
    g_root = folder;
    for (const char* sub : {"/data", "/data/Orvy", "/runtime", "/config"})
        if (::mkdir((g_root + sub).c_str(), 0700) != 0)
            return false;
    // No installation, no tray icon; the SIP port on a free loopback port.
    std::ofstream ini(g_root + "/data/Orvy/Orvy.ini");
    ini << "[common]\nstayinnotify=false\n\n[gui]\nlanguage=en_US\n\n[sip]\nlocalport="
        << bench_common::freeUdpPort() << "\n";
    return ini.good();
}

} // namespace

int main(int argc, char** argv)
{
    if (!g_display.start()) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    int status = 0;
    if (!prepare()) {
        std::fprintf(stderr, "cannot prepare a data root\n");
        status = 1;
    }
    double untimed = 0;
    // The first start creates the data root's folders and files: not timed.
    if (status == 0 && !timedStart(ORVY_PROGRAM, "Orvy - Login", untimed)) {
        std::fprintf(stderr, "the program did not map its login window\n");
        status = 1;
    }
    if (status == 0) {
        bench_common::Repeated args(argc, argv, 5);
        benchmark::Initialize(&args.argc(), args.argv());
        if (benchmark::ReportUnrecognizedArguments(args.argc(), args.argv())) {
            status = 1;
        } else {
            bench_common::RecordingReporter reporter;
            benchmark::RunSpecifiedBenchmarks(&reporter);
            std::printf("\n");
            reporter.printSpeedRatio("start until the login window is mapped", "Startup_Orvy",
                                     "Startup_Controls1_Baseline", 1 / 3.0);
            benchmark::Shutdown();
        }
    }
    g_display.stop();
    if (!g_root.empty())
        std::system(("rm -rf '" + g_root + "'").c_str());
    return status;
}
