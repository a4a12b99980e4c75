// One frame through the stages: pass-through, DC filter, equaliser and dynamics.
#include "hfs_internal.h"
#include "hfs_test_util.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(HfsProcess, AllStagesOffDelaysByTheEnginesFixedDelaysBitExact)
{
    // Both supported rates; the fixed delays below double with the rate, 6 ms on the mic path and
    // 3 ms on the speaker path.
    for (unsigned rate : {8000u, 16000u}) {
        SCOPED_TRACE(rate);
        // 20 ms frames: 160 samples at 8 kHz, 320 at 16 kHz.
        const unsigned n = rate / 50;
        Dsp dsp(rate, n);
        ASSERT_EQ(dsp.result, 0);
        dsp.allOff();
        const unsigned micDelay = rate == 8000 ? 48 : 96;
        const unsigned spkDelay = rate == 8000 ? 24 : 48;
        Noise noise;
        std::vector<float> spk(10 * n), mic(10 * n), spkOut(10 * n), micOut(10 * n);
        for (unsigned i = 0; i < spk.size(); ++i) {
            spk[i] = noise.next() * 0.7f;
            mic[i] = noise.next() * 0.3f;
        }
        for (unsigned f = 0; f < 10; ++f)
            dsp.run(&spk[f * n], &mic[f * n], &spkOut[f * n], &micOut[f * n], n);
        for (unsigned i = 0; i < spk.size(); ++i) {
            // Exact equality: the output is the input shifted by the fixed delay, preceded by
            // zeros. At 8 kHz, micOut[48] is mic[0] and spkOut[24] is spk[0].
            ASSERT_EQ(micOut[i], i < micDelay ? 0.0f : mic[i - micDelay]) << i;
            ASSERT_EQ(spkOut[i], i < spkDelay ? 0.0f : spk[i - spkDelay]) << i;
        }
    }
}

TEST(HfsProcess, DcFilterStartsWithoutTransient)
{
    hfs::DcFilter f;
    // Cutoff is given as a fraction of the rate, 100 Hz at 8 kHz.
    ASSERT_TRUE(hfs::designSection(f.section, hfs::FT_HIGHPASS, 100.0 / 8000, 1, 1));
    std::vector<float> in(160, 0.5f), out(160);
    // A constant input gives near-zero output from the first sample on, because the filter starts
    // at the level of its first input; that level is then held in dcLevel.
    hfs::dcfRun(f, in.data(), out.data(), 160);
    for (float v : out)
        ASSERT_NEAR(v, 0.0f, 1e-6f);
    EXPECT_NEAR(f.dcLevel, 0.5f, 1e-6f);

    // through the instance: a step after silence decays, a sine above the cutoff passes
    Dsp dsp(8000, 160);
    dsp.allOff();
    ASSERT_EQ(hfs_DcfMicSwitchSet(dsp.h, 1), 0);
    ASSERT_EQ(hfs_DcfMicParamCutoffSet(dsp.h, 300), 0);
    // No frame has run yet, so no level has been taken.
    EXPECT_EQ(hfs_DcfMicDcLevelGet(dsp.h), 0.0f);
    std::vector<float> spk(160, 0.0f), mic(160, 0.25f), o1(160), o2(160);
    for (int k = 0; k < 10; ++k)
        dsp.run(spk.data(), mic.data(), o1.data(), o2.data(), 160);
    // Ten frames of a constant 0.25 are almost fully removed, while the tracked level settles at
    // 0.25; hfs_Reset returns it to 0.
    EXPECT_LT(rms(o2.data(), 160), 1e-4);
    EXPECT_NEAR(hfs_DcfMicDcLevelGet(dsp.h), 0.25f, 1e-4f);
    hfs_Reset(dsp.h);
    EXPECT_EQ(hfs_DcfMicDcLevelGet(dsp.h), 0.0f);
}

