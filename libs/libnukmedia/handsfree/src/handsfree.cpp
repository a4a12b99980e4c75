// Hands-free layer: parameter block, DSP instance per stream, frame processing.
#include <handsfree/handsfree.h>

#include <sipstack/pool_factory.h>
#include <sipstack/stack_log.h>

#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using sipstack::status_t;

namespace {

// Sender name given to every line this layer writes to the stack log, whether the line is written
// at once or held.
constexpr const char* SENDER = "handsfree.c";

// Lines written while a hands-free state's mutex is held wait here until it is released: the
// sound stream's callback takes that mutex every frame, and writing a line may wait for the
// log's own lock or its file.
struct HeldLine
{
    // Level, source file and line are kept with the formatted text so that the deferred write can
    // rebuild a LogSender with SENDER and the same position.
    int level;
    const char* file;
    int line;
    std::string text;
};
// Per-thread pointer to the list now collecting lines; null means stackLog writes at once. Because
// each thread has its own, the callback thread never collects into an application thread's list.
thread_local std::vector<HeldLine>* t_heldLines = nullptr;

// While alive, the thread's hands-free lines are kept; they are written when it ends. Made
// before the state's lock is taken, so that it ends after the lock was released.
class LinesAfterUnlock
{
public:
    // Saves the thread's current collecting list and installs its own, so an outer collector is
    // restored when this one ends.
    LinesAfterUnlock()
        : previous_(t_heldLines)
    {
        t_heldLines = &lines_;
    }
    ~LinesAfterUnlock()
    {
        // The outer list is put back first. Then this object's lines go straight to the stack log
        // in the order they were kept. When this object was declared before a lock_guard, that
        // guard has already been destroyed by now.
        t_heldLines = previous_;
        for (const HeldLine& held : lines_)
            sipstack::stackLog(held.level, sipstack::LogSender(SENDER, held.file, held.line),
                               "%s", held.text.c_str());
    }
    LinesAfterUnlock(const LinesAfterUnlock&) = delete;
    LinesAfterUnlock& operator=(const LinesAfterUnlock&) = delete;

private:
    std::vector<HeldLine> lines_;
    std::vector<HeldLine>* previous_;
};

// The layer's log: at once, or kept while a LinesAfterUnlock of the thread is alive. Levels the
// stack log leaves out are not formatted.
void stackLog(int level, sipstack::LogSender sender, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void stackLog(int level, sipstack::LogSender sender, const char* format, ...)
{
    // Lines whose level is above the stack log's current level are dropped before any formatting,
    // whether held or not.
    if (level > sipstack::getLogLevel())
        return;
    va_list args;
    va_start(args, format);
    if (t_heldLines == nullptr) {
        sipstack::stackLogV(level, sender, format, args);
    } else {
        // A held line is formatted at once, since the argument list cannot outlive va_end. Text
        // beyond 1023 characters is cut off by vsnprintf.
        char text[1024];
        std::vsnprintf(text, sizeof text, format, args);
        t_heldLines->push_back({level, sender.file, sender.line, text});
    }
    va_end(args);
}

// The block that hfua_get_default_params hands out and hfua_init applies. Its fixed echo fields
// hold the same values that hfua_init stores in state->params, so applying these defaults never
// reaches a field without an apply function.
const hfua_params DEFAULT_PARAMS = {
    0.0f,    // vol_spk
    0.0f,    // vol_mic
    0,       // aec_on
    0,       // adp_on
    1.5f,    // aec_trackspeed
    0.0f,    // aec_postgain
    0,       // aes_on
    7.1f,    // aes_nearechosupp
    3.0f,    // aes_farechosupp
    0.0f,    // aes_nonlinechosupp
    200,     // aes_reverbtime
    0,       // nr_on
    20.0f,   // nr_noisesupplevel
    1.0f,    // nr_noiseesttime
    6.77f,   // nr_speechthr
    1,       // lc_on
    10.0f,   // lc_feedback
    0.0f,    // lc_aecattn
    300.0f,  // lc_maxdelay
    -25.0f,  // lc_relattn
    1,       // lc_fadeon
    10.0f,   // lc_faderate
    0,       // eq_mic_notch_on
    1000.0f, // eq_mic_notch_freq
    0.0f,    // eq_mic_notch_gain
    100.0f,  // eq_mic_notch_bw
    0,       // eq_mic_weight_on
    500.0f,  // eq_mic_weight_freq_base
    2000.0f, // eq_mic_weight_freq_high
    0.0f,    // eq_mic_weight_gain_base
    0.0f,    // eq_mic_weight_gain_high
    0,       // eq_spk_notch_on
    1000.0f, // eq_spk_notch_freq
    0.0f,    // eq_spk_notch_gain
    100.0f,  // eq_spk_notch_bw
    0,       // eq_spk_weight_on
    500.0f,  // eq_spk_weight_freq_base
    2000.0f, // eq_spk_weight_freq_high
    0.0f,    // eq_spk_weight_gain_base
    0.0f,    // eq_spk_weight_gain_high
    0,       // lim_mic_on
    -10.0f,  // lim_mic_thr
    70.0f,   // lim_mic_relrate
    0,       // lim_spk_on
    -10.0f,  // lim_spk_thr
    70.0f,   // lim_spk_relrate
    0,       // comp_mic_on
    3.0f,    // comp_mic_ratio
    120.0f,  // comp_mic_relrate
    -25.0f,  // comp_mic_thr
    0,       // comp_spk_on
    3.0f,    // comp_spk_ratio
    120.0f,  // comp_spk_relrate
    -25.0f,  // comp_spk_thr
    0,       // ng_mic_on
    10.0f,   // ng_mic_faderate
    10.0f,   // ng_mic_supplevel
    -60.0f,  // ng_mic_thr
    0,       // ng_spk_on
    10.0f,   // ng_spk_faderate
    10.0f,   // ng_spk_supplevel
    -60.0f,  // ng_spk_thr
    1,       // dcf_on
    300.0f,  // dcf_cutoff
};

// How a slot is compared and printed: K_FLOAT as a float, K_SWITCH by its low 16 bits, and K_INT
// as a full 32-bit value that is printed signed.
enum Kind {
    K_FLOAT,
    K_SWITCH,
    K_INT,
};

using Apply = int (*)(hfs_instance*, const hfua_params&);

// One field as the layer applies it: its place in the block, the DSP operation that sets it
// (its name for the log, the band in parentheses for the equalisers) and how to call it.
// Fields without an apply function are fixed in this configuration.
struct Field
{
    const char* name;
    // Byte offset of the slot in hfua_params, used to read, compare and copy the 4-byte slot
    // without naming the member.
    std::size_t offset;
    Kind kind;
    const char* op;
    // Text appended to op in the success log line; it is empty for fields without a band.
    const char* band;
    // Returns 0 when the DSP accepted the value; null marks a fixed field that hfua_set_params
    // refuses to change.
    Apply apply;
};

// A switch counts only through its low 16 bits: a slot of 0x00010001 reads as 1 and 0x00010000 as
// 0, both when compared and when passed to the DSP.
std::uint16_t sw(std::uint32_t slot)
{
    return std::uint16_t(slot & 0xffff);
}

// OFS and the builders below turn a member and a DSP setter into a Field row. The member name and
// setter are stringized for the log, and the lambda reads the member from the block being applied.
#define OFS(f) offsetof(hfua_params, f)
#define FLT(f, OP)                                                                                 \
    {                                                                                              \
#f, OFS(f), K_FLOAT, #OP, "",                                                              \
            [](hfs_instance * h, const hfua_params& p) { return OP(h, p.f); }                      \
    }
// The switch is passed through sw, so the DSP always receives a 16-bit value.
#define SWI(f, OP)                                                                                 \
    {                                                                                              \
#f, OFS(f), K_SWITCH, #OP, "",                                                             \
            [](hfs_instance * h, const hfua_params& p) { return OP(h, sw(p.f)); }                  \
    }
// These rows keep name, offset and kind for comparison and logging, but have no apply function.
#define FIXED(f, kind, OP)                                                                         \
    {                                                                                              \
#f, OFS(f), kind, #OP, "", nullptr                                                         \
    }
// Notch rows always address notch 1 of the equaliser and show it in the log as "(1)".
#define NOTCH_F(f, OP)                                                                             \
    {                                                                                              \
#f, OFS(f), K_FLOAT, #OP, "(1)",                                                           \
            [](hfs_instance * h, const hfua_params& p) { return OP(h, 1, p.f); }                   \
    }
#define NOTCH_S(f, OP)                                                                             \
    {                                                                                              \
#f, OFS(f), K_SWITCH, #OP, "(1)",                                                          \
            [](hfs_instance * h, const hfua_params& p) { return OP(h, 1, sw(p.f)); }               \
    }
// Passes band B to the setter and logs the band's own spelling in parentheses, e.g.
// "(hfs_eEqBandBase)".
#define SHELF(f, OP, B)                                                                            \
    {                                                                                              \
#f, OFS(f), K_FLOAT, #OP, "(" #B ")",                                                      \
            [](hfs_instance * h, const hfua_params& p) { return OP(h, B, p.f); }                   \
    }

// Values that are not finite or lie outside 0 to 1000 are refused with 1, like any DSP refusal.
// Accepted values lose their fraction: 300.7 reaches the DSP as 300, while state->params keeps
// 300.7 until the next read.
int applyMaxDelay(hfs_instance* h, const hfua_params& p)
{
    // range-checked before it becomes an unsigned 16-bit number of milliseconds
    if (!std::isfinite(p.lc_maxdelay) || p.lc_maxdelay < 0 || p.lc_maxdelay > 1000)
        return 1;
    return hfs_LcParamAudioDelaySet(h, std::uint16_t(p.lc_maxdelay));
}

// The relative attenuation is split into line feedback and relative attenuation: a negative
// value keeps -20 dB and raises the line feedback by its magnitude, a positive one raises the
// relative attenuation to -20 dB + value.
double relAttnSplit(float value)
{
    // Worked: -25 gives -20 - (-25) = 5, so line feedback 5 and relative attenuation 5 + (-25) =
    // -20. A value of 10 gives -20, so line feedback -20 and relative attenuation -10.
    // hfua_read_params subtracts them back: -20 - 5 = -25 and -10 - (-20) = 10.
    return value >= 0 ? -20.0 : -20.0 - double(value);
}

int applyRelAttn(hfs_instance* h, const hfua_params& p)
{
    // NaN or infinity is refused before either DSP value is touched.
    if (!std::isfinite(p.lc_relattn))
        return 1;
    const double x = relAttnSplit(p.lc_relattn);
    // The old line feedback is kept because the feedback is written first, and the refusal check
    // below looks only at the relative attenuation set.
    const float previousFeedback = hfs_LcParamLineFeedbackGet(h);
    hfs_LcParamLineFeedbackSet(h, float(x));
    const int r = hfs_LcParamRelAttnSet(h, float(x + p.lc_relattn));
    if (r != 0)
        hfs_LcParamLineFeedbackSet(h, previousFeedback); // nothing changes on a refusal
    return r;
}

// The order in which a block is applied.
const Field APPLY_ORDER[] = {
    FLT(vol_spk, hfs_VolSpkSet),
    FLT(vol_mic, hfs_VolMicSet),
    FIXED(aec_on, K_SWITCH, hfs_AecSwitchCancelSet),
    FIXED(adp_on, K_SWITCH, hfs_AecSwitchAdaptSet),
    FIXED(aec_trackspeed, K_FLOAT, hfs_AecParamTrackSpeedSet),
    FIXED(aec_postgain, K_FLOAT, hfs_AecParamPostGainSet),
    FIXED(aes_on, K_SWITCH, hfs_AesSwitchSet),
    FIXED(aes_nearechosupp, K_FLOAT, hfs_AesParamNearEchoSuppSet),
    FIXED(aes_farechosupp, K_FLOAT, hfs_AesParamFarEchoSuppSet),
    FIXED(aes_nonlinechosupp, K_FLOAT, hfs_AesParamNonlinEchoSuppSet),
    FIXED(aes_reverbtime, K_INT, hfs_AesParamReverbTimeSet),
    SWI(nr_on, hfs_NrSwitchSet),
    FLT(nr_noiseesttime, hfs_NrParamNoiseEstTimeSet),
    FLT(nr_noisesupplevel, hfs_NrParamNoiseSuppLevelSet),
    FLT(nr_speechthr, hfs_NrParamSpeechThrSet),
    SWI(lc_on, hfs_LcSwitchSet),
    FLT(lc_feedback, hfs_LcParamAudioFeedbackSet),
    FLT(lc_aecattn, hfs_LcParamAcousticEchoAttnSet),
    {"lc_maxdelay", OFS(lc_maxdelay), K_FLOAT, "hfs_LcParamAudioDelaySet", "", applyMaxDelay},
    {"lc_relattn", OFS(lc_relattn), K_FLOAT, "hfs_LcParamRelAttnSet", "", applyRelAttn},
    SWI(lc_fadeon, hfs_LcSwitchNoiseFadeSet),
    FLT(lc_faderate, hfs_LcParamNoiseFadeRateSet),
    NOTCH_S(eq_mic_notch_on, hfs_EqMicSwitchNotchSet),
    NOTCH_F(eq_mic_notch_freq, hfs_EqMicParamNotchFreqSet),
    NOTCH_F(eq_mic_notch_gain, hfs_EqMicParamNotchGainSet),
    NOTCH_F(eq_mic_notch_bw, hfs_EqMicParamNotchBwSet),
    SWI(eq_mic_weight_on, hfs_EqMicSwitchWeightSet),
    SHELF(eq_mic_weight_freq_base, hfs_EqMicParamWeightFreqSet, hfs_eEqBandBase),
    SHELF(eq_mic_weight_freq_high, hfs_EqMicParamWeightFreqSet, hfs_eEqBandHigh),
    SHELF(eq_mic_weight_gain_base, hfs_EqMicParamWeightGainSet, hfs_eEqBandBase),
    SHELF(eq_mic_weight_gain_high, hfs_EqMicParamWeightGainSet, hfs_eEqBandHigh),
    NOTCH_S(eq_spk_notch_on, hfs_EqSpkSwitchNotchSet),
    NOTCH_F(eq_spk_notch_freq, hfs_EqSpkParamNotchFreqSet),
    NOTCH_F(eq_spk_notch_gain, hfs_EqSpkParamNotchGainSet),
    NOTCH_F(eq_spk_notch_bw, hfs_EqSpkParamNotchBwSet),
    SWI(eq_spk_weight_on, hfs_EqSpkSwitchWeightSet),
    SHELF(eq_spk_weight_freq_base, hfs_EqSpkParamWeightFreqSet, hfs_eEqBandBase),
    SHELF(eq_spk_weight_freq_high, hfs_EqSpkParamWeightFreqSet, hfs_eEqBandHigh),
    SHELF(eq_spk_weight_gain_base, hfs_EqSpkParamWeightGainSet, hfs_eEqBandBase),
    SHELF(eq_spk_weight_gain_high, hfs_EqSpkParamWeightGainSet, hfs_eEqBandHigh),
    SWI(lim_mic_on, hfs_LimMicSwitchSet),
    FLT(lim_mic_thr, hfs_LimMicParamThrsSet),
    FLT(lim_mic_relrate, hfs_LimMicParamReleaseRateSet),
    SWI(lim_spk_on, hfs_LimSpkSwitchSet),
    FLT(lim_spk_thr, hfs_LimSpkParamThrsSet),
    FLT(lim_spk_relrate, hfs_LimSpkParamReleaseRateSet),
    SWI(comp_mic_on, hfs_CompMicSwitchSet),
    FLT(comp_mic_ratio, hfs_CompMicParamRatioSet),
    FLT(comp_mic_relrate, hfs_CompMicParamReleaseRateSet),
    FLT(comp_mic_thr, hfs_CompMicParamThrsSet),
    SWI(comp_spk_on, hfs_CompSpkSwitchSet),
    FLT(comp_spk_ratio, hfs_CompSpkParamRatioSet),
    FLT(comp_spk_relrate, hfs_CompSpkParamReleaseRateSet),
    FLT(comp_spk_thr, hfs_CompSpkParamThrsSet),
    SWI(ng_mic_on, hfs_NgMicSwitchSet),
    FLT(ng_mic_faderate, hfs_NgMicParamFadeRateSet),
    FLT(ng_mic_supplevel, hfs_NgMicParamSuppLevelSet),
    FLT(ng_mic_thr, hfs_NgMicParamThrsSet),
    SWI(ng_spk_on, hfs_NgSpkSwitchSet),
    FLT(ng_spk_faderate, hfs_NgSpkParamFadeRateSet),
    FLT(ng_spk_supplevel, hfs_NgSpkParamSuppLevelSet),
    FLT(ng_spk_thr, hfs_NgSpkParamThrsSet),
    SWI(dcf_on, hfs_DcfMicSwitchSet),
    FLT(dcf_cutoff, hfs_DcfMicParamCutoffSet),
};

// Reads the four bytes at the offset through memcpy, so a slot can be viewed as a float or as an
// integer whatever its declared member type.
float asFloat(const hfua_params& p, std::size_t offset)
{
    float v;
    std::memcpy(&v, reinterpret_cast<const char*>(&p) + offset, sizeof v);
    return v;
}
std::uint32_t asSlot(const hfua_params& p, std::size_t offset)
{
    std::uint32_t v;
    std::memcpy(&v, reinterpret_cast<const char*>(&p) + offset, sizeof v);
    return v;
}
// Copies the bit pattern, so an accepted float, even a NaN, lands in state->params exactly as
// given.
void setSlot(hfua_params& p, std::size_t offset, std::uint32_t v)
{
    std::memcpy(reinterpret_cast<char*>(&p) + offset, &v, sizeof v);
}

// Decides whether a field needs applying by comparing the state's current slot with the incoming
// one according to the field's kind.
bool differs(const Field& f, const hfua_params& now, const hfua_params& next)
{
    switch (f.kind) {
    case K_FLOAT:
        // Written as !(a == b), so a NaN on either side always counts as a change and is offered
        // to the DSP again on every call. Also, 0.0 and -0.0 count as equal.
        return !(asFloat(now, f.offset) == asFloat(next, f.offset));
    case K_SWITCH:
        // Switches that differ only above bit 15, such as 1 versus 0x00010001, are not a change.
        return sw(asSlot(now, f.offset)) != sw(asSlot(next, f.offset));
    case K_INT:
        return asSlot(now, f.offset) != asSlot(next, f.offset);
    }
    // None of the three kinds reaches this line; it reports no change.
    return false;
}

// The value shown in log lines. A K_INT slot is reinterpreted as signed, so 0xFFFFFFFF prints as
// -1.
double printable(const Field& f, const hfua_params& p)
{
    if (f.kind == K_FLOAT)
        return asFloat(p, f.offset);
    if (f.kind == K_SWITCH)
        return sw(asSlot(p, f.offset));
    return double(std::int32_t(asSlot(p, f.offset)));
}

// A driver's row: its name for hfua_register_driver, and the getter that maps a sound port to its
// hfua_state (null until registered).
struct DriverHook
{
    // Fixed at 32 characters; registration compares at most that many.
    char name[32];
    int index;
    hfua_state_getter getter;
};

// One row per sound-port driver of the stack layer that can carry hands-free processing.
// Streams may be opened on several threads, so the rows are read and filled under a lock.
DriverHook g_hooks[] = {
    {"PortAudio", 0, nullptr},
    {"null", 0, nullptr},
};
// Guards the getters in g_hooks against registration running at the same time as stream lookups.
std::mutex g_hooksMutex;

// Writes the two channels and every field of the state's block at level 5. It runs once, after
// hfua_init has pinned the fixed fields and read the rest from the DSP.
void logInitialConfig(const hfua_state& s)
{
    const hfua_params& p = s.params;
    // Label and value are formatted separately so the label, with its colon, pads to 25 columns; a
    // value text longer than 63 characters is cut.
    auto line = [](const char* name, const char* format, double value) {
        char label[64];
        std::snprintf(label, sizeof label, "%s:", name);
        char text[64];
        std::snprintf(text, sizeof text, format, value);
        stackLog(5, SENDER, "hf initial config: %-25s%s", label, text);
    };
    auto integer = [&](const char* name, long value) {
        char label[64];
        std::snprintf(label, sizeof label, "%s:", name);
        stackLog(5, SENDER, "hf initial config: %-25s%ld", label, value);
    };
    integer("pb_channel", s.pb_channel);
    integer("ca_channel", s.ca_channel);
    line("vol_spk", "%0.1f dB", p.vol_spk);
    line("vol_mic", "%0.1f dB", p.vol_mic);
    integer("aec_on", sw(p.aec_on));
    integer("adp_on", sw(p.adp_on));
    line("aec_trackspeed", "%0.1f", p.aec_trackspeed);
    line("aec_postgain", "%0.1f dB", p.aec_postgain);
    integer("aes_on", sw(p.aes_on));
    line("aes_nearechosupp", "%0.1f", p.aes_nearechosupp);
    line("aes_farechosupp", "%0.1f", p.aes_farechosupp);
    line("aes_nonlinechosupp", "%0.1f", p.aes_nonlinechosupp);
    {
        char label[64];
        std::snprintf(label, sizeof label, "%s:", "aes_reverbtime");
        stackLog(5, SENDER, "hf initial config: %-25s%d ms", label, int(p.aes_reverbtime));
    }
    integer("nr_on", sw(p.nr_on));
    line("nr_noisesupplevel", "%0.1f dB", p.nr_noisesupplevel);
    line("nr_noiseesttime", "%0.1f s", p.nr_noiseesttime);
    line("nr_speechthr", "%0.1f", p.nr_speechthr);
    integer("lc_on", sw(p.lc_on));
    line("lc_feedback", "%0.1f dB", p.lc_feedback);
    line("lc_aecattn", "%0.1f dB", p.lc_aecattn);
    line("lc_maxdelay", "%0.0f ms", p.lc_maxdelay);
    line("lc_relattn", "%0.1f dB", p.lc_relattn);
    integer("lc_fadeon", sw(p.lc_fadeon));
    line("lc_faderate", "%0.1f dB/s", p.lc_faderate);
    // Side 0 logs the speaker stages, side 1 the microphone stages.
    for (int side = 0; side < 2; ++side) {
        const bool spk = side == 0;
        const char* pfx = spk ? "spk" : "mic";
        // Builds names like "eq_spk_notch_on" in a per-thread buffer that the next call
        // overwrites. Each result is copied into the label before name is called again.
        auto name = [&](const char* stage, const char* what) {
            static thread_local char buf[48];
            std::snprintf(buf, sizeof buf, "%s_%s_%s", stage, pfx, what);
            return buf;
        };
        integer(name("eq", "notch_on"), sw(spk ? p.eq_spk_notch_on : p.eq_mic_notch_on));
        line(name("eq", "notch_freq"), "%0.0f Hz", spk ? p.eq_spk_notch_freq : p.eq_mic_notch_freq);
        line(name("eq", "notch_gain"), "%0.1f dB", spk ? p.eq_spk_notch_gain : p.eq_mic_notch_gain);
        line(name("eq", "notch_bw"), "%0.0f Hz", spk ? p.eq_spk_notch_bw : p.eq_mic_notch_bw);
        integer(name("eq", "weight_on"), sw(spk ? p.eq_spk_weight_on : p.eq_mic_weight_on));
        line(name("eq", "weight_freq_base"), "%0.0f Hz",
             spk ? p.eq_spk_weight_freq_base : p.eq_mic_weight_freq_base);
        line(name("eq", "weight_freq_high"), "%0.0f Hz",
             spk ? p.eq_spk_weight_freq_high : p.eq_mic_weight_freq_high);
        line(name("eq", "weight_gain_base"), "%0.1f dB",
             spk ? p.eq_spk_weight_gain_base : p.eq_mic_weight_gain_base);
        line(name("eq", "weight_gain_high"), "%0.1f dB",
             spk ? p.eq_spk_weight_gain_high : p.eq_mic_weight_gain_high);
        integer(name("lim", "on"), sw(spk ? p.lim_spk_on : p.lim_mic_on));
        line(name("lim", "thr"), "%0.1f dB", spk ? p.lim_spk_thr : p.lim_mic_thr);
        line(name("lim", "relrate"), "%0.1f dB/s", spk ? p.lim_spk_relrate : p.lim_mic_relrate);
        integer(name("comp", "on"), sw(spk ? p.comp_spk_on : p.comp_mic_on));
        line(name("comp", "thr"), "%0.1f dB", spk ? p.comp_spk_thr : p.comp_mic_thr);
        line(name("comp", "ratio"), "%0.1f", spk ? p.comp_spk_ratio : p.comp_mic_ratio);
        line(name("comp", "relrate"), "%0.1f dB/s", spk ? p.comp_spk_relrate : p.comp_mic_relrate);
        integer(name("ng", "on"), sw(spk ? p.ng_spk_on : p.ng_mic_on));
        line(name("ng", "thr"), "%0.1f dB", spk ? p.ng_spk_thr : p.ng_mic_thr);
        line(name("ng", "supplevel"), "%0.1f dB", spk ? p.ng_spk_supplevel : p.ng_mic_supplevel);
        line(name("ng", "faderate"), "%0.1f dB/s", spk ? p.ng_spk_faderate : p.ng_mic_faderate);
    }
    integer("dcf_on", sw(p.dcf_on));
    line("dcf_cutoff", "%0.0f Hz", p.dcf_cutoff);
}

// Adapters with the allocator signature that hfs_Init takes; the pool pointer handed to hfs_Init
// comes back to them as their context.
void* dspAlloc(std::size_t size, void* pool)
{
    return hfua_alloc(size, pool);
}
void dspFree(void* block, void* pool)
{
    hfua_free(block, pool);
}

} // namespace

// Always returns 0; the whole default block is copied over the caller's.
int hfua_get_default_params(hfua_params* params)
{
    *params = DEFAULT_PARAMS;
    return 0;
}

void* hfua_alloc(std::size_t size, void* pool)
{
    // With a pool the block comes from the pool; without one, from the C heap.
    if (pool)
        return static_cast<sipstack::Pool*>(pool)->alloc(size);
    return std::malloc(size);
}

void hfua_free(void* block, void* pool)
{
    // Only heap blocks are released here; blocks from a pool stay with the pool.
    if (!pool)
        std::free(block);
}

status_t hfua_init(hfs_config config, sipstack::Pool* pool, hfua_state* state)
{
    // Declared before the lock, so the log lines below, the initial configuration included, are
    // written only after the mutex is released.
    LinesAfterUnlock lines;
    std::lock_guard<std::mutex> lock(state->mutex);
    // Both channels go back to 0; channelmode keeps its value.
    state->pb_channel = 0;
    state->ca_channel = 0;
    stackLog(5, SENDER, "Handsfree init params:");
    stackLog(5, SENDER, "sample rate: %d", config.sampleRate);
    stackLog(5, SENDER, "frame length: %d", config.frameLength);
    stackLog(5, SENDER, "audio delay: %d", config.audioDelay);
    stackLog(5, SENDER, "line delay: %d", config.lineDelay);
    stackLog(5, SENDER, "aec tail length: %d", config.aecTail);
    stackLog(5, SENDER, "lec tail length: %d", config.lecTail);
    hfs_instance* h = nullptr;
    const int r = hfs_Init(&config, &dspAlloc, &dspFree, pool, &h);
    // An hfs_Init result of 1 maps to HFUA_EAUD_INVOP, 2 to no memory, and any other non-zero
    // value to HFUA_EAUD_ERR. On failure state->hfs is not assigned.
    if (r != 0) {
        stackLog(4, SENDER, "Error initializing handsfree library: %d", r);
        return r == 1 ? HFUA_EAUD_INVOP : r == 2 ? sipstack::SS_ENOMEM : HFUA_EAUD_ERR;
    }
    state->hfs = h;
    // The fixed fields are written into state->params with the values DEFAULT_PARAMS holds. The
    // hfua_set_params call below therefore sees no difference for them and does not report them as
    // unsupported.
    hfua_params& p = state->params;
    // the configuration of this build: echo cancellers and residual echo suppression off
    hfs_LecSwitchCancelSet(h, 0);
    hfs_LecSwitchAdaptSet(h, 0);
    hfs_AecSwitchCancelSet(h, 0);
    p.aec_on = 0;
    hfs_AecSwitchAdaptSet(h, 0);
    p.adp_on = 0;
    p.aec_trackspeed = DEFAULT_PARAMS.aec_trackspeed;
    p.aec_postgain = DEFAULT_PARAMS.aec_postgain;
    hfs_AesSwitchSet(h, 0);
    p.aes_on = 0;
    p.aes_nearechosupp = DEFAULT_PARAMS.aes_nearechosupp;
    p.aes_farechosupp = DEFAULT_PARAMS.aes_farechosupp;
    p.aes_nonlinechosupp = DEFAULT_PARAMS.aes_nonlinechosupp;
    p.aes_reverbtime = DEFAULT_PARAMS.aes_reverbtime;
    hfs_DcfSpkSwitchSet(h, 0);
    hfs_LcParamLineEchoAttnSet(h, 0);
    hfs_LcParamLineDelaySet(h, 500);
    // Fields 1, 2 and 12 to 64 now mirror the DSP, so applying the default block next calls
    // setters only for values the DSP does not already hold.
    hfua_read_params(&p, h);
    logInitialConfig(*state);
    // Runs with the mutex still held, as hfua_set_params requires. Its status becomes the result
    // of hfua_init, and the DSP instance stays in place even when a field was refused.
    return hfua_set_params(state, &DEFAULT_PARAMS);
}

void hfua_close(hfua_state* state)
{
    LinesAfterUnlock lines;
    std::lock_guard<std::mutex> lock(state->mutex);
    // A second call finds hfs null and does nothing; frames processed after closing return at once
    // in hfua_process_frame.
    if (state->hfs) {
        hfs_Free(state->hfs);
        state->hfs = nullptr;
        stackLog(5, SENDER, "handsfree closed");
    }
}

// Reads fields 1, 2 and 12 to 64 from the DSP. The fixed echo fields 3 to 11 have no getter here
// and keep what the caller's block holds.
void hfua_read_params(hfua_params* p, const hfs_instance* h)
{
    p->vol_spk = hfs_VolSpkGet(h);
    p->vol_mic = hfs_VolMicGet(h);
    p->nr_on = hfs_NrSwitchGet(h);
    p->nr_noisesupplevel = hfs_NrParamNoiseSuppLevelGet(h);
    p->nr_noiseesttime = hfs_NrParamNoiseEstTimeGet(h);
    p->nr_speechthr = hfs_NrParamSpeechThrGet(h);
    p->lc_on = hfs_LcSwitchGet(h);
    p->lc_feedback = hfs_LcParamAudioFeedbackGet(h);
    p->lc_aecattn = hfs_LcParamAcousticEchoAttnGet(h);
    p->lc_maxdelay = hfs_LcParamAudioDelayGet(h);
    // the inverse of the split applied by hfua_set_params
    p->lc_relattn = hfs_LcParamRelAttnGet(h) - hfs_LcParamLineFeedbackGet(h);
    p->lc_fadeon = hfs_LcSwitchNoiseFadeGet(h);
    p->lc_faderate = hfs_LcParamNoiseFadeRateGet(h);
    // Equaliser switches come back as 16-bit values and are widened into their 32-bit slots; the
    // notch getters read notch 1, matching the setters.
    std::uint16_t on = 0;
    hfs_EqMicSwitchNotchGet(h, 1, &on);
    p->eq_mic_notch_on = on;
    hfs_EqMicParamNotchFreqGet(h, 1, &p->eq_mic_notch_freq);
    hfs_EqMicParamNotchGainGet(h, 1, &p->eq_mic_notch_gain);
    hfs_EqMicParamNotchBwGet(h, 1, &p->eq_mic_notch_bw);
    hfs_EqMicSwitchWeightGet(h, &on);
    p->eq_mic_weight_on = on;
    hfs_EqMicParamWeightFreqGet(h, hfs_eEqBandBase, &p->eq_mic_weight_freq_base);
    hfs_EqMicParamWeightFreqGet(h, hfs_eEqBandHigh, &p->eq_mic_weight_freq_high);
    hfs_EqMicParamWeightGainGet(h, hfs_eEqBandBase, &p->eq_mic_weight_gain_base);
    hfs_EqMicParamWeightGainGet(h, hfs_eEqBandHigh, &p->eq_mic_weight_gain_high);
    hfs_EqSpkSwitchNotchGet(h, 1, &on);
    p->eq_spk_notch_on = on;
    hfs_EqSpkParamNotchFreqGet(h, 1, &p->eq_spk_notch_freq);
    hfs_EqSpkParamNotchGainGet(h, 1, &p->eq_spk_notch_gain);
    hfs_EqSpkParamNotchBwGet(h, 1, &p->eq_spk_notch_bw);
    hfs_EqSpkSwitchWeightGet(h, &on);
    p->eq_spk_weight_on = on;
    hfs_EqSpkParamWeightFreqGet(h, hfs_eEqBandBase, &p->eq_spk_weight_freq_base);
    hfs_EqSpkParamWeightFreqGet(h, hfs_eEqBandHigh, &p->eq_spk_weight_freq_high);
    hfs_EqSpkParamWeightGainGet(h, hfs_eEqBandBase, &p->eq_spk_weight_gain_base);
    hfs_EqSpkParamWeightGainGet(h, hfs_eEqBandHigh, &p->eq_spk_weight_gain_high);
    p->lim_mic_on = hfs_LimMicSwitchGet(h);
    p->lim_mic_thr = hfs_LimMicParamThrsGet(h);
    p->lim_mic_relrate = hfs_LimMicParamReleaseRateGet(h);
    p->lim_spk_on = hfs_LimSpkSwitchGet(h);
    p->lim_spk_thr = hfs_LimSpkParamThrsGet(h);
    p->lim_spk_relrate = hfs_LimSpkParamReleaseRateGet(h);
    p->comp_mic_on = hfs_CompMicSwitchGet(h);
    p->comp_mic_ratio = hfs_CompMicParamRatioGet(h);
    p->comp_mic_relrate = hfs_CompMicParamReleaseRateGet(h);
    p->comp_mic_thr = hfs_CompMicParamThrsGet(h);
    p->comp_spk_on = hfs_CompSpkSwitchGet(h);
    p->comp_spk_ratio = hfs_CompSpkParamRatioGet(h);
    p->comp_spk_relrate = hfs_CompSpkParamReleaseRateGet(h);
    p->comp_spk_thr = hfs_CompSpkParamThrsGet(h);
    p->ng_mic_on = hfs_NgMicSwitchGet(h);
    p->ng_mic_faderate = hfs_NgMicParamFadeRateGet(h);
    p->ng_mic_supplevel = hfs_NgMicParamSuppLevelGet(h);
    p->ng_mic_thr = hfs_NgMicParamThrsGet(h);
    p->ng_spk_on = hfs_NgSpkSwitchGet(h);
    p->ng_spk_faderate = hfs_NgSpkParamFadeRateGet(h);
    p->ng_spk_supplevel = hfs_NgSpkParamSuppLevelGet(h);
    p->ng_spk_thr = hfs_NgSpkParamThrsGet(h);
    p->dcf_on = hfs_DcfMicSwitchGet(h);
    p->dcf_cutoff = hfs_DcfMicParamCutoffGet(h);
}

// Walks APPLY_ORDER and applies only fields whose slot differs from state->params. An accepted
// field is copied into state->params. A refused or fixed field is logged, sets status 4 and makes
// the result HFUA_EAUD_INVOP, but later fields are still tried. Refused values stay out of
// state->params, so they are offered again on the next call.
status_t hfua_set_params(hfua_state* state, const hfua_params* block)
{
    hfs_instance* h = state->hfs;
    // Without a DSP instance, because it was never created or was closed, nothing is applied.
    if (!h)
        return HFUA_EAUD_SYSERR;
    status_t result = sipstack::SS_SUCCESS;
    // The absolute attenuation is taken before any change so that its movement through the
    // line-control fields can be logged.
    const float absBefore = hfs_LcParamAbsAttnGet(h);
    hfua_params& now = state->params;
    for (const Field& f : APPLY_ORDER) {
        if (differs(f, now, *block)) {
            const double value = printable(f, *block);
            if (!f.apply) {
                stackLog(3, SENDER,
                         "hfua_set_params: Setting of handsfree parameter %s not supported in "
                         "this configuration",
                         f.op);
                state->status = 4;
                result = HFUA_EAUD_INVOP;
            } else if (f.apply(h, *block) == 0) {
                setSlot(now, f.offset, asSlot(*block, f.offset));
                stackLog(5, SENDER, "hfua_set_params: set %s%s to %0.1f ", f.op, f.band, value);
            } else {
                // For lc_relattn the refusal log shows the relative attenuation the DSP was asked
                // for, e.g. -20 for a block value of -25, rather than the block value.
                const double shown = f.offset == offsetof(hfua_params, lc_relattn)
                                         ? relAttnSplit(block->lc_relattn) + block->lc_relattn
                                         : value;
                stackLog(3, SENDER,
                         "hfua_set_params: Error setting parameter of handsfree library (%s to "
                         "%0.1f)",
                         f.op, shown);
                state->status = 4;
                result = HFUA_EAUD_INVOP;
            }
        }
        // lc_faderate is the last line-control row, so every line-control field has been handled
        // at this point; a changed absolute attenuation is logged once per call.
        if (f.offset == offsetof(hfua_params, lc_faderate)) {
            const float absAfter = hfs_LcParamAbsAttnGet(h);
            if (absAfter != absBefore)
                stackLog(5, SENDER, "hfua_set_params: get hfs_LcParamAbsAttnGet %0.1f ",
                         double(absAfter));
        }
    }
    return result;
}

// Fills the getter of the row whose name matches. The first registration for a name wins, and
// names without a row are ignored.
void hfua_register_driver(const char* name, int index, hfua_state_getter getter)
{
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    for (DriverHook& row : g_hooks) {
        // Compares at most 32 characters, the size of the name field.
        if (std::strncmp(row.name, name, sizeof row.name) == 0) {
            if (!row.getter) {
                row.index = index;
                row.getter = getter;
            }
            return;
        }
    }
}

status_t hfua_find_state(sipstack::SoundPort* stream, hfua_state** state)
{
    *state = nullptr;
    if (!stream)
        return sipstack::SS_EINVAL;
    // Only streams opened with echo cancelling can carry a hands-free state.
    if (!stream->params().echoCancel)
        return HFUA_EAUD_INVCAP;
    // The getters are copied under the hooks lock and called after it is released, so no getter
    // runs while g_hooksMutex is held.
    hfua_state_getter getters[sizeof g_hooks / sizeof g_hooks[0]] = {};
    {
        std::lock_guard<std::mutex> lock(g_hooksMutex);
        for (std::size_t i = 0; i < sizeof g_hooks / sizeof g_hooks[0]; ++i)
            getters[i] = g_hooks[i].getter;
    }
    // Rows are tried in table order, and the first getter that returns a state decides the result.
    for (hfua_state_getter getter : getters) {
        if (!getter)
            continue;
        if (hfua_state* s = getter(stream)) {
            // hfs is checked under the state's own mutex so that a finished hfua_close is seen; a
            // state without a DSP instance gives HFUA_EAUD_SYSERR.
            std::lock_guard<std::mutex> lock(s->mutex);
            if (!s->hfs)
                return HFUA_EAUD_SYSERR;
            *state = s;
            return sipstack::SS_SUCCESS;
        }
    }
    return HFUA_EAUD_SYSERR;
}

status_t hfua_stream_get_params(sipstack::SoundPort* stream, hfua_params* params)
{
    hfua_state* s = nullptr;
    const status_t status = hfua_find_state(stream, &s);
    if (status != sipstack::SS_SUCCESS)
        return status;
    std::lock_guard<std::mutex> lock(s->mutex);
    // state->params is refreshed from the DSP under the mutex before it is copied out. The caller
    // sees the DSP's values for the read fields and the stored values for fields 3 to 11.
    hfua_read_params(&s->params, s->hfs);
    *params = s->params;
    return sipstack::SS_SUCCESS;
}

status_t hfua_stream_set_channels(sipstack::SoundPort* stream, unsigned pbChannel,
                                  unsigned caChannel, unsigned channelMode)
{
    hfua_state* s = nullptr;
    const status_t status = hfua_find_state(stream, &s);
    if (status != sipstack::SS_SUCCESS)
        return status;
    // Both channels must exist in the stream: with 2 channels, 0 and 1 are accepted and 2 gives
    // SS_EINVAL. channelMode is not checked; only 1 changes what hfua_process_frame does.
    const unsigned channels = stream->params().channelCount;
    if (pbChannel >= channels || caChannel >= channels)
        return sipstack::SS_EINVAL;
    std::lock_guard<std::mutex> lock(s->mutex);
    s->pb_channel = pbChannel;
    s->ca_channel = caChannel;
    s->channelmode = channelMode;
    return sipstack::SS_SUCCESS;
}

status_t hfua_stream_set_params(sipstack::SoundPort* stream, const hfua_params* params)
{
    hfua_state* s = nullptr;
    const status_t status = hfua_find_state(stream, &s);
    if (status != sipstack::SS_SUCCESS)
        return status;
    // Made before the lock, so the log lines of hfua_set_params are written after the mutex is
    // released and the callback does not wait on the log.
    LinesAfterUnlock lines;
    std::lock_guard<std::mutex> lock(s->mutex);
    const status_t result = hfua_set_params(s, params);
    if (result != sipstack::SS_SUCCESS)
        s->status = 4;
    return result;
}

void hfua_pcm_to_float(const std::int16_t* frame, float* out, unsigned stride,
                       unsigned samplesPerFrame, unsigned channel)
{
    // Sample i of channel c sits at i * stride + c in the interleaved frame. Scaling by 1/32768
    // maps -32768 to -1.0 and 32767 to about 0.99997.
    for (unsigned i = 0; i < samplesPerFrame; ++i)
        out[i] = float(frame[i * stride + channel]) * (1.0f / 32768.0f);
}

void hfua_float_to_pcm(const float* in, std::int16_t* frame, unsigned stride,
                       unsigned samplesPerFrame, unsigned channel)
{
    for (unsigned i = 0; i < samplesPerFrame; ++i) {
        // Worked: 1.0 becomes 32768 and clamps to 32767, -1.0 stays -32768, 0.5 gives 16384, and
        // -0.00002 gives -0.655, which truncates to 0. Infinities clamp through the same
        // comparisons, and NaN gives 0.
        const float v = in[i] * 32768.0f;
        std::int16_t s;
        if (std::isnan(v))
            s = 0;
        else if (v > 32767.0f)
            s = 32767;
        else if (v < -32768.0f)
            s = -32768;
        else
            s = std::int16_t(v); // towards zero
        frame[i * stride + channel] = s;
    }
}

void hfua_copy_channel(std::int16_t* frame, unsigned stride, unsigned samplesPerFrame,
                       unsigned from, unsigned to)
{
    // Copies within one interleaved frame; for each sample the source channel is read before the
    // target is written.
    for (unsigned i = 0; i < samplesPerFrame; ++i)
        frame[i * stride + to] = frame[i * stride + from];
}

void hfua_zero_channel(std::int16_t* frame, unsigned stride, unsigned samplesPerFrame,
                       unsigned channel)
{
    for (unsigned i = 0; i < samplesPerFrame; ++i)
        frame[i * stride + channel] = 0;
}

// Processes one period under the state's mutex, so a parameter block or channel change lands
// between frames. Only the pb and ca channels pass through the DSP, and each float buffer must
// hold samplesPerFrame values.
void hfua_process_frame(std::int16_t* playback, float* spkIn, float* spkOut, std::int16_t* capture,
                        float* micIn, float* micOut, hfua_state* state, unsigned samplesPerFrame,
                        unsigned channelCount)
{
    std::lock_guard<std::mutex> lock(state->mutex);
    // Once hfua_close has run, frames pass through unchanged.
    if (!state->hfs)
        return;
    const unsigned pb = state->pb_channel, ca = state->ca_channel;
    hfua_pcm_to_float(capture, micIn, channelCount, samplesPerFrame, ca);
    hfua_pcm_to_float(playback, spkIn, channelCount, samplesPerFrame, pb);
    // The DSP takes the speaker and microphone input together and writes both outputs; the PCM
    // frames are overwritten only afterwards.
    hfs_Process(state->hfs, spkIn, micIn, spkOut, micOut);
    hfua_float_to_pcm(micOut, capture, channelCount, samplesPerFrame, ca);
    hfua_float_to_pcm(spkOut, playback, channelCount, samplesPerFrame, pb);
    // Mode 1 copies the processed playback channel to every other playback channel and silences
    // every capture channel except ca. With one channel, pb and ca are both 0 and the loop changes
    // nothing.
    if (state->channelmode == 1) {
        for (unsigned c = 0; c < channelCount; ++c) {
            if (c != pb)
                hfua_copy_channel(playback, channelCount, samplesPerFrame, pb, c);
            if (c != ca)
                hfua_zero_channel(capture, channelCount, samplesPerFrame, c);
        }
    }
}
