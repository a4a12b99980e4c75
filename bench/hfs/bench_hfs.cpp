// Hands-free processing in a closed loop, deterministic (fixed seeds), 16 kHz, 20 ms frames:
// a speech-like far-end signal is played, comes back into the microphone through a known
// echo path (bulk delay plus an exponentially decaying tail, normalised to the echo return
// loss), mixed with a near-end talker and background noise. Timeline: far-end single talk
// 0-4 s, near-end single talk 4-6 s, double talk 6-9 s, far-end single talk 9-11 s, noise
// only 11-13 s.
//
// Systems: the product's hands-free layer with its default block, with noise reduction, and
// with the acoustic canceller forced on at the DSP level; speexdsp's echo canceller with its
// preprocessor (denoise and residual echo suppression); webrtc-audio-processing (echo
// canceller, noise suppression, high-pass). The table is printed first; then Google Benchmark
// times one 20 ms frame of each system (use --benchmark_repetitions for medians and spread).
#include <handsfree/handsfree.h>

#include "hfs_internal.h"

#include <benchmark/benchmark.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Each rate, frame and duration below is in samples or seconds at 16 kHz; every loop that walks a
// signal relies on these staying consistent with each other.
constexpr unsigned RATE = 16000;
// 320 samples is 20 ms at 16 kHz, and TOTAL divides evenly into 650 frames, so simulate never
// processes a partial frame.
constexpr unsigned FRAME = 320;
constexpr unsigned SECONDS = 13;
// 208000 samples: every signal vector is this long and indexed by absolute sample number.
constexpr unsigned TOTAL = RATE * SECONDS;

// Small 64-bit linear congruential generator, so every signal and echo path is reproducible from
// its seed.
struct Rng
{
    std::uint64_t s;
    explicit Rng(std::uint64_t seed)
        : s(seed)
    {
    }
    double uniform() // [-1, 1)
    {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        // The top 53 bits lie in [0, 2^53); subtracting 2^52 and dividing by 2^52 maps them onto
        // [-1, 1), e.g. 0 gives -1.0 and 2^52 gives 0.0.
        return double(std::int64_t(s >> 11) - (1LL << 52)) / double(1LL << 52);
    }
};

// Half-open interval test, so adjacent phases of the timeline such as [0, 4) and [4, 9) never
// overlap.
bool within(double t, double from, double to)
{
    return t >= from && t < to;
}

// Coloured noise under a syllable-rate envelope with talk spurts, -20 dBFS while active.
std::vector<float> talker(std::uint64_t seed, bool (*active)(double))
{
    // The spurt draws are taken before the sample loop, so the seed fixes both the spurt pattern
    // and the noise sequence.
    Rng r(seed);
    std::vector<float> x(TOTAL, 0.0f);
    double lp = 0, phase = r.uniform() * M_PI;
    // One flag per 250 ms block: 13 s times 4 gives 52 blocks, indexed below by unsigned(t * 4).
    std::vector<bool> spurt(SECONDS * 4);
    for (std::size_t i = 0; i < spurt.size(); ++i)
        spurt[i] = r.uniform() > -0.7; // about 85 % of the 250 ms blocks carry speech
    double energy = 0;
    std::size_t count = 0;
    for (unsigned n = 0; n < TOTAL; ++n) {
        const double t = double(n) / RATE;
        // One-pole low-pass on white noise colours the spectrum towards low frequencies.
        lp = 0.85 * lp + 0.15 * r.uniform();
        // Squared raised sine at 3.7 Hz, so the envelope stays in [0, 1] and falls to zero between
        // syllables.
        const double env = std::pow(0.5 + 0.5 * std::sin(2 * M_PI * 3.7 * t + phase), 2);
        const double v = active(t) && spurt[unsigned(t * 4)] ? lp * env : 0.0;
        x[n] = float(v);
        // Energy is counted over every active sample, including silent spurt gaps, so the -20 dBFS
        // figure is the RMS over the talker's whole active phase.
        if (active(t)) {
            energy += v * v;
            ++count;
        }
    }
    // Scales the RMS to 0.1 (-20 dBFS); the max guard keeps the divisor non-zero when the talker
    // is never active.
    const double scale = 0.1 / std::sqrt(energy / std::max<std::size_t>(count, 1));
    for (float& v : x)
        v = float(v * scale);
    return x;
}

bool farActive(double t)
{
    return within(t, 0, 4) || within(t, 6, 11);
}
bool nearActive(double t)
{
    return within(t, 4, 9);
}

