// The door camera's video through the media library against the bare GStreamer path.
//
// ReceiveCpu_Ours: our receive stream (udpsrc, jitter buffer, depayloader, decoder) into an
// appsink through the video subsystem, in this process, while a gst-launch-1.0 camera sends
// 720x576 JPEG at 25 fps for 10 s. ReceiveCpu_GstLaunch: the baseline, a bare
// `gst-launch-1.0 udpsrc ! rtpjitterbuffer latency=100 ! rtpjpegdepay ! jpegdec ! fakesink
// sync=false` on a camera of its own sending the same frames at the same time. Both count the
// CPU time of their whole process over the same sending window (/proc/<pid>/stat), read at
// the same instants; counters: CPU ms per frame and per cent of one core.
// FramesDelivered: 60 s at 25 fps into our appsink, idle and with the other cores busy;
// counter: lost per cent. StartToFirstFrame_Ours: from the start of a connection list to
// the first frame at the appsink with the camera running; _BareParseLaunch: the same
// elements made by gst_parse_launch. PushToAppsink: from an in-process sender's push of an
// encoded frame to that frame's arrival at our appsink.
// The runs of all cases are mixed in a random order. The closing lines print medians, spread
// and the ratio against the baseline.

#include <nukmedia/media_object.h>
#include <nukmedia/system.h>
#include <nukmedia/video.h>

#include <bench_common/child_process.h>
#include <bench_common/free_port.h>
#include <bench_common/recording_reporter.h>
#include <bench_common/shared_windows.h>
#include <benchmark/benchmark.h>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace nukMedia;
using Clock = std::chrono::steady_clock;

// The frame size sent by every camera and by the in-process sender.
constexpr int kWidth = 720;
constexpr int kHeight = 576;

class Process
{
public:
    // Spawns the given argv through spawnQuiet. A non-positive pid means there is nothing to wait
    // for or kill.
    explicit Process(const std::vector<std::string>& words)
        : pid_(bench_common::spawnQuiet(words))
    {
    }
    // Builds a gst-launch-1.0 command line by splitting the pipeline on whitespace. No quoting is
    // handled, so a single property value must contain no spaces.
    static std::vector<std::string> launch(const std::string& pipeline)
    {
        std::vector<std::string> words = {"gst-launch-1.0", "-q"};
        std::istringstream in(pipeline);
        std::string word;
        while (in >> word)
            words.push_back(word);
        return words;
    }
    ~Process() { stop(); }
    pid_t pid() const { return pid_; }
    // Reaps the child, then sets pid_ to -1 so that stop and the destructor do nothing afterwards.
    void wait()
    {
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Kills with SIGKILL and reaps. This runs from the destructor, so a Process going out of scope
    // never leaves a child behind.
    void stop()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        wait();
    }

private:
    pid_t pid_ = -1;
};

// The sender pipeline as text. A positive frames sets num-buffers, so the camera stops after that
// many frames and its gst-launch-1.0 exits; 0 sends until the process is killed. The stream is RTP
// JPEG with payload type 26, the same as the receivers' caps.
std::string camera(int port, int frames)
{
    std::ostringstream text;
    text << "videotestsrc is-live=true";
    if (frames > 0)
        text << " num-buffers=" << frames;
    text << " ! video/x-raw,format=I420,width=" << kWidth << ",height=" << kHeight
         << ",framerate=25/1 ! jpegenc quality=85 ! rtpjpegpay pt=26 ! udpsink host=127.0.0.1 "
            "port="
         << port;
    return text.str();
}

