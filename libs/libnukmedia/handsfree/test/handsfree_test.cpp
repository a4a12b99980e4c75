// The hands-free layer: default block, refusals and their log lines, the relative
// attenuation split, channel handling, PCM conversion and streams on the null device.
#include <handsfree/handsfree.h>

#include <sipstack/stack_log.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace sipstack;

namespace {

// Collects the stack layer's log lines at every level.
struct LogCapture
{
    // Function-local statics give every LogCapture and the log callback, which may run on a stream
    // thread, one shared mutex and one line store.
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> l;
        return l;
    }
    // Copies exactly length characters and ignores the level.
    static void collect(int, const char* text, int length)
    {
        std::lock_guard<std::mutex> lock(mutex());
        lines().emplace_back(text, std::size_t(length));
    }

    // Earlier lines are dropped. With decoration off, each line is the bare text the tests compare
    // whole, and level 5 lets lines of every level through.
    LogCapture()
    {
        clear();
        setLogDecor(0);
        setLogLevel(5);
        setLogFunction(&collect);
    }
    // Stops collecting and puts the level back to 3, so lines logged after this capture are not
    // kept.
    ~LogCapture()
    {
        setLogFunction(nullptr);
        setLogLevel(3);
    }
    static void clear()
    {
        std::lock_guard<std::mutex> lock(mutex());
        lines().clear();
    }
    // Returns copies of every line containing part, taken under the lock, so callers can read them
    // while logging goes on.
    static std::vector<std::string> with(const std::string& part)
    {
        std::lock_guard<std::mutex> lock(mutex());
        std::vector<std::string> out;
        for (const std::string& l : lines())
            if (l.find(part) != std::string::npos)
                out.push_back(l);
        return out;
    }
};

// A hands-free state with its DSP, as a stream at 8000 Hz has it.
struct State
{
    hfua_state state;
    status_t status;
    // A frame is rate / 50 samples (20 ms), so 8000 Hz gives 160. The init status is kept for the
    // test to assert rather than checked here.
    explicit State(unsigned rate = 8000)
    {
        status = hfua_init(hfs_config{std::uint16_t(rate), std::uint16_t(rate / 50), 0, 0, 20, 10},
                           nullptr, &state);
    }
    // Runs whatever status init returned.
    ~State() { hfua_close(&state); }
    status_t apply(const hfua_params& p)
    {
        // Takes the state's mutex the way a stream's frame does, so hfua_set_params runs under the
        // same locking rule.
        std::lock_guard<std::mutex> lock(state.mutex);
        return hfua_set_params(&state, &p);
    }
};

hfua_params defaults()
{
    hfua_params p;
    hfua_get_default_params(&p);
    return p;
}

