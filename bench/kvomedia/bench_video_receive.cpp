// Door video into the client's renderer, each against a hand-built GStreamer pipeline doing
// the same work (udpsrc ! rtpjpegdepay ! jpegdec ! appsink) in the same run.
//
// - Start to first frame: recVideoStream through the facade until the first frame reaches
//   the renderer (an appsink), against setting the bare pipeline to PLAYING until its first
//   frame. The camera (gst-launch-1.0, 720x576 JPEG at 25 fps on loopback) sends all along.
// - CPU while receiving 25 fps: this process's CPU time over 2 s of receiving, in percent of
//   one core (counter cpu_pct), for the facade's receive pipeline and for the bare one.
//
// Figures are medians of 5 runs unless --benchmark_repetitions says otherwise.

#include <kvomedia/command_executer.h>
#include <kvomedia/i_kvo_media_cb.h>

#include "kvomedia_bench_support.h"
#include "video_bench_support.h"

#include <bench_common/child_process.h>
#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace kvoMedia;

namespace {

using Clock = std::chrono::steady_clock;

using kvobench::Camera;
using kvobench::FrameCounter;
using kvobench::NoEvents;

struct Setup
{
    Setup()
    {
        port = bench_common::freeUdpPort();
        camera = std::make_unique<Camera>(port);
        sink = GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("appsink", nullptr)));
        g_object_set(sink, "sync", FALSE, nullptr);
        counter = std::make_unique<FrameCounter>(sink);
    }
    ~Setup() { gst_object_unref(sink); }
    NoEvents callback;
    kvobench::FacadeHost host{callback, KvoAudioSettings::AM_NO_AUDIO};
    int port = 0;
    std::unique_ptr<Camera> camera;
    GstElement* sink = nullptr;
    std::unique_ptr<FrameCounter> counter;
};

Setup& setup()
{
    static Setup instance;
    return instance;
}

// The same receive chain built by hand, with an appsink of its own.
struct BarePipeline
{
    explicit BarePipeline(int port)
    {
        const std::string text =
            "udpsrc port=" + std::to_string(port) +
            " caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=JPEG,"
            "payload=26 ! rtpjitterbuffer latency=100 ! rtpjpegdepay ! jpegdec ! appsink name=out "
            "sync=false";
        pipeline = gst_parse_launch(text.c_str(), nullptr);
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
        counter = std::make_unique<FrameCounter>(sink);
        gst_object_unref(sink);
    }
    ~BarePipeline()
    {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
    GstElement* pipeline;
    std::unique_ptr<FrameCounter> counter;
};

double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void Facade_RecVideoStreamToFirstFrame(benchmark::State& state)
{
    Setup& s = setup();
    for (auto _ : state) {
        const int before = s.counter->frames();
        const auto start = Clock::now();
        if (s.host.executer->recVideoStream("127.0.0.1", s.port, 0, s.sink).code != 0 ||
            !s.counter->waitFrames(before + 1)) {
            state.SkipWithError("no frame");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        s.host.executer->stopVideoStream("127.0.0.1", s.port);
    }
}

void Bare_PlayingToFirstFrame(benchmark::State& state)
{
    Setup& s = setup();
    for (auto _ : state) {
        BarePipeline bare(s.port);
        const auto start = Clock::now();
        gst_element_set_state(bare.pipeline, GST_STATE_PLAYING);
        if (!bare.counter->waitFrames(1)) {
            state.SkipWithError("no frame");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

// Two seconds of receiving; CPU time of this process in percent of one core.
void measureCpu(benchmark::State& state, const std::function<void()>& start,
                const std::function<void()>& stop, const FrameCounter& counter)
{
    double cpu = 0, wall = 0;
    int frames = 0;
    for (auto _ : state) {
        start();
        const int first = counter.frames();
        counter.waitFrames(first + 5); // settled
        const int from = counter.frames();
        const double cpuStart = cpuSeconds();
        const auto wallStart = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double spent = cpuSeconds() - cpuStart;
        const double elapsed = std::chrono::duration<double>(Clock::now() - wallStart).count();
        frames += counter.frames() - from;
        stop();
        cpu += spent;
        wall += elapsed;
        state.SetIterationTime(spent);
    }
    state.counters["cpu_pct"] = 100.0 * cpu / wall;
    state.counters["fps"] = frames / wall;
}

void Facade_ReceiveCpuAt25fps(benchmark::State& state)
{
    Setup& s = setup();
    measureCpu(
        state, [&] { s.host.executer->recVideoStream("127.0.0.1", s.port, 0, s.sink); },
        [&] { s.host.executer->stopVideoStream("127.0.0.1", s.port); }, *s.counter);
}

void Bare_ReceiveCpuAt25fps(benchmark::State& state)
{
    Setup& s = setup();
    std::unique_ptr<BarePipeline> bare = std::make_unique<BarePipeline>(s.port);
    measureCpu(
        state, [&] { gst_element_set_state(bare->pipeline, GST_STATE_PLAYING); },
        [&] { gst_element_set_state(bare->pipeline, GST_STATE_NULL); }, *bare->counter);
}

BENCHMARK(Facade_RecVideoStreamToFirstFrame)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);
BENCHMARK(Bare_PlayingToFirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(Facade_ReceiveCpuAt25fps)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(Bare_ReceiveCpuAt25fps)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    if (!bench_common::initializeRepeated(argc, argv, 5))
        return 1;
    setup();
    bench_common::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.printSpeedRatio("start to first frame", "Facade_RecVideoStreamToFirstFrame",
                             "Bare_PlayingToFirstFrame");
    benchmark::Shutdown();
    return 0;
}