// CPU seconds (user + system) of a process so far.
double cpuSeconds(pid_t pid)
{
    // pid 0 reads this process's own stat file.
    std::ifstream stat(pid > 0 ? "/proc/" + std::to_string(pid) + "/stat" : "/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command-name field sits in parentheses and may contain spaces or ')', so fields are
    // counted from the last ')'. If there is no ')', for example when the file could not be read,
    // the result is 0.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    // Skipping ") " makes the first token field 3. The loop counts on to field 14 (utime) and
    // field 15 (stime), both in clock ticks. For example, 150 + 30 ticks at 100 ticks per second
    // gives 1.8 s.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Looks for any IPv4 UDP socket bound to the port in the kernel's table. The first line is a
// header; the second column of each row is "hexaddress:hexport", so ":1F90" matches port 8080.
bool holdsUdpPort(int port)
{
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        const auto colon = local.find(':');
        if (colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port)
            return true;
    }
    return false;
}

class QuietLogger : public CLoggerInterface
{
public:
    // Prints only messages whose level is LOG_ERROR or lower; every other message is dropped so
    // that logging does not add to the measured CPU time.
    void log(int level, const char* format, va_list args) override
    {
        if (level > LOG_ERROR)
            return;
        std::vfprintf(stderr, format, args);
        std::fputc('\n', stderr);
    }
};

// The appsink of the renderer: counts frames and keeps their arrival times.
class FrameSink
{
public:
    FrameSink()
    {
        // ref_sink takes ownership of the floating reference, so this object keeps its own
        // reference after a bin takes the element. The destructor releases that reference after
        // setting the element to NULL.
        element_ = GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("appsink", nullptr)));
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = &FrameSink::onSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(element_), &callbacks, this, nullptr);
        // With sync off, the appsink hands each sample over as it arrives instead of waiting for
        // its timestamp, so arrival times show delivery, not the clock.
        g_object_set(element_, "sync", FALSE, nullptr);
    }
    ~FrameSink()
    {
        gst_element_set_state(element_, GST_STATE_NULL);
        gst_object_unref(element_);
    }
    GstElement* element() const { return element_; }
    int frames() const { return frames_; }
    std::vector<Clock::time_point> arrivals()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return arrivals_;
    }
    // Returns false if the count is not reached within the limit. Callers here use it only as a
    // bounded wait and read frames() afterwards.
    bool waitFrames(int count, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> guard(mutex_);
        return cond_.wait_for(guard, limit, [&] { return frames_ >= count; });
    }

private:
    // Runs on a GStreamer streaming thread. The time is taken first, and the sample is pulled and
    // released at once so the sink's queue does not grow.
    static GstFlowReturn onSample(GstAppSink* sink, gpointer data)
    {
        auto* self = static_cast<FrameSink*>(data);
        const auto now = Clock::now();
        if (GstSample* sample = gst_app_sink_pull_sample(sink))
            gst_sample_unref(sample);
        std::lock_guard<std::mutex> guard(self->mutex_);
        self->arrivals_.push_back(now);
        ++self->frames_;
        self->cond_.notify_all();
        return GST_FLOW_OK;
    }
    GstElement* element_;
    std::mutex mutex_;
    std::condition_variable cond_;
    // Atomic so that frames() can be read without the mutex. The increment itself happens under
    // the lock, so waitFrames cannot miss a notification.
    std::atomic<int> frames_{0};
    std::vector<Clock::time_point> arrivals_;
};

class StreamOwner : public CMediaObject
{
public:
    // Registers a video source port for this object, then creates an MJPEG receive stream on the
    // UDP port that reports to that port id. If creation fails, stream_ is null and ok() is false.
    StreamOwner(CSystem* system, int port)
        : CMediaObject("door", system)
    {
        PortRecord record;
        record.owner = this;
        record.media = PORT_MEDIA_VIDEO;
        record.direction = PORT_SOURCE;
        record.kind = PORT_KIND_OTHER;
        portId_ = assignPort(record);
        stream_.reset(CVideoStream::create(system->getLogger(), system, "door", "MJPEG",
                                           VIDEO_RECEIVE, 0, "", static_cast<std::uint32_t>(port),
                                           "", 0, portId_, this));
    }
    // Destroys the stream explicitly, before the CMediaObject base is destroyed.
    ~StreamOwner() override { stream_.reset(); }
    std::uint32_t getObjectType() const override { return 1; }
    std::uint32_t getCategory() const override { return CATEGORY_VIDEO; }
    std::uint32_t portId() const { return portId_; }
    bool ok() const { return stream_ != nullptr; }

private:
    std::uint32_t portId_ = 0;
    std::unique_ptr<CVideoStream> stream_;
};

