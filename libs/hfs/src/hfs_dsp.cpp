// Transform, filter designs, DC filters, equalisers and dynamics stages.
#include "hfs_internal.h"

#include <algorithm>
#include <cmath>

namespace hfs {

// Prepares a radix-2 transform of n complex points. twiddle holds n/2 interleaved cos/sin pairs of
// e^(−2πi·i/n), and work holds n interleaved complex values. bitrev maps each index to its
// bit-reversed partner, and that table is only a permutation when n is a power of two. Returns
// false if any allocation fails.
bool Fft::setup(Allocator& a, unsigned length)
{
    n = length;
    twiddle = a.make<float>(n); // n/2 complex
    bitrev = a.make<std::uint32_t>(n);
    work = a.make<float>(2 * n);
    if (!twiddle || !bitrev || !work)
        return false;
    for (unsigned i = 0; i < n / 2; ++i) {
        const double phase = -2.0 * M_PI * i / n;
        twiddle[2 * i] = float(std::cos(phase));
        twiddle[2 * i + 1] = float(std::sin(phase));
    }
    // bits is the smallest count with 2^bits >= n. For n = 8 it is 3, so index 1 (001) maps to 4
    // (100) and index 3 (011) maps to 6 (110).
    unsigned bits = 0;
    while ((1u << bits) < n)
        ++bits;
    for (unsigned i = 0; i < n; ++i) {
        unsigned r = 0;
        for (unsigned b = 0; b < bits; ++b)
            if (i & (1u << b))
                r |= 1u << (bits - 1 - b);
        bitrev[i] = r;
    }
    return true;
}

void Fft::release(Allocator& a)
{
    a.drop(twiddle);
    a.drop(bitrev);
    a.drop(work);
    // Nulling the pointers leaves no dangling buffers if the object is set up again.
    twiddle = nullptr;
    bitrev = nullptr;
    work = nullptr;
}

// Iterative in-place decimation-in-time transform over n interleaved complex values. The swap
// pass, taking each pair once via j > i, puts the inputs in butterfly order. Stages of size 2, 4,
// ..., n then combine halves. inv conjugates the twiddles but applies no 1/n scale; inverse does
// that.
void Fft::transform(float* data, bool inv) const
{
    for (unsigned i = 0; i < n; ++i) {
        const unsigned j = bitrev[i];
        if (j > i) {
            std::swap(data[2 * i], data[2 * j]);
            std::swap(data[2 * i + 1], data[2 * j + 1]);
        }
    }
    for (unsigned size = 2; size <= n; size *= 2) {
        const unsigned halfSize = size / 2;
        // step picks every step-th twiddle so the table built for n serves each smaller stage. At
        // size 2 only twiddle 0 (value 1) is used; at size n every one is.
        const unsigned step = n / size;
        for (unsigned start = 0; start < n; start += size) {
            for (unsigned k = 0; k < halfSize; ++k) {
                const float wr = twiddle[2 * k * step];
                const float wi = inv ? -twiddle[2 * k * step + 1] : twiddle[2 * k * step + 1];
                float* p = data + 2 * (start + k);
                float* q = data + 2 * (start + k + halfSize);
                const float tr = q[0] * wr - q[1] * wi;
                const float ti = q[0] * wi + q[1] * wr;
                q[0] = p[0] - tr;
                q[1] = p[1] - ti;
                p[0] += tr;
                p[1] += ti;
            }
        }
    }
}

// Real-to-complex transform: in holds n samples and bins receives n/2 + 1 interleaved complex
// values, the non-redundant half of a real signal's spectrum. It goes through the shared work
// buffer, so one Fft cannot serve two transforms at the same time.
void Fft::forward(const float* in, float* bins) const
{
    for (unsigned i = 0; i < n; ++i) {
        work[2 * i] = in[i];
        work[2 * i + 1] = 0;
    }
    transform(work, false);
    std::copy(work, work + 2 * (n / 2 + 1), bins);
}

// Counterpart of forward. Bins k >= n/2 + 1 are rebuilt as conjugates of bin n − k (for n = 8, bin
// 5 from bin 3), so the result is real. Only real parts are kept, scaled by 1/n, so
// inverse(forward(x)) returns x up to rounding.
void Fft::inverse(const float* bins, float* out) const
{
    const unsigned B = n / 2 + 1;
    for (unsigned k = 0; k < B; ++k) {
        work[2 * k] = bins[2 * k];
        work[2 * k + 1] = bins[2 * k + 1];
    }
    for (unsigned k = B; k < n; ++k) {
        work[2 * k] = bins[2 * (n - k)];
        work[2 * k + 1] = -bins[2 * (n - k) + 1];
    }
    transform(work, true);
    const float scale = 1.0f / float(n);
    for (unsigned i = 0; i < n; ++i)
        out[i] = work[2 * i] * scale;
}

bool designSection(Biquad& s, int type, double f, double V, double Q)
{
    if (!(f >= 0 && f <= 0.5) || !std::isfinite(V) || !std::isfinite(Q))
        return false;
    const bool hasGain = type == FT_PEAKING || type == FT_LOWSHELF || type == FT_HIGHSHELF;
    if (hasGain && !(V > 0))
        return false;
    if (type == FT_PEAKING && !(Q > 0))
        return false;
    // A cut is designed as the matching boost with 1/V and then inverted below, so a cut and a
    // boost of the same size are exact mirror images.
    const bool cut = hasGain && V < 1;
    if (cut)
        V = 1 / V;
    double K = std::tan(M_PI * f);
    double b0, b1, b2, a0 = 1, a1, a2;
    const double r2 = std::sqrt(2.0);
    switch (type) {
    case FT_LOWPASS:
    case FT_HIGHPASS: {
        const double D = K * K + r2 * K + 1;
        if (type == FT_LOWPASS) {
            b0 = K * K / D;
            b1 = 2 * K * K / D;
            b2 = K * K / D;
        } else {
            b0 = 1 / D;
            b1 = -2 / D;
            b2 = 1 / D;
        }
        a1 = 2 * (K * K - 1) / D;
        a2 = (K * K - r2 * K + 1) / D;
        break;
    }
    case FT_PEAKING: {
        const double D = 1 + K / Q + K * K;
        b0 = (1 + V * K / Q + K * K) / D;
        b1 = 2 * (K * K - 1) / D;
        b2 = (1 - V * K / Q + K * K) / D;
        a1 = b1;
        a2 = (1 - K / Q + K * K) / D;
        break;
    }
    case FT_LOWSHELF:
    case FT_HIGHSHELF: {
        // The fourth root of V moves the shelf corner with the gain: the low shelf divides K by
        // it, the high shelf multiplies.
        K = type == FT_LOWSHELF ? K / std::pow(V, 0.25) : K * std::pow(V, 0.25);
        const double D = 1 + r2 * K + K * K;
        const double rv = std::sqrt(2 * V);
        if (type == FT_LOWSHELF) {
            b0 = (1 + rv * K + V * K * K) / D;
            b1 = 2 * (V * K * K - 1) / D;
            b2 = (1 - rv * K + V * K * K) / D;
        } else {
            b0 = (V + rv * K + K * K) / D;
            b1 = 2 * (K * K - V) / D;
            b2 = (V - rv * K + K * K) / D;
        }
        a1 = 2 * (K * K - 1) / D;
        a2 = (1 - r2 * K + K * K) / D;
        break;
    }
    default:
        return false;
    }
    if (cut) {
        // numerator and denominator exchange their roles
        const double nb0 = a0 / b0, nb1 = a1 / b0, nb2 = a2 / b0;
        // Dividing by the old b0 puts the new denominator's leading coefficient back at 1, the
        // form the stored a1/a2 assume.
        a1 = b1 / b0;
        a2 = b2 / b0;
        b0 = nb0;
        b1 = nb1;
        b2 = nb2;
    }
    if (!std::isfinite(b0) || !std::isfinite(b1) || !std::isfinite(b2) || !std::isfinite(a1) ||
        !std::isfinite(a2))
        return false;
    // poles strictly inside the unit circle (with a margin against rounding at the edges)
    constexpr double margin = 1e-9;
    // Stability triangle of the denominator 1 + a1·z^−1 + a2·z^−2: |a2| < 1 and |a1| < 1 + a2.
    if (!(std::fabs(a2) < 1 - margin && std::fabs(a1) < 1 + a2 - margin))
        return false;
    s.b0 = b0;
    s.b1 = b1;
    s.b2 = b2;
    s.a1 = a1;
    s.a2 = a2;
    return true;
}

// Runs the section sample by sample, with its state carrying over between calls. dcLevel then
// records what the last sample lost (input minus output), and n = 0 leaves it unchanged.
void dcfRun(DcFilter& f, const float* in, float* out, unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
        out[i] = f.section.run(in[i]);
    if (n)
        f.dcLevel = in[n - 1] - out[n - 1];
}

// Cascades the non-bypassed bands in order, and out may equal in since each band filters out in
// place. Band states persist across calls, and a bypassed band's state does not advance.
void eqRun(Equaliser& eq, const float* in, float* out, unsigned n)
{
    if (out != in)
        std::copy(in, in + n, out);
    for (int b = 0; b < eq.count; ++b) {
        EqBand& band = eq.bands[b];
        if (band.bypass)
            continue;
        for (unsigned i = 0; i < n; ++i)
            out[i] = band.section.run(out[i]);
    }
}

namespace {
double db20(double dB)
{
    return std::pow(10.0, dB / 20.0);
}
} // namespace

// Derives per-rate constants from the dB settings, so it must run again after rate or any setting
// changes. Gate and compressor update every period = rate/500 samples (96 at 48 kHz), and
// dB-per-second rates become per-update factors. At 48 kHz the gate opens by 1000/48000·96 = 2 dB
// per update, so ngOpen = 10^(2/20) − 1 ≈ 0.259.
void dynamicsSetup(Dynamics& d, unsigned rate)
{
    d.period = rate / 500;
    // One-pole power average with a 20 ms span: 2/(2·48000·0.02 + 1) ≈ 0.00104 at 48 kHz.
    d.a = 2.0 / (2.0 * rate * 0.02 + 1);
    const double N = d.period;
    // Thresholds compare against mean power, hence the /10 conversion; db20 gives amplitude
    // factors.
    d.ngThr = std::pow(10.0, d.ngThrDb / 10.0);
    d.ngFloor = db20(-d.ngSuppDb);
    d.ngOpen = db20(1000.0 / rate * N) - 1;
    d.ngFade = 1 - db20(-double(d.ngFadeRate) / rate * N);
    d.compThr = std::pow(10.0, d.compThrDb / 10.0);
    d.compLnThr = std::log(d.compThr);
    // compExp is the exponent applied to power over threshold, and halving turns the power ratio
    // into an amplitude gain. Ratio 4 gives −0.375. From 20 up the output is held at threshold
    // (−0.5), and ratio 1 disables reduction.
    if (d.compRatio == 1)
        d.compExp = 0;
    else if (d.compRatio >= 20)
        d.compExp = -0.5;
    else
        d.compExp = (1.0 / d.compRatio - 1) / 2;
    d.compRelease = db20(double(d.compRelRate) / rate * N) - 1;
    // Soft knee for the limiter: k ≈ 0.501, so the knee spans about 0.50 to 1.71 times limThr. c1
    // and c2 make the curve in dynamicsRun equal 1 at kneeStart and limThr/h at kneeEnd, joining
    // both straight parts.
    const double k = db20(-6);
    const double root = std::sqrt(1 - k);
    d.limThr = db20(d.limThrDb);
    d.kneeStart = k * d.limThr;
    d.kneeEnd = (1 + root) * d.limThr;
    d.c1 = k / (1 + root);
    d.c2 = root / (1 + root - k);
    // No N factor here, since the limiter gain updates every sample.
    d.limRelease = db20(double(d.limRelRate) / rate) - 1;
    d.volume = std::min(db20(d.volDb), 1e15);
}

void dynamicsReset(Dynamics& d)
{
    d.countdown = 0;
    d.power = 0;
    d.gn = d.gc = d.gl = 1;
}

// Per sample, this updates the smoothed power and refreshes gate and compressor gains when
// countdown reaches 0. It then applies those gains with the limiter and the output volume.
// Compressor and limiter gains fall at once but rise by at most their release factor per update,
// while the gate moves geometrically both ways. in and out may be the same buffer, since each
// sample is read before it is written.
void dynamicsRun(Dynamics& d, const float* in, float* out, unsigned n)
{
    for (unsigned i = 0; i < n; ++i) {
        const double v = in[i];
        d.power += d.a * (v * v - d.power);
        if (d.countdown == 0) {
            if (d.ngOn) {
                // Above threshold the gate opens geometrically to 1. Below it, a gain still under
                // the floor rises to the floor; otherwise the gain fades toward the floor.
                if (d.power >= d.ngThr)
                    d.gn = std::min(d.gn * (1 + d.ngOpen), 1.0);
                else if (d.gn < d.ngFloor)
                    d.gn = std::min(d.gn * (1 + d.ngOpen), d.ngFloor);
                else
                    d.gn = std::max(d.gn * (1 - d.ngFade), d.ngFloor);
            } else {
                d.gn = 1;
            }
            if (d.compOn) {
                // The compressor sees the gated power, gn² scaling power as gn scales amplitude.
                const double p = d.gn * d.gn * d.power;
                double t = 1;
                if (d.compExp < 0 && p > d.compThr)
                    t = std::exp((std::log(p) - d.compLnThr) * d.compExp);
                d.gc = std::min(t, d.gc * (1 + d.compRelease));
            } else {
                d.gc = 1;
            }
            d.countdown = d.period;
        }
        double g = 1;
        if (d.ngOn)
            g *= d.gn;
        if (d.compOn)
            g *= d.gc;
        if (d.limOn) {
            // The limiter measures the sample after gate and compressor, and its attack is
            // instant.
            const double h = std::fabs(v * g);
            double l;
            if (h <= d.kneeStart)
                l = 1;
            else if (h >= d.kneeEnd)
                l = d.limThr / h;
            else
                l = 1 - (h / d.kneeEnd - d.c1) * d.c2;
            d.gl = std::min(l, d.gl * (1 + d.limRelease));
            g *= d.gl;
        }
        out[i] = float(v * g * d.volume);
        --d.countdown;
    }
}

} // namespace hfs
