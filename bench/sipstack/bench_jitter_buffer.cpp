// The RTP audio port's jitter buffer under loss, jitter and reordering.
//
// A sender on loopback replays 8 s of a 440 Hz tone as G.711 mu-law RTP, one packet per
// 20 ms, to an RtpAudioPort that the benchmark clocks itself, one getFrame every 20 ms (what
// the bridge's clock does). Every packet carries its number in its first two bytes, so each
// frame the port gives is traced back to its packet.
//
// JitterBuffer_Impaired: a seeded (reproducible) pattern drops 5 % of the packets, delays
// each of the others by 0..40 ms (uniform) and sends 3 % of them behind their successor.
// Baseline_Clean: the same stream without impairment, in the same run.
//
// The time of a run is the added delay: the median, over the frames played, of the time from
// the packet's nominal send time (its slot in the unimpaired 20 ms pace) to the tick that
// played it. Counters per run: late packets and packets lost as the port's statistics count
// them (packetsLate, packetsLost), frames concealed while the stream ran (framesConcealed),
// the mean jitter buffer size oRTP reports, frames played, and packets sent that were never
// played. packetsLost is oRTP's count as of its last RTCP report (every 5 s), so it lags the
// stream by up to that much; "dropped" and "sentNotPlayed" are the benchmark's own counts.
// Every case runs 5 repetitions; the closing lines print the medians with the range of the
// runs.

#include <sipstack/rtp_audio_port.h>
#include <sipstack/stack_log.h>

#include "rtp_bench_peer.h"

#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace sipstack;
using namespace rtp_bench;

constexpr unsigned PACKETS = 400; // 8 s
constexpr double FRAME_S = 0.020;
constexpr std::uint32_t SEED = 14052;

struct Impairment
{
    double lossRate = 0;
    double jitterMs = 0;    // each packet is delayed by 0..jitterMs, uniform
    double reorderRate = 0; // share of packets sent after their successor
};

// When each packet leaves, in seconds after the stream's start; negative: never.
std::vector<double> sendPattern(const Impairment& impairment)
{
    std::mt19937 random(SEED);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> at(PACKETS);
    for (unsigned k = 0; k < PACKETS; ++k) {
        const bool lost = unit(random) < impairment.lossRate;
        const double delay = unit(random) * impairment.jitterMs / 1000.0;
        at[k] = lost ? -1.0 : k * FRAME_S + delay;
    }
    for (unsigned k = 0; k + 1 < PACKETS; ++k) {
        if (at[k] >= 0 && at[k + 1] >= 0 && unit(random) < impairment.reorderRate) {
            // Behind its successor, whatever delay that one drew.
            at[k] = std::max(at[k], at[k + 1] + 0.001);
            ++k;
        }
    }
    return at;
}

// The payload of packet k: the tone, with the packet's number in the first two bytes.
std::vector<std::uint8_t> payloadOf(MuLaw& codec, unsigned k)
{
    std::vector<std::int16_t> pcm(PACKET_SAMPLES);
    for (unsigned i = 0; i < PACKET_SAMPLES; ++i)
        pcm[i] =
            std::int16_t(8000 * std::sin(2 * M_PI * 440.0 * (k * PACKET_SAMPLES + i) / RTP_RATE));
    std::vector<std::uint8_t> payload = codec.encode(pcm.data());
    payload[0] = std::uint8_t(0x90 + (k & 63u));
    payload[1] = std::uint8_t(0x90 + (k >> 6));
    return payload;
}

