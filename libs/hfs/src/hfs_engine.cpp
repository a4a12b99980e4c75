// Echo and noise engine: block frequency-domain adaptive filter with a spectral post-filter
// for residual echo suppression and noise reduction. Runs one hop at a time.
#include "hfs_internal.h"

#include <algorithm>
#include <cmath>

namespace hfs {

namespace {
// S0 is the start value and upper bound of the per-bin step state S. MIN_START seeds the minimum
// trackers so their first min takes real power values.
constexpr float S0 = 100.0f;
constexpr float MIN_START = 1073741824.0f; // 2^30

// Scratch layout: time frames of L floats, spectra of 2B floats, real spectra of B floats.
struct Scratch
{
    float* X;     // 2B reference spectrum
    float* Ef;    // 2B error spectrum
    float* bins;  // 2B
    float* bins2; // 2B
    float* yhat;  // L echo estimate
    float* E;     // L error frame
    float* t1;    // L
    float* t2;    // L
    float* Shat;  // B expected echo power
    float* Epow;  // B error power
    float* gain;  // B
    float* tmpB;  // B
};

Scratch layout(float* base, unsigned L, unsigned B)
{
    Scratch s;
    s.X = base;
    s.Ef = s.X + 2 * B;
    s.bins = s.Ef + 2 * B;
    s.bins2 = s.bins + 2 * B;
    s.yhat = s.bins2 + 2 * B;
    s.E = s.yhat + L;
    s.t1 = s.E + L;
    s.t2 = s.t1 + L;
    s.Shat = s.t2 + L;
    s.Epow = s.Shat + B;
    s.gain = s.Epow + B;
    s.tmpB = s.gain + B;
    return s;
}

// Must match layout: four 2B spectra, four L frames and four B arrays.
std::size_t scratchSize(unsigned L, unsigned B)
{
    return 8 * std::size_t(B) + 4 * std::size_t(L) + 4 * std::size_t(B);
}

// dst = a * b bin by bin over B interleaved complex bins; dst may be a or b.
void mulSpectra(float* dst, const float* a, const float* b, unsigned B)
{
    for (unsigned k = 0; k < B; ++k) {
        // Both operands of a bin are read before dst is written, which is what allows dst to alias
        // a or b.
        const float ar = a[2 * k], ai = a[2 * k + 1];
        const float br = b[2 * k], bi = b[2 * k + 1];
        dst[2 * k] = ar * br - ai * bi;
        dst[2 * k + 1] = ar * bi + ai * br;
    }
}
} // namespace

// Sizes the transform for overlap-save. L is the smallest power of two above need, so P = L −
// window + 1 taps convolved with window samples fill exactly L outputs, and the last window of the
// circular result is free of wrap-around. Window 512, tail 1024, hop 256 and postLen 65 give need
// 1534, L 2048, P 1537, B 1025 and half 33. Requires 0 < hop <= window and returns false on any
// failed allocation.
bool Engine::setup(Allocator& a)
{
    if (window < hop || hop == 0)
        return false;
    const unsigned need = std::max(window + tail, hop + postLen) - 2;
    L = 1;
    while (L <= need)
        L *= 2;
    P = L - window + 1;
    B = L / 2 + 1;
    half = (postLen + 1) / 2;
    refHist = a.make<float>(delay + L);
    near = a.make<float>(window);
    w = a.make<float>(P);
    S = a.make<float>(B);
    out = a.make<float>(L);
    phiE = a.make<float>(B);
    phiR = a.make<float>(B);
    reverb = a.make<float>(B);
    M1 = a.make<float>(B);
    M2 = a.make<float>(B);
    win = a.make<float>(window);
    rho = a.make<float>(B);
    scratch = a.make<float>(scratchSize(L, B));
    if (!refHist || !near || !w || !S || !out || !phiE || !phiR || !reverb || !M1 || !M2 || !win ||
        !rho || !scratch || !fft.setup(a, L))
        return false;
    double sum = 0;
    winEnergy = 0;
    // Hann window with a half-sample offset. nu = (Σwin)²/Σwin²/L later scales the decrease of S.
    for (unsigned i = 0; i < window; ++i) {
        win[i] = float(0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / window));
        sum += win[i];
        winEnergy += double(win[i]) * win[i];
    }
    nu = sum * sum / winEnergy / L;
    // Transforming the zero-padded window, squaring magnitudes and transforming back gives the
    // window's circular autocorrelation, read at lags 0..B−1.
    Scratch s = layout(scratch, L, B);
    std::fill(s.t1, s.t1 + L, 0.0f);
    std::copy(win, win + window, s.t1);
    fft.forward(s.t1, s.bins);
    for (unsigned k = 0; k < B; ++k) {
        const float re = s.bins[2 * k], im = s.bins[2 * k + 1];
        s.bins[2 * k] = re * re + im * im;
        s.bins[2 * k + 1] = 0;
    }
    fft.inverse(s.bins, s.t1);
    // The inverse already divides by L: the window's autocorrelation normalised to 0.5 at
    // lag 0, so that the expected echo power is in the scale of the unscaled forward
    // transform of the reference.
    for (unsigned k = 0; k < B; ++k)
        rho[k] = float(s.t1[k] * 0.5 / winEnergy);
    reset();
    return true;
}

