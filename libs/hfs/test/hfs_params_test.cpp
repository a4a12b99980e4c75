// Parameter operations: defaults, accepted ranges and refusals.
#include "hfs_test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

// Every float setter below is also fed NaN, +Inf and -Inf; these constants are appended to each
// row's refused list, so even rows with an empty list are checked against non-finite input.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

// One row of the parameter table: a label for SCOPED_TRACE, the setter and getter wrapped as
// std::function so that every row has the same type, the value a fresh instance reports, values
// the setter must take and read back, and values it must refuse.
struct FloatParam
{
    const char* name;
    std::function<int(hfs_instance*, float)> set;
    std::function<float(const hfs_instance*)> get;
    float byDefault;
    std::vector<float> accepted;
    std::vector<float> refused;
};

// Expands to the first three initialisers of a FloatParam: the setter's name as a string through
// #SET, then a lambda for the setter and one for the getter. A row therefore reads {FP(set, get),
// default, accepted, refused}.
#define FP(SET, GET)                                                                               \
#SET, [](hfs_instance * h,                                                                     \
             float v) { return SET(h, v); }, [](const hfs_instance* h) { return GET(h); }

TEST(HfsParams, FloatSettersKeepTheirRangesAndRefuseNonFiniteValues)
{
    // Refusals are per parameter: ratio 0.99 is refused while 1 passes, and the tracking speed
    // takes 0 and 10 but refuses -0.1 and 10.5. Rows with no refused values still reject NaN and
    // both infinities.
    const FloatParam params[] = {
        {FP(hfs_VolSpkSet, hfs_VolSpkGet), 0, {-90, 12}, {}},
        {FP(hfs_VolMicSet, hfs_VolMicGet), 0, {-90, 12}, {}},
        {FP(hfs_NgSpkParamThrsSet, hfs_NgSpkParamThrsGet), -60, {-80, 5}, {}},
        {FP(hfs_NgMicParamSuppLevelSet, hfs_NgMicParamSuppLevelGet), 10, {0.5f, 40}, {0, -1}},
        {FP(hfs_NgSpkParamFadeRateSet, hfs_NgSpkParamFadeRateGet), 10, {1}, {0}},
        {FP(hfs_LimMicParamThrsSet, hfs_LimMicParamThrsGet), -10, {-3, 6}, {}},
        {FP(hfs_LimSpkParamReleaseRateSet, hfs_LimSpkParamReleaseRateGet), 70, {1}, {0, -5}},
        {FP(hfs_CompMicParamThrsSet, hfs_CompMicParamThrsGet), -25, {-40}, {}},
        {FP(hfs_CompSpkParamRatioSet, hfs_CompSpkParamRatioGet), 3, {1, 20, 40}, {0.5f, 0.99f}},
        {FP(hfs_CompMicParamReleaseRateSet, hfs_CompMicParamReleaseRateGet), 120, {10}, {0}},
        {FP(hfs_AecParamTrackSpeedSet, hfs_AecParamTrackSpeedGet), 1.5f, {0, 10}, {-0.1f, 10.5f}},
        {FP(hfs_AecParamPostGainSet, hfs_AecParamPostGainGet), 0, {-6, 6}, {}},
        {FP(hfs_AesParamFarEchoSuppSet, hfs_AesParamFarEchoSuppGet), 3, {0, 10}, {-1, 11}},
        {FP(hfs_AesParamNonlinEchoSuppSet, hfs_AesParamNonlinEchoSuppGet), 0, {5}, {11}},
        {FP(hfs_NrParamNoiseSuppLevelSet, hfs_NrParamNoiseSuppLevelGet), 20, {0, 12}, {-1, 21}},
        {FP(hfs_NrParamNoiseEstTimeSet, hfs_NrParamNoiseEstTimeGet), 1, {0.5f, 10}, {0.4f, 11}},
        {FP(hfs_NrParamSpeechThrSet, hfs_NrParamSpeechThrGet), 6.77f, {0, 10}, {11, -1}},
        {FP(hfs_LcParamAudioFeedbackSet, hfs_LcParamAudioFeedbackGet), 0, {10, -10}, {}},
        {FP(hfs_LcParamAcousticEchoAttnSet, hfs_LcParamAcousticEchoAttnGet), 0, {-10, 0}, {1}},
        {FP(hfs_LcParamLineFeedbackSet, hfs_LcParamLineFeedbackGet), 0, {5}, {}},
        {FP(hfs_LcParamLineEchoAttnSet, hfs_LcParamLineEchoAttnGet), 0, {-3}, {0.5f}},
        {FP(hfs_LcParamRelAttnSet, hfs_LcParamRelAttnGet), -40, {-20, 0}, {0.1f, 20}},
        {FP(hfs_LcParamNoiseFadeRateSet, hfs_LcParamNoiseFadeRateGet), 10, {1}, {0}},
        {FP(hfs_DcfMicParamCutoffSet, hfs_DcfMicParamCutoffGet), 100, {300, 3999}, {-1, 4001}},
        {FP(hfs_DcfSpkParamCutoffSet, hfs_DcfSpkParamCutoffGet), 50, {20}, {5000}},
    };
    // A new instance per row keeps one row's accepted values from showing up as another row's
    // default.
    for (const FloatParam& p : params) {
        SCOPED_TRACE(p.name);
        Dsp dsp(8000, 160);
        ASSERT_EQ(dsp.result, 0);
        EXPECT_NEAR(p.get(dsp.h), p.byDefault, 1e-3);
        for (float v : p.accepted) {
            EXPECT_EQ(p.set(dsp.h, v), 0) << v;
            // The tolerance grows with the value once it passes 1: for 3999 Hz it is about 4, for
            // -0.1 it stays 1e-3.
            EXPECT_NEAR(p.get(dsp.h), v, 1e-3 * std::max(1.0f, std::fabs(v))) << v;
        }
        // The value left by the last accepted entry, e.g. 12 for the speaker volume; each refusal
        // must return 1 and leave exactly this reading.
        const float kept = p.get(dsp.h);
        std::vector<float> refused = p.refused;
        refused.insert(refused.end(), {NaN, Inf, -Inf});
        for (float v : refused) {
            EXPECT_EQ(p.set(dsp.h, v), 1) << v;
            EXPECT_EQ(p.get(dsp.h), kept) << v;
        }
    }
}