// The media library, made once for the whole program.
struct Library
{
    QuietLogger logger;
    CSystem* system = nullptr;
    std::unique_ptr<CCodecMJPEG> codec;

    // One instance for the whole program; main calls down() after all runs.
    static Library& get()
    {
        static Library library;
        return library;
    }
    // Idempotent: once the system exists, later calls return true at once. The codec is made only
    // after the system was created, and both must exist for true.
    bool up()
    {
        if (system != nullptr)
            return true;
        CSystemSettings settings;
        settings.sip.localAddress = "127.0.0.1";
        settings.sip.sipPort = bench_common::freeUdpPort();
        settings.audio.masterDeviceName = "USE_NULL_PORT";
        settings.stackLogLevel = 1;
        system = CSystem::create(settings, &logger);
        if (system != nullptr)
            codec.reset(CCodecMJPEG::create("MJPEG", CCodecMJPEGSettings()));
        return system != nullptr && codec != nullptr;
    }
    // The codec is released before the system is destroyed.
    void down()
    {
        codec.reset();
        CSystem::destroy(system);
        system = nullptr;
    }
};

// A receive path of ours from the port to an appsink, started as a connection list.
struct OurReceiver
{
    // Builds the stream owner on the port and an external-GStreamer sink around frames' appsink,
    // then starts the connection list. started is true only if every step succeeded; each step
    // runs only if the one before it succeeded.
    explicit OurReceiver(int port)
    {
        CSystem* system = Library::get().system;
        owner = std::make_unique<StreamOwner>(system, port);
        CVideoSinkSettings settings;
        settings.sync = false;
        // frames is declared first, so its appsink exists before the sink wraps it and is
        // destroyed only after the sink and owner are gone.
        sink.reset(CVideoSinkExternalGst::create("view", system, settings, frames.element()));
        list = std::make_unique<CMediaConnections>("bench-view", true);
        started = owner->ok() && sink != nullptr
                  && list->addConnection(owner->portId(), sink->getPortId())
                  && system->connect(list.get());
    }
    ~OurReceiver()
    {
        // Only a started list is disconnected. The sink is then released before the stream owner.
        if (started)
            Library::get().system->disconnect(list.get());
        sink.reset();
        owner.reset();
    }
    FrameSink frames;
    std::unique_ptr<StreamOwner> owner;
    std::unique_ptr<CVideoSinkExternalGst> sink;
    std::unique_ptr<CMediaConnections> list;
    bool started = false;
};

// For each "case counter" key, one figure per repetition in run order. main takes medians and
// spreads from it and pairs the two receive cases by index.
std::map<std::string, std::vector<double>> g_figures;

void keep(benchmark::State& state, const std::string& bench, const std::string& name,
          double value)
{
    state.counters[name] = value;
    g_figures[bench + " " + name].push_back(value);
}

// 250 frames at 25 fps is a 10 s window, the divisor turning CPU seconds into per-frame and
// per-cent figures.
constexpr int kCpuFrames = 250; // 10 s at 25 fps

// One window of both receive cases at once: our receive path in this process and the bare
// gst-launch-1.0 in its own, each fed by a camera of its own sending the same frames at the
// same time; the CPU time of both processes is read one right after the other at the
// window's start and end.
struct CpuWindow
{
    std::string error;
    double ours = 0; // CPU seconds of this process
    double bare = 0; // CPU seconds of the gst-launch-1.0 receiver
    int frames = 0;  // at our appsink
};

