// How long a discovery takes over 1, 2 and 4 interfaces: all probes first and one listening
// window, against one probe and one listening window per interface in turn (the sequential
// way, which costs a second of silence per interface). Runs inside a network namespace that
// it creates (unshare -n) with four veth pairs and a finder responder; nothing leaves it.
#include <finder/finder.h>

#include <installation_sim/installation_sim_process.h>

#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

std::unique_ptr<installation_sim::InstallationSimProcess> responder;
std::vector<finder::Interface> interfaces;

finder::Options options()
{
    finder::Options o;
    o.port = static_cast<std::uint16_t>(responder->finderPort());
    return o;
}

// Takes the first `count` of the four interfaces found by setUpNamespace; a count above four would
// read past the vector's end, and the registered args 1, 2 and 4 stay within it.
std::vector<finder::Interface> first(int count)
{
    return std::vector<finder::Interface>(interfaces.begin(), interfaces.begin() + count);
}

// All listed interfaces go to one findServers call, so the probes share one listening window; for
// 4 interfaces and only 3 answers, the run is marked as an error.
void BM_DiscoveryOneWindow(benchmark::State& state)
{
    const auto list = first(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<std::string> answers;
        finder::findServers(answers, list, options());
        if (answers.size() < list.size())
            state.SkipWithError("an interface gave no answer");
    }
}

// One findServers call per interface, each with its own window, collecting into the same answers
// vector so the count check matches the one-window case.
void BM_DiscoveryPerInterface(benchmark::State& state)
{
    const auto list = first(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<std::string> answers;
        for (const auto& interface : list)
            finder::findServers(answers, {interface}, options());
        if (answers.size() < list.size())
            state.SkipWithError("an interface gave no answer");
    }
}

// The same runs for both ways of asking: 1, 2 and 4 interfaces.
void discoveryRuns(benchmark::internal::Benchmark* b)
{
    // Each figure comes from 2 discoveries per run and 3 runs, kept low because every discovery
    // waits out at least one listening window.
    b->Arg(1)->Arg(2)->Arg(4)->Iterations(2)->Repetitions(3)->UseRealTime()->Unit(
        benchmark::kMillisecond);
}
BENCHMARK(BM_DiscoveryOneWindow)->Apply(discoveryRuns);
BENCHMARK(BM_DiscoveryPerInterface)->Apply(discoveryRuns);

bool setUpNamespace()
{
    std::string setup = "ip link set lo up";
    for (int i = 0; i < 4; ++i) {
        const std::string n = std::to_string(i);
        setup += " && ip link add fb" + n + "a type veth peer name fb" + n + "b" +
                 " && ip addr add 10.9." + n + ".1/24 dev fb" + n + "a" + " && ip addr add 10.9." +
                 n + ".2/24 dev fb" + n + "b" + " && ip link set fb" + n +
                 "a up && ip link set fb" + n + "b up";
    }
    if (std::system(setup.c_str()) != 0)
        return false;
    std::vector<finder::Interface> all;
    finder::listInterfaces(all);
    for (const auto& interface : all) // one end of each pair: one broadcast per network
        if (interface.name.size() == 4 && interface.name.back() == 'a')
            interfaces.push_back(interface);
    // Fewer than four matching interfaces make main exit with an error before any benchmark runs.
    return interfaces.size() == 4;
}

} // namespace

int main(int argc, char** argv)
{
    // The process reruns itself inside a new network namespace; the environment variable marks the
    // child so it does not relaunch again.
    if (!std::getenv("KVO_FINDER_BENCH_IN_NETNS")) {
        // A host that refuses unshare -n ends with status 0 and a "skipped" line, not a failure.
        if (std::system("unshare -n true >/dev/null 2>&1") != 0) {
            std::printf("bench_finder: cannot create a network namespace here (unshare -n "
                        "refused); skipped\n");
            return 0;
        }
        // /proc/<pid>/exe runs this same binary, each argument in single quotes; the child's exit
        // status is reduced to 0 or 1.
        std::string command =
            "KVO_FINDER_BENCH_IN_NETNS=1 unshare -n '/proc/" + std::to_string(getpid()) + "/exe'";
        for (int i = 1; i < argc; ++i)
            command += std::string(" '") + argv[i] + "'";
        return std::system(command.c_str()) == 0 ? 0 : 1;
    }
    // Benchmark flags are parsed only in the child, which receives the original arguments.
    benchmark::Initialize(&argc, argv);
    if (!setUpNamespace()) {
        std::fprintf(stderr, "cannot set up the veth pairs\n");
        return 1;
    }
    installation_sim::InstallationSimProcess::Options simOptions;
    simOptions.rest = true;
    simOptions.gateway = true;
    responder = std::make_unique<installation_sim::InstallationSimProcess>(simOptions);
    responder->restControl(
        R"({"finder": {"mode": "normal", "answers": ["door|10.9.0.2|255.255.255.0|00-11|Front|SN|2.4.1"]}})");
    bench_common::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The names match how the benchmark library labels each Arg, such as
    // "BM_DiscoveryOneWindow/2".
    for (const char* n : {"1", "2", "4"})
        reporter.printSpeedRatio((std::string("Discovery over ") + n + " interface(s)").c_str(),
                                 std::string("BM_DiscoveryOneWindow/") + n,
                                 std::string("BM_DiscoveryPerInterface/") + n);
    // The responder process is stopped before benchmark::Shutdown.
    responder.reset();
    benchmark::Shutdown();
    return 0;
}
