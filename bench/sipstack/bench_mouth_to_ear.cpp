// Mouth-to-ear delay that the client adds, each way, on a PulseAudio null sink.
//
// The benchmark holds a UDP socket and streams G.711 mu-law RTP at the pace of 20 ms (digital
// silence) into the client's RTP port; once per iteration a 250 ms chirp (300..3000 Hz) goes
// in the stream. The client plays it to the null sink (the ear), captures the sink's monitor
// (the mouth) and sends it back as RTP to the benchmark's socket. Cross-correlation finds the
// chirp in the returned stream (the loop delay) and in a second capture of the monitor that
// the benchmark makes itself with 5 ms blocks (the probe): the ear delay runs from the
// chirp's first packet leaving the socket to the chirp at the sink, the mouth delay from the
// sink to the chirp's first returned packet. Times of packets and blocks are mapped to the
// steady clock by their earliest arrival against their timestamps, so the 20 ms of a packet
// count as the sender's (one packet time is inherent to RTP either way).
//
// MouthToEar_Ours/<ms>: the stack layer as the client builds it: RtpAudioPort (oRTP, adaptive
// jitter buffer at the client's nominal 60 ms) in the conference bridge (16 kHz, 20 ms,
// clocked by a master port with a null port), joined both ways to the reverse channel of a
// splitter/combiner that a full-duplex sound port on ALSA's "pulse" device drives, with the
// device latency asked for: 100 ms (the client's default) and 20 ms (about what the
// reference's device buffers hold, to tell the settings from the path). This is the path of a
// device that is not the master. Taps around the RTP port, the reverse channel and the
// splitter/combiner give the split: jitter buffer (packet sent to the frame leaving the RTP
// port), bridge (to the reverse channel), reverse-channel queue (to the sound device), device
// (to the sink, as the probe hears it), and the same back.
// MouthToEar_Master/<ms>: the master device, the client's default: channel 0 of the device's
// splitter/combiner is the bridge's master port, so the sound device's own clock runs the
// bridge and there is no reverse channel and no null-port clock. Same chirp, same latencies;
// the split has no reverse-channel queue: jitter buffer (packet sent to the frame leaving the
// RTP port, which includes the wait for the device's tick), bridge (to the device, the same
// tick), device; back: device, bridge (the captured frame to the round that sends it), send.
// Baseline_RefAgent: the reference SIP user agent of ref_agent.h (baresip on the same "pulse"
// device and null sink) in a call with sipp, whose answer points the agent's RTP at the
// benchmark's socket; the same stream, chirp and probe.
//
// The time of an iteration is the loop delay (ear + mouth); counters give ear and mouth and,
// for ours, the split, the jitter buffer size oRTP reports and the device latencies granted.
// A chirp that a glitch hid is sent again (counter "missed"). 6 chirps per run, 5 runs per
// case, each run with a fresh client after a settling time and one unmeasured chirp; the
// closing lines print medians with the range of the runs and the target: ours at most the
// reference + 20 ms each way.

#include <sipstack/conf_bridge.h>
#include <sipstack/port_master.h>
#include <sipstack/port_null.h>
#include <sipstack/port_splitcomb.h>
#include <sipstack/rtp_audio_port.h>
#include <sipstack/sound_device.h>
#include <sipstack/stack_log.h>

#include "chirp_loop.h"
#include "ref_agent.h"

#include <bench_common/free_port.h>
#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace sipstack;
using namespace rtp_bench;

constexpr unsigned RATE = PROBE_RATE;
constexpr unsigned SPF = 320;
constexpr unsigned PROBE_SPF = 80; // 5 ms blocks
constexpr double SETTLE_S = 1.5;
constexpr std::int16_t LOUD = 64; // a frame with a sample beyond this carries the chirp

// ---- the probe --------------------------------------------------------------------------------

