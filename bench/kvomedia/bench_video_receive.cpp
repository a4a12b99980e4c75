// Door video into the client's renderer, each figure beside a hand-built GStreamer pipeline
// doing the same work, measured in the same run. The bare pipeline is the facade's receive
// work: udpsrc ! rtpjitterbuffer latency=100 ! rtpjpegdepay ! jpegdec ! appsink, the appsink
// synchronising as the facade's default settings make it (sync=true).
//
// - Start to first frame: recVideoStream through the facade until the first frame reaches
//   the renderer (an appsink), against building the bare pipeline in this process and setting
//   it to PLAYING until its first frame. The camera (gst-launch-1.0, 352x288 JPEG at 25 fps on
//   loopback) sends all along.
// - CPU while receiving the camera, over 4 s (counter cpu_pct, in percent of one core; the
//   iteration time is the CPU time): the facade's receive path in this process (the process
//   receiving less the same process idle), against gst-launch-1.0 running the bare pipeline in
//   a process of its own (all of that process), both receiving at the same time, each from a
//   camera of its own, and read over the same window.
// - Push to appsink: a sender in this process pushes 60 frames at 25 fps into
//   appsrc ! rtpjpegpay ! udpsink; the time from the push of a frame to its arrival at the
//   appsink, median over the frames after the tenth (counter latency_ms; the iteration time is
//   that median), for the facade and for the bare pipeline.
//
// Figures are medians of 5 runs unless --benchmark_repetitions says otherwise, the runs of all
// cases mixed in a random order.

#include <kvomedia/command_executer.h>
#include <kvomedia/i_kvo_media_cb.h>

#include "kvomedia_bench_support.h"
#include "video_bench_support.h"

#include <bench_common/child_process.h>
#include <bench_common/recording_reporter.h>
#include <bench_common/shared_windows.h>
#include <benchmark/benchmark.h>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace kvoMedia;

namespace {

using Clock = std::chrono::steady_clock;

using kvobench::Camera;
using kvobench::FrameCounter;
using kvobench::NoEvents;

constexpr int kWidth = 352;
constexpr int kHeight = 288;

std::string rtpCaps()
{
    return "application/x-rtp,media=video,clock-rate=90000,encoding-name=JPEG,payload=26";
}

// The bare receive pipeline on `port` into `sink` (an appsink description).
std::string barePipelineText(int port, const std::string& sink)
{
    return "udpsrc port=" + std::to_string(port) + " buffer-size=1048576 caps=" + rtpCaps() +
           " ! rtpjitterbuffer latency=100 ! rtpjpegdepay ! jpegdec ! " + sink;
}

struct Setup
{
    Setup()
    {
        port = bench_common::freeUdpPort();
        camera = std::make_unique<Camera>(port, kWidth, kHeight);
        barePort = bench_common::freeUdpPort();
        bareCamera = std::make_unique<Camera>(barePort, kWidth, kHeight);
        waitForCamera();
        sink = GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("appsink", nullptr)));
        counter = std::make_unique<FrameCounter>(sink);
    }
    ~Setup() { gst_object_unref(sink); }
    // One receive to its first frame before anything is timed: the camera has started sending
    // then, and the plugins both sides use are loaded.
    void waitForCamera() const;
    NoEvents callback;
    kvobench::FacadeHost host{callback, KvoAudioSettings::AM_NO_AUDIO};
    int port = 0;
    std::unique_ptr<Camera> camera;
    // The same camera for the baseline's own process in the CPU cases, which receives at the
    // same time as the facade.
    int barePort = 0;
    std::unique_ptr<Camera> bareCamera;
    GstElement* sink = nullptr; // the facade's renderer
    std::unique_ptr<FrameCounter> counter;
};

Setup& setup()
{
    static Setup instance;
    return instance;
}

