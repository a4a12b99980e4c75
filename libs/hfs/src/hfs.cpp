// Instance creation, the per-frame run and the parameter operations of the hands-free DSP.
#include "hfs_internal.h"

#include <algorithm>
#include <cmath>
#include <new>

const char hfs_aecnr_version[] = "MODULE:aecnr 3.10.4.0.0 (Oct 21 2015)\0\3\12\4\0";
const char hfs_lossctrl_version[] = "MODULE:lossctrl 1.1.1.0.0 (Oct 20 2015)\0\1\1\1\0";

// Each row's tail is in samples and turns into milliseconds as tail*1000/rate, so the 8000 Hz rows
// cover 20, 30, 40, 50, 60, 80, 90 and 100 ms (160 samples give 20 ms, 800 give 100 ms). The 16000
// Hz rows cover the same set with doubled sample counts. hfs_Init walks the rows up to the
// zero-hop terminator and takes the first one that matches.
const hfs_aec_config hfs_aec_config_table[] = {
    {8000, 80, 97, 160, 97, 0.82f, 0.6f, 0.015f, 1.0f},
    {8000, 160, 273, 240, 273, 0.59f, 0.8f, 0.015f, 1.0f},
    {8000, 160, 193, 320, 193, 0.83f, 0.6f, 0.015f, 1.0f},
    {8000, 80, 113, 400, 113, 0.71f, 0.8f, 0.015f, 1.0f},
    {8000, 160, 545, 480, 545, 0.29f, 0.9f, 0.015f, 1.0f},
    {8000, 160, 385, 640, 385, 0.42f, 0.8f, 0.015f, 1.0f},
    {8000, 160, 305, 720, 305, 0.52f, 0.6f, 0.015f, 1.0f},
    {8000, 160, 225, 800, 225, 0.71f, 0.6f, 0.015f, 1.0f},
    {16000, 160, 193, 320, 193, 0.82f, 0.6f, 0.015f, 1.0f},
    {16000, 320, 545, 480, 545, 0.59f, 0.8f, 0.015f, 1.0f},
    {16000, 320, 385, 640, 385, 0.83f, 0.6f, 0.015f, 1.0f},
    {16000, 160, 225, 800, 225, 0.71f, 0.8f, 0.015f, 1.0f},
    {16000, 320, 1089, 960, 1089, 0.29f, 0.9f, 0.015f, 1.0f},
    {16000, 320, 769, 1280, 769, 0.42f, 0.8f, 0.015f, 1.0f},
    {16000, 320, 609, 1440, 609, 0.52f, 0.6f, 0.015f, 1.0f},
    {16000, 320, 449, 1600, 449, 0.71f, 0.6f, 0.015f, 1.0f},
    {0, 0, 0, 0, 0, 0, 0, 0, 0},
};

// Both rows give a 10 ms tail (80 samples at 8000 Hz, 160 at 16000 Hz), so hfs_Init accepts only a
// lecTail of 10 or 11 ms. The hops are 5 ms long (40 and 80 samples).
const hfs_lec_config hfs_lec_config_table[] = {
    {8000, 40, 49, 80, 1.0f, 0.3f},
    {16000, 80, 97, 160, 1.0f, 0.3f},
    {0, 0, 0, 0, 0, 0},
};

using namespace hfs;