CpuWindow watchCpuWindow()
{
    CpuWindow w;
    const int ourPort = bench_common::freeUdpPort();
    OurReceiver receiver(ourPort);
    if (!receiver.started) {
        w.error = "the receive path did not start";
        return w;
    }
    const int barePort = bench_common::freeUdpPort();
    Process bare(Process::launch(
        "udpsrc port=" + std::to_string(barePort)
        + " caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=JPEG,payload=26"
          " ! rtpjitterbuffer latency=100 ! rtpjpegdepay ! jpegdec ! fakesink sync=false"));
    // The bare receiver must have bound its port before its camera starts, otherwise the first
    // packets would be lost. The wait gives up after 10 s and measures anyway.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!holdsUdpPort(barePort) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // start-up work done
    // The two baselines are read one right after the other, before either camera starts.
    const double oursBefore = cpuSeconds(0);
    const double bareBefore = cpuSeconds(bare.pid());
    // Both cameras start together and are waited for until each exits after its 250 frames.
    Process ourCamera(Process::launch(camera(ourPort, kCpuFrames)));
    Process bareCamera(Process::launch(camera(barePort, kCpuFrames)));
    ourCamera.wait();
    bareCamera.wait();
    const auto sent = Clock::now();
    // Gives our path up to 500 ms to deliver every frame. The wait that follows ends at least 200
    // ms after sending finished, the same tail for both receivers.
    receiver.frames.waitFrames(kCpuFrames, std::chrono::milliseconds(500));
    // The last frames through both, the same wait for both.
    std::this_thread::sleep_until(
        std::max(Clock::now(), sent + std::chrono::milliseconds(200)));
    w.ours = cpuSeconds(0) - oursBefore;
    w.bare = cpuSeconds(bare.pid()) - bareBefore;
    // Read before return. The receiver and the bare process are torn down when the function
    // returns, after the CPU readings, so teardown is not counted.
    w.frames = receiver.frames.frames();
    return w;
}

// The two receive cases share the windows.
bench_common::SharedWindows<CpuWindow> cpuWindows(2, watchCpuWindow);

// Takes side 0 of each shared window and reports this process's CPU time. For example, 0.5 s over
// the window gives 0.5 * 1000 / 250 = 2 ms per frame and 0.5 * 100 / 10 = 5 % of a core.
void ReceiveCpu_Ours(benchmark::State& state)
{
    if (!Library::get().up()) {
        bench_common::skipRun(state, "the media library did not start");
        return;
    }
    for (auto _ : state) {
        const CpuWindow& w = cpuWindows.next(0);
        if (!w.error.empty()) {
            state.SkipWithError(w.error.c_str());
            break;
        }
        keep(state, "ReceiveCpu_Ours", "cpu_ms_per_frame", w.ours * 1000 / kCpuFrames);
        keep(state, "ReceiveCpu_Ours", "core_pct", w.ours * 100 / (kCpuFrames / 25.0));
        keep(state, "ReceiveCpu_Ours", "frames", w.frames);
    }
}

// The library's own cost with no video (SIP stack, timer and media-clock threads), over
// the same window, to take out of ReceiveCpu_Ours.
void ReceiveCpu_OursIdle(benchmark::State& state)
{
    if (!Library::get().up()) {
        bench_common::skipRun(state, "the media library did not start");
        return;
    }
    for (auto _ : state) {
        const double before = cpuSeconds(0);
        // 250 * 40 + 200 = 10200 ms: the 10 s of sending plus the 200 ms tail. Dividing by the
        // same 250 frames lets main subtract these figures from ReceiveCpu_Ours.
        std::this_thread::sleep_for(std::chrono::milliseconds(kCpuFrames * 40 + 200));
        const double used = cpuSeconds(0) - before;
        keep(state, "ReceiveCpu_OursIdle", "cpu_ms_per_frame", used * 1000 / kCpuFrames);
        keep(state, "ReceiveCpu_OursIdle", "core_pct", used * 100 / (kCpuFrames / 25.0));
    }
}

void ReceiveCpu_GstLaunch(benchmark::State& state)
{
    if (!Library::get().up()) {
        bench_common::skipRun(state, "the media library did not start");
        return;
    }
    for (auto _ : state) {
        // Side 1 of the same window, reporting the gst-launch-1.0 process's CPU time with the same
        // divisors as our side.
        const CpuWindow& w = cpuWindows.next(1);
        if (!w.error.empty()) {
            state.SkipWithError(w.error.c_str());
            break;
        }
        keep(state, "ReceiveCpu_GstLaunch", "cpu_ms_per_frame", w.bare * 1000 / kCpuFrames);
        keep(state, "ReceiveCpu_GstLaunch", "core_pct", w.bare * 100 / (kCpuFrames / 25.0));
    }
}