// The bare pipeline built by hand in this process, with an appsink of its own.
struct BarePipeline
{
    explicit BarePipeline(int port)
    {
        pipeline = gst_parse_launch(barePipelineText(port, "appsink name=out").c_str(), nullptr);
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

void Setup::waitForCamera() const
{
    BarePipeline first(port);
    gst_element_set_state(first.pipeline, GST_STATE_PLAYING);
    if (!first.counter->waitFrames(1))
        std::fprintf(stderr, "no frame from the camera on port %d\n", port);
}

double cpuSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The camera sends a frame every 40 ms and an iteration ends just after a frame came: starting
// the next one at once would start each at the same point of the camera's period, a
// different point for the facade (whose stop takes longer) than for the bare pipeline. The
// starts are spread evenly over the period instead, the same way for both.
constexpr int kFirstFrameIterations = 10;

void staggerStart(int iteration)
{
    std::this_thread::sleep_for(std::chrono::microseconds(
        40000 * (iteration % kFirstFrameIterations) / kFirstFrameIterations));
}

void Facade_RecVideoStreamToFirstFrame(benchmark::State& state)
{
    Setup& s = setup();
    int iteration = 0;
    for (auto _ : state) {
        state.PauseTiming();
        staggerStart(iteration++);
        state.ResumeTiming();
        const int before = s.counter->frames();
        const auto start = Clock::now();
        if (s.host.executer->recVideoStream("127.0.0.1", s.port, 0, s.sink).code != 0 ||
            !s.counter->waitFrames(before + 1)) {
            state.SkipWithError("no frame");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        // (void): teardown, not measured; a stream left behind fails the next start, which is
        // checked.
        (void)s.host.executer->stopVideoStream("127.0.0.1", s.port);
    }
}

// Built inside the timed part as well: the facade builds its pipeline in recVideoStream.
void Bare_PlayingToFirstFrame(benchmark::State& state)
{
    Setup& s = setup();
    int iteration = 0;
    for (auto _ : state) {
        state.PauseTiming();
        staggerStart(iteration++);
        state.ResumeTiming();
        const auto start = Clock::now();
        BarePipeline bare(s.port);
        gst_element_set_state(bare.pipeline, GST_STATE_PLAYING);
        if (!bare.counter->waitFrames(1)) {
            state.SkipWithError("no frame");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

// CPU time of a process (`clock`) over `wall` of wall time; {CPU seconds, wall seconds}.
std::pair<double, double> cpuOver(clockid_t clock, std::chrono::milliseconds wall)
{
    const double cpuStart = cpuSeconds(clock);
    const auto wallStart = Clock::now();
    std::this_thread::sleep_for(wall);
    const double spent = cpuSeconds(clock) - cpuStart;
    return {spent, std::chrono::duration<double>(Clock::now() - wallStart).count()};
}

constexpr std::chrono::milliseconds kCpuWindow{4000};

// gst-launch-1.0 prints this once its pipeline runs (without -q).
bool waitForLine(const std::string& path, const std::string& text)
{
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        std::ifstream in(path);
        const std::string content{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
        if (content.find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// gst-launch-1.0 running the bare pipeline on `port`; its pid, or -1 when it did not start.
// Its output goes to `output`.
pid_t startBareProcess(int port, const std::string& output)
{
    std::vector<std::string> args{"gst-launch-1.0"};
    // The appsink keeps the newest frame only, as the facade's renderer takes each frame.
    const std::string text = barePipelineText(port, "appsink max-buffers=1 drop=true");
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t space = std::min(text.find(' ', at), text.size());
        args.push_back(text.substr(at, space - at));
        at = space + 1;
    }
    ::unlink(output.c_str());
    pid_t pid = bench_common::spawnQuiet(args, output.c_str());
    if (pid > 0 && !waitForLine(output, "New clock"))
        bench_common::endChild(pid);
    return pid > 0 ? pid : -1;
}

// One window of both CPU cases at once: the facade receiving its camera in this process and
// gst-launch-1.0 receiving the other camera in its own, their CPU clocks read one right after
// the other at the window's start and end.
struct CpuWindow
{
    std::string error;
    double path = 0;        // the facade's receive path, CPU seconds
    double busyWall = 0;    // wall seconds of this process's window
    double processCpu = 0;  // all of this process, CPU seconds
    double idleRate = 0;    // this process idle, CPU seconds per second
    double fps = 0;
    double bareCpu = 0;     // all of gst-launch-1.0, CPU seconds
    double bareWall = 0;
};

// The receive path's CPU: this process receiving, less the same process idle (the facade's
// other threads, the SIP stack's among them, run either way; the baseline's process has
// none). The idle rate is the mean of two seconds before the streams and two after, so that a
// drift of the machine's load cancels.
CpuWindow watchCpuWindow(Setup& s)
{
    CpuWindow w;
    const auto half = kCpuWindow / 2;
    const std::string output = "/tmp/bench_video_receive_" + std::to_string(::getpid()) + ".txt";
    const auto idleBefore = cpuOver(CLOCK_PROCESS_CPUTIME_ID, half);
    pid_t bare = startBareProcess(s.barePort, output);
    clockid_t bareClock{};
    if (bare <= 0 || clock_getcpuclockid(bare, &bareClock) != 0) {
        bench_common::endChild(bare);
        w.error = "gst-launch-1.0 did not start";
        return w;
    }
    if (s.host.executer->recVideoStream("127.0.0.1", s.port, 0, s.sink).code != 0) {
        bench_common::endChild(bare);
        w.error = "no stream";
        return w;
    }
    const int first = s.counter->frames();
    const bool settled = s.counter->waitFrames(first + 5);
    // The baseline's start-up behind it as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int from = s.counter->frames();
    const double ownFrom = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto ownWallFrom = Clock::now();
    const double bareFrom = cpuSeconds(bareClock);
    const auto bareWallFrom = Clock::now();
    std::this_thread::sleep_for(kCpuWindow);
    const double ownTo = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto ownWallTo = Clock::now();
    const double bareTo = cpuSeconds(bareClock);
    const auto bareWallTo = Clock::now();
    const int frames = s.counter->frames() - from;
    bench_common::endChild(bare);
    ::unlink(output.c_str());
    // (void): teardown, not measured; a stream left behind fails the next start, which is
    // checked.
    (void)s.host.executer->stopVideoStream("127.0.0.1", s.port);
    if (!settled) {
        w.error = "no frames";
        return w;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the stop's threads gone
    const auto idleAfter = cpuOver(CLOCK_PROCESS_CPUTIME_ID, half);
    w.busyWall = std::chrono::duration<double>(ownWallTo - ownWallFrom).count();
    w.processCpu = ownTo - ownFrom;
    w.idleRate = (idleBefore.first + idleAfter.first) / (idleBefore.second + idleAfter.second);
    w.path = w.processCpu - w.idleRate * w.busyWall;
    w.fps = frames / w.busyWall;
    w.bareCpu = bareTo - bareFrom;
    w.bareWall = std::chrono::duration<double>(bareWallTo - bareWallFrom).count();
    return w;
}

// The two CPU cases share the windows.
bench_common::SharedWindows<CpuWindow> cpuWindows(2, [] { return watchCpuWindow(setup()); });

// cpu_pct is the receive path's share of one core, process_pct the whole process's while
// receiving.
void Facade_ReceiveCpuAt25fps(benchmark::State& state)
{
    for (auto _ : state) {
        const CpuWindow& w = cpuWindows.next(0);
        if (!w.error.empty()) {
            state.SkipWithError(w.error.c_str());
            break;
        }
        state.SetIterationTime(w.path);
        state.counters["cpu_pct"] = 100.0 * w.path / w.busyWall;
        state.counters["process_pct"] = 100.0 * w.processCpu / w.busyWall;
        state.counters["idle_pct"] = 100.0 * w.idleRate;
        state.counters["fps"] = w.fps;
    }
}

void Bare_ReceiveCpuAt25fps_OwnProcess(benchmark::State& state)
{
    for (auto _ : state) {
        const CpuWindow& w = cpuWindows.next(1);
        if (!w.error.empty()) {
            state.SkipWithError(w.error.c_str());
            break;
        }
        state.SetIterationTime(w.bareCpu);
        state.counters["cpu_pct"] = 100.0 * w.bareCpu / w.bareWall;
    }
}

// Door-camera frames pushed one at a time: appsrc ! rtpjpegpay ! udpsink to 127.0.0.1:port.
class Sender
{
public:
    explicit Sender(int port)
    {
        // A second of encoded test picture, sent round and round.
        const std::string encode =
            "videotestsrc num-buffers=25 ! video/x-raw,format=I420,width=" +
            std::to_string(kWidth) + ",height=" + std::to_string(kHeight) +
            ",framerate=25/1 ! jpegenc quality=85 ! appsink name=out sync=false";
        GstElement* encoder = gst_parse_launch(encode.c_str(), nullptr);
        GstElement* out = gst_bin_get_by_name(GST_BIN(encoder), "out");
        gst_element_set_state(encoder, GST_STATE_PLAYING);
        while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(out))) {
            frames_.push_back(gst_buffer_ref(gst_sample_get_buffer(sample)));
            gst_sample_unref(sample);
        }
        gst_object_unref(out);
        gst_element_set_state(encoder, GST_STATE_NULL);
        gst_object_unref(encoder);

        const std::string send = "appsrc name=in is-live=true format=time caps=image/jpeg,width=" +
                                 std::to_string(kWidth) + ",height=" + std::to_string(kHeight) +
                                 ",framerate=25/1 ! rtpjpegpay pt=26 ! udpsink host=127.0.0.1 "
                                 "port=" +
                                 std::to_string(port) + " sync=false async=false";
        pipeline_ = gst_parse_launch(send.c_str(), nullptr);
        source_ = gst_bin_get_by_name(GST_BIN(pipeline_), "in");
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    }
    ~Sender()
    {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(source_);
        gst_object_unref(pipeline_);
        for (GstBuffer* frame : frames_)
            gst_buffer_unref(frame);
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    bool ready() const { return !frames_.empty(); }

    // Pushes frames at 25 fps; the times of the pushes.
    std::vector<Clock::time_point> send(int count)
    {
        std::vector<Clock::time_point> pushed;
        const auto period = std::chrono::milliseconds(40);
        auto next = Clock::now();
        for (int i = 0; i < count; ++i, ++sent_) {
            std::this_thread::sleep_until(next);
            GstBuffer* frame = gst_buffer_copy(frames_[sent_ % frames_.size()]);
            GST_BUFFER_PTS(frame) = static_cast<GstClockTime>(sent_) * 40 * GST_MSECOND;
            GST_BUFFER_DTS(frame) = GST_CLOCK_TIME_NONE;
            GST_BUFFER_DURATION(frame) = 40 * GST_MSECOND;
            pushed.push_back(Clock::now());
            gst_app_src_push_buffer(GST_APP_SRC(source_), frame);
            next += period;
        }
        return pushed;
    }

private:
    std::vector<GstBuffer*> frames_;
    GstElement* pipeline_ = nullptr;
    GstElement* source_ = nullptr;
    std::size_t sent_ = 0;
};

constexpr int kLatencyFrames = 60;
constexpr int kLatencySkipped = 10; // the jitter buffer's start

// Sends to a receiver that runs and counts its frames in `counter` from `before` on.
void measureLatency(benchmark::State& state, Sender& sender, const FrameCounter& counter,
                    int before)
{
    const std::vector<Clock::time_point> pushed = sender.send(kLatencyFrames);
    if (!counter.waitFrames(before + kLatencyFrames)) {
        state.SkipWithError("frames lost");
        return;
    }
    std::vector<double> latencies;
    for (int i = kLatencySkipped; i < kLatencyFrames; ++i)
        latencies.push_back(std::chrono::duration<double>(counter.arrival(before + i) -
                                                          pushed[static_cast<std::size_t>(i)])
                                .count());
    const double median = bench_common::medianOf(latencies);
    state.SetIterationTime(median);
    state.counters["latency_ms"] = median * 1e3;
}

void Facade_PushToAppsink(benchmark::State& state)
{
    Setup& s = setup();
    const int port = bench_common::freeUdpPort();
    Sender sender(port);
    if (!sender.ready()) {
        bench_common::skipRun(state, "no test frames");
        return;
    }
    for (auto _ : state) {
        const int before = s.counter->frames();
        if (s.host.executer->recVideoStream("127.0.0.1", port, 0, s.sink).code != 0) {
            state.SkipWithError("no stream");
            return;
        }
        measureLatency(state, sender, *s.counter, before);
        // (void): teardown, not measured; a stream left behind fails the next start, which is
        // checked.
        (void)s.host.executer->stopVideoStream("127.0.0.1", port);
    }
}

void Bare_PushToAppsink(benchmark::State& state)
{
    const int port = bench_common::freeUdpPort();
    Sender sender(port);
    if (!sender.ready()) {
        bench_common::skipRun(state, "no test frames");
        return;
    }
    for (auto _ : state) {
        BarePipeline bare(port);
        gst_element_set_state(bare.pipeline, GST_STATE_PLAYING);
        measureLatency(state, sender, *bare.counter, 0);
    }
}

BENCHMARK(Facade_RecVideoStreamToFirstFrame)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(kFirstFrameIterations);
BENCHMARK(Bare_PlayingToFirstFrame)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(kFirstFrameIterations);
BENCHMARK(Facade_ReceiveCpuAt25fps)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(Bare_ReceiveCpuAt25fps_OwnProcess)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(Facade_PushToAppsink)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(Bare_PushToAppsink)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// "median of N runs: ours T [min..max], baseline T [min..max]; <what> of the runs a..b", the
// i-th runs of both paired by `pair`.
std::string runsText(const bench_common::RecordingReporter& reporter, const std::string& ours,
                     const std::string& baseline, const char* what, const char* format,
                     const std::function<double(double, double)>& pair)
{
    std::string text = reporter.spreadText(ours, baseline);
    const auto a = reporter.repetitions.find(ours);
    const auto b = reporter.repetitions.find(baseline);
    if (a == reporter.repetitions.end() || b == reporter.repetitions.end() ||
        a->second.size() < 2 || b->second.size() < 2)
        return text;
    // spreadText closes with the ratio of the speeds; the figure asked for here replaces it.
    text = text.substr(0, text.find("; ratio of the runs"));
    std::vector<double> paired;
    for (std::size_t i = 0; i < std::min(a->second.size(), b->second.size()); ++i)
        paired.push_back(pair(a->second[i], b->second[i]));
    const auto range = std::minmax_element(paired.begin(), paired.end());
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, format, *range.first, *range.second);
    return text + "; " + what + " of the runs " + buffer;
}

// "<what>: ours - baseline = D ms (target at most T ms): met", from the medians.
void printDifference(const bench_common::RecordingReporter& reporter, const char* what,
                     const std::string& ours, const std::string& baseline, double targetMs)
{
    if (!reporter.has(ours) || !reporter.has(baseline))
        return;
    const double difference = (reporter.seconds.at(ours) - reporter.seconds.at(baseline)) * 1e3;
    std::printf("%s: %s - %s = %+.1f ms", what, ours.c_str(), baseline.c_str(), difference);
    if (targetMs > 0)
        std::printf(" (target at most %+.0f ms): %s", targetMs,
                    difference <= targetMs ? "met" : "MISSED");
    std::printf(
        "\n  %s\n",
        runsText(reporter, ours, baseline, "difference", "%+.1f..%+.1f ms", [](double x, double y) {
            return (x - y) * 1e3;
        }).c_str());
}

// "<what>: ours at R x baseline (target at most T): met", from the medians.
void printRatio(const bench_common::RecordingReporter& reporter, const char* what,
                const std::string& ours, const std::string& baseline, double target)
{
    if (!reporter.has(ours) || !reporter.has(baseline))
        return;
    const double ratio = reporter.seconds.at(ours) / reporter.seconds.at(baseline);
    std::printf("%s: %s at %.2f x %s (target at most %.2f): %s\n  %s\n", what, ours.c_str(), ratio,
                baseline.c_str(), target, ratio <= target ? "met" : "MISSED",
                runsText(reporter, ours, baseline, "ratio", "%.2f..%.2f", [](double x, double y) {
                    return x / y;
                }).c_str());
}

} // namespace

int main(int argc, char** argv)
{
    if (!bench_common::initializeInterleaved(argc, argv, 5))
        return 1;
    setup();
    bench_common::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    printDifference(reporter, "start to first frame", "Facade_RecVideoStreamToFirstFrame",
                    "Bare_PlayingToFirstFrame", 10.0);
    printRatio(reporter, "receive CPU (CPU seconds in 4 s)", "Facade_ReceiveCpuAt25fps",
               "Bare_ReceiveCpuAt25fps_OwnProcess", 1.10);
    printDifference(reporter, "push to appsink", "Facade_PushToAppsink", "Bare_PushToAppsink", 0.0);
    benchmark::Shutdown();
    return 0;
}
