// Loss control: a switched loss between the microphone and loudspeaker paths that keeps the
// gain around the loop below the set relative attenuation.
#include "hfs_internal.h"

#include <algorithm>
#include <cmath>

namespace hfs {

namespace {
// Samples per peak block: an echo window advances one slot every BLOCK calls to update.
constexpr unsigned BLOCK = 80;

// Converts decibels to a linear amplitude, for example -40 dB to 0.01, capping the result at 1e15
// so very large dB values stay finite.
double lin(double dB)
{
    const double g = std::pow(10.0, dB / 20.0);
    return std::min(g, 1e15);
}
} // namespace

unsigned lcBlocks(unsigned rate, unsigned ms)
{
    const unsigned long samples = (unsigned long)ms * rate / 1000;
    // Counts the 80-sample blocks that cover the span, plus one; at 8000 Hz and 20 ms, 160 samples
    // give (159 / 80) + 2 = 3 blocks, and a zero-sample span gives 0, which makes update pass each
    // value straight through.
    return samples == 0 ? 0 : unsigned((samples - 1) / BLOCK + 2);
}

void EchoWindow::clear()
{
    if (peaks)
        std::fill(peaks, peaks + capacity, 0.0f);
    // The newest block sits in the last slot, the same layout resize leaves behind.
    index = blocks ? blocks - 1 : 0;
    left = BLOCK;
    level = 0;
}

void EchoWindow::resize(unsigned n)
{
    if (n == blocks)
        return;
    // newest block last: oldest is index + 1, newest is index
    float* tmp = peaks + capacity; // second half of the allocation is work space
    // Unrolls the ring into tmp, oldest first.
    for (unsigned i = 0; i < blocks; ++i)
        tmp[i] = peaks[(index + 1 + i) % blocks];
    std::fill(peaks, peaks + capacity, 0.0f);
    const unsigned keep = std::min(n, blocks);
    // Keeps the newest blocks aligned to the end; shrinking from 4 to 2 keeps the two newest, and
    // growing from 2 to 4 puts them in slots 2 and 3 behind zeros.
    for (unsigned i = 0; i < keep; ++i)
        peaks[n - keep + i] = tmp[blocks - keep + i];
    blocks = n;
    index = n ? n - 1 : 0;
}

double EchoWindow::update(double e)
{
    // With no blocks there is nothing to hold, so the level follows the input.
    if (blocks == 0) {
        level = e;
        return level;
    }
    peaks[index] = float(std::max(double(peaks[index]), e));
    // At a block boundary the ring advances, the slot of the oldest block is cleared for reuse,
    // and the level becomes the peak over the window; between boundaries the level can only rise.
    if (--left == 0) {
        index = (index + 1) % blocks;
        peaks[index] = 0;
        left = BLOCK;
        double m = 0;
        for (unsigned i = 0; i < blocks; ++i)
            m = std::max(m, double(peaks[i]));
        level = m;
    } else {
        level = std::max(level, e);
    }
    return level;
}

void lcUpdateTarget(LossControl& lc)
{
    lc.ga = lin(lc.gaDb);
    lc.gl = lin(lc.glDb);
    lc.r = lin(lc.relAttnDb);
    const double product = lc.ga * lc.gl;
    // The allowed path gain is the relative attenuation divided by both echo gains, capped at 1;
    // with -40 dB and both gains 1, T is 0.01.
    lc.T = product == 0 ? 1.0 : std::min(1.0, lc.r / product);
}

void lcSetupFactors(LossControl& lc)
{
    // The switching slew is 5000 dB per second, applied per sample, which is 0.625 dB per sample
    // at 8000 Hz; f applies fadeRate in the same way.
    lc.s = std::pow(10.0, 5000.0 / lc.rate / 20.0);
    lc.sInv = 1 / lc.s;
    lc.f = std::pow(10.0, double(lc.fadeRate) / lc.rate / 20.0);
    lc.fInv = 1 / lc.f;
    // One-pole coefficients 2 / (2 rate tau + 1), with tau 20 ms for the power and 20 s for the
    // noise floor.
    lc.a = 2.0 / (2.0 * lc.rate * 0.02 + 1);
    lc.b = 2.0 / (2.0 * lc.rate * 20 + 1);
}

void LossControl::reset()
{
    Pm = Ps = Nm = Ns = Em = Es = 0;
    acoustic.clear();
    line.clear();
    Gm = 1;
    // The microphone starts fully open, and the loudspeaker and the gain bound both start at the
    // target.
    Gs = A = T;
    state = 2;
}

namespace {
// One step: the opening gain rises, the closing gain falls, A travels towards T first.
inline void step(LossControl& lc, double& opening, double& closing, double up, double down)
{
    // A moves to T before the opening gain may rise, and the closing gain never falls below A.
    if (lc.T < lc.A)
        lc.A = std::max(lc.A * down, lc.T);
    else
        opening = std::min(opening * up, 1.0);
    if (lc.A < lc.T)
        lc.A = std::min(lc.A * up, lc.T);
    else
        closing = std::max(closing * down, lc.A);
}
} // namespace

void LossControl::process(const float* mic, const float* spk, float* micOut, float* spkOut,
                          unsigned n)
{
    // A path counts as active only when its power exceeds six times its noise floor.
    constexpr double k = 6;
    for (unsigned i = 0; i < n; ++i) {
        const double x = mic[i], y = spk[i];
        const double x2 = x * x, y2 = y * y;
        Pm += a * (x2 - Pm);
        Ps += a * (y2 - Ps);
        // The noise floor follows the slow average but never exceeds the fast power, so it drops
        // at once in a pause.
        Nm = std::min(Pm, Nm + b * (x2 - Nm));
        Ns = std::min(Ps, Ns + b * (y2 - Ns));
        const bool micActive = Pm > k * Nm && Pm > 0;
        const bool spkActive = Ps > k * Ns && Ps > 0;
        // Talk on a path counts only when its power exceeds the echo expected from the other path.
        const bool nearTalk = micActive && Pm > Em;
        const bool farTalk = spkActive && Ps > Es;
        int kind; // 0 receive, 1 transmit, 2 silence
        if (farTalk && !nearTalk)
            kind = 0;
        else if (nearTalk && !farTalk)
            kind = 1;
        else if (!micActive && !spkActive)
            kind = 2;
        else
            kind = state;
        if (kind == 0) {
            step(*this, Gs, Gm, s, sInv);
            state = 0;
        } else if (kind == 1) {
            state = 1;
            step(*this, Gm, Gs, s, sInv);
        } else {
            state = 2;
            // Only fade mode 2 fades in silence; the ratios Ps/Es and Pm/Em are compared by
            // cross-multiplying, so zero estimates cause no division, and a tie or all-zero state
            // favours the loudspeaker; in other modes the gains hold.
            if (fadeMode == 2) {
                if (Em * Ps <= Es * Pm)
                    step(*this, Gs, Gm, f, fInv);
                else
                    step(*this, Gm, Gs, f, fInv);
            }
        }
        // The expected echo on each path is the other path's power times its echo gain and
        // switched gain, both squared, peak-held over its window.
        const double ea = ga * ga * Ps * Gs * Gs;
        const double el = gl * gl * Pm * Gm * Gm;
        Em = acoustic.update(ea);
        Es = line.update(el);
        micOut[i] = float(x * Gm);
        spkOut[i] = float(y * Gs);
    }
}

} // namespace hfs