void runStream(benchmark::State& state, const Impairment& impairment)
{
    setLogLevel(1);
    CodecManager codecs;
    MuLaw codec;
    UdpSocket sender;
    UdpSocket farEnd; // where the port would send; it sends nothing here
    RtpPortConfig config;
    RtpStreamSettings settings;
    loopbackPcmu(RTP_RATE, farEnd.port(), config, settings);

    std::map<std::vector<std::int16_t>, unsigned> packetOfFrame;
    std::vector<std::vector<std::uint8_t>> payloads;
    for (unsigned k = 0; k < PACKETS; ++k) {
        payloads.push_back(payloadOf(codec, k));
        packetOfFrame[codec.decode(payloads.back())] = k;
    }
    const std::vector<double> at = sendPattern(impairment);
    std::vector<unsigned> order;
    for (unsigned k = 0; k < PACKETS; ++k)
        if (at[k] >= 0)
            order.push_back(k);
    std::stable_sort(order.begin(), order.end(),
                     [&](unsigned a, unsigned b) { return at[a] < at[b]; });

    double addedSum = 0, lateSum = 0, lostSum = 0, concealedSum = 0, bufferSum = 0, playedSum = 0,
           neverSum = 0, droppedSum = 0;
    for (auto _ : state) {
        std::unique_ptr<RtpAudioPort> port;
        if (RtpAudioPort::create(config, codecs, settings, port) != SS_SUCCESS) {
            state.SkipWithError("no RTP port");
            return;
        }
        const int target = int(port->localPort());
        const std::uint32_t ssrc = 0x5eed0000u + std::uint32_t(state.iterations());
        const auto start = Clock::now() + std::chrono::milliseconds(50);
        std::thread send([&] {
            for (unsigned k : order) {
                std::this_thread::sleep_until(start + std::chrono::microseconds(long(at[k] * 1e6)));
                sender.sendTo(target, makeRtp(PCMU_PT, std::uint16_t(1000 + k),
                                              3000 + k * PACKET_SAMPLES, ssrc, payloads[k]));
            }
        });
        // Clocked like the bridge: from the stream's start to half a second past its end.
        std::vector<double> delays;
        std::vector<bool> played(PACKETS, false);
        std::uint64_t concealedAtFirst = 0, concealedAtLast = 0;
        bool first = true;
        std::vector<std::int16_t> samples(PACKET_SAMPLES);
        const unsigned ticks = PACKETS + 25;
        for (unsigned j = 0; j < ticks; ++j) {
            std::this_thread::sleep_until(start +
                                          std::chrono::microseconds(long(j * FRAME_S * 1e6)));
            Frame frame;
            frame.samples = samples.data();
            port->getFrame(frame);
            const double now = secondsSince(start, Clock::now());
            if (frame.type != FrameType::Audio)
                continue;
            const auto found = packetOfFrame.find(samples);
            if (found == packetOfFrame.end())
                continue;
            const std::uint64_t concealed = port->stats().framesConcealed;
            if (first) {
                concealedAtFirst = concealed;
                first = false;
            }
            concealedAtLast = concealed;
            played[found->second] = true;
            delays.push_back(now - found->second * FRAME_S);
        }
        send.join();
        const RtpStreamStats stats = port->stats();
        if (delays.empty()) {
            state.SkipWithError("no frame was played");
            return;
        }
        std::sort(delays.begin(), delays.end());
        const double added = delays[delays.size() / 2];
        state.SetIterationTime(added);
        unsigned never = 0;
        for (unsigned k : order)
            never += played[k] ? 0 : 1;
        addedSum += added;
        lateSum += double(stats.packetsLate);
        lostSum += double(stats.packetsLost);
        concealedSum += double(concealedAtLast - concealedAtFirst);
        bufferSum += stats.jitterBufferMs;
        playedSum += double(delays.size());
        neverSum += never;
        droppedSum += double(PACKETS - order.size());
    }
    const auto avg = benchmark::Counter::kAvgIterations;
    state.counters["addedMs"] = benchmark::Counter(addedSum * 1000, avg);
    state.counters["packetsLate"] = benchmark::Counter(lateSum, avg);
    state.counters["packetsLost"] = benchmark::Counter(lostSum, avg);
    state.counters["framesConcealed"] = benchmark::Counter(concealedSum, avg);
    state.counters["jbMs"] = benchmark::Counter(bufferSum, avg);
    state.counters["played"] = benchmark::Counter(playedSum, avg);
    state.counters["sentNotPlayed"] = benchmark::Counter(neverSum, avg);
    state.counters["dropped"] = benchmark::Counter(droppedSum, avg);
}

void JitterBuffer_Impaired(benchmark::State& state)
{
    runStream(state, Impairment{0.05, 40.0, 0.03});
}

void Baseline_Clean(benchmark::State& state)
{
    runStream(state, Impairment{});
}

constexpr int REPETITIONS = 5;

BENCHMARK(JitterBuffer_Impaired)
    ->Iterations(1)
    ->Repetitions(REPETITIONS)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_Clean)
    ->Iterations(1)
    ->Repetitions(REPETITIONS)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (!bench_common::initializeInterleaved(argc, argv, REPETITIONS))
        return 1;
    bench_common::CounterReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::string ours = "JitterBuffer_Impaired";
    const std::string baseline = "Baseline_Clean";
    if (reporter.has(ours) && reporter.has(baseline)) {
        const double a = reporter.seconds.at(ours);
        const double b = reporter.seconds.at(baseline);
        std::printf("\nAdded delay (packet's nominal send time to the tick that played it), "
                    "5 %% loss, 0..40 ms jitter, 3 %% reordered, seed %u:\n  %s: %.1f ms, %s: "
                    "%.1f ms; the impairment adds %.1f ms\n  %s\n",
                    SEED, ours.c_str(), a * 1e3, baseline.c_str(), b * 1e3, (a - b) * 1e3,
                    reporter.spreadText(ours, baseline).c_str());
    }
    for (const std::string& name : {ours, baseline}) {
        std::printf("%s, medians of the runs [range]: %s, %s, %s, %s, %s, %s, %s\n", name.c_str(),
                    reporter.counterText(name, "packetsLate").c_str(),
                    reporter.counterText(name, "packetsLost").c_str(),
                    reporter.counterText(name, "framesConcealed").c_str(),
                    reporter.counterText(name, "jbMs").c_str(),
                    reporter.counterText(name, "dropped").c_str(),
                    reporter.counterText(name, "sentNotPlayed").c_str(),
                    reporter.counterText(name, "played").c_str());
    }
    benchmark::Shutdown();
    return 0;
}
