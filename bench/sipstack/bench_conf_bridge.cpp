// One round of the conference bridge against a hand-written mix of the same frames.
//
// Bridge_Round/N: N ports of 16 kHz, 20 ms each transmitting to one listener, mixed by one
// get of the bridge's master slot (what the clock does every frame). Baseline_Mix/N: the same
// N frames copied, summed with clipping and handed on by plain loops, with no ports, slots or
// lock. Bridge_RoundResampled/N: the N ports run at 8 kHz and are resampled to the bridge.
// Every case runs 5 repetitions; the closing lines print the medians' bridge/baseline ratio
// with the spread (standard deviation) of both, and the share of a 20 ms frame one round
// takes (the bridge must leave the clock thread nearly all of its frame time). As ports grow
// the ratio should fall towards 1: the bridge's own cost per round is fixed, the mix is not.

#include <sipstack/conf_bridge.h>

#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace sipstack;

constexpr unsigned RATE = 16000;
constexpr unsigned SPF = 320;

class ToneSource : public MediaPort
{
public:
    ToneSource(unsigned rate, unsigned spf, double hz)
        : MediaPort(PortInfo{"tone", 0, rate, 1, spf, 16})
        , m_frame(spf)
    {
        for (unsigned i = 0; i < spf; ++i)
            m_frame[i] = std::int16_t(3000 * std::sin(2 * M_PI * hz * i / rate));
    }
    status_t getFrame(Frame& frame) override
    {
        std::copy(m_frame.begin(), m_frame.end(), frame.samples);
        frame.type = FrameType::Audio;
        frame.sampleCount = m_frame.size();
        return SS_SUCCESS;
    }

private:
    std::vector<std::int16_t> m_frame;
};

class Sink : public MediaPort
{
public:
    Sink()
        : MediaPort(PortInfo{"sink", 0, RATE, 1, SPF, 16})
    {
    }
    status_t putFrame(const Frame& frame) override
    {
        if (frame.samples)
            benchmark::DoNotOptimize(checksum += frame.samples[SPF / 2]);
        return SS_SUCCESS;
    }
    long checksum = 0;
};

void runBridge(benchmark::State& state, unsigned sourceRate)
{
    const unsigned n = unsigned(state.range(0));
    ConfBridge bridge(n + 2, RATE, SPF);
    std::vector<std::unique_ptr<ToneSource>> sources;
    Sink sink;
    unsigned sinkSlot = 0;
    bridge.addPort(&sink, "", &sinkSlot);
    for (unsigned i = 0; i < n; ++i) {
        sources.push_back(
            std::make_unique<ToneSource>(sourceRate, sourceRate * 20 / 1000, 300.0 + 50 * i));
        unsigned slot = 0;
        bridge.addPort(sources.back().get(), "", &slot);
        bridge.connectPort(slot, sinkSlot);
    }
    std::vector<std::int16_t> out(SPF);
    for (auto _ : state) {
        Frame capture;
        bridge.masterPort().putFrame(capture);
        Frame frame;
        frame.samples = out.data();
        bridge.masterPort().getFrame(frame);
    }
    state.SetItemsProcessed(state.iterations());
}

void Bridge_Round(benchmark::State& state)
{
    runBridge(state, RATE);
}

void Bridge_RoundResampled(benchmark::State& state)
{
    runBridge(state, 8000);
}

void Baseline_Mix(benchmark::State& state)
{
    const unsigned n = unsigned(state.range(0));
    std::vector<std::unique_ptr<ToneSource>> sources;
    for (unsigned i = 0; i < n; ++i)
        sources.push_back(std::make_unique<ToneSource>(RATE, SPF, 300.0 + 50 * i));
    std::vector<std::vector<std::int16_t>> frames(n, std::vector<std::int16_t>(SPF));
    std::vector<std::int32_t> sum(SPF);
    std::vector<std::int16_t> out(SPF);
    Sink sink;
    for (auto _ : state) {
        for (unsigned i = 0; i < n; ++i) {
            Frame f;
            f.samples = frames[i].data();
            sources[i]->getFrame(f);
        }
        std::fill(sum.begin(), sum.end(), 0);
        for (unsigned i = 0; i < n; ++i)
            for (unsigned k = 0; k < SPF; ++k)
                sum[k] += frames[i][k];
        for (unsigned k = 0; k < SPF; ++k)
            out[k] = std::int16_t(std::clamp(sum[k], -32768, 32767));
        Frame f;
        f.type = FrameType::Audio;
        f.samples = out.data();
        f.sampleCount = SPF;
        sink.putFrame(f);
    }
    state.SetItemsProcessed(state.iterations());
}

constexpr int REPETITIONS = 5;

BENCHMARK(Bridge_Round)
    ->Arg(2)->Arg(8)->Arg(32)->Arg(128)
    ->Repetitions(REPETITIONS)->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(Baseline_Mix)
    ->Arg(2)->Arg(8)->Arg(32)->Arg(128)
    ->Repetitions(REPETITIONS)->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(Bridge_RoundResampled)
    ->Arg(2)->Arg(8)
    ->Repetitions(REPETITIONS)->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

// The median time of a bridge round against the hand-written mix, with the spread of both,
// and its share of a 20 ms frame.
void compare(const bench_common::RecordingReporter& reporter, const std::string& ours, const std::string& baseline)
{
    if (!reporter.has(ours) || !reporter.has(baseline))
        return;
    const double a = reporter.seconds.at(ours);
    const double b = reporter.seconds.at(baseline);
    const double frameShare = 100.0 * a / 0.020;
    std::printf("%s: median %.2f us (sd %.2f) vs %s %.2f us (sd %.2f): ratio %.2f; %.3f %% of a "
                "20 ms frame (target below 5 %%): %s\n",
                ours.c_str(), a * 1e6, reporter.spreadOf(ours) * 1e6, baseline.c_str(), b * 1e6,
                reporter.spreadOf(baseline) * 1e6, a / b, frameShare,
                frameShare < 5.0 ? "met" : "MISSED");
}

} // namespace

int main(int argc, char** argv)
{
    if (!bench_common::initializeInterleaved(argc, argv, REPETITIONS))
        return 1;
    bench_common::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nMedians of %d repetitions:\n", REPETITIONS);
    for (const char* n : {"2", "8", "32", "128"})
        compare(reporter, std::string("Bridge_Round/") + n, std::string("Baseline_Mix/") + n);
    for (const char* n : {"2", "8"})
        compare(reporter, std::string("Bridge_RoundResampled/") + n,
                std::string("Baseline_Mix/") + n);
    benchmark::Shutdown();
    return 0;
}
