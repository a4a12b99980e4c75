// CPU of a started facade that sits idle: an account registered, no call, sound on (a private
// PulseAudio server with a null sink, as the client runs on a desktop). IDLE_AUDIO=off starts
// the facade without sound instead (the null port clocks the bridge, as on a headless box).
//
// Each repetition watches the same 60 s window (IDLE_SECONDS overrides it) of three processes:
// - Facade_Idle: this process, the facade's threads alone (the registrar and baresip's
//   control reader, which belong to the benchmark, are left out);
// - Baseline_Sleeper: a child process that only sleeps;
// - Baseline_BaresipRegistered: baresip registered at the same registrar, no call.
// The figure is CPU seconds per second of the window (1.0 = one core); target for the facade:
// at most 0.001. The closing lines list the facade's threads that used CPU or woke up, with
// their CPU time and wake-ups per second, so that a regression names its thread.

#include <kvomedia/command_executer.h>

#include "baresip_peer.h"
#include "kvomedia_bench_support.h"
#include "pulse_test_server.h"

#include <bench_common/free_port.h>
#include <bench_common/recording_reporter.h>
#include <bench_common/shared_windows.h>
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A registrar on a loopback UDP socket that answers every REGISTER with 200 and the asked
// expiry; it blocks in poll until a request or its stop arrives, so it costs nothing idle.
class Registrar
{
public:
    Registrar()
    {
        fd_ = bench_common::boundLoopbackSocket(SOCK_DGRAM, port_);
        if (::pipe(stop_) != 0)
            std::abort();
        thread_ = std::thread([this] {
            tid_ = pid_t(::syscall(SYS_gettid));
            run();
        });
    }
    ~Registrar()
    {
        const char byte = 0;
        (void)!::write(stop_[1], &byte, 1);
        thread_.join();
        ::close(fd_);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    int port() const { return port_; }
    pid_t tid() const { return tid_; }
    int answered() const { return answered_; }

private:
    static std::string header(const std::string& message, const std::string& name)
    {
        const std::string key = "\r\n" + name + ":";
        const auto at = message.find(key);
        if (at == std::string::npos)
            return std::string();
        auto start = at + key.size();
        while (start < message.size() && message[start] == ' ')
            ++start;
        return message.substr(start, message.find("\r\n", start) - start);
    }

    void run()
    {
        char buffer[8192];
        for (;;) {
            pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(p, 2, -1) <= 0)
                continue;
            if (p[1].revents != 0)
                return;
            sockaddr_storage from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0,
                                         reinterpret_cast<sockaddr*>(&from), &length);
            if (n <= 0)
                continue;
            const std::string request(buffer, std::size_t(n));
            if (request.compare(0, 9, "REGISTER ") != 0)
                continue;
            std::string expires = header(request, "Expires");
            if (expires.empty())
                expires = "3600";
            const std::string answer =
                "SIP/2.0 200 OK\r\nVia: " + header(request, "Via") +
                "\r\nFrom: " + header(request, "From") + "\r\nTo: " + header(request, "To") +
                ";tag=bench\r\nCall-ID: " + header(request, "Call-ID") +
                "\r\nCSeq: " + header(request, "CSeq") + "\r\nContact: " +
                header(request, "Contact") + ";expires=" + expires + "\r\nExpires: " + expires +
                "\r\nContent-Length: 0\r\n\r\n";
            ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                     length);
            ++answered_;
        }
    }

    int fd_ = -1;
    int port_ = 0;
    int stop_[2] = {-1, -1};
    std::atomic<pid_t> tid_{0};
    std::atomic<int> answered_{0};
    std::thread thread_;
};

// One thread's counters: nanoseconds on a CPU and the times it was switched out (woken up
// again afterwards).
struct ThreadSample
{
    std::string name;
    double cpuNs = 0;
    long switches = 0;
};

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

ThreadSample sampleTask(const std::string& dir)
{
    ThreadSample s;
    s.name = readFile(dir + "/comm");
    if (!s.name.empty() && s.name.back() == '\n')
        s.name.pop_back();
    std::istringstream(readFile(dir + "/schedstat")) >> s.cpuNs;
    std::istringstream status(readFile(dir + "/status"));
    for (std::string line; std::getline(status, line);) {
        long value = 0;
        if (std::sscanf(line.c_str(), "voluntary_ctxt_switches: %ld", &value) == 1 ||
            std::sscanf(line.c_str(), "nonvoluntary_ctxt_switches: %ld", &value) == 1)
            s.switches += value;
    }
    return s;
}

