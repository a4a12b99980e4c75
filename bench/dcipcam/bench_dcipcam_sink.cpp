// Door video at 720x576, 25 fps, received by the media facade (no sound device) into GSTSink
// and shown on a video surface, against the same stream received into a bare appsink.
//
// The camera is this program started again as a child process (--camera <port>): videotestsrc
// bars, JPEG over RTP on loopback, with each frame's number drawn into its top-left corner as
// sixteen black or white 32x32 squares. For every frame the child writes the number and the
// moment (CLOCK_MONOTONIC) it sent the frame's last RTP packet into a file. The receiving side
// reads the number back from the picture and notes when it arrived:
// - GSTSink: when the sink's frame reaches the surface's present() on the GUI thread (the
//   surface stands in for a QML VideoOutput and takes what it takes, YUV420P and RGB32, so the
//   door's I420 reaches it unconverted; painting the frame is not measured);
// - GSTSink with an RGB surface: the same with a surface that takes RGB32 only, so the sink
//   converts each frame to BGRx;
// - baseline: a plain appsink given to the same facade call, in its new-sample callback.
//
// One run: the stream starts, settles for a second, then 4 s are measured while the GUI thread
// runs its event loop; then the stream stops. Figures per run:
// - cpuPerFrameMs: this process's CPU time over the 4 s divided by the frames that arrived
//   (the manual time of the run is the same figure, in seconds);
// - latencyMs / latencyP90Ms: median and 90th percentile of the frames' send-to-arrival time;
// - fps: the frames that arrived per second.
// The runs of the three sides are interleaved (5 each unless --benchmark_repetitions says
// otherwise); the closing lines print, for each GSTSink side, each figure's median of the runs
// with their range and the ratio against the baseline with its targets (CPU per frame at most
// 1.5 x, latency at most 1.25 x) and the difference of the medians, then the formats each
// surface takes and the formats of the frames it was given. All sides wait for the facade's
// jitter buffer and clock alike, so the latency's difference is what the sink adds.

#include <DCipcam/gst_sink.h>

#include "kvomedia_bench_support.h"

#include <bench_common/child_process.h>
#include <bench_common/free_port.h>
#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <QAbstractVideoSurface>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSurfaceFormat>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 576;
constexpr int kBits = 16;      // squares of the frame number
constexpr int kSquare = 32;    // their side, in pixels (two chroma blocks)
constexpr int kSettleMs = 1000;
constexpr int kMeasureMs = 4000;

std::int64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// ---- The camera (child process) ----

struct CameraState
{
    std::uint32_t stamped = 0; // frames numbered so far
    std::uint32_t sent = 0;    // frames whose last packet went out
};

// Draws the frame's number into the luma plane (white: 1, black: 0) with neutral chroma.
GstPadProbeReturn stampFrame(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    auto* state = static_cast<CameraState*>(data);
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstCaps* caps = gst_pad_get_current_caps(pad);
    GstVideoInfo video;
    const bool known = caps != nullptr && gst_video_info_from_caps(&video, caps);
    if (caps != nullptr)
        gst_caps_unref(caps);
    GstVideoFrame frame;
    if (!known || !gst_video_frame_map(&frame, &video, buffer, GST_MAP_WRITE))
        return GST_PAD_PROBE_OK;
    const std::uint32_t number = state->stamped++;
    for (int bit = 0; bit < kBits; ++bit) {
        const guint8 luma = (number >> bit) & 1u ? 235 : 16;
        for (int y = 0; y < kSquare; ++y) {
            auto* row = static_cast<guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)) +
                        y * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
            std::memset(row + bit * kSquare, luma, kSquare);
        }
        for (int plane = 1; plane < 3; ++plane) {
            for (int y = 0; y < kSquare / 2; ++y) {
                auto* row = static_cast<guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane)) +
                            y * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
                std::memset(row + bit * kSquare / 2, 128, kSquare / 2);
            }
        }
    }
    gst_video_frame_unmap(&frame);
    return GST_PAD_PROBE_OK;
}