namespace {

constexpr double LN10 = 2.302585092994046;

// Every float setter calls this before its range test, because a NaN fails every comparison and
// would slip through a test written as v < 0 || v > 10.
bool finite(float v)
{
    return std::isfinite(v);
}

double lin20(double dB)
{
    // Turns dB into a linear amplitude factor: 6 dB gives about 1.995 and -20 dB gives 0.1. The
    // cap at 1e15 is reached at 300 dB and keeps huge finite inputs from producing an infinite
    // gain.
    return std::min(std::pow(10.0, dB / 20.0), 1e15);
}

template <typename Row>
bool tailMatches(const Row& row, unsigned rate, unsigned tailMs, unsigned frame)
{
    // A row fits only at the configured rate and when its hop divides the frame. At 8000 Hz a
    // 240-sample frame fits the 80-sample hops but not the 160-sample ones.
    if (row.sampleRate != rate || row.hop == 0 || frame % row.hop != 0)
        return false;
    // The integer division truncates, and the next line also accepts one millisecond above. A
    // 160-sample tail at 8000 Hz gives 20 ms, so an aecTail of 20 or 21 selects it.
    const unsigned ms = unsigned(row.tail) * 1000 / rate;
    return ms == tailMs || ms + 1 == tailMs;
}

// Converts the configured extra delay in ms to samples and subtracts one frame, with a floor of 0.
// At 16000 Hz, 40 ms and a 320-sample frame this gives 640 - 320 = 320. The frame is subtracted
// because hfs_Process hands the engines reference buffers that already lag one frame.
unsigned engineDelay(unsigned rate, unsigned ms, unsigned frame)
{
    const long d = long(rate) * ms / 1000 - long(frame);
    return d > 0 ? unsigned(d) : 0;
}

// Maps a time constant tau in seconds to a coefficient in (-1, 1) that approaches 1 as tau grows
// against the hop. At 8000 Hz with tau 0.015 and hop 80, q = 3 and the result is 0.5. The line
// engine's 0.25 s with hop 40 gives q = 100 and about 0.980.
double beta(unsigned rate, double tau, unsigned hop)
{
    const double q = 2.0 * rate * tau / hop;
    return (q - 1) / (q + 1);
}

// --- acoustic engine parameters derived from the public values

void aecTracking(hfs_instance* h)
{
    const Engine& e = h->aec;
    // Sets a per-hop factor of at least 1 that grows with the tracking speed. The default speed
    // 1.5 with hop 80 at 8000 Hz gives 10^0.003, about 1.0069, and a speed of 0 gives exactly 1.
    h->aec.gamma = std::max(1.0, std::pow(10.0, 2.0 * h->aecTrackSpeed * e.hop / e.rate / 10.0));
}

void aecKappa(hfs_instance* h)
{
    // Follows the stronger of the far-end and nonlinear suppression settings as 10^((m-5)/2). The
    // default far setting of 3 gives 0.1 and a setting of 10 gives about 316. A value of 0 for
    // both is special-cased to 1e-10 instead of the formula's 10^-2.5.
    const double m = std::max(h->farEchoSupp, h->nonlinEchoSupp);
    h->aec.kappa = m == 0 ? 1e-10 : std::pow(10.0, (m - 5) * 5 / 10.0);
}

void aecEpsilon(hfs_instance* h)
{
    const Engine& e = h->aec;
    // Gives a per-hop decay derived from the reverberation time. The default 200 ms with hop 80 at
    // 8000 Hz gives 10^-0.3, about 0.501. A reverberation time of 0 yields 0 rather than a
    // division by zero.
    h->aec.epsilon = h->reverbTime == 0
                         ? 0.0
                         : std::pow(10.0, -6.0 * e.hop / (e.rate * (h->reverbTime / 1000.0)));
}

void aecPsi(hfs_instance* h)
{
    Engine& e = h->aec;
    // With the defaults (phi 0.1, theta 10) this gives 10*0.1/0.8 = 1.25. phi reaches 0.8 or more
    // only for noise suppression levels below about 1.94 dB, and then psi is theta itself. The
    // clamp keeps psi from ever going negative.
    e.psi = e.phi < 0.8 ? e.theta * 0.1 / (0.9 - e.phi) : e.theta;
    e.psi = std::max(e.psi, 0.0);
}

void lcLoops(hfs_instance* h)
{
    LossControl& lc = h->lc;
    // The acoustic loop gain in dB sums the audio feedback, speaker volume, canceller post gain
    // and acoustic echo attenuation. Every setter of these values calls this function, so the
    // loss-control target always follows them.
    lc.gaDb = double(lc.audioFeedback) + h->dynSpk.volDb + h->aecPostGainDb + lc.acousticEchoAttn;
    lc.glDb = double(lc.lineFeedback) + h->dynMic.volDb + lc.lineEchoAttn;
    lcUpdateTarget(lc);
}

void releaseAll(hfs_instance* h)
{
    // The allocator is copied out first because it lives inside the instance. The explicit
    // destructor call ends the instance's lifetime, and the instance's own block is released last,
    // through the copy.
    Allocator a = h->alloc;
    h->aec.release(a);
    h->lec.release(a);
    a.drop(h->lc.acoustic.peaks);
    a.drop(h->lc.line.peaks);
    a.drop(h->A);
    a.drop(h->B);
    a.drop(h->C);
    h->~hfs_instance();
    a.drop(h);
}

// Every band starts bypassed with unity gain and quality 1. Frequencies are fractions of the
// sample rate, so 0.1 is 800 Hz and 0.4 is 3200 Hz at 8000 Hz. The last band is the high shelf,
// the one before it the low shelf, and any earlier bands are peaking.
void setupEq(Equaliser& eq, int count)
{
    eq.count = count;
    for (int b = 0; b < count; ++b) {
        EqBand& band = eq.bands[b];
        band.bypass = true;
        band.gain = 1;
        band.quality = 1;
        if (b == count - 1) {
            band.type = FT_HIGHSHELF;
            band.freq = 0.4;
        } else if (b == count - 2) {
            band.type = FT_LOWSHELF;
            band.freq = 0.1;
        } else {
            band.type = FT_PEAKING;
            band.freq = 0.1;
        }
    }
}

// Designs every band, including bypassed ones, so a band can later be switched on without a
// redesign. It stops at the first design that fails and clears each section's state after
// designing it.
bool designEq(Equaliser& eq)
{
    for (int b = 0; b < eq.count; ++b) {
        EqBand& band = eq.bands[b];
        if (!designSection(band.section, band.type, band.freq, band.gain, band.quality))
            return false;
        band.section.reset();
    }
    return true;
}

} // namespace