// Bulk delay, then a 60 ms tail decaying with 20 ms; energy 10^(-ERL/10).
std::vector<float> echoPath(double erlDb, unsigned delayMs, std::uint64_t seed)
{
    Rng r(seed);
    // Bulk delay in samples, e.g. 200 ms gives 3200; the taps before it stay zero.
    const unsigned d = RATE * delayMs / 1000;
    // 960 tail taps; the decay constant below is 320 samples, so the last tap is down by a factor
    // of about e^-3.
    const unsigned tail = RATE * 60 / 1000;
    std::vector<float> h(d + tail, 0.0f);
    double e = 0;
    for (unsigned k = 0; k < tail; ++k) {
        const double v = r.uniform() * std::exp(-double(k) / (RATE * 0.02));
        h[d + k] = float(v);
        e += v * v;
    }
    // Normalises the summed squared taps to 10^(-ERL/10): ERL 6 dB gives about 0.251, ERL -6 dB
    // about 3.98, an echo louder than the played signal.
    const double scale = std::sqrt(std::pow(10.0, -erlDb / 10) / e);
    for (float& v : h)
        v = float(v * scale);
    return h;
}

// One system under test: takes the frame to be played and the microphone frame (PCM),
// answers the frame actually played and the frame sent to the far end.
class System
{
public:
    virtual ~System() = default;
    // Both buffers hold FRAME samples and are rewritten in place; simulate reads playback back as
    // the signal actually played and capture as the signal sent.
    virtual void process(std::int16_t* playback, std::int16_t* capture) = 0;
    // The loss control's gains, where there is one.
    virtual bool gains(double&, double&) const { return false; }
};

class HandsFree : public System
{
public:
    enum Mode {
        DEFAULTS,
        WITH_NR,
        AEC_ON,
    };
    // delayMs is used only in AEC_ON mode; the other modes run with the config defaults.
    HandsFree(Mode mode, unsigned delayMs)
        : m_buf(4 * FRAME)
    {
        hfs_config config{RATE, FRAME, 0, 0, 20, 10};
        if (mode == AEC_ON) {
            // the canceller needs the bulk delay and a tail that covers the echo
            config.audioDelay = std::uint16_t(delayMs > 10 ? delayMs - 10 : 0);
            config.aecTail = 100;
        }
        hfua_init(config, nullptr, &m_state);
        hfua_params p;
        hfua_get_default_params(&p);
        p.nr_on = mode == WITH_NR;
        // The parameter update and the switch settings below are made while holding the state's
        // mutex.
        std::lock_guard<std::mutex> lock(m_state.mutex);
        hfua_set_params(&m_state, &p);
        if (mode == AEC_ON) {
            hfs_AecSwitchCancelSet(m_state.hfs, 1);
            hfs_AecSwitchAdaptSet(m_state.hfs, 1);
        }
    }
    ~HandsFree() override { hfua_close(&m_state); }
    void process(std::int16_t* playback, std::int16_t* capture) override
    {
        // The four FRAME-sized regions of m_buf are passed as separate per-frame work buffers,
        // which is why the vector holds 4 * FRAME floats.
        hfua_process_frame(playback, &m_buf[0], &m_buf[FRAME], capture, &m_buf[2 * FRAME],
                           &m_buf[3 * FRAME], &m_state, FRAME, 1);
    }
    bool gains(double& gm, double& gs) const override
    {
        // Reads the current values straight from the state after the latest frame; simulate calls
        // this once per frame.
        gm = m_state.hfs->lc.Gm;
        gs = m_state.hfs->lc.Gs;
        return true;
    }

private:
    hfua_state m_state;
    std::vector<float> m_buf;
};