// Captures the sink's monitor in small blocks with their arrival times.
class Probe : public MediaPort, public ChirpProbe
{
public:
    Probe()
        : MediaPort(PortInfo{"probe", 0, RATE, 1, PROBE_SPF, 16})
    {
    }
    status_t putFrame(const Frame& frame) override
    {
        if (frame.type != FrameType::Audio || !frame.samples)
            return SS_SUCCESS;
        const double t = now();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_blocks.push_back(
            {t, std::vector<std::int16_t>(frame.samples, frame.samples + PROBE_SPF)});
        while (m_blocks.size() > 2000) // 10 s
            m_blocks.pop_front();
        return SS_SUCCESS;
    }
    // The time the chirp reached the sink, from the blocks captured since `from`.
    double find(double from, const std::vector<double>& reference, double& score) override
    {
        std::vector<double> signal;
        double offset = std::numeric_limits<double>::infinity();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const auto& block : m_blocks) {
                if (block.first < from)
                    continue;
                const double end = double(signal.size() + PROBE_SPF) / RATE;
                offset = std::min(offset, block.first - end);
                signal.insert(signal.end(), block.second.begin(), block.second.end());
            }
        }
        const Match match = findSignal(signal, reference);
        score = match.score;
        return match.lag < 0 ? NONE : offset + double(match.lag) / RATE;
    }

private:
    std::mutex m_mutex;
    std::deque<std::pair<double, std::vector<std::int16_t>>> m_blocks;
};

// The probe: a capture-only sound port of its own on the same device.
bool openProbe(int device, Probe& probe, std::unique_ptr<SoundPort>& port, std::string& error)
{
    SoundPortParams params;
    params.captureDevice = device;
    params.clockRate = RATE;
    params.channelCount = 1;
    params.samplesPerFrame = PROBE_SPF;
    params.inputLatencyMs = 10;
    if (SoundPort::create(params, port) != SS_SUCCESS || port->connect(&probe) != SS_SUCCESS) {
        error = "the probe's capture did not open";
        return false;
    }
    return true;
}

int pulseDevice()
{
    int index = -1;
    return SoundDevices::lookup("ALSA:pulse", &index) == SS_SUCCESS ? index : -1;
}

// The probe runs for the whole program: a capture stream opened afresh takes a while to
// deliver at a steady pace.
Probe* g_probe = nullptr;

// ---- ours: taps on the way through the stack layer --------------------------------------------

enum Stage { RTP_GET, REV_PUT, DEV_GET, DEV_PUT, REV_GET, RTP_PUT, STAGES };

// When the chirp first passed each stage since the last arm().
class StageTimes
{
public:
    void arm()
    {
        for (auto& t : m_times)
            t = -1.0;
    }
    void seen(Stage stage, const Frame& frame)
    {
        if (m_times[stage].load(std::memory_order_relaxed) >= 0 || frame.type != FrameType::Audio ||
            !frame.samples)
            return;
        for (std::size_t i = 0; i < frame.sampleCount; ++i) {
            if (frame.samples[i] > LOUD || frame.samples[i] < -LOUD) {
                m_times[stage] = now();
                return;
            }
        }
    }
    double at(Stage stage) const
    {
        const double t = m_times[stage].load();
        return t >= 0 ? t : NONE;
    }

private:
    std::array<std::atomic<double>, STAGES> m_times{};
};

// Hands frames through to another port and notes the chirp's passage either way.
class Tap : public MediaPort
{
public:
    Tap(MediaPort& inner, StageTimes& times, Stage getStage, Stage putStage)
        : MediaPort(inner.info())
        , m_inner(inner)
        , m_times(times)
        , m_get(getStage)
        , m_put(putStage)
    {
    }
    status_t getFrame(Frame& frame) override
    {
        const status_t status = m_inner.getFrame(frame);
        m_times.seen(m_get, frame);
        return status;
    }
    status_t putFrame(const Frame& frame) override
    {
        m_times.seen(m_put, frame);
        return m_inner.putFrame(frame);
    }

private:
    MediaPort& m_inner;
    StageTimes& m_times;
    Stage m_get;
    Stage m_put;
};

// The client's two ways of joining a sound device to the bridge.
enum class Wiring {
    // A device that is not the master: the bridge runs on a master port with a null port,
    // the device joins through a reverse channel of its splitter/combiner.
    ReverseChannel,
    // The master device (the client's default): channel 0 of the device's splitter/combiner
    // is the bridge's master port, so the device's own clock runs the bridge.
    MasterDevice,
};