TEST(HfsParams, SwitchesAndTheirDefaults)
{
    // A 16 kHz instance with 20 ms frames; the defaults checked here are the same switches the 8
    // kHz tests rely on.
    Dsp dsp(16000, 320);
    hfs_instance* h = dsp.h;
    EXPECT_EQ(hfs_AecSwitchCancelGet(h), 1);
    EXPECT_EQ(hfs_AecSwitchAdaptGet(h), 1);
    EXPECT_EQ(hfs_LecSwitchCancelGet(h), 1);
    EXPECT_EQ(hfs_LecSwitchAdaptGet(h), 1);
    EXPECT_EQ(hfs_AesSwitchGet(h), 0);
    EXPECT_EQ(hfs_NrSwitchGet(h), 0);
    EXPECT_EQ(hfs_LcSwitchGet(h), 0);
    EXPECT_EQ(hfs_LcSwitchNoiseFadeGet(h), 1);
    EXPECT_EQ(hfs_DcfMicSwitchGet(h), 0);
    EXPECT_EQ(hfs_NgMicSwitchGet(h), 0);
    // any non-zero 16-bit value is on, and reads back as 1
    EXPECT_EQ(hfs_LcSwitchSet(h, 0x8000), 0);
    EXPECT_EQ(hfs_LcSwitchGet(h), 1);
    // A value of 7 is also stored as plain on.
    EXPECT_EQ(hfs_CompSpkSwitchSet(h, 7), 0);
    EXPECT_EQ(hfs_CompSpkSwitchGet(h), 1);
    // The noise-fade switch takes 0 and reads it back.
    EXPECT_EQ(hfs_LcSwitchNoiseFadeSet(h, 0), 0);
    EXPECT_EQ(hfs_LcSwitchNoiseFadeGet(h), 0);
}

