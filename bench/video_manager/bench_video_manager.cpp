// Door video through the video manager (its executor, the server interface and RPC interface
// to the installation simulator, the media facade's reception into an appsink), each figure
// beside its baseline from the same run. The door camera (gst-launch-1.0, 352x288 JPEG at
// 25 fps on loopback) sends to the manager's one port all along.
//
// - Start to first sample: startVideo until the first frame reaches the appsink, against one
//   bare RpcClient::reqVideoStreamWithPort round trip plus the facade's own recVideoStream
//   until the first frame, on the same port from the same camera. The stops are not timed.
//   Target: at most 1.2 x the baseline.
// - Memory over 100 start/stop rounds, each with a frame received: the resident set (Rss of
//   /proc/self/smaps_rollup) after the 10th and the 100th round (target: less than 1 MB of
//   growth), and the port, the threads and the descriptors back at the end: the port binds
//   again, /proc/self/task and /proc/self/fd count as many entries as before the rounds.
//
// Figures are medians of 5 runs unless --benchmark_repetitions says otherwise. A peer that
// cannot start (simulator, login, camera, media facade) is named and its case skipped.

#include <client_gui_base/idle_notification_sink.h>
#include <client_gui_base/notification_interface.h>
#include <client_gui_base/video_manager.h>

#include <client_core/idle_notification_sink.h>
#include <client_core/notification_interface.h>

#include <installation_sim/installation_sim_process.h>
#include <video_data_types/video_stream.h>

#include "kvomedia_bench_support.h"
#include "video_bench_support.h"

#include <bench_common/free_port.h>
#include <bench_common/process_counts.h>
#include <bench_common/recording_reporter.h>
#include <bench_common/server_sides.h>
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using client_data_types::Statuscode;
using morl2_client::core::CallId;
using phone_data_types::Extension;

// The door with video of the simulator's sample data.
const char* const DOOR = "7001";
const char* const ANY_ADDRESS = "0.0.0.0";

// Runs each notification at once on the thread that queues it, into a sink that ignores it.
template <typename Sink>
class IdleEnqueuer : public morl2_client::bsc::INotificationEnqueuer<Sink>
{
public:
    void push(typename morl2_client::bsc::INotificationEnqueuer<Sink>::NotificationPtr
                  notification) override
    {
        notification->execute(sink_);
    }

private:
    Sink sink_;
};

// Everything the cases share, made once; `problem` names the peer that did not start.
struct Peers
{
    Peers()
    {
        try {
            host = std::make_unique<kvobench::FacadeHost>(callbacks,
                                                          kvoMedia::KvoAudioSettings::AM_NO_AUDIO);
        } catch (const std::exception& e) {
            problem = std::string("the media facade did not start: ") + e.what();
            return;
        }
        try {
            sim = std::make_unique<installation_sim::InstallationSimProcess>();
        } catch (const std::exception& e) {
            problem = e.what();
            return;
        }
        sides = std::make_unique<bench_common::ServerSides>(sim->url(), coreNotifications);
        if (!sides->loggedIn()) {
            problem = "the login at the installation simulator failed";
            return;
        }

        port = bench_common::freeUdpPort();
        camera = std::make_unique<kvobench::Camera>(port, 352, 288);
        if (!camera->started()) {
            problem = "gst-launch-1.0 (the door camera) did not start";
            return;
        }
        sink = GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("appsink", nullptr)));
        g_object_set(sink, "sync", FALSE, nullptr);
        counter = std::make_unique<kvobench::FrameCounter>(sink);

        // One port: every start takes the port the camera sends to.
        manager = std::make_unique<morl2_client::gui_base::VideoManager>(true, network::Port(port),
                                                                          1, 120000);
        manager->start(host->executer.get(), &sides->server, &guiNotifications);
    }

    ~Peers()
    {
        if (manager)
            manager->stop();
        sides.reset();
        manager.reset();
        if (sink != nullptr)
            gst_object_unref(sink);
    }

    // startVideo until the next frame; false when the start failed or no frame came.
    bool startThroughManager(const std::string& callId)
    {
        const int before = counter->frames();
        bool ok = false;
        manager->startVideo(CallId(callId), Extension(std::string(DOOR)), sink, ok);
        return ok && counter->waitFrames(before + 1);
    }
    bool stopThroughManager(const std::string& callId)
    {
        bool ok = false;
        manager->stopVideo(CallId(callId), ok);
        return ok;
    }

    std::string problem;
    kvobench::NoEvents callbacks;
    std::unique_ptr<kvobench::FacadeHost> host;
    std::unique_ptr<installation_sim::InstallationSimProcess> sim;
    IdleEnqueuer<morl2_client::core::IdleNotificationSink> coreEnqueuer;
    morl2_client::core::NotificationInterface<morl2_client::core::IdleNotificationSink>
        coreNotifications{&coreEnqueuer};
    std::unique_ptr<bench_common::ServerSides> sides;
    int port = 0;
    std::unique_ptr<kvobench::Camera> camera;
    GstElement* sink = nullptr;
    std::unique_ptr<kvobench::FrameCounter> counter;
    IdleEnqueuer<morl2_client::gui_base::IdleNotificationSink> guiEnqueuer;
    morl2_client::gui_base::NotificationInterface<morl2_client::gui_base::IdleNotificationSink>
        guiNotifications{&guiEnqueuer};
    std::unique_ptr<morl2_client::gui_base::VideoManager> manager;
};