int hfs_Init(const hfs_config* config, hfs_alloc_fn allocate, hfs_free_fn release, void* user,
             hfs_instance** instance)
{
    // The output is cleared first so the caller finds null after any failure, including the
    // refusal of null arguments.
    if (instance)
        *instance = nullptr;
    // Null arguments answer 1 (configuration not supported), not 2.
    if (!config || !allocate || !release || !instance)
        return 1;
    void* mem = allocate(sizeof(hfs_instance), user);
    if (!mem)
        return 2;
    // The instance is built with placement new in the caller's memory, which is why releaseAll
    // calls the destructor explicitly before handing the block back.
    hfs_instance* h = new (mem) hfs_instance();
    h->alloc.allocate = allocate;
    h->alloc.release = release;
    h->alloc.user = user;
    h->config = *config;
    const unsigned rate = config->sampleRate;
    const unsigned frame = config->frameLength;
    Allocator& a = h->alloc;
    // Each work buffer holds one frame, with at least one element so the allocation is never for
    // zero floats. A zero frame length is refused further on because no table row is searched for
    // it.
    h->A = a.make<float>(frame ? frame : 1);
    h->B = a.make<float>(frame ? frame : 1);
    h->C = a.make<float>(frame ? frame : 1);
    if (!h->A || !h->B || !h->C) {
        releaseAll(h);
        return 2;
    }
    // Since 0 % hop is 0, tailMatches alone would accept a zero frame; this guard leaves both rows
    // null so hfs_Init answers 1.
    if (frame > 0) {
        // Example: 8000 Hz, a 160-sample frame and a 40 ms aecTail select the row with hop 160 and
        // tail 320. With an 80-sample frame that row fails the hop test, no other 8000 Hz row has
        // 40 ms, and hfs_Init answers 1.
        for (const hfs_aec_config* r = hfs_aec_config_table; r->hop; ++r)
            if (tailMatches(*r, rate, config->aecTail, frame)) {
                h->aecRow = r;
                break;
            }
        for (const hfs_lec_config* r = hfs_lec_config_table; r->hop; ++r)
            if (tailMatches(*r, rate, config->lecTail, frame)) {
                h->lecRow = r;
                break;
            }
    }
    // A rate, frame and tail combination missing from either table is reported as unsupported (1),
    // after everything allocated so far has been released.
    if (!h->aecRow || !h->lecRow) {
        releaseAll(h);
        return 1;
    }

    // Acoustic engine with its defaults
    Engine& aec = h->aec;
    aec.rate = rate;
    aec.hop = h->aecRow->hop;
    aec.window = h->aecRow->window;
    aec.tail = h->aecRow->tail;
    aec.postLen = h->aecRow->postFilterLength;
    // The acoustic engine's extra delay in samples comes from audioDelay. Example: 20 ms at 8000
    // Hz is 160 samples, and with a 160-sample frame that leaves 0.
    aec.delay = engineDelay(rate, config->audioDelay, frame);
    aec.mu = h->aecRow->stepSize;
    aec.sigma = h->aecRow->smoothing;
    aec.postGain = h->aecRow->postFilterGain;
    // The averaging coefficient comes from the row's averagingTime of 0.015 s: 0.5 for hop 80 at
    // 8000 Hz.
    aec.beta = beta(rate, h->aecRow->averagingTime, aec.hop);
    aec.cancel = aec.adapt = true;
    aec.aes = aec.nr = aec.divergence = false;
    // These defaults must be in place before aecTracking, aecKappa, aecEpsilon and aecPsi run
    // below, since each of those derives its engine value from them.
    h->aecTrackSpeed = 1.5f;
    h->aecPostGainDb = 0;
    h->aecPostGain = 1;
    h->nearEchoSupp = 0;
    // The near-echo getter reads eta back as ln(10)*3.10667, so this default reports about 7.15.
    aec.eta = 10.0;
    h->farEchoSupp = 3;
    h->nonlinEchoSupp = 0;
    h->reverbTime = 200;
    h->nrSuppLevel = 20;
    h->nrEstTime = 1;
    // The speech-threshold getter reads theta back as ln(10)*2.94014, about 6.77.
    aec.theta = 10.0;
    // phi is 0.1, which hfs_NrParamNoiseSuppLevelGet reports as 20 dB, the same value as
    // nrSuppLevel.
    aec.phi = std::pow(10.0, -20.0 / 20.0);
    // One second of noise estimation counted in hops, matching nrEstTime 1: at 8000 Hz with hop 80
    // that is 100 hops.
    aec.minWindow = unsigned(std::ceil(double(rate) * 1.0 / aec.hop));
    aecTracking(h);
    aecKappa(h);
    aecEpsilon(h);
    aecPsi(h);

    // Line engine: fixed parameters
    Engine& lec = h->lec;
    // The line engine takes only hop, window and tail from its table row. Its remaining values are
    // fixed here, and no public setter changes them apart from the cancel and adapt switches.
    lec.rate = rate;
    lec.hop = h->lecRow->hop;
    lec.window = h->lecRow->window;
    lec.tail = h->lecRow->tail;
    lec.postLen = h->lecRow->window;
    lec.delay = engineDelay(rate, config->lineDelay, frame);
    lec.mu = 1.0f;
    lec.sigma = 0.3f;
    lec.postGain = 1.0f;
    lec.beta = beta(rate, 0.25, lec.hop);
    lec.cancel = lec.adapt = true;
    lec.aes = lec.nr = lec.divergence = false;
    // Example: hop 40 at 8000 Hz gives 10^0.00025, about 1.00058 per hop.
    lec.gamma = std::pow(10.0, 0.5 * lec.hop / rate / 10.0);
    // This decay depends on the hop alone: hop 40 gives 10^-0.024, about 0.946, and hop 80 gives
    // 10^-0.048.
    lec.epsilon = std::pow(10.0, -6.0 * lec.hop / 10000.0);
    lec.kappa = 0.1;
    lec.eta = 2.5;
    lec.theta = 10;
    lec.phi = 0.3;
    lec.psi = 1;
    // Four seconds counted in hops: 8000/40*4 gives 800.
    lec.minWindow = unsigned(std::ceil(4.0 * rate / lec.hop));

    // Engine setup allocates through the instance allocator, so a failure there is reported as out
    // of memory (2).
    if (!aec.setup(a) || !lec.setup(a)) {
        releaseAll(h);
        return 2;
    }

    // Loss control
    LossControl& lc = h->lc;
    lc.rate = rate;
    lc.cfgAudioDelay = config->audioDelay;
    lc.cfgLineDelay = config->lineDelay;
    // Both peak histories are sized for the configured delay plus 1000 ms. The runtime delay
    // setters can later add up to that much without allocating, since nothing is allocated after
    // hfs_Init.
    lc.acoustic.capacity = lcBlocks(rate, config->audioDelay + 1000u);
    lc.line.capacity = lcBlocks(rate, config->lineDelay + 1000u);
    lc.acoustic.peaks = a.make<float>(2 * std::size_t(lc.acoustic.capacity) + 1);
    lc.line.peaks = a.make<float>(2 * std::size_t(lc.line.capacity) + 1);
    if (!lc.acoustic.peaks || !lc.line.peaks) {
        releaseAll(h);
        return 2;
    }
    lcSetupFactors(lc);
    // Both delays start at 1000 ms. lcBlocks then receives exactly the arguments the capacities
    // were sized with, so the setters' capacity test accepts them, and a refusal still makes
    // hfs_Init answer 1.
    if (hfs_LcParamAudioDelaySet(h, 1000) != 0 || hfs_LcParamLineDelaySet(h, 1000) != 0) {
        releaseAll(h);
        return 1;
    }
    // The loop gains are computed only here, after the loss-control factors and delays are set.
    // Until the dynamics stages are set up below, volDb keeps whatever value the instance was
    // constructed with.
    lcLoops(h);
    lc.Gm = 1;
    lc.Gs = lc.A = 0.1;
    lc.state = 2;

    dynamicsSetup(h->dynSpk, rate);
    dynamicsSetup(h->dynMic, rate);
    // The speaker equaliser gets five bands (three peaking, then the low and high shelves) and the
    // microphone equaliser gets three (one peaking, then the shelves).
    setupEq(h->eqSpk, 5);
    setupEq(h->eqMic, 3);
    // DC filter cutoffs are stored in Hz and designed as fractions of the rate. Example: 50 Hz at
    // 8000 Hz is 0.00625.
    h->dcfSpk.cutoff = 50;
    h->dcfMic.cutoff = 100;
    if (!designEq(h->eqSpk) || !designEq(h->eqMic) ||
        !designSection(h->dcfSpk.section, FT_HIGHPASS, 50.0 / rate, 1, 1) ||
        !designSection(h->dcfMic.section, FT_HIGHPASS, 100.0 / rate, 1, 1)) {
        releaseAll(h);
        return 1;
    }
    // The number of engine hops per frame comes from this division. Example: a 160-sample frame
    // with hop 80 runs 2 acoustic hops, and with hop 40 it runs 4 line hops.
    if (frame % aec.hop != 0 || frame % lec.hop != 0) {
        releaseAll(h);
        return 1;
    }
    h->aecHops = frame / aec.hop;
    h->lecHops = frame / lec.hop;
    *instance = h;
    return 0;
}