bool carriesMarker(GstBuffer* buffer)
{
    guint8 header[2] = {0, 0};
    return gst_buffer_extract(buffer, 0, header, 2) == 2 && (header[1] & 0x80) != 0;
}

// At the network sink: a packet with the marker bit ends a frame; frames leave in order.
GstPadProbeReturn noteSent(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto* state = static_cast<CameraState*>(data);
    auto note = [&](GstBuffer* buffer) {
        if (carriesMarker(buffer)) {
            std::printf("%u %lld\n", state->sent++, static_cast<long long>(monotonicNs()));
            std::fflush(stdout);
        }
    };
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        note(GST_PAD_PROBE_INFO_BUFFER(info));
    } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        for (guint i = 0; i < gst_buffer_list_length(list); ++i)
            note(gst_buffer_list_get(list, i));
    }
    return GST_PAD_PROBE_OK;
}

// Sends until it is ended by a signal.
int runCamera(int port)
{
    gst_init(nullptr, nullptr);
    const std::string text =
        "videotestsrc is-live=true ! video/x-raw,format=I420,width=" + std::to_string(kWidth) +
        ",height=" + std::to_string(kHeight) +
        ",framerate=25/1 ! jpegenc name=enc quality=85 ! rtpjpegpay pt=26 ! udpsink name=out "
        "host=127.0.0.1 port=" + std::to_string(port);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(text.c_str(), &error);
    if (pipeline == nullptr || error != nullptr) {
        std::fprintf(stderr, "camera: %s\n", error != nullptr ? error->message : "no pipeline");
        return 1;
    }
    CameraState state;
    GstElement* enc = gst_bin_get_by_name(GST_BIN(pipeline), "enc");
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    GstPad* encIn = gst_element_get_static_pad(enc, "sink");
    GstPad* outIn = gst_element_get_static_pad(out, "sink");
    gst_pad_add_probe(encIn, GST_PAD_PROBE_TYPE_BUFFER, &stampFrame, &state, nullptr);
    gst_pad_add_probe(outIn,
                      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                   GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      &noteSent, &state, nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop); // ends with the process
    return 0;
}

// ---- The receiving side ----

// The frames that arrived: number and moment, from any thread.
class Arrivals
{
public:
    void add(std::uint32_t number, std::int64_t ns)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        frames_.push_back({number, ns});
    }
    std::size_t count() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return frames_.size();
    }
    std::vector<std::pair<std::uint32_t, std::int64_t>> since(std::size_t from) const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return {frames_.begin() + static_cast<std::ptrdiff_t>(std::min(from, frames_.size())),
                frames_.end()};
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::uint32_t, std::int64_t>> frames_;
};

// The number drawn by the camera, read at the squares' middles from a plane of one byte per
// pixel (luma) or of four (BGRx: its green byte), where `step` is the bytes per pixel.
std::uint32_t readNumber(const guint8* data, int stride, int step, int offset)
{
    std::uint32_t number = 0;
    const guint8* row = data + (kSquare / 2) * stride;
    for (int bit = 0; bit < kBits; ++bit) {
        const int x = bit * kSquare + kSquare / 2;
        if (row[x * step + offset] > 128)
            number |= 1u << bit;
    }
    return number;
}

const char* formatName(QVideoFrame::PixelFormat format)
{
    switch (format) {
    case QVideoFrame::Format_YUV420P:
        return "YUV420P";
    case QVideoFrame::Format_RGB32:
        return "RGB32";
    case QVideoFrame::Format_ARGB32:
        return "ARGB32";
    default:
        return "other";
    }
}