Peers& peers()
{
    static Peers instance;
    return instance;
}

bool skipped(benchmark::State& state)
{
    if (peers().problem.empty())
        return false;
    bench_common::skipRun(state, ("skipped: " + peers().problem).c_str());
    return true;
}

void VideoManager_StartVideoToFirstSample(benchmark::State& state)
{
    if (skipped(state))
        return;
    Peers& p = peers();
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!p.startThroughManager("bench")) {
            state.SkipWithError("startVideo brought no frame");
            p.stopThroughManager("bench");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (!p.stopThroughManager("bench")) {
            state.SkipWithError("stopVideo failed");
            return;
        }
    }
}

void Baseline_SubscribeAndRecVideoStreamToFirstSample(benchmark::State& state)
{
    if (skipped(state))
        return;
    Peers& p = peers();
    for (auto _ : state) {
        const int before = p.counter->frames();
        const auto start = Clock::now();
        std::vector<video_data_types::VideoStream> streams;
        std::uint64_t reason = 0;
        const bool ok =
            p.sides->client.reqVideoStreamWithPort(DOOR, network::Port(p.port), streams, reason) ==
                Statuscode::OK &&
            p.host->executer->recVideoStream(ANY_ADDRESS, static_cast<std::uint16_t>(p.port), 0,
                                             p.sink)
                    .code == kvoMedia::KVO_OK &&
            p.counter->waitFrames(before + 1);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // (void): teardown, not measured; a stream left behind fails the next start, which is
        // checked.
        (void)p.host->executer->stopVideoStream(ANY_ADDRESS, static_cast<std::uint16_t>(p.port));
        p.sides->client.stopVideoStream(DOOR);
        if (!ok) {
            state.SkipWithError("subscription or reception brought no frame");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

// True when a UDP socket binds the port on every address: the reception let it go.
bool portFree(int port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

struct MemoryFigures
{
    bool ran = false;
    double after10Kb = 0;
    double after100Kb = 0;
    int threadsBefore = 0, threadsAfter = 0;
    int descriptorsBefore = 0, descriptorsAfter = 0;
    bool portBack = false;
};
std::vector<MemoryFigures> memoryRuns;

void VideoManager_HundredRoundsMemory(benchmark::State& state)
{
    if (skipped(state))
        return;
    Peers& p = peers();
    for (auto _ : state) {
        MemoryFigures figures;
        const auto start = Clock::now();
        figures.threadsBefore = bench_common::countEntries("/proc/self/task");
        figures.descriptorsBefore = bench_common::countEntries("/proc/self/fd");
        for (int round = 1; round <= 100; ++round) {
            const std::string callId = "round " + std::to_string(round);
            if (!p.startThroughManager(callId) || !p.stopThroughManager(callId)) {
                state.SkipWithError(("round " + std::to_string(round) + " failed").c_str());
                p.stopThroughManager(callId);
                return;
            }
            if (round == 10)
                figures.after10Kb = bench_common::residentKb();
        }
        figures.after100Kb = bench_common::residentKb();
        figures.threadsAfter = bench_common::countEntries("/proc/self/task");
        figures.descriptorsAfter = bench_common::countEntries("/proc/self/fd");
        figures.portBack = portFree(p.port);
        figures.ran = true;
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        state.counters["rss_after10_kB"] = figures.after10Kb;
        state.counters["rss_after100_kB"] = figures.after100Kb;
        state.counters["growth_kB"] = figures.after100Kb - figures.after10Kb;
        memoryRuns.push_back(figures);
    }
}

// The stopped warm-up: GStreamer and the facade make their lasting threads and the first
// pipeline's caches before anything is counted.
void warmUp()
{
    Peers& p = peers();
    if (!p.problem.empty())
        return;
    if (!p.startThroughManager("warm-up") || !p.stopThroughManager("warm-up"))
        p.problem = "the warm-up start of door video brought no frame";
}

// "median of N runs: ours T [min..max], baseline T [min..max]; time ratio of the runs a..b".
std::string spreadText(const bench_common::RecordingReporter& reporter, const std::string& ours,
                       const std::string& baseline)
{
    const auto a = reporter.repetitions.find(ours);
    const auto b = reporter.repetitions.find(baseline);
    if (a == reporter.repetitions.end() || b == reporter.repetitions.end() ||
        a->second.size() < 2 || b->second.size() < 2)
        return reporter.spreadText(ours, baseline);
    const auto range = [](const std::vector<double>& runs) {
        const auto r = std::minmax_element(runs.begin(), runs.end());
        return " [" + bench_common::RecordingReporter::timeText(*r.first) + ".." +
               bench_common::RecordingReporter::timeText(*r.second) + "]";
    };
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(a->second.size(), b->second.size()); ++i)
        ratios.push_back(a->second[i] / b->second[i]);
    const auto r = std::minmax_element(ratios.begin(), ratios.end());
    char text[64];
    std::snprintf(text, sizeof text, "; time ratio of the runs %.2f..%.2f", *r.first, *r.second);
    return "median of " + std::to_string(ratios.size()) + " runs: " + ours + " " +
           bench_common::RecordingReporter::timeText(reporter.seconds.at(ours)) + range(a->second) +
           ", " + baseline + " " +
           bench_common::RecordingReporter::timeText(reporter.seconds.at(baseline)) +
           range(b->second) + text;
}

void printMemory()
{
    if (memoryRuns.empty())
        return;
    std::printf("memory over 100 start/stop rounds with video, per run:\n");
    for (const MemoryFigures& f : memoryRuns) {
        const double growth = f.after100Kb - f.after10Kb;
        std::printf("  Rss after round 10 %.0f kB, after round 100 %.0f kB, growth %+.0f kB "
                    "(target under 1024 kB): %s; threads %d -> %d, descriptors %d -> %d, "
                    "port %s: %s\n",
                    f.after10Kb, f.after100Kb, growth, growth < 1024 ? "met" : "MISSED",
                    f.threadsBefore, f.threadsAfter, f.descriptorsBefore, f.descriptorsAfter,
                    f.portBack ? "free" : "still bound",
                    f.threadsAfter == f.threadsBefore && f.descriptorsAfter == f.descriptorsBefore &&
                            f.portBack
                        ? "all back"
                        : "NOT all back");
    }
}

BENCHMARK(VideoManager_StartVideoToFirstSample)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);
BENCHMARK(Baseline_SubscribeAndRecVideoStreamToFirstSample)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);
BENCHMARK(VideoManager_HundredRoundsMemory)
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(1);

} // namespace

int main(int argc, char** argv)
{
    if (!bench_common::initializeInterleaved(argc, argv, 5))
        return 1;
    warmUp();
    if (!peers().problem.empty())
        std::printf("Door video cases skipped: %s\n", peers().problem.c_str());
    bench_common::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    const std::string ours = "VideoManager_StartVideoToFirstSample";
    const std::string baseline = "Baseline_SubscribeAndRecVideoStreamToFirstSample";
    if (reporter.has(ours) && reporter.has(baseline)) {
        const double ratio = reporter.seconds.at(ours) / reporter.seconds.at(baseline);
        std::printf("start to first sample: %s takes %.2f x the time of %s (target at most "
                    "1.20): %s\n  %s\n",
                    ours.c_str(), ratio, baseline.c_str(), ratio <= 1.2 ? "met" : "MISSED",
                    spreadText(reporter, ours, baseline).c_str());
    }
    printMemory();
    benchmark::Shutdown();
    return 0;
}
