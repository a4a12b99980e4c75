#pragma once
// Internal layout of a hands-free DSP instance. Tests include it to look at stage states.

#include <hfs/hfs.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace hfs {

// Allocation through the instance's callbacks; every block is remembered so that a failed
// creation and hfs_Free release exactly what was made.
struct Allocator
{
    hfs_alloc_fn allocate = nullptr;
    hfs_free_fn release = nullptr;
    void* user = nullptr;

    template <typename T>
    T* make(std::size_t count)
    {
        void* p = allocate(count * sizeof(T), user);
        if (p)
            std::memset(p, 0, count * sizeof(T));
        return static_cast<T*>(p);
    }
    void drop(void* p)
    {
        if (p)
            release(p, user);
    }
};

// Radix-2 transform of a real sequence of length n (a power of two): forward gives n/2 + 1
// complex bins, unscaled; inverse takes them back and divides by n.
struct Fft
{
    unsigned n = 0;
    float* twiddle = nullptr;        // n/2 complex values e^(-j 2 pi i / n), interleaved
    std::uint32_t* bitrev = nullptr; // n entries
    float* work = nullptr;           // 2n floats

    bool setup(Allocator& a, unsigned length);
    void release(Allocator& a);
    void forward(const float* in, float* bins) const; // bins: 2 (n/2 + 1) floats
    void inverse(const float* bins, float* out) const;

private:
    void transform(float* data, bool inverse) const;
};

// A second-order section (transposed direct form II) with the steady-state start.
struct Biquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double s1 = 0, s2 = 0;
    bool start = true;

    void reset()
    {
        s1 = s2 = 0;
        start = true;
    }
    float run(float x)
    {
        if (start) {
            const double y = x * (b0 + b1 + b2) / (1 + a1 + a2);
            s2 = b2 * x - a2 * y;
            s1 = b1 * x - a1 * y + s2;
            start = false;
        }
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return float(y);
    }
};

enum FilterType {
    FT_LOWPASS = 0,
    FT_HIGHPASS = 1,
    FT_PEAKING = 2,
    FT_LOWSHELF = 5,
    FT_HIGHSHELF = 6,
};

// Designs a section; false (section untouched) for a refused design.
bool designSection(Biquad& section, int type, double f, double gain, double quality);

struct DcFilter
{
    bool on = false;
    float cutoff = 0;
    float dcLevel = 0;
    Biquad section;
};

struct EqBand
{
    bool bypass = true;
    int type = FT_PEAKING;
    double freq = 0.1; // fraction of the rate
    double gain = 1;   // linear
    double quality = 1;
    Biquad section;
};

struct Equaliser
{
    EqBand bands[5];
    int count = 0;
};

struct Dynamics
{
    unsigned period = 0; // N
    unsigned countdown = 0;
    double power = 0;
    double a = 0;
    // noise gate
    bool ngOn = false;
    float ngThrDb = -60, ngSuppDb = 10, ngFadeRate = 10;
    double ngThr = 0, ngFloor = 0, ngOpen = 0, ngFade = 0, gn = 1;
    // compressor
    bool compOn = false;
    float compThrDb = -25, compRatio = 3, compRelRate = 120;
    double compThr = 0, compLnThr = 0, compExp = 0, compRelease = 0, gc = 1;
    // limiter
    bool limOn = false;
    float limThrDb = -10, limRelRate = 70;
    double limThr = 0, kneeStart = 0, kneeEnd = 0, c1 = 0, c2 = 0, limRelease = 0, gl = 1;
    // volume
    float volDb = 0;
    double volume = 1;
};