int hfs_Free(hfs_instance* h)
{
    // A null instance is accepted and still answers 0.
    if (h)
        releaseAll(h);
    return 0;
}

// Clears the work buffers and the signal state of the engines, loss control, dynamics, equaliser
// sections and DC filters. Parameters and filter designs stay as they are.
int hfs_Reset(hfs_instance* h)
{
    const unsigned frame = h->config.frameLength;
    std::fill(h->A, h->A + frame, 0.0f);
    std::fill(h->B, h->B + frame, 0.0f);
    std::fill(h->C, h->C + frame, 0.0f);
    h->aec.reset();
    h->lec.reset();
    h->lc.reset();
    dynamicsReset(h->dynSpk);
    dynamicsReset(h->dynMic);
    for (Equaliser* eq : {&h->eqSpk, &h->eqMic})
        for (int b = 0; b < eq->count; ++b)
            eq->bands[b].section.reset();
    h->dcfSpk.section.reset();
    h->dcfMic.section.reset();
    h->dcfSpk.dcLevel = h->dcfMic.dcLevel = 0;
    return 0;
}

// Buffer A holds the previous frame's microphone output and B the previous frame's loudspeaker
// output. They are written only at the end of each call, so each echo engine receives the other
// path's output one frame late, matching the one frame that engineDelay subtracts.
void hfs_Process(hfs_instance* h, float* spkIn, float* micIn, float* spkOut, float* micOut)
{
    const unsigned n = h->config.frameLength;
    float* C = h->C;
    // C holds the filtered far-end frame that the line engine works on, hop by hop.
    if (h->dcfSpk.on)
        dcfRun(h->dcfSpk, spkIn, C, n);
    else
        std::copy(spkIn, spkIn + n, C);
    // Each hop hands the engine matching slices of A, C and spkIn at the same offset, so the line
    // engine's result ends up in spkIn.
    for (unsigned k = 0; k < h->lecHops; ++k) {
        const unsigned o = k * h->lec.hop;
        h->lec.process(h->A + o, C + o, spkIn + o);
    }
    // C is reused for the microphone frame; the line engine has finished with it by this point.
    if (h->dcfMic.on)
        dcfRun(h->dcfMic, micIn, C, n);
    else
        std::copy(micIn, micIn + n, C);
    // The post gain is applied to each acoustic hop right after the engine runs on it, before loss
    // control sees the samples.
    const float post = float(h->aecPostGain);
    for (unsigned k = 0; k < h->aecHops; ++k) {
        const unsigned o = k * h->aec.hop;
        h->aec.process(h->B + o, C + o, micIn + o);
        for (unsigned i = o; i < o + h->aec.hop; ++i)
            micIn[i] *= post;
    }
    // With loss control off, both paths pass straight through to the outputs.
    if (h->lc.on) {
        h->lc.process(micIn, spkIn, micOut, spkOut, n);
    } else {
        std::copy(micIn, micIn + n, micOut);
        std::copy(spkIn, spkIn + n, spkOut);
    }
    // The equaliser runs from the output buffer back into the input buffer, which the header
    // allows to be overwritten. The dynamics stage writes into B, and B is then copied to the
    // output, which leaves B ready as the next frame's acoustic reference.
    eqRun(h->eqSpk, spkOut, spkIn, n);
    dynamicsRun(h->dynSpk, spkIn, h->B, n);
    std::copy(h->B, h->B + n, spkOut);
    // The microphone path mirrors the speaker path, and A ends up holding this frame's microphone
    // output for the next line-engine run.
    eqRun(h->eqMic, micOut, micIn, n);
    dynamicsRun(h->dynMic, micIn, h->A, n);
    std::copy(h->A, h->A + n, micOut);
}

const hfs_aec_config* hfs_AecConfigGet(const hfs_instance* h)
{
    return h->aecRow;
}
const hfs_lec_config* hfs_LecConfigGet(const hfs_instance* h)
{
    return h->lecRow;
}
unsigned hfs_AecHopsPerFrameGet(const hfs_instance* h)
{
    return h->aecHops;
}
unsigned hfs_LecHopsPerFrameGet(const hfs_instance* h)
{
    return h->lecHops;
}

// ---- volume

int hfs_VolSpkSet(hfs_instance* h, float dB)
{
    // The volume is stored both in dB for the getter and loop gains and as a linear factor; -6 dB
    // gives about 0.501. Volume enters the loop gains, so they are recomputed.
    if (!finite(dB))
        return 1;
    h->dynSpk.volDb = dB;
    h->dynSpk.volume = lin20(dB);
    lcLoops(h);
    return 0;
}
float hfs_VolSpkGet(const hfs_instance* h)
{
    return h->dynSpk.volDb;
}
int hfs_VolMicSet(hfs_instance* h, float dB)
{
    if (!finite(dB))
        return 1;
    h->dynMic.volDb = dB;
    h->dynMic.volume = lin20(dB);
    lcLoops(h);
    return 0;
}
float hfs_VolMicGet(const hfs_instance* h)
{
    return h->dynMic.volDb;
}

// ---- dynamics

#define HFS_DYN_SWITCH(NAME, P, FIELD)                                                             \
    int hfs_##NAME##P##SwitchSet(hfs_instance* h, std::uint16_t on)                                \
    {                                                                                              \
        h->dyn##P.FIELD = on != 0;                                                                 \
        return 0;                                                                                  \
    }                                                                                              \
    std::uint16_t hfs_##NAME##P##SwitchGet(const hfs_instance* h)                                  \
    {                                                                                              \
        return h->dyn##P.FIELD ? 1 : 0;                                                            \
    }