void Engine::release(Allocator& a)
{
    for (float** p :
         {&refHist, &near, &w, &S, &out, &phiE, &phiR, &reverb, &M1, &M2, &win, &rho, &scratch}) {
        a.drop(*p);
        *p = nullptr;
    }
    fft.release(a);
}

// Clears histories, filter and smoothed spectra and restores the start-up state; before a
// successful setup nothing exists and it returns. minCountdown = 5 makes the first minimum window
// close on the sixth hop.
void Engine::reset()
{
    if (!refHist)
        return;
    std::fill(refHist, refHist + delay + L, 0.0f);
    std::fill(near, near + window, 0.0f);
    std::fill(w, w + P, 0.0f);
    std::fill(out, out + L, 0.0f);
    std::fill(phiE, phiE + B, 0.0f);
    std::fill(phiR, phiR + B, 0.0f);
    std::fill(reverb, reverb + B, 0.0f);
    std::fill(S, S + B, S0);
    std::fill(M1, M1 + B, MIN_START);
    std::fill(M2, M2 + B, MIN_START);
    startup = firstHop = filterReset = true;
    minCountdown = 5;
    nearEnergy = 0;
    lastGainMean = 1;
}

// Copies the P filter taps, zero-padded past P, or zeros if setup has not run.
void Engine::impulseResponse(float* taps, unsigned n) const
{
    for (unsigned i = 0; i < n; ++i)
        taps[i] = i < P && w ? w[i] : 0.0f;
}