TEST(HfsParams, StoredFormsReadBackThroughTheirConversions)
{
    Dsp dsp(8000, 160);
    hfs_instance* h = dsp.h;
    // The getter converts back from the stored form, so 4 and 0 round-trip within tolerance while
    // 10.5 is refused.
    EXPECT_NEAR(hfs_AesParamNearEchoSuppGet(h), std::log(10.0) / 0.32189, 1e-3);
    EXPECT_EQ(hfs_AesParamNearEchoSuppSet(h, 4), 0);
    EXPECT_NEAR(hfs_AesParamNearEchoSuppGet(h), 4, 1e-3);
    EXPECT_EQ(hfs_AesParamNearEchoSuppSet(h, 0), 0);
    EXPECT_EQ(hfs_AesParamNearEchoSuppGet(h), 0);
    EXPECT_EQ(hfs_AesParamNearEchoSuppSet(h, 10.5f), 1);
    EXPECT_EQ(hfs_AesParamReverbTimeSet(h, 350), 0);
    EXPECT_EQ(hfs_AesParamReverbTimeGet(h), 350);
    // lc delays: the window made at creation holds the configured delay + 1000 ms
    EXPECT_EQ(hfs_LcParamAudioDelayGet(h), 1000);
    EXPECT_EQ(hfs_LcParamAudioDelaySet(h, 0), 0);
    EXPECT_EQ(hfs_LcParamAudioDelaySet(h, 1000), 0);
    // 1010 ms is beyond the 1000 ms the window was made for, so it is refused and the reading
    // stays at 1000.
    EXPECT_EQ(hfs_LcParamAudioDelaySet(h, 1010), 1);
    EXPECT_EQ(hfs_LcParamAudioDelayGet(h), 1000);
    EXPECT_EQ(hfs_LcParamLineDelaySet(h, 500), 0);
    EXPECT_EQ(hfs_LcParamLineDelayGet(h), 500);
    // absolute and loop attenuation follow the dB sums
    EXPECT_NEAR(hfs_LcParamAbsAttnGet(h), -40, 1e-4);
    EXPECT_EQ(hfs_LcParamLoopAttnGet(h), 0);
    hfs_LcParamAudioFeedbackSet(h, 10);
    hfs_VolMicSet(h, 5);
    // Worked sums: relative -40, feedback 10 and mic volume 5 give -40 - 10 - 5 = -55 dB absolute
    // and -(10 + 5) = -15 dB loop attenuation.
    EXPECT_NEAR(hfs_LcParamAbsAttnGet(h), -55, 1e-4);
    EXPECT_NEAR(hfs_LcParamLoopAttnGet(h), -15, 1e-4);
    // Now -40 + 80 - 5 would be +35 dB; the cap on T holds the absolute attenuation at 0 dB.
    hfs_LcParamAudioFeedbackSet(h, -80);
    EXPECT_NEAR(hfs_LcParamAbsAttnGet(h), 0, 1e-4); // T capped at 1
}

// One equaliser operation with its expected return code: 0 when accepted, 1 when refused.
struct EqCase
{
    const char* what;
    std::function<int(hfs_instance*)> op;
    int result;
};