// Init applies the default block but logs a set line only for a field whose default differs from
// the DSP's own value, in the listed order.
TEST(Handsfree, DefaultBlockAfterInitSetsOnlyTheFieldsThatDiffer)
{
    LogCapture log;
    State s;
    ASSERT_EQ(s.status, SS_SUCCESS);
    ASSERT_NE(s.state.hfs, nullptr);
    const std::vector<std::string> sets = LogCapture::with("hfua_set_params: set ");
    const std::vector<std::string> expected = {
        "hfua_set_params: set hfs_NrParamSpeechThrSet to 6.8 ",
        "hfua_set_params: set hfs_LcSwitchSet to 1.0 ",
        "hfua_set_params: set hfs_LcParamAudioFeedbackSet to 10.0 ",
        "hfua_set_params: set hfs_LcParamAudioDelaySet to 300.0 ",
        "hfua_set_params: set hfs_LcParamRelAttnSet to -25.0 ",
        "hfua_set_params: set hfs_EqMicParamNotchFreqSet(1) to 1000.0 ",
        "hfua_set_params: set hfs_EqMicParamNotchBwSet(1) to 100.0 ",
        "hfua_set_params: set hfs_EqMicParamWeightFreqSet(hfs_eEqBandBase) to 500.0 ",
        "hfua_set_params: set hfs_EqMicParamWeightFreqSet(hfs_eEqBandHigh) to 2000.0 ",
        "hfua_set_params: set hfs_EqSpkParamNotchFreqSet(1) to 1000.0 ",
        "hfua_set_params: set hfs_EqSpkParamNotchBwSet(1) to 100.0 ",
        "hfua_set_params: set hfs_EqSpkParamWeightFreqSet(hfs_eEqBandBase) to 500.0 ",
        "hfua_set_params: set hfs_EqSpkParamWeightFreqSet(hfs_eEqBandHigh) to 2000.0 ",
        "hfua_set_params: set hfs_DcfMicSwitchSet to 1.0 ",
        "hfua_set_params: set hfs_DcfMicParamCutoffSet to 300.0 ",
    };
    EXPECT_EQ(sets, expected);
    EXPECT_EQ(LogCapture::with("hfs_LcParamAbsAttnGet").size(), 1u);
    // 2 + 22 + 40 + 2 = 66 configuration lines in all.
    EXPECT_EQ(LogCapture::with("hf initial config: ").size(), 2u + 22u + 2 * 20u + 2u);
    EXPECT_EQ(LogCapture::with("hf initial config: vol_spk:                 0.0 dB").size(), 1u);
    EXPECT_EQ(LogCapture::with("hf initial config: lc_maxdelay:             1000 ms").size(), 1u);
    // what is in force now is the default block, and the DSP reads back the same
    hfua_params now = s.state.params;
    hfua_params fromDsp = now;
    hfua_read_params(&fromDsp, s.state.hfs);
    const hfua_params d = defaults();
    // A byte-for-byte comparison: the block in force after init is exactly the default block.
    EXPECT_EQ(std::memcmp(&now, &d, sizeof d), 0);
    EXPECT_FLOAT_EQ(fromDsp.lc_relattn, -25);
    EXPECT_FLOAT_EQ(fromDsp.eq_mic_notch_bw, 100);
    // the build's fixed configuration
    EXPECT_EQ(hfs_AecSwitchCancelGet(s.state.hfs), 0);
    EXPECT_EQ(hfs_LecSwitchAdaptGet(s.state.hfs), 0);
    EXPECT_EQ(hfs_LcParamLineDelayGet(s.state.hfs), 500);
    // applying the same block again calls nothing
    LogCapture::clear();
    // A block equal to the one in force changes nothing, so no hfua_set_params line at all is
    // logged.
    EXPECT_EQ(s.apply(d), SS_SUCCESS);
    EXPECT_TRUE(LogCapture::with("hfua_set_params").empty());
}

TEST(Handsfree, FixedFieldChangeIsRefusedAndLeavesTheDspAlone)
{
    struct Case
    {
        const char* op;
        void (*change)(hfua_params&);
    };
    const Case cases[] = {
        {"hfs_AecSwitchCancelSet", [](hfua_params& p) { p.aec_on = 1; }},
        {"hfs_AecSwitchAdaptSet", [](hfua_params& p) { p.adp_on = 1; }},
        {"hfs_AecParamTrackSpeedSet", [](hfua_params& p) { p.aec_trackspeed = 3; }},
        {"hfs_AesSwitchSet", [](hfua_params& p) { p.aes_on = 1; }},
        {"hfs_AesParamReverbTimeSet", [](hfua_params& p) { p.aes_reverbtime = 0x10000 + 200; }},
    };
    // Each case gets its own state and log, so one refusal cannot affect the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        LogCapture log;
        State s;
        hfua_params p = defaults();
        c.change(p);
        LogCapture::clear();
        EXPECT_EQ(s.apply(p), HFUA_EAUD_INVOP);
        // A refusal also leaves status 4 in the state.
        EXPECT_EQ(s.state.status, 4);
        const std::vector<std::string> lines = LogCapture::with("hfua_set_params");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], std::string("hfua_set_params: Setting of handsfree parameter ") + c.op +
                                " not supported in this configuration");
        const hfua_params d = defaults();
        // The refused block is not kept: the block in force is still the defaults, and the AEC and
        // AES switches stay 0 in the DSP.
        EXPECT_EQ(std::memcmp(&s.state.params, &d, sizeof d), 0);
        EXPECT_EQ(hfs_AecSwitchCancelGet(s.state.hfs), 0);
        EXPECT_EQ(hfs_AecSwitchAdaptGet(s.state.hfs), 0);
        EXPECT_EQ(hfs_AesSwitchGet(s.state.hfs), 0);
    }
    // only the low 16 bits of a switch count
    State s;
    hfua_params p = defaults();
    // 0x10000 has 0 as its low 16 bits, which is the default, and 0x20001 gives 1, so neither
    // counts as a change and the block is accepted.
    p.aec_on = 0x10000;
    p.lc_on = 0x20001;
    EXPECT_EQ(s.apply(p), SS_SUCCESS);
}