// Processes one hop: ref and in each hold hop samples, and output gets hop samples lagging the
// newest hop in out by half − 1 in every path. The steps run in a fixed order, because each one
// feeds the next. The echo estimate feeds the error, the error spectrum feeds adaptation and the
// minima, and the minima shape the post-filter.
void Engine::process(const float* ref, const float* in, float* output)
{
    Scratch s = layout(scratch, L, B);
    const unsigned N = window, H = hop;
    const unsigned histLen = delay + L;

    // 1. append the hops
    std::copy(refHist + H, refHist + histLen, refHist);
    // refHist keeps delay + L samples and the forward transform reads only its first L, so the
    // reference reaching the filter is delay samples older than the newest ref.
    std::copy(ref, ref + H, refHist + histLen - H);
    std::copy(near + H, near + N, near);
    std::copy(in, in + H, near + N - H);

    // 2.-4. echo estimate and error frame
    const bool allOff = !cancel && !adapt && !aes;
    // The first P − 1 outputs of the circular convolution are wrap-around corrupted, so E holds
    // zeros there and the valid error fills E[P−1..L−1].
    std::fill(s.E, s.E + P - 1, 0.0f);
    if (allOff) {
        std::copy(near, near + N, s.E + P - 1);
    } else {
        fft.forward(refHist, s.X);
        std::fill(s.t1, s.t1 + L, 0.0f);
        std::copy(w, w + P, s.t1);
        fft.forward(s.t1, s.bins);
        mulSpectra(s.bins, s.X, s.bins, B);
        fft.inverse(s.bins, s.yhat);
        // With only aes on, yhat is still needed for the residual echo estimate, but the error
        // stays the raw near signal.
        for (unsigned i = 0; i < N; ++i)
            s.E[P - 1 + i] = (cancel || adapt) ? near[i] - s.yhat[P - 1 + i] : near[i];
    }

    // 5. start-up and divergence handling
    if (startup) {
        // During start-up, S is rescaled by filter energy/S0 and start-up ends. This happens once
        // the mean step state (Nyquist bin excluded) drops below 0.6·S0 and the filter is
        // non-zero.
        double mean = 0;
        for (unsigned k = 0; k + 1 < B; ++k)
            mean += S[k];
        mean /= (B - 1);
        double energy = 0;
        for (unsigned i = 0; i < P; ++i)
            energy += double(w[i]) * w[i];
        if (mean < 0.6 * S0 && energy > 0) {
            const float scale = float(energy / S0);
            for (unsigned k = 0; k < B; ++k)
                S[k] *= scale;
            startup = false;
        }
    }
    if (divergence) {
        double nearSum = 0, errSum = 0;
        for (unsigned i = 0; i < N; ++i) {
            nearSum += double(near[i]) * near[i];
            errSum += double(s.E[P - 1 + i]) * s.E[P - 1 + i];
        }
        nearEnergy = (1 - epsilon) * nearSum + epsilon * nearEnergy;
        // If the error frame carries over three times the smoothed near energy, the filter is
        // cleared and this hop passes near unchanged. Start-up then begins again.
        if (!startup && adapt && nearEnergy < errSum / 3) {
            std::copy(near, near + N, s.E + P - 1);
            std::fill(w, w + P, 0.0f);
            std::fill(S, S + B, S0);
            startup = true;
            filterReset = true;
        }
    }

    // 6. output hop into the output buffer
    std::copy(out + H, out + L, out);
    // out shifts by one hop and appends the newest cancelled or raw hop, keeping the last L output
    // samples for the post-filter.
    if (cancel)
        std::copy(s.E + L - H, s.E + L, out + L - H);
    else
        std::copy(near + N - H, near + N, out + L - H);

    // 7. residual echo estimate
    if (aes) {
        std::fill(s.t1, s.t1 + L, 0.0f);
        for (unsigned i = 0; i < N; ++i)
            s.t1[L - N + i] = win[i] * s.yhat[L - N + i];
        fft.forward(s.t1, s.bins);
        for (unsigned k = 0; k < B; ++k) {
            const float re = s.bins[2 * k], im = s.bins[2 * k + 1];
            // reverb follows peaks at once and decays by epsilon per hop.
            const float v = float((re * re + im * im) * kappa);
            reverb[k] = std::max(float(reverb[k] * epsilon), v);
        }
    }

    // 8. error spectrum and its smoothed power
    const bool spectra = adapt || aes || nr;
    if (spectra) {
        std::fill(s.t1, s.t1 + L, 0.0f);
        for (unsigned i = 0; i < N; ++i)
            s.t1[L - N + i] = win[i] * s.E[L - N + i];
        fft.forward(s.t1, s.Ef);
        for (unsigned k = 0; k < B; ++k) {
            const float re = s.Ef[2 * k], im = s.Ef[2 * k + 1];
            s.Epow[k] = re * re + im * im;
            // The first hop seeds phiE directly rather than averaging up from zero.
            phiE[k] = firstHop ? s.Epow[k] : float(beta * phiE[k] + (1 - beta) * s.Epow[k]);
        }
        firstHop = false;
    }

    // 9. expected echo power, smoothed across frequency
    if (adapt || aes) {
        // S·|X|² is smoothed across frequency by scaling its inverse transform with rho at each
        // circular lag, which convolves it with the window's power spectrum. Negative bins from
        // rounding are clamped to 0.
        for (unsigned k = 0; k < B; ++k) {
            const float xr = s.X[2 * k], xi = s.X[2 * k + 1];
            s.bins[2 * k] = S[k] * (xr * xr + xi * xi);
            s.bins[2 * k + 1] = 0;
        }
        fft.inverse(s.bins, s.t1);
        for (unsigned i = 0; i < L; ++i)
            s.t1[i] *= rho[std::min(i, L - i)];
        fft.forward(s.t1, s.bins);
        for (unsigned k = 0; k < B; ++k)
            s.Shat[k] = std::max(s.bins[2 * k], 0.0f);
    }

    // 10. adaptation
    if (adapt) {
        // The denominator per bin is the larger of expected echo plus noise minimum and the actual
        // error power. If any bin's is not positive, the filter is not updated this hop, though S
        // still is, with ratio 0 for that bin.
        bool usable = true;
        for (unsigned k = 0; k < B; ++k) {
            const float d = std::max(s.Shat[k] + M2[k], s.Epow[k]);
            s.tmpB[k] = d;
            if (!(d > 0))
                usable = false;
        }
        for (unsigned k = 0; k < B; ++k) {
            const float d = s.tmpB[k];
            if (usable) {
                // The gradient per bin is g·conj(X)·Ef with g = mu·S/d, so a larger S takes a
                // larger step.
                const float g = mu * S[k] / d;
                const float xr = s.X[2 * k], xi = -s.X[2 * k + 1];
                const float er = s.Ef[2 * k], ei = s.Ef[2 * k + 1];
                s.bins2[2 * k] = g * (xr * er - xi * ei);
                s.bins2[2 * k + 1] = g * (xr * ei + xi * er);
            }
            const double ratio = d > 0 ? s.Shat[k] / d : 0.0;
            // S shrinks by the share of the denominator that the expected echo explains. It is
            // then spread to both neighbours at half value, multiplied by gamma and capped at S0.
            S[k] = float((1 - ratio * mu * nu * sigma) * S[k]);
        }
        for (unsigned k = 0; k < B; ++k)
            s.tmpB[k] = S[k];
        for (unsigned k = 1; k < B; ++k)
            S[k] = std::max(S[k], 0.5f * s.tmpB[k - 1]);
        for (unsigned k = 0; k < B; ++k)
            s.tmpB[k] = S[k];
        for (unsigned k = 0; k + 1 < B; ++k)
            S[k] = std::max(S[k], 0.5f * s.tmpB[k + 1]);
        for (unsigned k = 0; k < B; ++k)
            S[k] = std::min(float(S[k] * gamma), S0);
        if (usable) {
            // Only the first P samples of the gradient's inverse transform are added, which keeps
            // the filter at P taps.
            fft.inverse(s.bins2, s.t1);
            for (unsigned i = 0; i < P; ++i)
                w[i] += s.t1[i];
        }
    }

    // 11. expected residual echo
    if (aes) {
        for (unsigned k = 0; k < B; ++k) {
            // phiR smooths the larger of the scaled echo estimate and the reverb tail, restarting
            // from the current value after a start or filter reset.
            const float r = std::max(float(eta * s.Shat[k]), reverb[k]);
            phiR[k] = filterReset ? r : float(beta * phiR[k] + (1 - beta) * r);
        }
        filterReset = false;
    }

    // Minimum tracking: the noise estimate of the post-filter and of the adaptation's
    // step control.
    if (spectra) {
        // Two-stage minimum: M1 is this window's running minimum of theta·phiE, and M2 is the
        // minimum over the last finished window and the current one. Every minWindow hops, M2
        // takes M1's result and M1 restarts.
        if (minCountdown == 0) {
            for (unsigned k = 0; k < B; ++k) {
                M1[k] = std::min(M1[k], float(theta * phiE[k]));
                M2[k] = M1[k];
                M1[k] = float(theta * phiE[k]);
            }
            minCountdown = minWindow > 0 ? minWindow - 1 : 0;
        } else {
            for (unsigned k = 0; k < B; ++k) {
                M1[k] = std::min(M1[k], float(theta * phiE[k]));
                M2[k] = std::min(M2[k], M1[k]);
            }
            --minCountdown;
        }
    }

    // 12./13. delayed copy or post-filter
    const unsigned first = L - half + 1 - H;
    if (!aes && !nr) {
        std::copy(out + first, out + first + H, output);
        return;
    }
    double gainSum = 0;
    // U is the error power above the scaled noise floor. nrGain rises from phi at U = 0 toward 1
    // as U outweighs psi·m2.
    for (unsigned k = 0; k < B; ++k) {
        const double m2 = M2[k];
        const double U = std::max(double(phiE[k]) - theta * m2, 0.0);
        const double nrGain = U > 0 ? phi + (1 - phi) * U / (U + psi * m2) : phi;
        double g;
        // Noise reduction alone uses nrGain. Echo suppression alone keeps 1 unless the expected
        // residual echo reaches the error power. With both, bins without excess are floored at
        // phi, echo-dominated bins get both reductions and the rest get nrGain.
        if (nr && !aes) {
            g = nrGain;
        } else if (aes && !nr) {
            g = (U <= 0 || phiR[k] < phiE[k]) ? 1.0
                                              : std::sqrt(postGain * m2 / (U + postGain * m2));
        } else if (U <= 0) {
            g = phi;
        } else if (phiE[k] <= phiR[k]) {
            g = phi * std::sqrt(postGain * m2 / (U + postGain * m2));
        } else {
            g = nrGain;
        }
        s.gain[k] = float(g);
        gainSum += g;
        s.bins[2 * k] = float(g);
        s.bins[2 * k + 1] = 0;
    }
    // Mean gain over all B bins for this hop.
    lastGainMean = float(gainSum / B);
    // The real gains become a zero-phase kernel, truncated to 2·half − 1 symmetric taps by keeping
    // lags below half and their mirror at the end. It is applied to out by spectral
    // multiplication. Because L > hop + postLen − 2, the taps reaching samples first..first + hop
    // − 1 never wrap around.
    fft.inverse(s.bins, s.t1);
    std::fill(s.t1 + half, s.t1 + L, 0.0f);
    for (unsigned i = 1; i < half; ++i)
        s.t1[L - i] = s.t1[i];
    fft.forward(s.t1, s.bins);
    fft.forward(out, s.bins2);
    mulSpectra(s.bins, s.bins, s.bins2, B);
    fft.inverse(s.bins, s.t2);
    std::copy(s.t2 + first, s.t2 + first + H, output);
}

} // namespace hfs
