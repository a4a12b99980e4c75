// Echo and noise engine: fixed delay, transform, noise reduction and adaptation.
#include "hfs_internal.h"
#include "hfs_test_util.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A 16-point transform yields 9 bins stored as interleaved real and imaginary parts, 18 floats in
// all.
TEST(HfsEngine, TransformRoundTripsWithTheInverseScaledByLength)
{
    CountingHeap heap;
    hfs::Allocator a{&CountingHeap::allocate, &CountingHeap::release, &heap};
    hfs::Fft fft;
    ASSERT_TRUE(fft.setup(a, 16));
    float x[16], bins[18], back[16];
    for (int i = 0; i < 16; ++i)
        x[i] = float(i % 5) - 1.5f;
    fft.forward(x, bins);
    // bin 0 is the plain sum, bin 1 the first harmonic
    double sum = 0, re1 = 0, im1 = 0;
    for (int i = 0; i < 16; ++i) {
        sum += x[i];
        re1 += x[i] * std::cos(2 * M_PI * i / 16);
        im1 -= x[i] * std::sin(2 * M_PI * i / 16);
    }
    EXPECT_NEAR(bins[0], sum, 1e-4);
    // The imaginary part of bin 0 of a real sequence is zero.
    EXPECT_NEAR(bins[1], 0, 1e-6);
    EXPECT_NEAR(bins[2], re1, 1e-4);
    EXPECT_NEAR(bins[3], im1, 1e-4);
    // The inverse divides by the length, so the round trip returns the input without extra
    // scaling.
    fft.inverse(bins, back);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(back[i], x[i], 1e-5);
    fft.release(a);
    // Releasing the transform must return every block it allocated.
    EXPECT_TRUE(heap.live.empty());
}

// With cancellation and adaptation off, the engine acts as a pure delay of half - 1 samples, for
// both rates and both engines.
TEST(HfsEngine, ImpulseWithEverySwitchOffComesOutHalfThePostFilterLater)
{
    struct Case
    {
        unsigned rate, frame;
        bool lec;
        unsigned delay;
    };
    for (const Case& c : {Case{8000, 160, false, 48}, Case{16000, 320, false, 96},
                          Case{8000, 160, true, 24}, Case{16000, 320, true, 48}}) {
        SCOPED_TRACE(testing::Message() << c.rate << (c.lec ? " line" : " acoustic"));
        Dsp dsp(c.rate, c.frame);
        hfs::Engine& e = c.lec ? dsp.h->lec : dsp.h->aec;
        e.cancel = e.adapt = false;
        EXPECT_EQ(e.half - 1, c.delay);
        const unsigned H = e.hop;
        // The all-zero reference hop is reused for each of the 8 hops.
        std::vector<float> in(H * 8, 0.0f), out(H * 8), ref(H, 0.0f);
        in[7] = 0.75f;
        for (unsigned k = 0; k < 8; ++k)
            e.process(ref.data(), &in[k * H], &out[k * H]);
        for (unsigned i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], i == 7 + c.delay ? 0.75f : 0.0f) << i;
    }
}

TEST(HfsEngine, NoiseReductionSettlesAtTheFloorOnStationaryNoise)
{
    Dsp dsp(16000, 320);
    hfs::Engine& e = dsp.h->aec;
    e.cancel = e.adapt = false;
    ASSERT_EQ(hfs_NrSwitchSet(dsp.h, 1), 0);
    ASSERT_EQ(hfs_NrParamNoiseEstTimeSet(dsp.h, 0.5f), 0);
    Noise noise;
    const unsigned H = e.hop;
    std::vector<float> in(H), out(H), ref(H, 0.0f);
    std::vector<float> ins, outs;
    // The run lasts three noise windows plus 20 hops so the noise estimate has settled before the
    // tail is measured.
    for (unsigned k = 0; k < 3 * e.minWindow + 20; ++k) {
        for (float& v : in)
            v = 0.1f * noise.next();
        e.process(ref.data(), in.data(), out.data());
        ins.insert(ins.end(), in.begin(), in.end());
        outs.insert(outs.end(), out.begin(), out.end());
    }
    // The expected floor is the -20 dB gain of 0.1, matching the instance's default suppression
    // level of 20.
    const double phi = std::pow(10.0, -20.0 / 20);
    EXPECT_NEAR(e.lastGainMean, phi, 0.02);
    // The tail is the last 8000 samples, half a second at 16000 Hz.
    const std::size_t tailLen = 8000;
    const double attenuation =
        dB(rms(&outs[outs.size() - tailLen], tailLen) / rms(&ins[ins.size() - tailLen], tailLen));
    EXPECT_LT(attenuation, -15);
}

TEST(HfsEngine, AdaptiveCancellerConvergesOnALinearEcho)
{
    const unsigned rate = 16000, frame = 320;
    Dsp dsp(rate, frame);
    hfs_instance* h = dsp.h;
    // only the acoustic canceller: line canceller off, nothing else in the loop
    ASSERT_EQ(hfs_LecSwitchCancelSet(h, 0), 0);
    ASSERT_EQ(hfs_LecSwitchAdaptSet(h, 0), 0);
    // echo path: 5 ms delay and a decaying tail, -6 dB overall
    std::vector<float> ir(120, 0.0f);
    for (unsigned i = 0; i < 40; ++i)
        ir[80 + i] = float(0.35 * std::exp(-double(i) / 8) * (i % 2 ? -1 : 1));
    Noise far, nearNoise;
    std::vector<float> played; // loudspeaker output, oldest first
    std::vector<float> spk(frame), mic(frame), spkOut(frame), micOut(frame);
    double echoStart = 0, residualStart = 0, echoEnd = 0, residualEnd = 0;
    const unsigned frames = 300; // 6 s
    for (unsigned f = 0; f < frames; ++f) {
        for (unsigned i = 0; i < frame; ++i)
            spk[i] = 0.3f * far.next();
        // the microphone hears what was played, through the echo path, plus a little noise
        std::vector<float> echo(frame, 0.0f);
        for (unsigned i = 0; i < frame; ++i) {
            // This frame's loudspeaker output is not yet known, so t points one frame back, and
            // the echo carries an extra frame of delay on top of the impulse response.
            const long t = long(played.size()) + long(i) - long(frame); // played up to now
            double acc = 0;
            for (unsigned k = 0; k < ir.size(); ++k) {
                const long j = t - long(k);
                if (j >= 0 && j < long(played.size()))
                    acc += ir[k] * played[j];
            }
            echo[i] = float(acc);
            mic[i] = echo[i] + 1e-4f * nearNoise.next();
        }
        dsp.run(spk.data(), mic.data(), spkOut.data(), micOut.data(), frame);
        played.insert(played.end(), spkOut.begin(), spkOut.end());
        const double e = rms(echo.data(), frame), r = rms(micOut.data(), frame);
        // Frames 10 to 19 give the starting ratio, which is printed only on failure; the last 25
        // frames give the tested one.
        if (f >= 10 && f < 20) {
            echoStart += e;
            residualStart += r;
        }
        if (f >= frames - 25) {
            echoEnd += e;
            residualEnd += r;
        }
    }
    const double erleEnd = dB(echoEnd / residualEnd);
    EXPECT_GT(erleEnd, 20) << "start " << dB(echoStart / residualStart);
    float taps[400];
    hfs_AecImpulseResponseGet(h, taps, 400);
    // At this rate and frame size the filter has 320 taps (see the engine-size test), so tap 399
    // must read zero.
    EXPECT_EQ(taps[399], 0.0f); // beyond the filter length
}

} // namespace