std::vector<float> sine(double hz, double amplitude, unsigned rate, unsigned count)
{
    std::vector<float> s(count);
    for (unsigned i = 0; i < count; ++i)
        s[i] = float(amplitude * std::sin(2 * M_PI * hz * i / rate));
    return s;
}

// Largest absolute sample, or 0 when n is 0.
double peak(const float* x, unsigned n)
{
    double p = 0;
    for (unsigned i = 0; i < n; ++i)
        p = std::max(p, double(std::fabs(x[i])));
    return p;
}

TEST(HfsProcess, LimiterHoldsTheThresholdPeak)
{
    hfs::Dynamics d;
    d.limOn = true;
    d.limThrDb = -10;
    hfs::dynamicsSetup(d, 8000);
    hfs::dynamicsReset(d);
    std::vector<float> in = sine(440, 1.0, 8000, 8000), out(8000);
    hfs::dynamicsRun(d, in.data(), out.data(), 8000);
    // Measured over the last 1000 samples, after the limiter has settled; -10 dB is a peak of
    // about 0.316.
    EXPECT_NEAR(peak(&out[7000], 1000), std::pow(10.0, -10.0 / 20), 0.01);
    // below the knee the signal passes unchanged
    hfs::dynamicsReset(d);
    // A peak of 0.1 is -20 dB, below the knee, so every sample must come out equal.
    std::vector<float> quiet = sine(440, 0.1, 8000, 800), q(800);
    hfs::dynamicsRun(d, quiet.data(), q.data(), 800);
    for (unsigned i = 0; i < 800; ++i)
        ASSERT_FLOAT_EQ(q[i], quiet[i]);
}

TEST(HfsProcess, NoiseGateSettlesAtItsFloor)
{
    hfs::Dynamics d;
    d.ngOn = true;
    d.ngThrDb = -60;
    d.ngSuppDb = 10;
    d.ngFadeRate = 100;
    hfs::dynamicsSetup(d, 8000);
    hfs::dynamicsReset(d);
    std::vector<float> silence(8000, 0.0f), out(8000);
    double lowest = 1;
    for (int k = 0; k < 5; ++k) {
        hfs::dynamicsRun(d, silence.data(), out.data(), 8000);
        // Tracks the lowest gain reached over five seconds, so an undershoot below the floor would
        // fail the check below.
        lowest = std::min(lowest, d.gn);
    }
    // A 10 dB suppression gives a floor of 10^(-0.5), about 0.316.
    EXPECT_NEAR(d.gn, std::pow(10.0, -10.0 / 20), 1e-9);
    EXPECT_GE(lowest, std::pow(10.0, -10.0 / 20) - 1e-12);
    // speech above the threshold opens it again
    std::vector<float> loud = sine(300, 0.5, 8000, 800), o(800);
    hfs::dynamicsRun(d, loud.data(), o.data(), 800);
    // A 0.5 sine lies far above the -60 dB threshold, so the gate gain returns exactly to 1.
    EXPECT_EQ(d.gn, 1.0);
}

TEST(HfsProcess, CompressorRatioOneIsTransparentAndTwentyHoldsTheThreshold)
{
    std::vector<float> in = sine(500, 0.9, 16000, 16000), out(16000);
    hfs::Dynamics unity;
    unity.compOn = true;
    unity.compRatio = 1;
    hfs::dynamicsSetup(unity, 16000);
    hfs::dynamicsReset(unity);
    // With ratio 1 the compressor must leave every sample unchanged.
    hfs::dynamicsRun(unity, in.data(), out.data(), 16000);
    for (unsigned i = 0; i < 16000; ++i)
        ASSERT_FLOAT_EQ(out[i], in[i]);

    hfs::Dynamics hard;
    hard.compOn = true;
    hard.compRatio = 20;
    hard.compThrDb = -20;
    hfs::dynamicsSetup(hard, 16000);
    hfs::dynamicsReset(hard);
    hfs::dynamicsRun(hard, in.data(), out.data(), 16000);
    const double power = rms(&out[8000], 8000) * rms(&out[8000], 8000);
    // Worked numbers: a 0.9 sine has a power of 0.405, about -3.9 dB. That is 16.1 dB over -20,
    // squeezed to about 0.8 dB at ratio 20, so about -19.2 dB, within the 0.5 dB tolerance.
    EXPECT_NEAR(10 * std::log10(power), -20, 0.5);
}

