// How long a call's sound takes to come back after its device returns.
//
// A PulseAudio server of the benchmark's own with a null sink: a full-duplex sound port on
// ALSA's "pulse" device plays a 1 kHz tone from a conference bridge (clocked by the port, as
// the master device is) and captures the sink's monitor back into the bridge, where a counter
// marks the frames that carry the tone. One iteration is one outage while the tone runs:
//
// Recovery/0: the sink is suspended (its streams stall) until the port's watchdog has seen
//   the stall, then resumed.
// Recovery/1: the sink is unloaded (the device is unplugged; its streams end) until the stall
//   was seen, then loaded again under the same name.
// The time runs from the device's return (the pactl command done) to the third frame of tone
// back in the bridge: the watchdog's wait, the reopening and the new stream's start.
//
// Baseline_FreshPort: the same bridge and tone; the time from opening a new sound port on the
// present device to the third frame of tone in the bridge. It is what any reopening must pay
// at least: on this sound server a duplex stream takes a second or more to deliver its first
// frames.
//
// 3 outages per run, 5 runs; the closing lines print the medians with the range of the runs
// and what the recovery adds over a fresh port, against the target: back within 1 s.

#include <sipstack/conf_bridge.h>
#include <sipstack/sound_device.h>

#include "rtp_bench_peer.h"

#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace sipstack;
using Clock = std::chrono::steady_clock;

constexpr unsigned RATE = 16000;
constexpr unsigned SPF = 320;
constexpr int OUTAGES = 3;
constexpr int REPETITIONS = 5;

class ToneSource : public MediaPort
{
public:
    ToneSource()
        : MediaPort(PortInfo{"tone", 0, RATE, 1, SPF, 16})
    {
    }
    status_t getFrame(Frame& frame) override
    {
        for (unsigned i = 0; i < SPF; ++i, ++m_n)
            m_buffer[i] = std::int16_t(8000 * std::sin(2 * M_PI * 1000.0 * m_n / RATE));
        frame.type = FrameType::Audio;
        frame.samples = m_buffer;
        frame.sampleCount = SPF;
        return SS_SUCCESS;
    }
    status_t putFrame(const Frame&) override { return SS_SUCCESS; }

private:
    std::int16_t m_buffer[SPF] = {};
    std::uint64_t m_n = 0;
};

// Counts the captured frames that carry the tone.
class ToneCounter : public MediaPort
{
public:
    ToneCounter()
        : MediaPort(PortInfo{"counter", 0, RATE, 1, SPF, 16})
    {
    }
    status_t putFrame(const Frame& frame) override
    {
        if (frame.type != FrameType::Audio || !frame.samples)
            return SS_SUCCESS;
        double sum = 0;
        for (std::size_t i = 0; i < frame.sampleCount; ++i)
            sum += double(frame.samples[i]) * frame.samples[i];
        if (std::sqrt(sum / double(frame.sampleCount)) > 2000)
            ++m_loud;
        return SS_SUCCESS;
    }
    status_t getFrame(Frame& frame) override
    {
        frame.type = FrameType::None;
        return SS_SUCCESS;
    }
    int loud() const { return m_loud.load(); }

private:
    std::atomic<int> m_loud{0};
};

bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool pactl(const std::string& arguments)
{
    return std::system(("pactl " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

const char* const NULL_SINK = "module-null-sink sink_name=bench_null rate=16000 channels=1";

struct Rig
{
    ConfBridge bridge{4, RATE, SPF};
    ToneSource tone;
    ToneCounter counter;
    Rig()
    {
        unsigned toneSlot = 0, counterSlot = 0;
        bridge.addPort(&tone, "", &toneSlot);
        bridge.addPort(&counter, "", &counterSlot);
        bridge.connectPort(toneSlot, ConfBridge::MASTER_SLOT);
        bridge.connectPort(ConfBridge::MASTER_SLOT, counterSlot);
    }
};

int pulseDevice()
{
    int index = -1;
    return SoundDevices::lookup("ALSA:pulse", &index) == SS_SUCCESS ? index : -1;
}

std::unique_ptr<SoundPort> openPort(Rig& rig)
{
    SoundPortParams params;
    params.captureDevice = params.playbackDevice = pulseDevice();
    std::unique_ptr<SoundPort> port;
    if (SoundPort::create(params, port) != SS_SUCCESS)
        return nullptr;
    port->connect(&rig.bridge.masterPort());
    return port;
}

void Recovery(benchmark::State& state)
{
    const bool unplug = state.range(0) == 1;
    Rig rig;
    std::unique_ptr<SoundPort> port = openPort(rig);
    if (!port || !waitUntil([&] { return rig.counter.loud() >= 10; }, std::chrono::seconds(20))) {
        bench_common::skipRun(state, "the tone did not come round");
        return;
    }
    double totalMs = 0;
    for (auto _ : state) {
        const unsigned stalls = port->stallCount();
        if (!(unplug ? pactl("unload-module module-null-sink") : pactl("suspend-sink bench_null 1"))) {
            state.SkipWithError("pactl failed");
            return;
        }
        if (!waitUntil([&] { return port->stallCount() > stalls; }, std::chrono::seconds(20))) {
            state.SkipWithError("no stall seen");
            return;
        }
        if (!(unplug ? pactl(std::string("load-module ") + NULL_SINK)
                     : pactl("suspend-sink bench_null 0"))) {
            state.SkipWithError("pactl failed");
            return;
        }
        const auto back = Clock::now();
        const int loud = rig.counter.loud();
        if (!waitUntil([&] { return rig.counter.loud() >= loud + 3; }, std::chrono::seconds(60))) {
            state.SkipWithError("the tone did not come back");
            return;
        }
        const double s = std::chrono::duration<double>(Clock::now() - back).count();
        state.SetIterationTime(s);
        totalMs += s * 1000;
        // Steady again before the next outage.
        const int now = rig.counter.loud();
        waitUntil([&] { return rig.counter.loud() >= now + 25; }, std::chrono::seconds(20));
    }
    state.counters["recoverMs"] = totalMs / double(state.iterations());
    state.counters["reopens"] = double(port->reopenCount()) / double(state.iterations());
}

void Baseline_FreshPort(benchmark::State& state)
{
    Rig rig;
    double totalMs = 0;
    for (auto _ : state) {
        const int loud = rig.counter.loud();
        const auto start = Clock::now();
        std::unique_ptr<SoundPort> port = openPort(rig);
        if (!port ||
            !waitUntil([&] { return rig.counter.loud() >= loud + 3; }, std::chrono::seconds(60))) {
            state.SkipWithError("the tone did not come round");
            return;
        }
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(s);
        totalMs += s * 1000;
        port.reset();
    }
    state.counters["recoverMs"] = totalMs / double(state.iterations());
}

BENCHMARK(Recovery)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(OUTAGES)
    ->Repetitions(REPETITIONS)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_FreshPort)
    ->Iterations(OUTAGES)
    ->Repetitions(REPETITIONS)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (!bench_common::initializeInterleaved(argc, argv, REPETITIONS))
        return 1;
    rtp_bench::PulseNullSink pulse;
    std::string error;
    if (!pulse.start(error)) {
        std::fprintf(stderr, "No PulseAudio server: %s\n", error.c_str());
        return 1;
    }
    if (SoundDevices::init() != SS_SUCCESS || pulseDevice() < 0) {
        std::fprintf(stderr, "No ALSA:pulse sound device\n");
        return 1;
    }
    bench_common::CounterReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    double fresh = 0;
    std::string freshText;
    const bool haveFresh = reporter.median("Baseline_FreshPort", "recoverMs", fresh, freshText);
    std::printf("\nA fresh sound port's tone at the bridge (baseline), medians of %d runs of %d: "
                "%s\n",
                REPETITIONS, OUTAGES, haveFresh ? freshText.c_str() : "-");
    for (const char* kind : {"Recovery/0", "Recovery/1"}) {
        double ms = 0;
        std::string text;
        if (!reporter.median(kind, "recoverMs", ms, text)) {
            std::printf("%s: did not run\n", kind);
            continue;
        }
        std::printf("%s (%s): device back to tone back %s (target under 1000 ms: %s)", kind,
                    std::string(kind) == "Recovery/0" ? "sink suspended" : "sink unplugged",
                    text.c_str(), ms < 1000 ? "met" : "MISSED");
        if (haveFresh)
            std::printf("; %+.1f ms over a fresh port", ms - fresh);
        std::printf("\n");
    }
    benchmark::Shutdown();
    SoundDevices::shutdown();
    pulse.stop();
    return 0;
}