// A surface that takes the raw formats it is made with (a QML VideoOutput's takes YUV420P and
// RGB32 among others); notes each presented frame's number and counts the frames per format.
class RecordingSurface : public QAbstractVideoSurface
{
public:
    RecordingSurface(Arrivals& arrivals, QList<QVideoFrame::PixelFormat> formats)
        : arrivals_(arrivals)
        , formats_(std::move(formats))
    {
    }
    QList<QVideoFrame::PixelFormat>
    supportedPixelFormats(QAbstractVideoBuffer::HandleType type) const override
    {
        if (type != QAbstractVideoBuffer::NoHandle)
            return {};
        return formats_;
    }
    bool present(const QVideoFrame& frame) override
    {
        const std::int64_t now = monotonicNs();
        QVideoFrame mapped(frame);
        if (!mapped.map(QAbstractVideoBuffer::ReadOnly))
            return false;
        // YUV420P: the luma plane; Format_RGB32 is 0xffRRGGBB: little-endian bytes B, G, R, x.
        const bool yuv = mapped.pixelFormat() == QVideoFrame::Format_YUV420P;
        arrivals_.add(readNumber(mapped.bits(0), mapped.bytesPerLine(0), yuv ? 1 : 4, yuv ? 0 : 1),
                      now);
        mapped.unmap();
        ++framesIn_[mapped.pixelFormat()];
        return true;
    }
    // "YUV420P, RGB32": the formats it takes.
    std::string takes() const
    {
        std::string text;
        for (const auto format : formats_)
            text += std::string(text.empty() ? "" : ", ") + formatName(format);
        return text;
    }
    // "YUV420P 500": the formats of the frames presented, with their counts.
    std::string got() const
    {
        std::string text;
        for (const auto& [format, count] : framesIn_)
            text += std::string(text.empty() ? "" : ", ") + formatName(format) + " " +
                    std::to_string(count);
        return text.empty() ? "none" : text;
    }

private:
    Arrivals& arrivals_;
    QList<QVideoFrame::PixelFormat> formats_;
    std::map<QVideoFrame::PixelFormat, long> framesIn_; // the GUI thread's only
};

// A plain appsink that notes each sample's number in its callback.
class BareSink
{
public:
    explicit BareSink(Arrivals& arrivals)
        : arrivals_(arrivals)
    {
        element_ = GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("appsink", nullptr)));
        g_object_set(element_, "max-buffers", 1u, "drop", TRUE, nullptr);
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = &BareSink::onSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(element_), &callbacks, this, nullptr);
    }
    ~BareSink()
    {
        gst_element_set_state(element_, GST_STATE_NULL);
        gst_object_unref(element_);
    }
    GstElement* element() const { return element_; }

private:
    static GstFlowReturn onSample(GstAppSink* sink, gpointer data)
    {
        const std::int64_t now = monotonicNs();
        auto* self = static_cast<BareSink*>(data);
        GstSample* sample = gst_app_sink_pull_sample(sink);
        if (sample == nullptr)
            return GST_FLOW_OK;
        GstVideoInfo info;
        GstVideoFrame frame;
        if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
            GST_VIDEO_INFO_IS_YUV(&info) &&
            gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
            self->arrivals_.add(
                readNumber(static_cast<const guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                           GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), 1, 0),
                now);
            gst_video_frame_unmap(&frame);
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }
    Arrivals& arrivals_;
    GstElement* element_ = nullptr;
};

// When the camera sent each frame, from its file; a frame number's latest entry (the numbers
// wrap after 2^16 frames, 43 minutes).
std::map<std::uint32_t, std::int64_t> readSendTimes(const std::string& path)
{
    std::map<std::uint32_t, std::int64_t> sent;
    std::ifstream in(path);
    unsigned long number = 0;
    long long ns = 0;
    while (in >> number >> ns)
        sent[static_cast<std::uint32_t>(number) & ((1u << kBits) - 1)] = ns;
    return sent;
}