TEST(Handsfree, RelativeAttenuationIsSplitIntoLineFeedbackAndRelativeAttenuation)
{
    struct Case
    {
        float value;
        status_t result;
        float feedback, relAttn;
    };
    // Each case gives the value asked for, then the line feedback and relative attenuation the DSP
    // ends with. For example, -25 gives 5 and -20, and +5 gives -20 and -15. +25 is refused: the
    // DSP rejects 5.0, the earlier split (5, -20) stays, and the block keeps -25.
    for (const Case& c : {Case{-25, SS_SUCCESS, 5, -20}, Case{5, SS_SUCCESS, -20, -15},
                          Case{0, SS_SUCCESS, -20, -20}, Case{25, HFUA_EAUD_INVOP, 5, -20}}) {
        SCOPED_TRACE(c.value);
        LogCapture log;
        State s;
        hfua_params p = defaults();
        p.lc_relattn = c.value;
        LogCapture::clear();
        EXPECT_EQ(s.apply(p), c.result);
        EXPECT_FLOAT_EQ(hfs_LcParamLineFeedbackGet(s.state.hfs), c.feedback);
        EXPECT_FLOAT_EQ(hfs_LcParamRelAttnGet(s.state.hfs), c.relAttn);
        if (c.result != SS_SUCCESS) {
            EXPECT_FLOAT_EQ(s.state.params.lc_relattn, -25);
            EXPECT_EQ(LogCapture::with("hfua_set_params: Error setting parameter of handsfree "
                                       "library (hfs_LcParamRelAttnSet to 5.0)")
                          .size(),
                      1u);
        } else {
            EXPECT_FLOAT_EQ(s.state.params.lc_relattn, c.value);
        }
    }
}

TEST(Handsfree, RefusedValuesKeepTheOldValueAndTheOtherFieldsStillApply)
{
    // NaN is refused and logged as "nan".
    constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* line;
        void (*change)(hfua_params&);
    };
    const Case cases[] = {
        {"(hfs_VolSpkSet to nan)", [](hfua_params& p) { p.vol_spk = NaN; }},
        {"(hfs_LcParamAudioDelaySet to 1500.0)", [](hfua_params& p) { p.lc_maxdelay = 1500; }},
        {"(hfs_LcParamAudioDelaySet to -1.0)", [](hfua_params& p) { p.lc_maxdelay = -1; }},
        {"(hfs_LcParamAudioDelaySet to 70000.0)", [](hfua_params& p) { p.lc_maxdelay = 70000; }},
        {"(hfs_NrParamNoiseSuppLevelSet to 25.0)",
         [](hfua_params& p) { p.nr_noisesupplevel = 25; }},
        {"(hfs_EqMicParamNotchFreqSet to 4500.0)",
         [](hfua_params& p) { p.eq_mic_notch_freq = 4500; }},
        {"(hfs_CompSpkParamRatioSet to 0.5)", [](hfua_params& p) { p.comp_spk_ratio = 0.5f; }},
        {"(hfs_LcParamAcousticEchoAttnSet to 1.0)", [](hfua_params& p) { p.lc_aecattn = 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        LogCapture log;
        State s;
        hfua_params p = defaults();
        c.change(p);
        // Applied even though another field in the same block is refused, so apply returns INVOP
        // while vol_mic still reaches -6 in both the block and the DSP.
        p.vol_mic = -6; // a good change in the same block
        LogCapture::clear();
        EXPECT_EQ(s.apply(p), HFUA_EAUD_INVOP);
        const std::vector<std::string> errors = LogCapture::with("Error setting parameter");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(c.line), std::string::npos) << errors[0];
        EXPECT_FLOAT_EQ(s.state.params.vol_mic, -6);
        EXPECT_FLOAT_EQ(hfs_VolMicGet(s.state.hfs), -6);
        // No case changes the audio delay: 1500, -1 and 70000 are all refused and it stays at 300.
        EXPECT_EQ(hfs_LcParamAudioDelayGet(s.state.hfs), 300);
        EXPECT_FLOAT_EQ(s.state.params.lc_maxdelay, 300);
    }
}