void FramesDelivered(benchmark::State& state)
{
    if (!Library::get().up()) {
        bench_common::skipRun(state, "the media library did not start");
        return;
    }
    // Arg 0 runs idle and Arg 1 runs busy; 60 * 25 = 1500 frames is 60 s at 25 fps.
    const bool busy = state.range(0) != 0;
    constexpr int frames = 60 * 25;
    for (auto _ : state) {
        std::vector<std::unique_ptr<Process>> load;
        if (busy) {
            // One hashing process per core but one, each at nice 19 and reading /dev/zero until
            // killed. This leaves roughly one core for the receive path.
            const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
            for (long i = 1; i < cores; ++i)
                load.push_back(std::make_unique<Process>(
                    std::vector<std::string>{"nice", "-n", "19", "sha256sum", "/dev/zero"}));
        }
        const int port = bench_common::freeUdpPort();
        OurReceiver receiver(port);
        if (!receiver.started) {
            state.SkipWithError("the receive path did not start");
            return;
        }
        // Blocks until the camera has sent all 1500 frames and exited, then gives the receiver up
        // to 500 ms for the last ones.
        Process sender(Process::launch(camera(port, frames)));
        sender.wait();
        receiver.frames.waitFrames(frames, std::chrono::milliseconds(500));
        // The load processes are killed here; their Process destructors send SIGKILL and reap
        // them.
        load.clear();
        // For example, 1485 frames received gives 100 * (1500 - 1485) / 1500 = 1.0 % lost.
        keep(state, busy ? "FramesDelivered/busy" : "FramesDelivered/idle", "lost_pct", 100.0 * (frames - receiver.frames.frames()) / frames);
    }
}

void StartToFirstFrame_Ours(benchmark::State& state)
{
    if (!Library::get().up()) {
        bench_common::skipRun(state, "the media library did not start");
        return;
    }
    const int port = bench_common::freeUdpPort();
    // An endless camera started 500 ms ahead, so packets are already arriving when the timed start
    // begins.
    Process sender(Process::launch(camera(port, 0)));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (auto _ : state) {
        // The time covers building the stream, the sink and the connection list and the wait for
        // the first frame. It is read before the receiver is destroyed, so teardown is not
        // counted.
        const auto start = Clock::now();
        OurReceiver receiver(port);
        const bool got = receiver.started && receiver.frames.waitFrames(1, std::chrono::seconds(5));
        const double ms =
            std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!got) {
            state.SkipWithError("no frame");
            return;
        }
        keep(state, "StartToFirstFrame_Ours", "first_frame_ms", ms);
    }
}

void StartToFirstFrame_BareParseLaunch(benchmark::State& state)
{
    // gst_init is called here because this case does not go through the media library; repeated
    // calls are harmless.
    gst_init(nullptr, nullptr);
    const int port = bench_common::freeUdpPort();
    Process sender(Process::launch(camera(port, 0)));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (auto _ : state) {
        const auto start = Clock::now();
        GstElement* pipeline = gst_parse_launch(
            ("udpsrc port=" + std::to_string(port)
             + " buffer-size=1048576 caps=application/x-rtp,media=video,clock-rate=90000,"
               "encoding-name=JPEG,payload=26 ! rtpjitterbuffer latency=100 ! rtpjpegdepay ! "
               "jpegdec ! capsfilter ! tee ! queue ! appsink name=view sync=false")
                .c_str(),
            nullptr);
        GstElement* appsink = gst_bin_get_by_name(GST_BIN(pipeline), "view");
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        // Waits up to 5 s for the first decoded frame. The time is read before teardown, as in the
        // case above.
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(appsink), 5 * GST_SECOND);
        const double ms =
            std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // The pipeline goes to NULL before its last reference is dropped, and the reference that
        // gst_bin_get_by_name returned for the appsink is released as well.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(appsink);
        gst_object_unref(pipeline);
        if (sample == nullptr) {
            state.SkipWithError("no frame");
            return;
        }
        gst_sample_unref(sample);
        keep(state, "StartToFirstFrame_BareParseLaunch", "first_frame_ms", ms);
    }
}