struct Program
{
    Program(const std::string& self)
    {
        port = bench_common::freeUdpPort();
        sendLog = QDir(folder.path()).filePath("sent.txt").toStdString();
        camera = bench_common::spawnQuiet({self, "--camera", std::to_string(port)},
                                          sendLog.c_str());
        sink.setVideoSurface(&surface);
        rgbSink.setVideoSurface(&rgbSurface);
    }
    ~Program() { bench_common::endChild(camera); }

    QTemporaryDir folder;
    std::string sendLog;
    int port = 0;
    pid_t camera = -1;
    kvobench::NoEvents callback;
    kvobench::FacadeHost host{callback, kvoMedia::KvoAudioSettings::AM_NO_AUDIO};
    // As a VideoOutput's surface: takes both, so the door's I420 passes unconverted.
    Arrivals sinkArrivals;
    RecordingSurface surface{sinkArrivals,
                             {QVideoFrame::Format_YUV420P, QVideoFrame::Format_RGB32,
                              QVideoFrame::Format_ARGB32}};
    GSTSink sink;
    // A surface that takes RGB only: the sink converts to BGRx.
    Arrivals rgbArrivals;
    RecordingSurface rgbSurface{rgbArrivals,
                                {QVideoFrame::Format_RGB32, QVideoFrame::Format_ARGB32}};
    GSTSink rgbSink;
    Arrivals bareArrivals;
    BareSink bare{bareArrivals};
};

Program* g_program = nullptr;

// Runs the GUI thread's event loop for that long, or until `done` holds (checked every 10 ms).
void runEvents(int ms, const std::function<bool()>& done = {})
{
    QEventLoop loop;
    QTimer end;
    end.setSingleShot(true);
    QObject::connect(&end, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer poll;
    if (done) {
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (done())
                loop.quit();
        });
        poll.start(10);
    }
    end.start(ms);
    loop.exec();
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

void measure(benchmark::State& state, GstElement* element, const Arrivals& arrivals)
{
    Program& p = *g_program;
    for (auto _ : state) {
        const std::size_t before = arrivals.count();
        if (p.host.executer->recVideoStream("127.0.0.1", p.port, 0, element).code != 0) {
            state.SkipWithError("recVideoStream failed");
            return;
        }
        runEvents(20000, [&] { return arrivals.count() >= before + 1; });
        if (arrivals.count() == before) {
            (void)p.host.executer->stopVideoStream("127.0.0.1", p.port); // failing already
            state.SkipWithError("no frame within 20 s");
            return;
        }
        runEvents(kSettleMs);
        const std::size_t from = arrivals.count();
        const double cpuStart = cpuSeconds();
        const std::int64_t wallStart = monotonicNs();
        runEvents(kMeasureMs);
        const double cpu = cpuSeconds() - cpuStart;
        const double wall = static_cast<double>(monotonicNs() - wallStart) * 1e-9;
        const auto frames = arrivals.since(from);
        // (void): teardown, not measured; a stream left behind fails the next start, which is
        // checked.
        (void)p.host.executer->stopVideoStream("127.0.0.1", p.port);

        const auto sent = readSendTimes(p.sendLog);
        std::vector<double> latencies;
        for (const auto& frame : frames) {
            const auto found = sent.find(frame.first);
            if (found != sent.end() && found->second <= frame.second)
                latencies.push_back(static_cast<double>(frame.second - found->second) * 1e-6);
        }
        if (frames.empty() || latencies.size() < frames.size() * 9 / 10) {
            state.SkipWithError("frames without a matching send time");
            return;
        }
        const double perFrame = cpu / static_cast<double>(frames.size());
        state.SetIterationTime(perFrame);
        state.counters["cpuPerFrameMs"] = perFrame * 1e3;
        state.counters["latencyMs"] = percentile(latencies, 0.5);
        state.counters["latencyP90Ms"] = percentile(latencies, 0.9);
        state.counters["fps"] = static_cast<double>(frames.size()) / wall;
    }
}

void GstSink_720x576(benchmark::State& state)
{
    measure(state, g_program->sink.gstElement(), g_program->sinkArrivals);
}