class Speex : public System
{
public:
    Speex()
    {
        // The filter length is in samples: 8192 at 16 kHz is 512 ms.
        m_echo = speex_echo_state_init(FRAME, 8192); // 512 ms: covers 350 ms + tail
        int rate = RATE;
        speex_echo_ctl(m_echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
        m_pre = speex_preprocess_state_init(FRAME, RATE);
        int on = 1;
        speex_preprocess_ctl(m_pre, SPEEX_PREPROCESS_SET_DENOISE, &on);
        // Linking the echo state lets the preprocessor suppress residual echo after the canceller.
        speex_preprocess_ctl(m_pre, SPEEX_PREPROCESS_SET_ECHO_STATE, m_echo);
    }
    ~Speex() override
    {
        speex_preprocess_state_destroy(m_pre);
        speex_echo_state_destroy(m_echo);
    }
    void process(std::int16_t* playback, std::int16_t* capture) override
    {
        // Cancellation writes to a separate buffer; the result is copied back so capture holds the
        // sent frame, while playback is left unchanged.
        std::int16_t out[FRAME];
        speex_echo_cancellation(m_echo, capture, playback, out);
        speex_preprocess_run(m_pre, out);
        std::copy(out, out + FRAME, capture);
    }

private:
    SpeexEchoState* m_echo;
    SpeexPreprocessState* m_pre;
};

class Webrtc : public System
{
public:
    explicit Webrtc(unsigned delayMs)
        : m_delay(int(delayMs))
    {
        m_apm.reset(webrtc::AudioProcessing::Create());
        m_apm->echo_cancellation()->Enable(true);
        m_apm->noise_suppression()->Enable(true);
        m_apm->high_pass_filter()->Enable(true);
    }
    void process(std::int16_t* playback, std::int16_t* capture) override
    {
        // The audio processing module works on 10 ms chunks, so each 20 ms frame is split into two
        // halves of 160 samples.
        for (unsigned half = 0; half < 2; ++half) {
            webrtc::AudioFrame render, near;
            for (webrtc::AudioFrame* f : {&render, &near}) {
                f->sample_rate_hz_ = RATE;
                f->samples_per_channel_ = FRAME / 2;
                f->num_channels_ = 1;
            }
            std::copy(playback + half * FRAME / 2, playback + (half + 1) * FRAME / 2, render.data_);
            std::copy(capture + half * FRAME / 2, capture + (half + 1) * FRAME / 2, near.data_);
            // Per chunk, the render half is analysed first, then the delay is set and the capture
            // half is processed.
            m_apm->AnalyzeReverseStream(&render);
            m_apm->set_stream_delay_ms(m_delay);
            m_apm->ProcessStream(&near);
            std::copy(near.data_, near.data_ + FRAME / 2, capture + half * FRAME / 2);
        }
    }

private:
    std::unique_ptr<webrtc::AudioProcessing> m_apm;
    int m_delay;
};

// Scales to 16-bit full scale and clamps, e.g. 1.0 becomes 32768 and is clipped to 32767; the cast
// truncates towards zero.
std::int16_t toPcm(double v)
{
    v *= 32768;
    return std::int16_t(std::max(-32768.0, std::min(32767.0, v)));
}

struct Result
{
    // A negative time marks an event that never happened; ms() prints such values as "never".
    double erle = 0, convergenceMs = -1, doubleTalkDb = 0, txMs = -1, rxMs = -1, noiseDb = 0;
    double cpuUs = 0;
};

// Ratio of a's energy to b's over [from, to) in dB, e.g. mic energy 100 times the sent energy
// gives 20 dB; the 1e-12 keeps the log finite when a is silent.
double powerDb(const std::vector<float>& a, const std::vector<float>& b, double from, double to)
{
    double ea = 0, eb = 0;
    for (unsigned n = unsigned(from * RATE); n < unsigned(to * RATE); ++n) {
        ea += double(a[n]) * a[n];
        eb += double(b[n]) * b[n];
    }
    if (eb == 0)
        return INFINITY; // nothing left at all (below one PCM step)
    return 10 * std::log10((ea + 1e-12) / eb);
}

std::string db(double v)
{
    char b[16];
    if (std::isinf(v))
        return " silent";
    // The buffer fits the widest value printed here with room to spare; snprintf truncates
    // anything longer.
    std::snprintf(b, sizeof b, "%4.1f dB", v);
    return b;
}

// Gain of the near-end talker in the sent signal over [from, to), by projection on the
// near-end signal at the lag that fits best (the systems delay their output a little).
double nearGainDb(const std::vector<float>& nearEnd, const std::vector<float>& sent, double from,
                  double to)
{
    const unsigned a = unsigned(from * RATE), b = unsigned(to * RATE);
    double best = 0, bestGain = 0;
    // Tries even lags from 0 to 398 samples (up to about 25 ms) and keeps the one with the largest
    // absolute correlation.
    for (unsigned lag = 0; lag < 400; lag += 2) {
        double xy = 0, xx = 0;
        for (unsigned n = a; n < b; ++n) {
            xy += double(nearEnd[n - lag]) * sent[n];
            xx += double(nearEnd[n - lag]) * nearEnd[n - lag];
        }
        if (std::fabs(xy) > best) {
            best = std::fabs(xy);
            // Least-squares gain at that lag: if sent were 0.5 times the near-end signal delayed
            // by 40 samples, this would be 0.5, reported as -6.0 dB.
            bestGain = xy / xx;
        }
    }
    // Gains below 1e-6 are floored at -120 dB so the log stays finite.
    return 20 * std::log10(std::max(std::fabs(bestGain), 1e-6));
}

Result simulate(System& sys, const std::vector<float>& far, const std::vector<float>& nearEnd,
                const std::vector<float>& noise, const std::vector<float>& h)
{
    std::vector<float> played(TOTAL, 0.0f), mic(TOTAL), sent(TOTAL);
    std::vector<double> cpu;
    Result r;
    std::int16_t pb[FRAME], ca[FRAME];
    unsigned firstTap = 0;
    // Skips the bulk-delay zeros so the convolution below starts at the first non-zero tap.
    while (firstTap < h.size() && h[firstTap] == 0)
        ++firstTap;
    for (unsigned f = 0; f < TOTAL / FRAME; ++f) {
        const unsigned base = f * FRAME;
        for (unsigned i = 0; i < FRAME; ++i) {
            const unsigned n = base + i;
            double echo = 0;
            // The echo is built from what the system actually played, not from the far-end signal,
            // closing the loop; k <= n keeps the index inside the signal during the first samples.
            for (unsigned k = firstTap; k < h.size() && k <= n; ++k)
                echo += double(h[k]) * played[n - k];
            mic[n] = float(echo + nearEnd[n] + noise[n]);
            pb[i] = toPcm(far[n]);
            ca[i] = toPcm(mic[n]);
        }
        const auto t0 = std::chrono::steady_clock::now();
        // Only the process call is timed; signal generation and copying stay outside the
        // measurement.
        sys.process(pb, ca);
        cpu.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                .count());
        for (unsigned i = 0; i < FRAME; ++i) {
            played[base + i] = pb[i] / 32768.0f;
            sent[base + i] = ca[i] / 32768.0f;
        }
        double gm, gs;
        if (sys.gains(gm, gs)) {
            const double t = double(base + FRAME) / RATE;
            // Records the first frame ending after 4 s whose first gain has reached -3 dB (about
            // 0.708); a frame ending at 4.1 s gives 100 ms.
            if (r.txMs < 0 && t >= 4 && gm >= std::pow(10.0, -3.0 / 20))
                r.txMs = (t - 4) * 1000;
            // Same test on the second gain, measured from the return to far-end single talk at 9
            // s.
            if (r.rxMs < 0 && t >= 9 && gs >= std::pow(10.0, -3.0 / 20))
                r.rxMs = (t - 9) * 1000;
        }
        const double t = double(base + FRAME) / RATE;
        // Convergence is the end time of the first frame, before 4 s, whose preceding 200 ms show
        // at least 10 dB between mic and sent.
        if (r.convergenceMs < 0 && t >= 0.2 && t < 4) {
            if (powerDb(mic, sent, t - 0.2, t) >= 10)
                r.convergenceMs = t * 1000;
        }
    }
    // Averages two far-end single-talk windows, leaving out the first 2 s of convergence and the
    // first 0.5 s after double talk.
    r.erle = (powerDb(mic, sent, 2, 4) + powerDb(mic, sent, 9.5, 11)) / 2;
    r.doubleTalkDb = nearGainDb(nearEnd, sent, 6.5, 9);
    r.noiseDb = powerDb(mic, sent, 11.5, 13);
    std::sort(cpu.begin(), cpu.end());
    // 650 sorted frame times; index 325 is the upper of the two middle values.
    r.cpuUs = cpu[cpu.size() / 2];
    return r;
}