// Block frequency-domain adaptive echo canceller with spectral post-filter.
struct Engine
{
    // configuration
    unsigned rate = 0, hop = 0, window = 0, tail = 0, postLen = 0, delay = 0;
    unsigned L = 0, P = 0, B = 0, half = 0;
    float mu = 0, sigma = 0, postGain = 1;
    double beta = 0;
    // switches and parameters
    bool cancel = true, adapt = true, divergence = false, aes = false, nr = false;
    double gamma = 1, epsilon = 0, kappa = 0, eta = 0, theta = 1, phi = 0, psi = 0;
    unsigned minWindow = 1;
    // state
    float* refHist = nullptr; // delay + L
    float* near = nullptr;    // N
    float* w = nullptr;       // P
    float* S = nullptr;       // B
    float* out = nullptr;     // L
    float* phiE = nullptr;    // B
    float* phiR = nullptr;    // B
    float* reverb = nullptr;  // B
    float* M1 = nullptr;      // B
    float* M2 = nullptr;      // B
    float* win = nullptr;     // N
    float* rho = nullptr;     // B
    double winEnergy = 0, nu = 0;
    float* scratch = nullptr; // work area
    Fft fft;
    bool startup = true, firstHop = true, filterReset = true;
    unsigned minCountdown = 5;
    double nearEnergy = 0;
    float lastGainMean = 1; // mean post-filter gain of the last hop (for inspection)

    bool setup(Allocator& a);
    void release(Allocator& a);
    void reset();
    void process(const float* ref, const float* in, float* output);
    void impulseResponse(float* taps, unsigned n) const;
};

struct EchoWindow
{
    float* peaks = nullptr;
    unsigned capacity = 0; // blocks
    unsigned blocks = 0;
    unsigned index = 0;
    unsigned left = 80;
    double level = 0;

    void clear();
    void resize(unsigned n);
    double update(double e);
};

struct LossControl
{
    bool on = false;
    unsigned rate = 0;
    unsigned cfgAudioDelay = 0, cfgLineDelay = 0;
    float audioFeedback = 0, acousticEchoAttn = 0, lineFeedback = 0, lineEchoAttn = 0;
    float relAttnDb = -40, fadeRate = 10;
    std::uint16_t audioDelay = 1000, lineDelay = 1000;
    int fadeMode = 2;
    double ga = 1, gl = 1, r = 0.01, T = 0.01;
    double gaDb = 0, glDb = 0;
    double s = 1, sInv = 1, f = 1, fInv = 1, a = 0, b = 0;
    // state
    double Pm = 0, Ps = 0, Nm = 0, Ns = 0, Em = 0, Es = 0;
    double Gm = 1, Gs = 0.1, A = 0.1;
    int state = 2;
    EchoWindow acoustic, line;

    void process(const float* mic, const float* spk, float* micOut, float* spkOut, unsigned n);
    void reset();
};

} // namespace hfs

struct hfs_instance
{
    hfs::Allocator alloc;
    hfs_config config{};
    const hfs_aec_config* aecRow = nullptr;
    const hfs_lec_config* lecRow = nullptr;
    unsigned aecHops = 0, lecHops = 0;
    float* A = nullptr; // previous microphone output
    float* B = nullptr; // previous loudspeaker output
    float* C = nullptr; // scratch
    hfs::Engine aec, lec;
    float aecTrackSpeed = 1.5f, aecPostGainDb = 0;
    double aecPostGain = 1;
    float nearEchoSupp = 0, farEchoSupp = 3, nonlinEchoSupp = 0;
    std::uint16_t reverbTime = 200;
    float nrSuppLevel = 20, nrEstTime = 1, nrSpeechThr = 0;
    hfs::LossControl lc;
    hfs::Dynamics dynSpk, dynMic;
    hfs::Equaliser eqSpk, eqMic;
    hfs::DcFilter dcfSpk, dcfMic;
};

namespace hfs {
void dynamicsSetup(Dynamics& d, unsigned rate);
void dynamicsReset(Dynamics& d);
void dynamicsRun(Dynamics& d, const float* in, float* out, unsigned n);
void dcfRun(DcFilter& f, const float* in, float* out, unsigned n);
void eqRun(Equaliser& eq, const float* in, float* out, unsigned n);
void lcSetupFactors(LossControl& lc);
void lcUpdateTarget(LossControl& lc);
unsigned lcBlocks(unsigned rate, unsigned ms);
} // namespace hfs