void GstSinkRgbSurface_720x576(benchmark::State& state)
{
    measure(state, g_program->rgbSink.gstElement(), g_program->rgbArrivals);
}

void BareAppsink_720x576(benchmark::State& state)
{
    measure(state, g_program->bare.element(), g_program->bareArrivals);
}

BENCHMARK(GstSink_720x576)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(GstSinkRgbSurface_720x576)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BareAppsink_720x576)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// "<what>: <side> <median> [min..max], bare appsink <median> [min..max]; ratio R (runs
// a..b), target at most T: met/MISSED".
void printRatio(const bench_common::CounterReporter& reporter, const std::string& ours,
                const char* side, const char* what, const std::string& counter, double target)
{
    const std::string base = "BareAppsink_720x576";
    double a = 0, b = 0;
    std::string aText, bText;
    if (!reporter.median(ours, counter, a, aText) || !reporter.median(base, counter, b, bText) ||
        b <= 0)
        return;
    const auto& oursRuns = reporter.perRun.at(ours).at(counter);
    const auto& baseRuns = reporter.perRun.at(base).at(counter);
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(oursRuns.size(), baseRuns.size()); ++i)
        if (baseRuns[i] > 0)
            ratios.push_back(oursRuns[i] / baseRuns[i]);
    std::sort(ratios.begin(), ratios.end());
    const double ratio = a / b;
    std::printf("%s: %s %s, bare appsink %s (medians of %zu runs [min..max]); "
                "ratio %.2f (ratios of the i-th runs %.2f..%.2f), target at most %.2f: %s\n",
                what, side, aText.c_str(), bText.c_str(), std::min(oursRuns.size(), baseRuns.size()),
                ratio, ratios.empty() ? 0.0 : ratios.front(), ratios.empty() ? 0.0 : ratios.back(),
                target, ratio <= target ? "met" : "MISSED");
    std::printf("  difference of the medians: %+.2f ms\n", a - b);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--camera") == 0)
        return runCamera(std::atoi(argv[2]));

    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("PULSE_SERVER", "unix:/nonexistent/pulse/native", 0);
    setenv("JACK_NO_START_SERVER", "1", 0);
    QGuiApplication app(argc, argv);
    gst_init(nullptr, nullptr);

    // Both sides' runs alternate in a random order (Repeated's default).
    bench_common::Repeated repeated(argc, argv, 5);
    benchmark::Initialize(&repeated.argc(), repeated.argv());
    if (benchmark::ReportUnrecognizedArguments(repeated.argc(), repeated.argv()))
        return 1;

    Program program("/proc/self/exe");
    g_program = &program;
    bench_common::CounterReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    const std::pair<const char*, const char*> sides[] = {
        {"GstSink_720x576", "GSTSink"}, {"GstSinkRgbSurface_720x576", "GSTSink, RGB surface"}};
    for (const auto& [name, side] : sides) {
        printRatio(reporter, name, side, "CPU per frame", "cpuPerFrameMs", 1.5);
        printRatio(reporter, name, side, "latency to present, median", "latencyMs", 1.25);
        printRatio(reporter, name, side, "latency to present, 90th percentile", "latencyP90Ms",
                   1.25);
    }
    std::printf("frames per second: GSTSink %s, GSTSink with the RGB surface %s, bare appsink %s\n",
                reporter.counterText("GstSink_720x576", "fps").c_str(),
                reporter.counterText("GstSinkRgbSurface_720x576", "fps").c_str(),
                reporter.counterText("BareAppsink_720x576", "fps").c_str());
    std::printf("GSTSink's surface takes %s; it was given %s\n", program.surface.takes().c_str(),
                program.surface.got().c_str());
    std::printf("the RGB surface takes %s; it was given %s\n", program.rgbSurface.takes().c_str(),
                program.rgbSurface.got().c_str());
    g_program = nullptr;
    benchmark::Shutdown();
    return 0;
}