// Each parameter setter stores the value and then reruns the dynamics setup at the configured rate
// so derived coefficients follow. Thresholds accept any finite value, suppression and rates must
// be above 0, and the compressor ratio must be at least 1.
#define HFS_DYN_PARAM(NAME, P, WHAT, FIELD, OK)                                                    \
    int hfs_##NAME##P##WHAT(hfs_instance* h, float v)                                              \
    {                                                                                              \
        if (!finite(v) || !(OK))                                                                   \
            return 1;                                                                              \
        h->dyn##P.FIELD = v;                                                                       \
        dynamicsSetup(h->dyn##P, h->config.sampleRate);                                            \
        return 0;                                                                                  \
    }
#define HFS_DYN_GET(NAME, P, WHAT, FIELD)                                                          \
    float hfs_##NAME##P##WHAT(const hfs_instance* h)                                               \
    {                                                                                              \
        return h->dyn##P.FIELD;                                                                    \
    }
// For each path this expands into three switches, eight parameter setters and eight getters for
// the noise gate, limiter and compressor.
#define HFS_DYN(P)                                                                                 \
    HFS_DYN_SWITCH(Ng, P, ngOn)                                                                    \
    HFS_DYN_SWITCH(Lim, P, limOn)                                                                  \
    HFS_DYN_SWITCH(Comp, P, compOn)                                                                \
    HFS_DYN_PARAM(Ng, P, ParamThrsSet, ngThrDb, true)                                              \
    HFS_DYN_PARAM(Ng, P, ParamSuppLevelSet, ngSuppDb, v > 0)                                       \
    HFS_DYN_PARAM(Ng, P, ParamFadeRateSet, ngFadeRate, v > 0)                                      \
    HFS_DYN_PARAM(Lim, P, ParamThrsSet, limThrDb, true)                                            \
    HFS_DYN_PARAM(Lim, P, ParamReleaseRateSet, limRelRate, v > 0)                                  \
    HFS_DYN_PARAM(Comp, P, ParamThrsSet, compThrDb, true)                                          \
    HFS_DYN_PARAM(Comp, P, ParamRatioSet, compRatio, v >= 1)                                       \
    HFS_DYN_PARAM(Comp, P, ParamReleaseRateSet, compRelRate, v > 0)                                \
    HFS_DYN_GET(Ng, P, ParamThrsGet, ngThrDb)                                                      \
    HFS_DYN_GET(Ng, P, ParamSuppLevelGet, ngSuppDb)                                                \
    HFS_DYN_GET(Ng, P, ParamFadeRateGet, ngFadeRate)                                               \
    HFS_DYN_GET(Lim, P, ParamThrsGet, limThrDb)                                                    \
    HFS_DYN_GET(Lim, P, ParamReleaseRateGet, limRelRate)                                           \
    HFS_DYN_GET(Comp, P, ParamThrsGet, compThrDb)                                                  \
    HFS_DYN_GET(Comp, P, ParamRatioGet, compRatio)                                                 \
    HFS_DYN_GET(Comp, P, ParamReleaseRateGet, compRelRate)
HFS_DYN(Spk)
HFS_DYN(Mic)

// ---- acoustic echo canceller, residual echo suppressor, noise reduction

int hfs_AecSwitchCancelSet(hfs_instance* h, std::uint16_t on)
{
    h->aec.cancel = on != 0;
    return 0;
}
std::uint16_t hfs_AecSwitchCancelGet(const hfs_instance* h)
{
    return h->aec.cancel;
}
int hfs_AecSwitchAdaptSet(hfs_instance* h, std::uint16_t on)
{
    h->aec.adapt = on != 0;
    return 0;
}
std::uint16_t hfs_AecSwitchAdaptGet(const hfs_instance* h)
{
    return h->aec.adapt;
}
int hfs_AecParamTrackSpeedSet(hfs_instance* h, float v)
{
    // The speed must lie within 0 to 10. A speed of 0 gives a tracking factor of exactly 1.
    if (!finite(v) || v < 0 || v > 10)
        return 1;
    h->aecTrackSpeed = v;
    aecTracking(h);
    return 0;
}
float hfs_AecParamTrackSpeedGet(const hfs_instance* h)
{
    return h->aecTrackSpeed;
}
int hfs_AecParamPostGainSet(hfs_instance* h, float dB)
{
    if (!finite(dB))
        return 1;
    // The linear factor is applied per sample in hfs_Process, and the dB value enters the acoustic
    // loop gain.
    h->aecPostGainDb = dB;
    h->aecPostGain = lin20(dB);
    lcLoops(h);
    return 0;
}
float hfs_AecParamPostGainGet(const hfs_instance* h)
{
    return h->aecPostGainDb;
}
int hfs_AesSwitchSet(hfs_instance* h, std::uint16_t on)
{
    // The reverb estimate is zeroed only on a change from off to on, so repeated on calls keep
    // what has built up.
    const bool wasOn = h->aec.aes;
    h->aec.aes = on != 0;
    if (h->aec.aes && !wasOn)
        std::fill(h->aec.reverb, h->aec.reverb + h->aec.B, 0.0f);
    return 0;
}
std::uint16_t hfs_AesSwitchGet(const hfs_instance* h)
{
    return h->aec.aes;
}
int hfs_AesParamNearEchoSuppSet(hfs_instance* h, float v)
{
    if (!finite(v) || v < 0 || v > 10)
        return 1;
    // exp(0.32189*v) and the getter's ln(eta)*3.10667 are near inverses. v = 5 gives eta of about
    // 5.0, read back as about 5.0, and v = 10 gives about 25. A setting of 0 maps to eta 0, which
    // the getter reports as 0.
    h->aec.eta = v == 0 ? 0.0 : std::exp(0.32189 * v);
    return 0;
}
float hfs_AesParamNearEchoSuppGet(const hfs_instance* h)
{
    return h->aec.eta > 0 ? float(std::log(h->aec.eta) * 3.10667) : 0.0f;
}
int hfs_AesParamFarEchoSuppSet(hfs_instance* h, float v)
{
    if (!finite(v) || v < 0 || v > 10)
        return 1;
    h->farEchoSupp = v;
    // Far-end and nonlinear suppression share kappa, which follows the larger of the two, so
    // lowering the smaller one has no effect.
    aecKappa(h);
    return 0;
}
float hfs_AesParamFarEchoSuppGet(const hfs_instance* h)
{
    return h->farEchoSupp;
}
int hfs_AesParamNonlinEchoSuppSet(hfs_instance* h, float v)
{
    if (!finite(v) || v < 0 || v > 10)
        return 1;
    h->nonlinEchoSupp = v;
    aecKappa(h);
    return 0;
}
float hfs_AesParamNonlinEchoSuppGet(const hfs_instance* h)
{
    return h->nonlinEchoSupp;
}
int hfs_AesParamReverbTimeSet(hfs_instance* h, std::uint16_t ms)
{
    // Any 16-bit value is taken, and 0 turns the decay factor to 0.
    h->reverbTime = ms;
    aecEpsilon(h);
    return 0;
}
std::uint16_t hfs_AesParamReverbTimeGet(const hfs_instance* h)
{
    return h->reverbTime;
}
int hfs_NrSwitchSet(hfs_instance* h, std::uint16_t on)
{
    h->aec.nr = on != 0;
    return 0;
}
std::uint16_t hfs_NrSwitchGet(const hfs_instance* h)
{
    return h->aec.nr;
}
int hfs_NrParamNoiseSuppLevelSet(hfs_instance* h, float dB)
{
    if (!finite(dB) || dB < 0 || dB > 20)
        return 1;
    // The level in dB within 0 to 20 becomes an amplitude factor from 1 down to 0.1. Example: 6 dB
    // gives phi of about 0.501, which is below 0.8, so psi becomes theta*0.1/0.399.
    h->aec.phi = std::pow(10.0, -dB / 20.0);
    aecPsi(h);
    return 0;
}
float hfs_NrParamNoiseSuppLevelGet(const hfs_instance* h)
{
    return float(-20.0 * std::log10(h->aec.phi));
}
int hfs_NrParamNoiseEstTimeSet(hfs_instance* h, float s)
{
    if (!finite(s) || s < 0.5f || s > 10)
        return 1;
    h->nrEstTime = s;
    // The estimation time counted in hops, rounded up. Example: 2 s at 16000 Hz with hop 160 gives
    // 200 hops.
    h->aec.minWindow = unsigned(std::ceil(double(s) * h->aec.rate / h->aec.hop));
    return 0;
}
float hfs_NrParamNoiseEstTimeGet(const hfs_instance* h)
{
    return h->nrEstTime;
}
int hfs_NrParamSpeechThrSet(hfs_instance* h, float v)
{
    if (!finite(v) || v < 0 || v > 10)
        return 1;
    // theta is at least 1. v = 10 gives about exp(3.40), roughly 30, and v = 0 gives 1, which the
    // getter reports as 0 because 2.94014 is close to 1/0.34012.
    h->aec.theta = std::max(1.0, std::exp(0.34012 * v));
    aecPsi(h);
    return 0;
}
float hfs_NrParamSpeechThrGet(const hfs_instance* h)
{
    return float(std::log(h->aec.theta) * 2.94014);
}
int hfs_AecImpulseResponseGet(const hfs_instance* h, float* taps, unsigned n)
{
    h->aec.impulseResponse(taps, n);
    return 0;
}

// ---- line echo canceller

int hfs_LecSwitchCancelSet(hfs_instance* h, std::uint16_t on)
{
    h->lec.cancel = on != 0;
    return 0;
}
std::uint16_t hfs_LecSwitchCancelGet(const hfs_instance* h)
{
    return h->lec.cancel;
}
int hfs_LecSwitchAdaptSet(hfs_instance* h, std::uint16_t on)
{
    h->lec.adapt = on != 0;
    return 0;
}
std::uint16_t hfs_LecSwitchAdaptGet(const hfs_instance* h)
{
    return h->lec.adapt;
}

// ---- loss control

int hfs_LcSwitchSet(hfs_instance* h, std::uint16_t on)
{
    h->lc.on = on != 0;
    return 0;
}
std::uint16_t hfs_LcSwitchGet(const hfs_instance* h)
{
    return h->lc.on;
}
int hfs_LcSwitchNoiseFadeSet(hfs_instance* h, std::uint16_t on)
{
    // Noise fade is kept as mode 2 when on and 0 when off, and the getter reports on only for mode
    // 2.
    h->lc.fadeMode = on ? 2 : 0;
    return 0;
}
std::uint16_t hfs_LcSwitchNoiseFadeGet(const hfs_instance* h)
{
    return h->lc.fadeMode == 2;
}

// Every loss-control dB setter recomputes the loop gains. The attenuations must be at most 0 dB,
// while the feedback values accept any finite number.
#define HFS_LC_DB(NAME, FIELD, OK)                                                                 \
    int hfs_LcParam##NAME##Set(hfs_instance* h, float v)                                           \
    {                                                                                              \
        if (!finite(v) || !(OK))                                                                   \
            return 1;                                                                              \
        h->lc.FIELD = v;                                                                           \
        lcLoops(h);                                                                                \
        return 0;                                                                                  \
    }                                                                                              \
    float hfs_LcParam##NAME##Get(const hfs_instance* h)                                            \
    {                                                                                              \
        return h->lc.FIELD;                                                                        \
    }
HFS_LC_DB(AudioFeedback, audioFeedback, true)
HFS_LC_DB(AcousticEchoAttn, acousticEchoAttn, v <= 0)
HFS_LC_DB(LineFeedback, lineFeedback, true)
HFS_LC_DB(LineEchoAttn, lineEchoAttn, v <= 0)
HFS_LC_DB(RelAttn, relAttnDb, v <= 0)

int hfs_LcParamAudioDelaySet(hfs_instance* h, std::uint16_t ms)
{
    LossControl& lc = h->lc;
    // The block count covers the requested delay plus the configured one. A value needing more
    // blocks than the capacity sized in hfs_Init is refused, leaving the old delay in place.
    const unsigned n = lcBlocks(lc.rate, unsigned(ms) + lc.cfgAudioDelay);
    if (n > lc.acoustic.capacity)
        return 1;
    lc.audioDelay = ms;
    lc.acoustic.resize(n);
    return 0;
}
std::uint16_t hfs_LcParamAudioDelayGet(const hfs_instance* h)
{
    return h->lc.audioDelay;
}
int hfs_LcParamLineDelaySet(hfs_instance* h, std::uint16_t ms)
{
    LossControl& lc = h->lc;
    const unsigned n = lcBlocks(lc.rate, unsigned(ms) + lc.cfgLineDelay);
    if (n > lc.line.capacity)
        return 1;
    lc.lineDelay = ms;
    lc.line.resize(n);
    return 0;
}
std::uint16_t hfs_LcParamLineDelayGet(const hfs_instance* h)
{
    return h->lc.lineDelay;
}
int hfs_LcParamNoiseFadeRateSet(hfs_instance* h, float dBps)
{
    // The rate must be above 0, and the loss-control factors are recomputed from it.
    if (!finite(dBps) || !(dBps > 0))
        return 1;
    h->lc.fadeRate = dBps;
    lcSetupFactors(h->lc);
    return 0;
}
float hfs_LcParamNoiseFadeRateGet(const hfs_instance* h)
{
    return h->lc.fadeRate;
}
float hfs_LcParamAbsAttnGet(const hfs_instance* h)
{
    return float(20.0 * std::log10(h->lc.T));
}
float hfs_LcParamLoopAttnGet(const hfs_instance* h)
{
    // Reports the negated sum of both loop gains, never above 0. Example: loop gains of 5 dB and 3
    // dB give -8 dB, while a negative sum reports 0.
    return float(std::min(0.0, -(h->lc.gaDb + h->lc.glDb)));
}

// ---- equalisers

namespace {

// Redesigns a band after a change; restores the previous values when the design fails.
int redesign(Equaliser& eq, EqBand& band, const EqBand& before)
{
    // On a failed design the whole band, including its previous section, is restored from the
    // copy. On success every band's state in that equaliser is cleared, not only the changed one.
    if (!designSection(band.section, band.type, band.freq, band.gain, band.quality)) {
        band = before;
        return 1;
    }
    for (int b = 0; b < eq.count; ++b)
        eq.bands[b].section.reset();
    return 0;
}

EqBand* notchBand(Equaliser& eq, int band)
{
    // Bands are numbered from 1 up to the band count, so for the speaker equaliser bands 4 and 5
    // are the shelves. A band of 0 or beyond the count yields null.
    return band >= 1 && band <= eq.count ? &eq.bands[band - 1] : nullptr;
}

EqBand* shelf(Equaliser& eq, hfs_eEqBand band)
{
    // The low shelf is always the second-to-last band and the high shelf the last. Any other enum
    // value yields null.
    if (band == hfs_eEqBandBase)
        return &eq.bands[eq.count - 2];
    if (band == hfs_eEqBandHigh)
        return &eq.bands[eq.count - 1];
    return nullptr;
}

const EqBand* notchBand(const Equaliser& eq, int band)
{
    // The const overloads reuse the non-const lookup. They only read through the pointer they
    // return.
    return notchBand(const_cast<Equaliser&>(eq), band);
}

const EqBand* shelf(const Equaliser& eq, hfs_eEqBand band)
{
    return shelf(const_cast<Equaliser&>(eq), band);
}

// A band getter: 1 for a band that does not exist or no place to put the value.
template <typename T, typename Value>
int readBand(const EqBand* b, T* out, Value value)
{
    // A missing band or a null output pointer answers 1 and writes nothing.
    if (!b || !out)
        return 1;
    *out = T(value(*b));
    return 0;
}

double gainDb(const EqBand& b)
{
    return 20.0 * std::log10(b.gain);
}

int notchSwitchSet(Equaliser& eq, int band, std::uint16_t on)
{
    EqBand* b = notchBand(eq, band);
    if (!b)
        return 1;
    // A band's filter state is cleared when it changes from bypassed to active, so old samples do
    // not leak into its first output.
    if (b->bypass && on)
        b->section.reset();
    b->bypass = on == 0;
    return 0;
}

int notchFreqSet(Equaliser& eq, unsigned rate, int band, float hz)
{
    EqBand* b = notchBand(eq, band);
    // The frequency must lie above 0 and at most half the sample rate.
    if (!b || !finite(hz) || !(hz > 0) || hz > rate / 2.0)
        return 1;
    const EqBand before = *b;
    const double f = double(hz) / rate;
    // The quality is scaled with the frequency so that the bandwidth, freq*rate/quality, stays the
    // same. Example: at 8000 Hz a band at 800 Hz with quality 1 has 800 Hz bandwidth, and moving
    // it to 1600 Hz gives quality 2 with the bandwidth still 800 Hz.
    b->quality = b->quality * f / b->freq;
    b->freq = f;
    return redesign(eq, *b, before);
}

int notchGainSet(Equaliser& eq, int band, float dB)
{
    EqBand* b = notchBand(eq, band);
    if (!b || !finite(dB))
        return 1;
    const EqBand before = *b;
    b->gain = lin20(dB);
    return redesign(eq, *b, before);
}

int notchBwSet(Equaliser& eq, unsigned rate, int band, float hz)
{
    EqBand* b = notchBand(eq, band);
    if (!b || !finite(hz) || !(hz > 0))
        return 1;
    const EqBand before = *b;
    // Example: a centre of 800 Hz at 8000 Hz with a 200 Hz bandwidth gives quality 0.1*8000/200 =
    // 4.
    b->quality = b->freq * rate / hz;
    return redesign(eq, *b, before);
}

int weightSwitchSet(Equaliser& eq, std::uint16_t on)
{
    // Both shelves switch together, and each has its state cleared when it goes from bypassed to
    // active.
    for (hfs_eEqBand band : {hfs_eEqBandBase, hfs_eEqBandHigh}) {
        EqBand* b = shelf(eq, band);
        if (b->bypass && on)
            b->section.reset();
        b->bypass = on == 0;
    }
    return 0;
}

int weightFreqSet(Equaliser& eq, unsigned rate, hfs_eEqBand band, float hz)
{
    EqBand* b = shelf(eq, band);
    // Unlike the notch bands, a shelf accepts 0 Hz, and its quality is left unchanged.
    if (!b || !finite(hz) || hz < 0 || hz > rate / 2.0)
        return 1;
    const EqBand before = *b;
    b->freq = double(hz) / rate;
    return redesign(eq, *b, before);
}

int weightGainSet(Equaliser& eq, hfs_eEqBand band, float dB)
{
    EqBand* b = shelf(eq, band);
    if (!b || !finite(dB))
        return 1;
    const EqBand before = *b;
    b->gain = lin20(dB);
    return redesign(eq, *b, before);
}

} // namespace

// Expands the public equaliser operations for one path. Frequencies and bandwidths are converted
// between Hz and fractions of the sample rate, and gains between dB and linear. The weighting
// switch getter reads only the low shelf, which weightSwitchSet always keeps in step with the high
// shelf.
#define HFS_EQ(P)                                                                                  \
    int hfs_Eq##P##SwitchNotchSet(hfs_instance* h, int band, std::uint16_t on)                     \
    {                                                                                              \
        return notchSwitchSet(h->eq##P, band, on);                                                 \
    }                                                                                              \
    int hfs_Eq##P##SwitchNotchGet(const hfs_instance* h, int band, std::uint16_t* on)              \
    {                                                                                              \
        return readBand(notchBand(h->eq##P, band), on,                                             \
                        [](const EqBand& b) { return b.bypass ? 0 : 1; });                         \
    }                                                                                              \
    int hfs_Eq##P##ParamNotchFreqSet(hfs_instance* h, int band, float hz)                          \
    {                                                                                              \
        return notchFreqSet(h->eq##P, h->config.sampleRate, band, hz);                             \
    }                                                                                              \
    int hfs_Eq##P##ParamNotchFreqGet(const hfs_instance* h, int band, float* hz)                   \
    {                                                                                              \
        const unsigned rate = h->config.sampleRate;                                                \
        return readBand(notchBand(h->eq##P, band), hz,                                             \
                        [rate](const EqBand& b) { return b.freq * rate; });                        \
    }                                                                                              \
    int hfs_Eq##P##ParamNotchGainSet(hfs_instance* h, int band, float dB)                          \
    {                                                                                              \
        return notchGainSet(h->eq##P, band, dB);                                                   \
    }                                                                                              \
    int hfs_Eq##P##ParamNotchGainGet(const hfs_instance* h, int band, float* dB)                   \
    {                                                                                              \
        return readBand(notchBand(h->eq##P, band), dB, gainDb);                                    \
    }                                                                                              \
    int hfs_Eq##P##ParamNotchBwSet(hfs_instance* h, int band, float hz)                            \
    {                                                                                              \
        return notchBwSet(h->eq##P, h->config.sampleRate, band, hz);                               \
    }                                                                                              \
    int hfs_Eq##P##ParamNotchBwGet(const hfs_instance* h, int band, float* hz)                     \
    {                                                                                              \
        const unsigned rate = h->config.sampleRate;                                                \
        return readBand(notchBand(h->eq##P, band), hz,                                             \
                        [rate](const EqBand& b) { return b.freq * rate / b.quality; });            \
    }                                                                                              \
    int hfs_Eq##P##SwitchWeightSet(hfs_instance* h, std::uint16_t on)                              \
    {                                                                                              \
        return weightSwitchSet(h->eq##P, on);                                                      \
    }                                                                                              \
    int hfs_Eq##P##SwitchWeightGet(const hfs_instance* h, std::uint16_t* on)                       \
    {                                                                                              \
        if (!on)                                                                                   \
            return 1;                                                                              \
        *on = h->eq##P.bands[h->eq##P.count - 2].bypass ? 0 : 1;                                   \
        return 0;                                                                                  \
    }                                                                                              \
    int hfs_Eq##P##ParamWeightFreqSet(hfs_instance* h, hfs_eEqBand band, float hz)                 \
    {                                                                                              \
        return weightFreqSet(h->eq##P, h->config.sampleRate, band, hz);                            \
    }                                                                                              \
    int hfs_Eq##P##ParamWeightFreqGet(const hfs_instance* h, hfs_eEqBand band, float* hz)          \
    {                                                                                              \
        const unsigned rate = h->config.sampleRate;                                                \
        return readBand(shelf(h->eq##P, band), hz,                                                 \
                        [rate](const EqBand& b) { return b.freq * rate; });                        \
    }                                                                                              \
    int hfs_Eq##P##ParamWeightGainSet(hfs_instance* h, hfs_eEqBand band, float dB)                 \
    {                                                                                              \
        return weightGainSet(h->eq##P, band, dB);                                                  \
    }                                                                                              \
    int hfs_Eq##P##ParamWeightGainGet(const hfs_instance* h, hfs_eEqBand band, float* dB)          \
    {                                                                                              \
        return readBand(shelf(h->eq##P, band), dB, gainDb);                                        \
    }
HFS_EQ(Spk)
HFS_EQ(Mic)

// ---- DC filters

#define HFS_DCF(P)                                                                                 \
    int hfs_Dcf##P##SwitchSet(hfs_instance* h, std::uint16_t on)                                   \
    {                                                                                              \
        if (on && !h->dcf##P.on)                                                                   \
            h->dcf##P.section.reset();                                                             \
        h->dcf##P.on = on != 0;                                                                    \
        return 0;                                                                                  \
    }                                                                                              \
    std::uint16_t hfs_Dcf##P##SwitchGet(const hfs_instance* h)                                     \
    {                                                                                              \
        return h->dcf##P.on;                                                                       \
    }                                                                                              \
    int hfs_Dcf##P##ParamCutoffSet(hfs_instance* h, float hz)                                      \
    {                                                                                              \
        const unsigned rate = h->config.sampleRate;                                                \
        if (!finite(hz) || hz < 0 || hz > rate / 2.0)                                              \
            return 1;                                                                              \
        if (!designSection(h->dcf##P.section, FT_HIGHPASS, double(hz) / rate, 1, 1))               \
            return 1;                                                                              \
        h->dcf##P.cutoff = hz;                                                                     \
        return 0;                                                                                  \
    }                                                                                              \
    float hfs_Dcf##P##ParamCutoffGet(const hfs_instance* h)                                        \
    {                                                                                              \
        return h->dcf##P.cutoff;                                                                   \
    }                                                                                              \
    float hfs_Dcf##P##DcLevelGet(const hfs_instance* h)                                            \
    {                                                                                              \
        return h->dcf##P.dcLevel;                                                                  \
    }
HFS_DCF(Spk)
HFS_DCF(Mic)