std::string ms(double v)
{
    char b[16];
    if (v < 0)
        return "  never";
    std::snprintf(b, sizeof b, "%7.0f", v);
    return b;
}

void printTable()
{
    const std::vector<float> far = talker(1, &farActive);
    const std::vector<float> nearEnd = talker(2, &nearActive);
    std::vector<float> noise(TOTAL);
    // A separate seed gives background noise that is independent of both talkers.
    Rng nr(3);
    for (float& v : noise)
        v = float(nr.uniform() * 0.0031); // about -55 dBFS
    std::printf("hands-free closed loop, 16 kHz, 20 ms frames; ERLE over far-end single talk, "
                "convergence = first 200 ms window with 10 dB ERLE,\n"
                "DT near = near-end talker's gain in the sent signal during double talk, tx/rx = "
                "loss control's switch to the talking side (within 3 dB),\n"
                "noise = attenuation of background noise alone, CPU = median per 20 ms frame\n\n");
    std::printf("%-22s %5s %6s %7s %8s %8s %7s %7s %7s %9s %7s\n", "system", "ERL", "delay", "ERLE",
                "converge", "DT near", "tx", "rx", "noise", "CPU/frame", "share");
    // Nine echo paths (three ERLs times three delays), all drawn from seed 4, so their tap shapes
    // match and only scale and delay change.
    for (double erl : {-6.0, 0.0, 6.0}) {
        for (unsigned delay : {40u, 200u, 350u}) {
            const std::vector<float> h = echoPath(erl, delay, 4);
            struct Named
            {
                const char* name;
                std::unique_ptr<System> sys;
            };
            // Fresh instances for each echo path, so no adaptation carries over from one path to
            // the next.
            Named systems[] = {
                {"hfs defaults", std::make_unique<HandsFree>(HandsFree::DEFAULTS, delay)},
                {"hfs + noise reduction", std::make_unique<HandsFree>(HandsFree::WITH_NR, delay)},
                {"hfs + canceller on", std::make_unique<HandsFree>(HandsFree::AEC_ON, delay)},
                {"speexdsp aec+pre", std::make_unique<Speex>()},
                {"webrtc apm", std::make_unique<Webrtc>(delay)},
            };
            for (Named& s : systems) {
                const Result r = simulate(*s.sys, far, nearEnd, noise, h);
                double gm = 0, gs = 0;
                // Called here only to learn whether the system has a loss control; systems without
                // one print dashes for tx and rx.
                const bool lossControl = s.sys->gains(gm, gs);
                std::printf("%-22s %+5.0f %4u ms %s %s ms %6.1f dB %s %s %s %6.1f us "
                            "%5.2f%%\n",
                            s.name, erl, delay, db(r.erle).c_str(), ms(r.convergenceMs).c_str(),
                            r.doubleTalkDb, lossControl ? ms(r.txMs).c_str() : "      -",
                            lossControl ? ms(r.rxMs).c_str() : "      -", db(r.noiseDb).c_str(),
                            r.cpuUs, r.cpuUs / 20000 * 100);
            }
        }
        std::printf("\n");
    }
}