TEST(HfsParams, EqualiserBandsAndDesignRefusals)
{
    // Mic notches have no band 0 or 4, while the speaker side's bands 4 and 5 are its two shelves.
    // Notch frequencies must lie above 0 Hz and below half the rate (4000 Hz here), and shelves
    // cannot be designed at exactly 0 Hz or 4000 Hz.
    const EqCase cases[] = {
        {"mic band 4 does not exist",
         [](hfs_instance* h) { return hfs_EqMicSwitchNotchSet(h, 4, 1); }, 1},
        {"mic band 0 does not exist",
         [](hfs_instance* h) { return hfs_EqMicSwitchNotchSet(h, 0, 1); }, 1},
        {"spk band 4 is the low shelf",
         [](hfs_instance* h) { return hfs_EqSpkSwitchNotchSet(h, 4, 1); }, 0},
        {"spk band 5 is the high shelf",
         [](hfs_instance* h) { return hfs_EqSpkParamNotchGainSet(h, 5, 6); }, 0},
        {"spk band 6 does not exist",
         [](hfs_instance* h) { return hfs_EqSpkParamNotchGainSet(h, 6, 6); }, 1},
        {"notch above half the rate",
         [](hfs_instance* h) { return hfs_EqMicParamNotchFreqSet(h, 1, 4100); }, 1},
        {"notch at 0 Hz", [](hfs_instance* h) { return hfs_EqMicParamNotchFreqSet(h, 1, 0); }, 1},
        {"notch bandwidth 0", [](hfs_instance* h) { return hfs_EqMicParamNotchBwSet(h, 1, 0); }, 1},
        {"notch gain cut", [](hfs_instance* h) { return hfs_EqMicParamNotchGainSet(h, 1, -20); },
         0},
        {"notch gain not finite",
         [](hfs_instance* h) { return hfs_EqMicParamNotchGainSet(h, 1, Inf); }, 1},
        {"shelf at half the rate cannot be designed",
         [](hfs_instance* h) { return hfs_EqMicParamWeightFreqSet(h, hfs_eEqBandHigh, 4000); }, 1},
        {"shelf at 0 Hz cannot be designed",
         [](hfs_instance* h) { return hfs_EqMicParamWeightFreqSet(h, hfs_eEqBandBase, 0); }, 1},
        {"shelf gain",
         [](hfs_instance* h) { return hfs_EqSpkParamWeightGainSet(h, hfs_eEqBandBase, -6); }, 0},
        {"no third shelf",
         [](hfs_instance* h) { return hfs_EqSpkParamWeightGainSet(h, hfs_eEqBand(2), 1); }, 1},
    };
    // Each case runs on its own instance, so an accepted change cannot affect a later case.
    for (const EqCase& c : cases) {
        SCOPED_TRACE(c.what);
        Dsp dsp(8000, 160);
        EXPECT_EQ(c.op(dsp.h), c.result);
    }
}

TEST(HfsParams, NotchKeepsItsBandwidthWhenItsFrequencyMoves)
{
    Dsp dsp(8000, 160);
    hfs_instance* h = dsp.h;
    float v = 0;
    // The default notch 1 sits at 800 Hz with an 800 Hz bandwidth.
    ASSERT_EQ(hfs_EqMicParamNotchFreqGet(h, 1, &v), 0);
    EXPECT_NEAR(v, 800, 1e-3);
    ASSERT_EQ(hfs_EqMicParamNotchBwGet(h, 1, &v), 0);
    EXPECT_NEAR(v, 800, 1e-3);
    // The bandwidth is set before the frequency, so the check below shows that moving the
    // frequency does not recompute it.
    ASSERT_EQ(hfs_EqMicParamNotchBwSet(h, 1, 100), 0);
    ASSERT_EQ(hfs_EqMicParamNotchFreqSet(h, 1, 1000), 0);
    ASSERT_EQ(hfs_EqMicParamNotchBwGet(h, 1, &v), 0);
    EXPECT_NEAR(v, 100, 1e-3);
    // a refused frequency keeps the stored value the getters report
    ASSERT_EQ(hfs_EqMicParamNotchFreqSet(h, 1, 4000), 1);
    ASSERT_EQ(hfs_EqMicParamNotchFreqGet(h, 1, &v), 0);
    EXPECT_NEAR(v, 1000, 1e-3);
    ASSERT_EQ(hfs_EqMicParamNotchBwGet(h, 1, &v), 0);
    EXPECT_NEAR(v, 100, 1e-3);
    // Preset to 9 so that the check only passes if the getter writes the flag.
    std::uint16_t on = 9;
    ASSERT_EQ(hfs_EqMicSwitchWeightGet(h, &on), 0);
    EXPECT_EQ(on, 0);
    ASSERT_EQ(hfs_EqMicSwitchWeightSet(h, 1), 0);
    ASSERT_EQ(hfs_EqMicSwitchWeightGet(h, &on), 0);
    EXPECT_EQ(on, 1);
    // The high shelf defaults to 3200 Hz.
    ASSERT_EQ(hfs_EqMicParamWeightFreqGet(h, hfs_eEqBandHigh, &v), 0);
    EXPECT_NEAR(v, 3200, 1e-3);
}

} // namespace