TEST(Handsfree, PcmConversionClampsAndTruncates)
{
    // Scaling is by 32768, with clamping to the int16 range and truncation toward zero. For
    // example, 0.5 gives 16384, 0.99999 × 32768 = 32767.67 gives 32767, 2.0 clamps to 32767,
    // -0.00001 gives 0, and NaN gives 0.
    const float in[] = {
        1.0f,    -1.0f, 0.5f, -0.00001f, 2.0f, -2.0f, std::numeric_limits<float>::quiet_NaN(),
        0.99999f};
    const std::int16_t expected[] = {32767, -32768, 16384, 0, 32767, -32768, 0, 32767};
    std::int16_t out[16] = {};
    // These arguments write 8 samples into every second slot, starting at slot 1; slot 0 of each
    // pair stays 0, as the loop checks.
    hfua_float_to_pcm(in, out, 2, 8, 1);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(out[2 * i + 1], expected[i]) << i;
        EXPECT_EQ(out[2 * i], 0);
    }
    float back[8];
    hfua_pcm_to_float(out, back, 2, 8, 1);
    // The reverse divides by 32768, so -32768 gives -1.0 and 16384 gives 0.5.
    EXPECT_EQ(back[1], -1.0f);
    EXPECT_EQ(back[2], 0.5f);
}

TEST(Handsfree, ChannelModeOneCopiesTheSpeakerAndSilencesTheOtherCapture)
{
    State s;
    ASSERT_EQ(s.status, SS_SUCCESS);
    {
        std::lock_guard<std::mutex> lock(s.state.mutex);
        hfua_params p = defaults();
        // Loss control and dcf are turned off, so capture channel 0 is expected to come through
        // unaltered.
        p.lc_on = 0;
        p.dcf_on = 0;
        ASSERT_EQ(hfua_set_params(&s.state, &p), SS_SUCCESS);
        s.state.pb_channel = 1;
        s.state.ca_channel = 0;
        s.state.channelmode = 1;
    }
    const unsigned n = 160;
    std::vector<float> a(n), b(n), c(n), d(n);
    std::vector<std::int16_t> playback(2 * n), capture(2 * n);
    // Every frame repeats the same input, so after three frames the delayed output at an index
    // matches that index's earlier input.
    for (int frame = 0; frame < 3; ++frame) {
        for (unsigned i = 0; i < n; ++i) {
            playback[2 * i] = 111;
            playback[2 * i + 1] = std::int16_t(1000 + i);
            capture[2 * i] = std::int16_t(-2000);
            capture[2 * i + 1] = 555;
        }
        hfua_process_frame(playback.data(), a.data(), b.data(), capture.data(), c.data(), d.data(),
                           &s.state, n, 2);
    }
    for (unsigned i = 0; i < n; ++i) {
        // In channel mode 1, the speaker channel is copied to the other playback channel and the
        // other capture channel is zeroed.
        ASSERT_EQ(playback[2 * i], playback[2 * i + 1]) << i;
        ASSERT_EQ(capture[2 * i + 1], 0) << i;
    }
    // the processed speaker channel is the input delayed by the line engine (24 samples)
    EXPECT_EQ(playback[2 * 30 + 1], 1000 + 30 - 24);
    EXPECT_EQ(capture[2 * 100], -2000);
}