// CPU per frame of each system on the same signal (ERL 0 dB, 200 ms).
template <typename Make>
void runFrames(benchmark::State& state, Make make)
{
    const std::vector<float> far = talker(1, &farActive);
    const std::vector<float> nearEnd = talker(2, &nearActive);
    std::vector<std::int16_t> farPcm(TOTAL), micPcm(TOTAL);
    for (unsigned n = 0; n < TOTAL; ++n) {
        farPcm[n] = toPcm(far[n]);
        // The microphone here is half the far-end signal plus the near-end talker, with no echo
        // path and no noise, and it is computed once, outside the timed loop.
        micPcm[n] = toPcm(0.5 * far[n] + nearEnd[n]);
    }
    // The system is built before the timing loop, so its construction is not timed.
    std::unique_ptr<System> sys = make();
    std::vector<std::int16_t> pb(FRAME), ca(FRAME);
    unsigned f = 0;
    for (auto _ : state) {
        // the same copy-in for every system, then one frame through it
        const unsigned base = (f++ % (TOTAL / FRAME)) * FRAME;
        std::copy_n(&farPcm[base], FRAME, pb.data());
        std::copy_n(&micPcm[base], FRAME, ca.data());
        sys->process(pb.data(), ca.data());
        // These keep the compiler from discarding the processed frame as unused.
        benchmark::DoNotOptimize(ca.data());
        benchmark::ClobberMemory();
    }
}

void BM_HfsDefaults(benchmark::State& s)
{
    runFrames(s, [] { return std::make_unique<HandsFree>(HandsFree::DEFAULTS, 200); });
}
void BM_HfsNoiseReduction(benchmark::State& s)
{
    runFrames(s, [] { return std::make_unique<HandsFree>(HandsFree::WITH_NR, 200); });
}
void BM_HfsCancellerOn(benchmark::State& s)
{
    runFrames(s, [] { return std::make_unique<HandsFree>(HandsFree::AEC_ON, 200); });
}
void BM_SpeexAecPreprocess(benchmark::State& s)
{
    runFrames(s, [] { return std::make_unique<Speex>(); });
}
void BM_WebrtcApm(benchmark::State& s)
{
    runFrames(s, [] { return std::make_unique<Webrtc>(200); });
}
BENCHMARK(BM_HfsDefaults)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HfsNoiseReduction)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HfsCancellerOn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpeexAecPreprocess)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WebrtcApm)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // The table is printed before the benchmark library parses the arguments, so it appears even
    // when the arguments are then rejected.
    printTable();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
