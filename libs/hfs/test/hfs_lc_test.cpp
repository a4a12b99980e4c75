// Loss control: switching, echo windows, silence, the zero loop gain and the off switch.
#include "hfs_internal.h"
#include "hfs_test_util.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A loss control on its own, as hfs_Init sets it up at 8000 Hz.
struct Lc
{
    Dsp dsp{8000, 160};
    hfs::LossControl& lc = dsp.h->lc;

    Lc() { hfs_LcSwitchSet(dsp.h, 1); }
    void run(const std::vector<float>& mic, const std::vector<float>& spk)
    {
        std::vector<float> mo(mic.size()), so(spk.size());
        lc.process(mic.data(), spk.data(), mo.data(), so.data(), unsigned(mic.size()));
    }
};

std::vector<float> tone(double amplitude, unsigned count, unsigned offset = 0)
{
    std::vector<float> s(count);
    for (unsigned i = 0; i < count; ++i)
        s[i] = float(amplitude * std::sin(2 * M_PI * 400 * (i + offset) / 8000.0));
    return s;
}

TEST(HfsLossControl, FarEndTalkOpensTheLoudspeakerWithinTheSwitchingTime)
{
    Lc t;
    ASSERT_EQ(hfs_LcParamRelAttnSet(t.dsp.h, -40), 0);
    ASSERT_EQ(hfs_LcParamAudioDelaySet(t.dsp.h, 0), 0);
    ASSERT_EQ(hfs_LcParamLineDelaySet(t.dsp.h, 0), 0);
    EXPECT_NEAR(t.lc.T, 0.01, 1e-12);
    hfs_Reset(t.dsp.h);
    EXPECT_EQ(t.lc.A, t.lc.T);
    // A is at T: 40 dB at 5000 dB/s is 8 ms, 64 samples; a little margin for detection
    const std::vector<float> silence(1, 0.0f);
    unsigned samples = 0;
    for (; samples < 400 && !(t.lc.Gs == 1.0 && t.lc.Gm <= 0.01 + 1e-12); ++samples) {
        const std::vector<float> far = tone(0.3, 1, samples);
        t.run(silence, far);
    }
    EXPECT_EQ(t.lc.Gs, 1.0);
    EXPECT_NEAR(t.lc.Gm, 0.01, 1e-12);
    EXPECT_LE(samples, 64u + 16u);
    EXPECT_EQ(t.lc.state, 0);
    // the near end talking alone takes the line back
    t.run(tone(0.3, 2400), std::vector<float>(2400, 0.0f)); // after the far end's hangover
    EXPECT_EQ(t.lc.state, 1);
    EXPECT_EQ(t.lc.Gm, 1.0);
    EXPECT_NEAR(t.lc.Gs, 0.01, 1e-12);
}

TEST(HfsLossControl, ZeroDelaysFollowTheInstantaneousExpectations)
{
    Lc t;
    ASSERT_EQ(hfs_LcParamAudioDelaySet(t.dsp.h, 0), 0);
    ASSERT_EQ(hfs_LcParamLineDelaySet(t.dsp.h, 0), 0);
    EXPECT_EQ(t.lc.acoustic.blocks, 0u);
    EXPECT_EQ(t.lc.line.blocks, 0u);
    const std::vector<float> far = tone(0.5, 400);
    for (unsigned i = 0; i < 400; ++i) {
        t.run({0.01f}, {far[i]});
        ASSERT_DOUBLE_EQ(t.lc.Em, t.lc.ga * t.lc.ga * t.lc.Ps * t.lc.Gs * t.lc.Gs);
        ASSERT_DOUBLE_EQ(t.lc.Es, t.lc.gl * t.lc.gl * t.lc.Pm * t.lc.Gm * t.lc.Gm);
    }
    // with a delay the expectation holds the peak over the window
    ASSERT_EQ(hfs_LcParamAudioDelaySet(t.dsp.h, 100), 0);
    EXPECT_EQ(t.lc.acoustic.blocks, 11u);
    t.run(std::vector<float>(160, 0.0f), tone(0.5, 160));
    const double held = t.lc.Em;
    t.run(std::vector<float>(400, 0.0f), std::vector<float>(400, 0.0f));
    EXPECT_GE(t.lc.Em, held * 0.5); // still remembered 50 ms later
}