std::map<pid_t, ThreadSample> sampleThreads(pid_t pid)
{
    std::map<pid_t, ThreadSample> threads;
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(base.c_str());
    if (!dir)
        return threads;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        threads[pid_t(std::atoi(entry->d_name))] = sampleTask(base + "/" + entry->d_name);
    }
    ::closedir(dir);
    return threads;
}

double processCpuNs(pid_t pid, const std::set<pid_t>& without = {})
{
    double total = 0;
    for (const auto& [tid, sample] : sampleThreads(pid))
        if (without.count(tid) == 0)
            total += sample.cpuNs;
    return total;
}

struct ThreadReport
{
    double cpuMs = 0;
    double wakeupsPerSecond = 0;
    int windows = 0;
};

// AM_AUDIO_ON unless IDLE_AUDIO says "off".
enum kvoMedia::KvoAudioSettings::audioMode audioMode()
{
    const char* text = std::getenv("IDLE_AUDIO");
    if (text && std::string(text) == "off")
        return kvoMedia::KvoAudioSettings::AM_NO_AUDIO;
    return kvoMedia::KvoAudioSettings::AM_AUDIO_ON;
}

struct Setup
{
    Setup()
    {
        std::string error;
        if (!pulse.start(error)) {
            std::fprintf(stderr, "pulseaudio: %s\n", error.c_str());
            std::exit(1);
        }
        // The benchmark's own threads: this one, the registrar's, and baresip's control
        // reader below; every other thread is the facade's, also one it starts later.
        for (const auto& entry : sampleThreads(::getpid()))
            benchThreads.insert(entry.first);
        host = std::make_unique<kvobench::FacadeHost>(callback, audioMode());
        kvoMedia::KvoAccountSettings settings;
        settings.registrar = "127.0.0.1:" + std::to_string(registrar.port());
        settings.user = "idle";
        settings.realm = "*";
        settings.authUser = "idle";
        settings.password = "idle-secret";
        settings.registrationTimeout = 3600;
        settings.mediaAddress = "0.0.0.0";
        kvoMedia::KvoAccount account;
        if (!host->executer->createAccount(settings, account) ||
            host->executer->registerAccount(account.id, 5).code != 0) {
            std::fprintf(stderr, "the facade's account did not register\n");
            std::exit(1);
        }
        testpeer::BaresipOptions options;
        options.user = "idle-baresip";
        options.registrar = "127.0.0.1:" + std::to_string(registrar.port());
        options.autoAnswer = false;
        options.recordAudio = false;
        const auto beforeBaresip = sampleThreads(::getpid());
        baresip = std::make_unique<testpeer::Baresip>(options);
        for (const auto& entry : sampleThreads(::getpid()))
            if (beforeBaresip.count(entry.first) == 0)
                benchThreads.insert(entry.first);
        if (!baresip->ready()) {
            std::fprintf(stderr, "baresip did not start\n");
            std::exit(1);
        }
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (registrar.answered() < 2 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(10ms);
        benchThreads.insert(registrar.tid());
    }
    ~Setup()
    {
        baresip.reset();
        host.reset();
        pulse.stop();
    }

    sipstack::test::PulseServer pulse;
    Registrar registrar;
    kvobench::NoEvents callback;
    std::unique_ptr<kvobench::FacadeHost> host;
    std::unique_ptr<testpeer::Baresip> baresip;
    std::set<pid_t> benchThreads;
    std::map<std::string, ThreadReport> threadReports;
};

Setup* g_setup = nullptr;

double windowSeconds()
{
    const char* text = std::getenv("IDLE_SECONDS");
    return text ? std::atof(text) : 60.0;
}

// One window of all three at once: this process, a sleeping child, baresip. Each process's
// figure is its CPU time over the time between its own two readings, which are taken one right
// after the other for the three, at the window's start and at its end.
struct Window
{
    double facade = 0;
    double sleeper = 0;
    double baresip = 0;
};

using SteadyClock = std::chrono::steady_clock;

double secondsBetween(SteadyClock::time_point from, SteadyClock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

Window watchWindow(Setup& s)
{
    const double seconds = windowSeconds();
    const pid_t sleeper = ::fork();
    if (sleeper == 0) {
        for (;;)
            ::pause();
    }
    const std::set<pid_t>& excluded = s.benchThreads;
    std::this_thread::sleep_for(2s); // settled after the start and the last window
    const auto before = sampleThreads(::getpid());
    const auto facadeFrom = SteadyClock::now();
    const double sleeperBefore = processCpuNs(sleeper);
    const auto sleeperFrom = SteadyClock::now();
    const double baresipBefore = processCpuNs(s.baresip->pid());
    const auto baresipFrom = SteadyClock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto after = sampleThreads(::getpid());
    const auto facadeTo = SteadyClock::now();
    const double sleeperAfter = processCpuNs(sleeper);
    const auto sleeperTo = SteadyClock::now();
    const double baresipAfter = processCpuNs(s.baresip->pid());
    const auto baresipTo = SteadyClock::now();
    Window w;
    w.sleeper = (sleeperAfter - sleeperBefore) / 1e9 / secondsBetween(sleeperFrom, sleeperTo);
    w.baresip = (baresipAfter - baresipBefore) / 1e9 / secondsBetween(baresipFrom, baresipTo);
    ::kill(sleeper, SIGKILL);
    ::waitpid(sleeper, nullptr, 0);
    const double elapsed = secondsBetween(facadeFrom, facadeTo);
    double facadeNs = 0;
    for (const auto& [tid, sample] : after) {
        if (excluded.count(tid) != 0)
            continue;
        const auto was = before.find(tid);
        const double cpu = sample.cpuNs - (was != before.end() ? was->second.cpuNs : 0);
        const long switches =
            sample.switches - (was != before.end() ? was->second.switches : 0);
        facadeNs += cpu;
        if (cpu > 0 || switches > 0) {
            ThreadReport& r = s.threadReports[sample.name + " (" + std::to_string(tid) + ")"];
            r.cpuMs += cpu / 1e6;
            r.wakeupsPerSecond += double(switches) / elapsed;
            ++r.windows;
        }
    }
    w.facade = facadeNs / 1e9 / elapsed;
    return w;
}

// The three cases share the windows.
bench_common::SharedWindows<Window> windows(3, [] { return watchWindow(*g_setup); });

void report(benchmark::State& state, int which)
{
    for (auto _ : state) {
        const Window& w = windows.next(which);
        const double figure = which == 0 ? w.facade : which == 1 ? w.sleeper : w.baresip;
        // CPU seconds per second stand for the figure's time.
        state.SetIterationTime(figure);
    }
}

void Facade_Idle(benchmark::State& state)
{
    report(state, 0);
}
void Baseline_Sleeper(benchmark::State& state)
{
    report(state, 1);
}
void Baseline_BaresipRegistered(benchmark::State& state)
{
    report(state, 2);
}

} // namespace

BENCHMARK(Facade_Idle)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(Baseline_Sleeper)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(Baseline_BaresipRegistered)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    if (!bench_common::initializeInterleaved(argc, argv, 5))
        return 1;
    Setup setup;
    g_setup = &setup;
    bench_common::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.has("Facade_Idle")) {
        const double facade = reporter.seconds.at("Facade_Idle");
        std::printf("\nidle facade (sound %s): %.4f %% of a core (target at most 0.1 %%): %s\n",
                    audioMode() == kvoMedia::KvoAudioSettings::AM_NO_AUDIO ? "off" : "on",
                    facade * 100, facade <= 0.001 ? "met" : "MISSED");
        std::printf("  %s\n", reporter.spreadText("Facade_Idle", "Baseline_Sleeper").c_str());
        std::printf("  %s\n",
                    reporter.spreadText("Facade_Idle", "Baseline_BaresipRegistered").c_str());
    }
    if (std::getenv("BENCH_FIGURES"))
        std::printf("== figures\n%s", reporter.serialize().c_str());
    std::printf("\nFacade threads that ran in the windows (CPU ms per window, wake-ups/s):\n");
    for (const auto& [name, r] : setup.threadReports)
        std::printf("  %-32s %8.2f ms %8.2f /s\n", name.c_str(), r.cpuMs / double(windows.watched()),
                    r.wakeupsPerSecond / double(windows.watched()));
    g_setup = nullptr;
    benchmark::Shutdown();
    return 0;
}