// Push times of the encoded frames of an in-process sender.
struct PushTimes
{
    std::mutex mutex;
    std::vector<Clock::time_point> times;
    // A buffer probe on the encoder's src pad. It runs on the streaming thread and records one
    // time for each encoded frame pushed downstream.
    static GstPadProbeReturn probe(GstPad*, GstPadProbeInfo*, gpointer data)
    {
        auto* self = static_cast<PushTimes*>(data);
        std::lock_guard<std::mutex> guard(self->mutex);
        self->times.push_back(Clock::now());
        return GST_PAD_PROBE_OK;
    }
};

void PushToAppsink(benchmark::State& state)
{
    if (!Library::get().up()) {
        bench_common::skipRun(state, "the media library did not start");
        return;
    }
    // 125 frames is 5 s at 25 fps.
    constexpr int frames = 125;
    for (auto _ : state) {
        const int port = bench_common::freeUdpPort();
        OurReceiver receiver(port);
        PushTimes pushes;
        std::ostringstream text;
        text << "videotestsrc is-live=true num-buffers=" << frames
             << " ! video/x-raw,format=I420,width=" << kWidth << ",height=" << kHeight
             << ",framerate=25/1 ! jpegenc name=enc quality=85 ! rtpjpegpay pt=26 ! udpsink "
                "host=127.0.0.1 port="
             << port;
        GstElement* sender = gst_parse_launch(text.str().c_str(), nullptr);
        GstElement* encoder = gst_bin_get_by_name(GST_BIN(sender), "enc");
        GstPad* pad = gst_element_get_static_pad(encoder, "src");
        // The probe is added before the pipeline plays, so the first frame's push is recorded too.
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &PushTimes::probe, &pushes, nullptr);
        gst_object_unref(pad);
        gst_object_unref(encoder);
        gst_element_set_state(sender, GST_STATE_PLAYING);
        GstBus* bus = gst_element_get_bus(sender);
        // Blocks until the sender reaches end-of-stream or an error, for at most 30 s, then gives
        // the receiver up to 500 ms for the last frames.
        GstMessage* end = gst_bus_timed_pop_filtered(
            bus, 30 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        if (end != nullptr)
            gst_message_unref(end);
        gst_object_unref(bus);
        receiver.frames.waitFrames(frames, std::chrono::milliseconds(500));
        // After the sender is set to NULL the probe no longer runs, so pushes.times can be read
        // without the lock.
        gst_element_set_state(sender, GST_STATE_NULL);
        gst_object_unref(sender);
        const auto arrivals = receiver.frames.arrivals();
        // Pushes and arrivals are paired by index, which holds only when every pushed frame
        // arrived once. Any other count skips the run.
        if (arrivals.size() != pushes.times.size()) {
            state.SkipWithError("frames were lost: no one-to-one match");
            return;
        }
        std::vector<double> delays;
        for (std::size_t i = 0; i < arrivals.size(); ++i)
            delays.push_back(
                std::chrono::duration<double, std::milli>(arrivals[i] - pushes.times[i]).count());
        std::sort(delays.begin(), delays.end());
        // Index 125 / 2 = 62 is the median, and 125 * 95 / 100 = 118 is the p95.
        keep(state, "PushToAppsink", "latency_median_ms", delays[delays.size() / 2]);
        keep(state, "PushToAppsink", "latency_p95_ms", delays[delays.size() * 95 / 100]);
    }
}

// Each repetition is one full window; real time is used because the work happens in other threads
// and processes.
BENCHMARK(ReceiveCpu_Ours)
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(ReceiveCpu_OursIdle)
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(ReceiveCpu_GstLaunch)
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(FramesDelivered)->Arg(0)->Arg(1)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
// 15 single-shot repetitions; each starts its own camera, because the sender lives inside the
// function.
BENCHMARK(StartToFirstFrame_Ours)->Iterations(1)->Repetitions(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StartToFirstFrame_BareParseLaunch)->Iterations(1)->Repetitions(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PushToAppsink)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// valid stays false when a key has no figures, so main can leave out comparisons for cases that
// were skipped.
struct Spread
{
    double median = 0, low = 0, high = 0;
    bool valid = false;
};