class HandsfreeStream : public ::testing::Test
{
protected:
    // The null device lets streams run their clock without hardware; TearDown disables it and
    // shuts the devices down again.
    void SetUp() override
    {
        ASSERT_EQ(SoundDevices::init(), SS_SUCCESS);
        SoundDevices::setNullDeviceEnabled(true);
        ASSERT_EQ(
            SoundDevices::lookup(SoundDevices::NULL_DRIVER, SoundDevices::NULL_DEVICE, &m_null),
            SS_SUCCESS);
    }
    void TearDown() override
    {
        SoundDevices::setNullDeviceEnabled(false);
        SoundDevices::shutdown();
    }
    // For example, 16000 Hz gives 320 samples per frame.
    SoundPortParams params(unsigned rate = 16000, unsigned channels = 1) const
    {
        SoundPortParams p;
        p.captureDevice = m_null;
        p.playbackDevice = m_null;
        p.clockRate = rate;
        p.samplesPerFrame = rate / 50;
        p.channelCount = channels;
        return p;
    }
    int m_null = -1;
};

// Whether the layer held a state's mutex while it wrote a line: the sound stream's callback
// waits for that mutex every frame. Each line has another thread take the mutex; one that
// cannot have it while the line is written (a generous bound) found it held by the writer.
class MutexWatch
{
public:
    // Becomes the one instance the static callback reports to, and takes every log line at every
    // level.
    MutexWatch()
    {
        instance() = this;
        setLogDecor(0);
        setLogLevel(5);
        setLogFunction(&check);
    }
    // Unhooks from logging before joining the takers, so no new taker starts while the others are
    // joined.
    ~MutexWatch()
    {
        setLogFunction(nullptr);
        setLogLevel(3);
        instance() = nullptr;
        for (std::thread& taker : takers_)
            taker.join();
    }
    void watch(hfua_state* state) { watched_ = state; }
    int lines() const { return lines_; }
    int linesUnderLock() const { return underLock_; }

private:
    static MutexWatch*& instance()
    {
        static MutexWatch* current = nullptr;
        return current;
    }
    // Runs in the thread writing the line and blocks it while a taker tries the mutex. After the
    // first line found under lock it stops testing, so later lines do not each wait the full
    // bound.
    static void check(int, const char*, int)
    {
        MutexWatch* self = instance();
        hfua_state* state = self != nullptr ? self->watched_.load() : nullptr;
        if (state == nullptr || self->underLock_ > 0)
            return;
        // Shared so the taker can still set it after check has given up and returned.
        auto taken = std::make_shared<std::atomic<bool>>(false);
        self->takers_.emplace_back([state, taken] {
            std::lock_guard<std::mutex> lock(state->mutex);
            *taken = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!*taken && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ++self->lines_;
        // If the taker could not get the mutex while the writer was blocked here, the writer held
        // it.
        if (!*taken)
            ++self->underLock_;
    }

    // Atomic because the test thread changes it while the callback may run on another thread.
    std::atomic<hfua_state*> watched_{nullptr};
    std::atomic<int> lines_{0};
    std::atomic<int> underLock_{0};
    std::vector<std::thread> takers_;
};

// Making and closing a state, and changing a stream's parameters (one refused), write their
// lines once the state's mutex is free again.
TEST_F(HandsfreeStream, LinesAreWrittenWithTheStateUnlocked)
{
    std::unique_ptr<hfua_sound_port> port;
    ASSERT_EQ(hfua_sound_port::open(params(), defaults(), port), SS_SUCCESS);
    hfua_state* state = nullptr;
    ASSERT_EQ(hfua_find_state(port->port(), &state), SS_SUCCESS);
    MutexWatch watch;
    {
        // A state of its own, so its init and close lines are checked without any stream touching
        // its mutex.
        auto own = std::make_unique<hfua_state>();
        watch.watch(own.get());
        // 8000 Hz with 160 samples per frame, as State uses.
        ASSERT_EQ(hfua_init(hfs_config{8000, 160, 0, 0, 20, 10}, nullptr, own.get()), SS_SUCCESS);
        hfua_close(own.get());
    }
    const int ownLines = watch.lines();
    EXPECT_GT(ownLines, 0);
    watch.watch(state);
    hfua_params p = defaults();
    // One accepted change and one refusal give at least two more lines.
    p.lc_feedback = 12.0f;
    p.aec_on = 1; // refused in this configuration
    EXPECT_EQ(hfua_stream_set_params(port->port(), &p), HFUA_EAUD_INVOP);
    EXPECT_GE(watch.lines(), ownLines + 2);
    // Unwatched before the stream's state can go away, so check never locks a closed state.
    watch.watch(nullptr);
    EXPECT_EQ(watch.linesUnderLock(), 0);
}

TEST_F(HandsfreeStream, RefusesOneWayStreamsAndRatesTheDspDoesNotRun)
{
    LogCapture log;
    std::unique_ptr<hfua_sound_port> port;
    SoundPortParams p = params();
    p.playbackDevice = -1;
    EXPECT_EQ(hfua_sound_port::open(p, defaults(), port), HFUA_EAUD_INVOP);
    EXPECT_EQ(LogCapture::with("wmme_factory_create_stream: handsfree can only be used with "
                               "bidirectional streams")
                  .size(),
              1u);
    // 48000 Hz is refused before any device opens, and port stays null.
    EXPECT_EQ(hfua_sound_port::open(params(48000), defaults(), port), HFUA_EAUD_INVOP);
    EXPECT_EQ(port, nullptr);
    // a block the DSP refuses fails the open
    hfua_params bad = defaults();
    bad.aes_on = 1;
    EXPECT_EQ(hfua_sound_port::open(params(), bad, port), HFUA_EAUD_INVOP);
    EXPECT_EQ(port, nullptr);
}

TEST_F(HandsfreeStream, OperationsNeedAStreamWithHandsFreeProcessing)
{
    std::unique_ptr<SoundPort> plain;
    ASSERT_EQ(SoundPort::create(params(), plain), SS_SUCCESS);
    hfua_params p;
    // A port without the hands-free hook is rejected with INVCAP.
    EXPECT_EQ(hfua_stream_get_params(plain.get(), &p), HFUA_EAUD_INVCAP);
    SoundPortParams withEc = params();
    withEc.echoCancel = true;
    std::unique_ptr<SoundPort> noState;
    ASSERT_EQ(SoundPort::create(withEc, noState), SS_SUCCESS);
    // Echo cancellation without a hands-free state is a different error, SYSERR.
    EXPECT_EQ(hfua_stream_set_params(noState.get(), &p), HFUA_EAUD_SYSERR);

    std::unique_ptr<hfua_sound_port> port;
    ASSERT_EQ(hfua_sound_port::open(params(16000, 2), defaults(), port), SS_SUCCESS);
    // On a two-channel stream, these arguments are refused and the other set is accepted.
    EXPECT_EQ(hfua_stream_set_channels(port->port(), 2, 0, 1), SS_EINVAL);
    EXPECT_EQ(hfua_stream_set_channels(port->port(), 1, 1, 0), SS_SUCCESS);
    ASSERT_EQ(hfua_stream_get_params(port->port(), &p), SS_SUCCESS);
    EXPECT_FLOAT_EQ(p.lc_relattn, -25);
    EXPECT_EQ(p.lc_on, 1u);
}

// A running plain stream takes the processing on and gives it back without stopping: the same
// port, its frames going on, answers the hands-free operations only while it has it. A one-way
// stream is refused and stays the caller's.
// Connected to a sound port: counts the frames it plays and wakes a waiter on each.
class FrameCounter : public MediaPort
{
public:
    FrameCounter()
        : MediaPort(PortInfo{"frame counter", 0, 16000, 1, 320, 16})
    {
    }
    // Plays nothing (a None frame) and counts each request from the port's clock.
    status_t getFrame(Frame& frame) override
    {
        frame.type = FrameType::None;
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_frames;
        m_frame.notify_all();
        return SS_SUCCESS;
    }
    // True when `count` more frames ran within the bound (which guards against a hang only).
    bool waitForMore(std::uint64_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The target is taken from the count at the time of the call, so only frames after it
        // count.
        const std::uint64_t until = m_frames + count;
        return m_frame.wait_for(lock, std::chrono::seconds(10),
                                [&] { return m_frames >= until; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_frame;
    std::uint64_t m_frames = 0;
};

TEST_F(HandsfreeStream, RunningStreamTakesTheProcessingOnAndOff)
{
    FrameCounter counter;
    std::unique_ptr<SoundPort> plain;
    ASSERT_EQ(SoundPort::create(params(), plain), SS_SUCCESS);
    SoundPort* running = plain.get();
    ASSERT_EQ(running->connect(&counter), SS_SUCCESS);
    std::unique_ptr<hfua_sound_port> port;
    // adopt takes the running port by reference and leaves plain empty once it owns it.
    ASSERT_EQ(hfua_sound_port::adopt(plain, defaults(), port), SS_SUCCESS);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(plain, nullptr);
    EXPECT_EQ(port->port(), running);
    hfua_params p;
    EXPECT_EQ(hfua_stream_get_params(running, &p), SS_SUCCESS);
    EXPECT_TRUE(counter.waitForMore(5));

    plain = port->release();
    // Destroys a wrapper that no longer has a port or a hook, so the stream is not stopped.
    port.reset();
    ASSERT_EQ(plain.get(), running);
    EXPECT_EQ(running->hook(), nullptr);
    EXPECT_EQ(hfua_stream_get_params(running, &p), HFUA_EAUD_INVCAP);
    // Frames keep running on the same port after the processing is gone.
    EXPECT_TRUE(counter.waitForMore(5));
    running->disconnect();

    SoundPortParams oneWay = params();
    oneWay.captureDevice = -1;
    std::unique_ptr<SoundPort> playback;
    ASSERT_EQ(SoundPort::create(oneWay, playback), SS_SUCCESS);
    EXPECT_EQ(hfua_sound_port::adopt(playback, defaults(), port), HFUA_EAUD_INVOP);
    // The refused one-way port stays with the caller.
    EXPECT_NE(playback, nullptr);
    EXPECT_EQ(port, nullptr);
}

TEST_F(HandsfreeStream, ParametersApplyBetweenFramesWhileTheClockRuns)
{
    std::unique_ptr<hfua_sound_port> port;
    ASSERT_EQ(hfua_sound_port::open(params(), defaults(), port), SS_SUCCESS);
    SoundPort* sp = port->port();
    const std::uint64_t start = sp->frameCount();
    std::atomic<bool> stop{false};
    // Parameters and channel settings change every 2 ms while the stream's frames run, each change
    // made under the state's mutex between frames.
    std::thread changer([&] {
        hfua_params p = defaults();
        for (int i = 0; !stop; ++i) {
            p.vol_spk = float(i % 10);
            p.nr_on = i % 2;
            EXPECT_EQ(hfua_stream_set_params(sp, &p), SS_SUCCESS);
            hfua_params back;
            EXPECT_EQ(hfua_stream_get_params(sp, &back), SS_SUCCESS);
            hfua_stream_set_channels(sp, 0, 0, i % 2);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sp->frameCount() < start + 15 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    changer.join();
    // The clock went on for at least 15 frames throughout the changes.
    EXPECT_GE(sp->frameCount(), start + 15);
    hfua_params last = defaults();
    last.vol_spk = -3;
    // A final change after the thread stops must read back exactly.
    ASSERT_EQ(hfua_stream_set_params(sp, &last), SS_SUCCESS);
    hfua_params back;
    ASSERT_EQ(hfua_stream_get_params(sp, &back), SS_SUCCESS);
    EXPECT_FLOAT_EQ(back.vol_spk, -3);
}

} // namespace