void runOurs(benchmark::State& state, Wiring wiring)
{
    setLogLevel(1);
    const int device = pulseDevice();
    if (device < 0) {
        bench_common::skipRun(state, "no ALSA:pulse device");
        return;
    }
    CodecManager codecs;
    ChirpLoop loop;
    RtpPortConfig config;
    RtpStreamSettings settings;
    loopbackPcmu(RATE, loop.port(), config, settings);
    std::unique_ptr<RtpAudioPort> rtp;
    if (RtpAudioPort::create(config, codecs, settings, rtp) != SS_SUCCESS) {
        bench_common::skipRun(state, "no RTP port");
        return;
    }
    const bool viaReverse = wiring == Wiring::ReverseChannel;
    StageTimes times;
    ConfBridge bridge(4, RATE, SPF);
    SplitComb splitter("sound", RATE, 1, SPF);
    Tap rtpTap(*rtp, times, RTP_GET, RTP_PUT);
    Tap deviceTap(splitter, times, DEV_GET, DEV_PUT);
    unsigned rtpSlot = 0, soundSlot = ConfBridge::MASTER_SLOT;
    bridge.addPort(&rtpTap, "", &rtpSlot);
    std::unique_ptr<Tap> reverseTap;
    std::unique_ptr<NullPort> null;
    std::unique_ptr<MasterPort> master;
    if (viaReverse) {
        MediaPort* reverse = splitter.createReverseChannel(0, 0);
        reverseTap = std::make_unique<Tap>(*reverse, times, REV_GET, REV_PUT);
        bridge.addPort(reverseTap.get(), "", &soundSlot);
        null = std::make_unique<NullPort>(RATE, 1, SPF);
        master = std::make_unique<MasterPort>(*null, bridge.masterPort());
        master->start();
    } else if (splitter.setChannel(0, &bridge.masterPort()) != SS_SUCCESS) {
        bench_common::skipRun(state, "the bridge's master port does not fit the splitter");
        return;
    }
    bridge.connectPort(rtpSlot, soundSlot);
    bridge.connectPort(soundSlot, rtpSlot);

    SoundPortParams params; // on the null sink, with the device latency asked for
    params.captureDevice = params.playbackDevice = device;
    params.inputLatencyMs = params.outputLatencyMs = unsigned(state.range(0));
    params.clockRate = RATE;
    params.channelCount = 1;
    params.samplesPerFrame = SPF;
    std::unique_ptr<SoundPort> sound;
    if (SoundPort::create(params, sound) != SS_SUCCESS ||
        sound->connect(&deviceTap) != SS_SUCCESS) {
        bench_common::skipRun(state, "the sound port did not open");
        if (master)
            master->stop();
        return;
    }
    Probe& probe = *g_probe;
    const SoundPortParams granted = sound->params();
    loop.setPeer(int(rtp->localPort()));
    loop.start();
    std::this_thread::sleep_for(std::chrono::duration<double>(SETTLE_S));
    loop.measure(probe); // one chirp unmeasured: the runs compare steady states

    Sums sums;
    measureChirps(state, loop, probe, sums, [&times] { times.arm(); }, [&](const LoopResult& r) {
        sums.add("e1_jitterMs", times.at(RTP_GET) - r.sent);
        sums.add("e4_deviceMs", r.sink - times.at(DEV_GET));
        sums.add("m1_deviceMs", times.at(DEV_PUT) - r.sink);
        sums.add("m4_sendMs", r.back - times.at(RTP_PUT));
        if (viaReverse) {
            // ear: packet out -> jitter buffer -> bridge -> reverse queue -> device -> sink
            sums.add("e2_bridgeMs", times.at(REV_PUT) - times.at(RTP_GET));
            sums.add("e3_revQueueMs", times.at(DEV_GET) - times.at(REV_PUT));
            // mouth: sink -> device -> reverse queue -> bridge -> packet in
            sums.add("m2_revQueueMs", times.at(REV_GET) - times.at(DEV_PUT));
            sums.add("m3_bridgeMs", times.at(RTP_PUT) - times.at(REV_GET));
        } else {
            // The device's tick runs the bridge's round: the frame leaves the RTP port and
            // goes to the device in the same tick; the captured frame waits for the round
            // that takes it.
            sums.add("e2_bridgeMs", times.at(DEV_GET) - times.at(RTP_GET));
            sums.add("m3_bridgeMs", times.at(RTP_PUT) - times.at(DEV_PUT));
        }
    });
    const RtpStreamStats stats = rtp->stats();
    loop.stop();
    sound.reset();
    if (master)
        master->stop();
    state.counters["jbStatMs"] = stats.jitterBufferMs;
    state.counters["outLatMs"] = granted.outputLatencyMs;
    state.counters["inLatMs"] = granted.inputLatencyMs;
    state.counters["concealed"] = double(stats.framesConcealed);
}