// Upper median, minimum and maximum of a sorted copy; for example, 5 figures give the median at
// index 2.
Spread spreadOf(const std::string& key)
{
    Spread spread;
    auto it = g_figures.find(key);
    if (it == g_figures.end() || it->second.empty())
        return spread;
    std::vector<double> values = it->second;
    std::sort(values.begin(), values.end());
    spread.median = values[values.size() / 2];
    spread.low = values.front();
    spread.high = values.back();
    spread.valid = true;
    return spread;
}

} // namespace

int main(int argc, char** argv)
{
    if (!bench_common::initializeInterleaved(argc, argv, 5))
        return 1;
    bench_common::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The library is torn down only after every case has run, since all of them share it.
    Library::get().down();

    std::printf("\nMedians over the repetitions (min .. max):\n");
    // Prints every key recorded in g_figures in key order; n is that key's number of repetitions.
    for (const auto& entry : g_figures) {
        const Spread s = spreadOf(entry.first);
        std::printf("  %-60s %9.3f  (%.3f .. %.3f, n=%zu)\n", entry.first.c_str(), s.median,
                    s.low, s.high, entry.second.size());
    }
    const Spread ours = spreadOf("ReceiveCpu_Ours cpu_ms_per_frame");
    const Spread bare =
        spreadOf("ReceiveCpu_GstLaunch cpu_ms_per_frame");
    if (ours.valid && bare.valid) {
        // For example, ours 1.1 ms against bare 1.0 ms per frame gives +10.0 %, which still counts
        // as met.
        const double overhead = (ours.median / bare.median - 1) * 100;
        std::printf("Receive CPU per frame: ours %.3f ms, bare gst-launch %.3f ms: overhead "
                    "%+.1f %% (target at most 10 %%): %s\n",
                    ours.median, bare.median, overhead, overhead <= 10 ? "met" : "MISSED");
        // The n-th figures of both come from the same window.
        const auto& a = g_figures["ReceiveCpu_Ours cpu_ms_per_frame"];
        const auto& b = g_figures["ReceiveCpu_GstLaunch cpu_ms_per_frame"];
        std::vector<double> ratios;
        // Pairs only indices both cases have, and skips windows where the bare figure is zero.
        for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
            if (b[i] > 0)
                ratios.push_back(a[i] / b[i]);
        if (!ratios.empty()) {
            const auto range = std::minmax_element(ratios.begin(), ratios.end());
            std::printf("  ours / bare in the same windows: %.2f .. %.2f\n", *range.first,
                        *range.second);
        }
    }
    const Spread idle = spreadOf("ReceiveCpu_OursIdle cpu_ms_per_frame");
    if (ours.valid && bare.valid && idle.valid) {
        // Takes the idle library's per-frame cost out of ours. For example, 1.2 - 0.3 = 0.9 ms
        // against a bare 1.0 ms gives -10.0 %.
        const double net = ours.median - idle.median;
        const double overhead = (net / bare.median - 1) * 100;
        std::printf("Receive CPU per frame without the idle library (%.3f ms): ours %.3f ms, "
                    "bare gst-launch %.3f ms: overhead %+.1f %% (target at most 10 %%): %s\n",
                    idle.median, net, bare.median, overhead, overhead <= 10 ? "met" : "MISSED");
    }
    const Spread core = spreadOf("ReceiveCpu_Ours core_pct");
    const Spread idleCore = spreadOf("ReceiveCpu_OursIdle core_pct");
    // The target is judged on the whole receive path, idle library included. The idle share is
    // printed as 0.00 when it has no figures.
    if (core.valid)
        std::printf("Whole receive path at 25 fps: %.2f %% of one core, of which %.2f %% is the "
                    "idle library (target under 5 %%): %s\n",
                    core.median, idleCore.valid ? idleCore.median : 0.0,
                    core.median < 5 ? "met" : "MISSED");
    benchmark::Shutdown();
    return 0;
}