TEST(HfsLossControl, SilenceWithFadingOffLeavesTheGains)
{
    Lc t;
    ASSERT_EQ(hfs_LcSwitchNoiseFadeSet(t.dsp.h, 0), 0);
    t.run(std::vector<float>(800, 0.0f), tone(0.3, 800));
    ASSERT_EQ(t.lc.state, 0);
    t.run(std::vector<float>(4000, 0.0f), std::vector<float>(4000, 0.0f)); // far-end hangover
    // a new target: with fading off, silence moves nothing towards it
    ASSERT_EQ(hfs_LcParamRelAttnSet(t.dsp.h, -20), 0);
    const double gm = t.lc.Gm, gs = t.lc.Gs, a = t.lc.A;
    t.run(std::vector<float>(8000, 0.0f), std::vector<float>(8000, 0.0f));
    EXPECT_EQ(t.lc.Gm, gm);
    EXPECT_EQ(t.lc.Gs, gs);
    EXPECT_EQ(t.lc.A, a);
    EXPECT_EQ(t.lc.state, 2);
    // with fading on the attenuation drifts at the fade rate (10 dB/s)
    ASSERT_EQ(hfs_LcSwitchNoiseFadeSet(t.dsp.h, 1), 0);
    t.run(std::vector<float>(4000, 0.0f), std::vector<float>(4000, 0.0f));
    EXPECT_NEAR(dB(t.lc.A / a), 5, 0.01);
    EXPECT_EQ(t.lc.Gm, t.lc.A);
}

TEST(HfsLossControl, ZeroLoopGainInsertsNoAttenuation)
{
    Lc t;
    ASSERT_EQ(hfs_VolSpkSet(t.dsp.h, -10000), 0); // underflows to a linear gain of 0
    EXPECT_EQ(t.lc.ga, 0.0);
    EXPECT_EQ(t.lc.T, 1.0);
    EXPECT_EQ(hfs_LcParamAbsAttnGet(t.dsp.h), 0.0f);
    hfs_Reset(t.dsp.h);
    t.run(tone(0.3, 400), tone(0.3, 400));
    EXPECT_EQ(t.lc.Gm, 1.0);
    EXPECT_EQ(t.lc.Gs, 1.0);
}

TEST(HfsLossControl, SwitchedOffPassesBothFramesBitExact)
{
    Dsp dsp(8000, 160);
    hfs::LossControl& lc = dsp.h->lc;
    ASSERT_EQ(hfs_LcSwitchGet(dsp.h), 0);
    dsp.allOff();
    Noise n;
    std::vector<float> mic(160), spk(160), mo(160), so(160);
    for (int f = 0; f < 20; ++f) {
        for (unsigned i = 0; i < 160; ++i) {
            mic[i] = n.next();
            spk[i] = n.next();
        }
        dsp.run(spk.data(), mic.data(), so.data(), mo.data(), 160);
    }
    EXPECT_EQ(lc.Pm, 0.0); // the stage did not run
    // and the stage alone, switched on, changes the frame
    hfs_LcSwitchSet(dsp.h, 1);
    std::vector<float> out(160), out2(160);
    lc.process(mic.data(), spk.data(), out.data(), out2.data(), 160);
    EXPECT_NE(out, mic);
}

TEST(HfsLossControl, WindowResizeKeepsTheNewestPeaks)
{
    hfs::EchoWindow w;
    std::vector<float> store(2 * 10);
    w.peaks = store.data();
    w.capacity = 10;
    w.resize(4);
    for (int b = 0; b < 4; ++b)
        for (int i = 0; i < 80; ++i)
            w.update(double(b + 1)); // block peaks 1, 2, 3, 4 (the last one now current)
    w.resize(2);
    EXPECT_EQ(w.blocks, 2u);
    // the current block and the newest completed one survive
    double m = 0;
    for (unsigned i = 0; i < w.blocks; ++i)
        m = std::max(m, double(w.peaks[i]));
    EXPECT_EQ(m, 4.0);
    EXPECT_EQ(hfs::lcBlocks(8000, 0), 0u);
    EXPECT_EQ(hfs::lcBlocks(8000, 10), 2u);
    EXPECT_EQ(hfs::lcBlocks(8000, 11), 3u);
}

} // namespace