void MouthToEar_Ours(benchmark::State& state)
{
    runOurs(state, Wiring::ReverseChannel);
}

void MouthToEar_Master(benchmark::State& state)
{
    runOurs(state, Wiring::MasterDevice);
}

// ---- the reference agent ----------------------------------------------------------------------

void Baseline_RefAgent(benchmark::State& state)
{
    if (pulseDevice() < 0) {
        bench_common::skipRun(state, "no ALSA:pulse device");
        return;
    }
    ChirpLoop loop;
    RefAgentCall agent;
    loop.start();
    std::string error;
    if (!agent.start(loop, error)) {
        bench_common::skipRun(state, error.c_str());
        return;
    }
    Probe& probe = *g_probe;
    std::this_thread::sleep_for(std::chrono::duration<double>(SETTLE_S));
    loop.measure(probe); // one chirp unmeasured: the runs compare steady states

    Sums sums;
    measureChirps(state, loop, probe, sums);
    loop.stop();
}

constexpr int REPETITIONS = 5;
constexpr int CHIRPS = 6;

BENCHMARK(MouthToEar_Ours)
    ->Arg(100)
    ->Arg(20)
    ->Iterations(CHIRPS)
    ->Repetitions(REPETITIONS)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(MouthToEar_Master)
    ->Arg(100)
    ->Arg(20)
    ->Iterations(CHIRPS)
    ->Repetitions(REPETITIONS)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_RefAgent)
    ->Iterations(CHIRPS)
    ->Repetitions(REPETITIONS)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (!bench_common::initializeInterleaved(argc, argv, REPETITIONS))
        return 1;
    PulseNullSink pulse;
    std::string error;
    if (!pulse.start(error)) {
        std::fprintf(stderr, "No PulseAudio server: %s\n", error.c_str());
        return 1;
    }
    if (SoundDevices::init() != SS_SUCCESS) {
        std::fprintf(stderr, "The sound devices did not open\n");
        return 1;
    }
    Probe probe;
    std::unique_ptr<SoundPort> probePort;
    if (!openProbe(pulseDevice(), probe, probePort, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    g_probe = &probe;
    bench_common::CounterReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const std::string reference = "Baseline_RefAgent";
    for (const char* path : {"MouthToEar_Master", "MouthToEar_Ours"}) {
        const bool isMaster = std::string(path) == "MouthToEar_Master";
        for (const char* latency : {"100", "20"}) {
            const std::string ours = std::string(path) + "/" + latency;
            std::printf("\n%s: %s, %s ms device latency asked for%s. Loop (RTP in -> sink -> "
                        "RTP out), medians of %d runs of %d chirps:\n  %s\n",
                        ours.c_str(),
                        isMaster ? "the master device (the client's default)"
                                 : "a device joined through a reverse channel",
                        latency, std::string(latency) == "100" ? " (the client's default)" : "",
                        REPETITIONS, CHIRPS,
                        reporter.has(ours) && reporter.has(reference)
                            ? reporter.spreadText(ours, reference).c_str()
                            : "(one of the two did not run)");
            for (const char* way : {"earMs", "mouthMs"}) {
                double a = 0, b = 0;
                std::string ta, tb;
                const bool haveA = reporter.median(ours, way, a, ta);
                const bool haveB = reporter.median(reference, way, b, tb);
                std::printf("%s: ours %s, reference %s", way, haveA ? ta.c_str() : "-",
                            haveB ? tb.c_str() : "-");
                if (haveA && haveB)
                    std::printf("; difference %+.1f ms (target at most +20 ms): %s", a - b,
                                a <= b + 20 ? "met" : "MISSED");
                std::printf("\n");
            }
            std::printf("Split of ours (medians of the runs):\n");
            for (const char* part :
                 {"e1_jitterMs", "e2_bridgeMs", "e3_revQueueMs", "e4_deviceMs", "m1_deviceMs",
                  "m2_revQueueMs", "m3_bridgeMs", "m4_sendMs", "jbStatMs", "outLatMs",
                  "inLatMs", "missed"}) {
                double v = 0;
                std::string text;
                if (reporter.median(ours, part, v, text))
                    std::printf("  %-14s %s\n", part, text.c_str());
            }
        }
    }
    benchmark::Shutdown();
    probePort.reset();
    SoundDevices::shutdown();
    pulse.stop();
    return 0;
}