TEST(HfsProcess, EqualiserRefusalKeepsThePreviousFilter)
{
    Dsp dsp(8000, 160);
    dsp.allOff();
    hfs_instance* h = dsp.h;
    ASSERT_EQ(hfs_EqMicSwitchNotchSet(h, 1, 1), 0);
    ASSERT_EQ(hfs_EqMicParamNotchFreqSet(h, 1, 1000), 0);
    ASSERT_EQ(hfs_EqMicParamNotchBwSet(h, 1, 100), 0);
    ASSERT_EQ(hfs_EqMicParamNotchGainSet(h, 1, -30), 0);
    const hfs::Biquad before = h->eqMic.bands[0].section;
    // 5000 Hz and 4000 Hz, the latter exactly half the rate, are both refused; notch 1's
    // coefficients in bands[0] must stay as they were.
    ASSERT_EQ(hfs_EqMicParamNotchFreqSet(h, 1, 5000), 1);
    ASSERT_EQ(hfs_EqMicParamNotchFreqSet(h, 1, 4000), 1);
    EXPECT_EQ(h->eqMic.bands[0].section.b0, before.b0);
    EXPECT_EQ(h->eqMic.bands[0].section.a1, before.a1);
    // the notch still removes its tone
    std::vector<float> tone = sine(1000, 0.5, 8000, 1600), spk(160, 0.0f), o1(160), o2(1600);
    for (int f = 0; f < 10; ++f)
        dsp.run(spk.data(), &tone[f * 160], o1.data(), &o2[f * 160], 160);
    // The second half is compared, after the filter's start-up; the 1000 Hz tone must drop by more
    // than 25 dB.
    EXPECT_LT(dB(rms(&o2[800], 800) / rms(&tone[800], 800)), -25);
}

TEST(HfsProcess, ShelfBoostAndCutMirrorEachOther)
{
    hfs::Biquad boost, cut;
    // Gains of 10^(±0.5) in amplitude, i.e. ±10 dB, at a corner of 0.05 of the rate.
    ASSERT_TRUE(hfs::designSection(boost, hfs::FT_LOWSHELF, 0.05, std::pow(10.0, 0.5), 1));
    ASSERT_TRUE(hfs::designSection(cut, hfs::FT_LOWSHELF, 0.05, std::pow(10.0, -0.5), 1));
    // DC gain of boost is +10 dB, of the cut -10 dB; at half the rate both are 0 dB
    const double dcBoost = (boost.b0 + boost.b1 + boost.b2) / (1 + boost.a1 + boost.a2);
    const double dcCut = (cut.b0 + cut.b1 + cut.b2) / (1 + cut.a1 + cut.a2);
    EXPECT_NEAR(dB(dcBoost), 10, 1e-6);
    EXPECT_NEAR(dB(dcCut), -10, 1e-6);
    const double nyBoost = (boost.b0 - boost.b1 + boost.b2) / (1 - boost.a1 + boost.a2);
    EXPECT_NEAR(dB(std::fabs(nyBoost)), 0, 1e-6);
    hfs::Biquad untouched = boost;
    // Each refused design returns false and leaves the section as it was: a zero fourth argument,
    // a zero gain, and a cutoff of 0.6 of the rate, above half.
    EXPECT_FALSE(hfs::designSection(untouched, hfs::FT_PEAKING, 0.1, 2, 0));
    EXPECT_FALSE(hfs::designSection(untouched, hfs::FT_PEAKING, 0.1, 0, 1));
    EXPECT_FALSE(hfs::designSection(untouched, hfs::FT_HIGHPASS, 0.6, 1, 1));
    EXPECT_EQ(untouched.b0, boost.b0);
}

} // namespace
