// The conference side of the audio layer and its virtual devices, on a PulseAudio server of
// the test's own (a null sink whose monitor is the capture of ALSA's "pulse" device) and on
// the stack layer's clocked null device. A few ALSA devices of the test's own (in its own
// $HOME) give a one-channel device for the pairing rules.
#include "audio/pj_audio.h"
#include "audio/pj_audio_internal.h"
#include "audio/pj_audiodevmanager.h"

#include "media_test_ports.h"
#include "pulse_test_server.h"

#include <sipstack/conf_bridge.h>
#include <sipstack/pool_factory.h>
#include <sipstack/port_master.h>
#include <sipstack/stack_log.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

using namespace nukMedia;
using sipstack::ConfBridge;
using sipstack::SS_EEXISTS;
using sipstack::SS_EINVAL;
using sipstack::SS_SUCCESS;
using sipstack::test::ConstantSource;
using sipstack::test::RecordingSink;
using sipstack::test::SineSource;

namespace {

// ---- log lines -----------------------------------------------------------------------------

std::mutex g_logMutex;
// Every line the stack logs, in arrival order. Each access to it takes g_logMutex.
std::vector<std::string> g_log;

// Copies exactly length characters, so a stored line can be compared as a whole without depending
// on a terminator.
void captureLog(int, const char* text, int length)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_log.emplace_back(text, std::size_t(length));
}

// Whole-line match only; setLogDecor(0) in SoundEnvironment::SetUp keeps decoration out of the
// stored lines, so tests can give the bare text.
bool logged(const std::string& line)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    return std::find(g_log.begin(), g_log.end(), line) != g_log.end();
}

void clearLog()
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_log.clear();
}

// ---- sound environment ---------------------------------------------------------------------

std::string g_startError;
// Set only when the server started and the stack's device table initialised; AudioConf::SetUp
// refuses to run a test otherwise.
bool g_started = false;

// ALSA devices of the test's own, in the test's $HOME: a one-channel device each way on
// ALSA's null plugin, and whatever a test adds.
void writeAlsaDevices(const std::string& extra)
{
    // Overwrites $HOME/.asoundrc on every call, so each call replaces all earlier extra devices.
    // HOME must be set.
    std::ofstream rc(std::string(std::getenv("HOME")) + "/.asoundrc");
    // conf_test_mono binds one channel of the null plugin, which the device table reports as one
    // input and one output.
    rc << "pcm.conf_test_null { type null }\n"
          "pcm.conf_test_mono {\n"
          "    type multi\n"
          "    slaves.a.pcm \"conf_test_null\"\n"
          "    slaves.a.channels 1\n"
          "    bindings.0.slave a\n"
          "    bindings.0.channel 0\n"
          "    hint { show on description \"one channel\" }\n"
          "}\n"
       << extra;
}

// One PulseAudio server and one device-table session for the whole program.
class SoundEnvironment : public ::testing::Environment
{
public:
    // Order matters: the server starts first, and on failure only g_startError is set. The ALSA
    // file is written and the null device enabled before init, so the device table sees both.
    // Logging is redirected last, at level 5, so tests can match the stack's lines.
    void SetUp() override
    {
        if (!m_server.start(g_startError))
            return;
        writeAlsaDevices("");
        sipstack::SoundDevices::setNullDeviceEnabled(true);
        g_started = sipstack::SoundDevices::init() == SS_SUCCESS;
        sipstack::setLogDecor(0);
        sipstack::setLogLevel(5);
        sipstack::setLogFunction(&captureLog);
    }
    // Reverse order of SetUp. The log hook is removed first, and the device table is shut down
    // only if it was initialised.
    void TearDown() override
    {
        sipstack::setLogFunction(nullptr);
        if (g_started)
            sipstack::SoundDevices::shutdown();
        m_server.stop();
    }

private:
    sipstack::test::PulseServer m_server;
};

// gtest takes ownership of the environment; the namespace-scope initialiser registers it before
// main runs.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new SoundEnvironment);

// Polls every 10 ms until pred holds or the deadline passes. It returns pred's last result, so a
// condition met right at the deadline still counts.
template <typename Pred>
bool waitFor(Pred pred, int seconds = 10)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!pred() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return pred();
}

using Connections = std::set<std::pair<unsigned, unsigned>>;

class AudioConf : public ::testing::Test
{
protected:
    // clearLog makes logged() see only this test's lines.
    void SetUp() override
    {
        ASSERT_TRUE(g_startError.empty()) << g_startError;
        ASSERT_TRUE(g_started);
        clearLog();
    }

    // Every pool must be released once the audio object is gone; pools() names any left over.
    void TearDown() override
    {
        destroy();
        EXPECT_EQ(factory.poolCount(), 0u) << "pools left: " << pools();
    }

    // stackBridge nullptr makes the audio object use a bridge of its own. Otherwise GetConfBridge
    // returns the given bridge. An unknown quality is logged only on the object's own bridge.
    void make(const std::string& masterName = "", ConfBridge* stackBridge = nullptr,
              unsigned quality = 2)
    {
        GetDefaultAudioConfig(&config);
        config.quality = quality;
        config.maxPorts = MAX_PORTS;
        config.masterName = masterName;
        config.revChannelBufferCount = 3;
        ASSERT_EQ(CreateAudioObject(&factory, &config, stackBridge, &audio), SS_SUCCESS);
        ASSERT_EQ(GetAudioObject(), audio);
    }

    // Can be called twice, since audio is reset. After destruction the process-wide audio object
    // must read as nullptr.
    void destroy()
    {
        if (audio) {
            EXPECT_EQ(DestroyAudioObject(audio), SS_SUCCESS);
        }
        audio = nullptr;
        EXPECT_EQ(GetAudioObject(), nullptr);
    }

    // A virtual device on one sound device, its channels joined to the bridge.
    AudioDeviceObject* device(const std::string& name, unsigned mode = 0)
    {
        // The device gets the fixture's config with its own deviceMode. A master device is joined
        // through ConnectMasterVad, any other through AddVadPorts.
        AudioConfig params = config;
        params.deviceMode = mode;
        AudioDeviceObject* vad = nullptr;
        EXPECT_EQ(CreateVad(GetAudioDevMgr(audio), &params, name, name, &vad), SS_SUCCESS);
        if (vad) {
            EXPECT_EQ(IsVadMaster(vad) ? ConnectMasterVad(audio, vad) : AddVadPorts(audio, vad),
                      SS_SUCCESS);
        }
        return vad;
    }

    unsigned add(sipstack::MediaPort& port, const void* owner = nullptr,
                 const std::string& name = "")
    {
        unsigned slot = 0;
        // A failed add returns slot 0, which is the master's.
        EXPECT_EQ(AddPort(audio, &port, owner, name, &slot), SS_SUCCESS);
        return slot;
    }

    // The C callback fills a set through its user pointer, so the order of the bridge's walk does
    // not matter and duplicates merge.
    Connections connections()
    {
        Connections result;
        ForEachConnection(
            audio,
            [](unsigned source, unsigned sink, void* user) {
                static_cast<Connections*>(user)->emplace(source, sink);
            },
            &result);
        return result;
    }

    bool hasPool(const std::string& name) const
    {
        const auto names = factory.poolNames();
        return std::find(names.begin(), names.end(), name) != names.end();
    }

    std::string pools() const
    {
        std::string all;
        for (const auto& n : factory.poolNames())
            all += n + " ";
        return all;
    }

    // Valid slots are 0 to 15; MAX_PORTS itself is the first out-of-range value.
    static constexpr unsigned MAX_PORTS = 16;

    // Ports outlive the audio object: it is destroyed in TearDown.
    SineSource tone{1000, 8000};
    // Every sample is 1000, so a recorded frame of this source is 320 values of 1000.
    ConstantSource constant{1000};
    RecordingSink recorder;
    RecordingSink recorder2;

    // poolCount and poolNames of this factory show what the audio object still holds.
    sipstack::PoolFactory factory;
    AudioConfig config;
    AudioObject* audio = nullptr;
};

// Frames of the recording louder than the threshold.
int loudFrames(const RecordingSink& sink, double threshold)
{
    // Splits the recording into 320-sample frames and counts those whose RMS exceeds threshold. A
    // trailing partial frame is ignored. Example: 1000 samples give three frames (0 to 959), and
    // the last 40 samples are not counted.
    const auto all = sink.all();
    int loud = 0;
    for (std::size_t f = 0; f + 320 <= all.size(); f += 320)
        loud += sipstack::test::rms(std::vector<std::int16_t>(all.begin() + long(f),
                                                              all.begin() + long(f + 320))) >
                threshold;
    return loud;
}

TEST_F(AudioConf, SpeakerChannelOpensTheDeviceUntilItsLastConnectionGoes)
{
    // A device's sound port opens on the first connection to any of its channels and stays open
    // until the last one goes.
    make();
    EXPECT_TRUE(hasPool("AudioObj") && hasPool("DevMgr") && hasPool("DevInfo")) << pools();
    ASSERT_EQ(CreateNullMaster(audio), SS_SUCCESS);
    AudioDeviceObject* pulse = device("ALSA:pulse");
    ASSERT_NE(pulse, nullptr);
    EXPECT_TRUE(hasPool("VADObj"));
    // The server's device claims 32 channels; two each way are reported.
    EXPECT_EQ(GetVadDirection(pulse), 3u);
    EXPECT_EQ(GetVadInputCount(pulse), 2u);
    EXPECT_EQ(GetVadOutputCount(pulse), 2u);
    const int ch0 = GetVadChannelPort(pulse, 0);
    const int ch1 = GetVadChannelPort(pulse, 1);
    ASSERT_GT(ch0, 0);
    ASSERT_GT(ch1, 0);
    EXPECT_EQ(GetVadNameByPort(GetAudioDevMgr(audio), ch1), "ALSA:pulse");

    const unsigned toneSlot = add(tone, nullptr, "tone");
    const unsigned recSlot = add(recorder);
    EXPECT_TRUE(hasPool("tone"));
    EXPECT_FALSE(IsVadSoundPortOpen(pulse));
    // The first connection to channel 0 opens the device and creates its sound port's pool.
    ASSERT_EQ(ConnectPorts(audio, toneSlot, unsigned(ch0)), SS_SUCCESS);
    EXPECT_TRUE(IsVadSoundPortOpen(pulse));
    EXPECT_TRUE(hasPool("SndPort"));
    // What the speaker plays comes back through the sink's monitor into the microphone.
    ASSERT_EQ(ConnectPorts(audio, unsigned(ch0), recSlot), SS_SUCCESS);
    EXPECT_TRUE(waitFor([&] { return loudFrames(recorder, 1000) >= 10; }))
        << "frames recorded: " << recorder.frames();

    // Channel 1 is connected before channel 0's links go, so the device keeps a user throughout.
    ASSERT_EQ(ConnectPorts(audio, toneSlot, unsigned(ch1)), SS_SUCCESS);
    ASSERT_EQ(DisconnectPorts(audio, unsigned(ch0), recSlot), SS_SUCCESS);
    ASSERT_EQ(DisconnectPorts(audio, toneSlot, unsigned(ch0)), SS_SUCCESS);
    EXPECT_TRUE(IsVadSoundPortOpen(pulse)) << "channel 1 is still in use";
    // A connection made twice is one user.
    ASSERT_EQ(ConnectPorts(audio, toneSlot, unsigned(ch1)), SS_SUCCESS);
    ASSERT_EQ(DisconnectPorts(audio, toneSlot, unsigned(ch1)), SS_SUCCESS);
    // The second connect of the same pair added no second user, so one disconnect closes the
    // device.
    EXPECT_FALSE(IsVadSoundPortOpen(pulse));
    EXPECT_FALSE(hasPool("SndPort"));
    EXPECT_TRUE(connections().empty());
}

TEST_F(AudioConf, ChannelModeOneFeedsAndTakesEveryChannel)
{
    make();
    ASSERT_EQ(CreateNullMaster(audio), SS_SUCCESS);
    // Mode 1 makes a connection to one channel apply to every channel of the device.
    AudioDeviceObject* vad = device("null:clocked", 1);
    ASSERT_NE(vad, nullptr);
    const unsigned ch0 = unsigned(GetVadChannelPort(vad, 0));
    const unsigned ch1 = unsigned(GetVadChannelPort(vad, 1));
    const unsigned toneSlot = add(tone);
    const unsigned recSlot = add(recorder);

    ASSERT_EQ(ConnectPorts(audio, toneSlot, ch0), SS_SUCCESS);
    ASSERT_EQ(ConnectPorts(audio, ch0, recSlot), SS_SUCCESS);
    // Two requested connections are listed as four: each is repeated for channel 1.
    EXPECT_EQ(connections(), (Connections{{toneSlot, ch0}, {toneSlot, ch1}, {ch0, recSlot},
                                          {ch1, recSlot}}));
    EXPECT_EQ(CountConnections(audio), 4u);
    EXPECT_TRUE(IsVadSoundPortOpen(vad));

    // Disconnecting through channel 0 also removes the tone's link to channel 1.
    ASSERT_EQ(DisconnectPorts(audio, toneSlot, ch0), SS_SUCCESS);
    EXPECT_EQ(connections(), (Connections{{ch0, recSlot}, {ch1, recSlot}}));
    EXPECT_TRUE(IsVadSoundPortOpen(vad));
    ASSERT_EQ(DisconnectPorts(audio, ch0, recSlot), SS_SUCCESS);
    EXPECT_TRUE(connections().empty());
    EXPECT_FALSE(IsVadSoundPortOpen(vad));
}

TEST_F(AudioConf, MasterDeviceRunsOnlyWhileSomeConnectionExists)
{
    // The name given to make marks the device of that name as master.
    make("null:clocked");
    AudioDevMgr* manager = GetAudioDevMgr(audio);
    AudioDeviceObject* master = device("null:clocked");
    ASSERT_NE(master, nullptr);
    EXPECT_TRUE(IsVadMaster(master));
    EXPECT_EQ(GetMasterVad(manager), master);
    // The master's channel 0 is bridge slot 0 itself.
    EXPECT_EQ(GetVadChannelPort(master, 0), 0);
    EXPECT_GT(GetVadChannelPort(master, 1), 0);
    EXPECT_FALSE(IsVadSoundPortOpen(master));
    // Only one master can exist.
    EXPECT_EQ(CreateNullMaster(audio), SS_EEXISTS);

    const unsigned source = add(constant);
    const unsigned sink = add(recorder);
    // A connection between two ports of no device still needs the clock.
    ASSERT_EQ(ConnectPorts(audio, source, sink), SS_SUCCESS);
    EXPECT_TRUE(IsVadSoundPortOpen(master));
    ASSERT_TRUE(waitFor([&] { return recorder.audioFrames() >= 5; }));
    EXPECT_EQ(recorder.last(), std::vector<std::int16_t>(320, 1000));
    // A second connection, to slot 0, keeps the master running after the first goes.
    ASSERT_EQ(ConnectPorts(audio, source, 0), SS_SUCCESS);
    ASSERT_EQ(DisconnectPorts(audio, source, sink), SS_SUCCESS);
    EXPECT_TRUE(IsVadSoundPortOpen(master));
    // Removing the last connection stops the master and logs the line checked below.
    ASSERT_EQ(DisconnectPorts(audio, source, 0), SS_SUCCESS);
    EXPECT_FALSE(IsVadSoundPortOpen(master));
    EXPECT_TRUE(logged("Stopping master port because there are no active connections left"));
    // Slot 0 stays the master's.
    EXPECT_EQ(RemovePort(audio, 0), SS_EINVAL);
    // A new connection starts the master again.
    ASSERT_EQ(ConnectPorts(audio, source, sink), SS_SUCCESS);
    EXPECT_TRUE(IsVadSoundPortOpen(master));
}

// The port table on the object's own bridge and on the stack's.
TEST_F(AudioConf, PortTableRefusesAndRemovesOnBothBridges)
{
    ConfBridge stackBridge(MAX_PORTS, 16000, 320);
    // The same checks run on the audio object's own bridge (nullptr) and on the stack's bridge.
    for (ConfBridge* bridge : {static_cast<ConfBridge*>(nullptr), &stackBridge}) {
        SCOPED_TRACE(bridge ? "stack bridge" : "own bridge");
        clearLog();
        make("", bridge, 7);
        EXPECT_EQ(GetConfBridge(audio) == bridge, bridge != nullptr);
        // An unknown resampling quality gives the own bridge the small filter.
        EXPECT_EQ(logged("Wrong quality setting"), bridge == nullptr);
        ASSERT_EQ(CreateNullMaster(audio), SS_SUCCESS);
        int ownerA = 0, ownerB = 0;
        // ownerA owns a and b, ownerB owns p, and c has no owner; RemovePortsOfOwner relies on
        // this below.
        const unsigned a = add(constant, &ownerA);
        const unsigned p = add(tone, &ownerB);
        const unsigned b = add(recorder, &ownerA);
        const unsigned c = add(recorder2);
        // These links tie p to a, b and slot 0, so removing p must drop three of them.
        for (auto [s, k] : {std::pair{a, p}, {p, b}, {p, 0u}, {0u, c}, {a, c}})
            ASSERT_EQ(ConnectPorts(audio, s, k), SS_SUCCESS);
        // The null master clocks the bridge.
        EXPECT_TRUE(waitFor([&] { return recorder2.audioFrames() >= 3; }));

        // A slot at or past MAX_PORTS is refused by both connect and disconnect.
        const struct
        {
            unsigned source, sink;
        } outOfRange[] = {{MAX_PORTS, a}, {a, MAX_PORTS}, {MAX_PORTS + 5, 0}};
        for (const auto& row : outOfRange) {
            EXPECT_EQ(ConnectPorts(audio, row.source, row.sink), SS_EINVAL);
            EXPECT_EQ(DisconnectPorts(audio, row.source, row.sink), SS_EINVAL);
        }
        // Slot 0, an out-of-range slot and a slot past the last one added cannot be removed.
        for (unsigned port : {0u, MAX_PORTS, c + 1})
            EXPECT_EQ(RemovePort(audio, port), SS_EINVAL) << port;

        // Both directions of the port go; slot 0's other connections stay.
        ASSERT_EQ(RemovePort(audio, p), SS_SUCCESS);
        EXPECT_EQ(connections(), (Connections{{0u, c}, {a, c}}));

        // Adjustments are stored per slot and read back through the bridge's slot info.
        ASSERT_EQ(AdjustTxLevel(audio, a, -64), SS_SUCCESS);
        ASSERT_EQ(AdjustRxLevel(audio, a, 64), SS_SUCCESS);
        ConfBridge::SlotInfo info;
        ASSERT_EQ(GetConfBridge(audio)->getSlotInfo(a, info), SS_SUCCESS);
        EXPECT_EQ(info.txAdjustment, -64);
        EXPECT_EQ(info.rxAdjustment, 64);
        // Values just past those ends, 128 and -129, are refused, as is an out-of-range slot.
        EXPECT_EQ(AdjustTxLevel(audio, a, 128), SS_EINVAL);
        EXPECT_EQ(AdjustRxLevel(audio, a, -129), SS_EINVAL);
        EXPECT_EQ(AdjustTxLevel(audio, MAX_PORTS, 0), SS_EINVAL);

        // Removes a and b together with their links, leaving only (0, c).
        ASSERT_EQ(RemovePortsOfOwner(audio, &ownerA), SS_SUCCESS);
        EXPECT_EQ(connections(), (Connections{{0u, c}}));
        EXPECT_EQ(CountConnections(audio), 1u);
        // With no ports left for ownerA, a second call fails.
        EXPECT_EQ(RemovePortsOfOwner(audio, &ownerA), SS_EINVAL);
        // Destroyed inside the loop so the next round's make starts fresh; TearDown's destroy then
        // does nothing.
        destroy();
        EXPECT_EQ(factory.poolCount(), 0u) << pools();
        if (bridge) {
            // The stack's bridge stays, without the ports of the audio object.
            EXPECT_EQ(bridge->activeSlots(), std::vector<unsigned>{0});
        }
    }
}

// The null port's clock runs while the bridge holds a port besides slot 0 and sleeps
// otherwise, on either bridge; the object goes while its clock sleeps.
TEST_F(AudioConf, NullMasterClockRunsOnlyWhileTheBridgeHoldsAPort)
{
    ConfBridge stackBridge(MAX_PORTS, 16000, 320);
    for (ConfBridge* bridge : {static_cast<ConfBridge*>(nullptr), &stackBridge}) {
        SCOPED_TRACE(bridge ? "stack bridge" : "own bridge");
        make("", bridge);
        ASSERT_EQ(CreateNullMaster(audio), SS_SUCCESS);
        // The master port in slot 0, whose tick count shows whether the clock runs.
        const sipstack::MasterPort* clock = audio->ports[0].master;
        ASSERT_NE(clock, nullptr);
        // True when no tick happened over 200 ms.
        const auto stillFor200ms = [clock] {
            const auto ticks = clock->ticks();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return clock->ticks() == ticks;
        };
        EXPECT_TRUE(stillFor200ms());
        // With only slot 0 present, the clock has never ticked.
        EXPECT_EQ(clock->ticks(), 0u);

        // Two rounds: the clock wakes again after a sleep.
        for (int round = 0; round < 2; ++round) {
            const int frames = recorder.frames();
            const unsigned slot = add(recorder);
            // Adding a port wakes the clock; the recorder's frame count rises by at least 5.
            EXPECT_TRUE(waitFor([&] { return recorder.frames() >= frames + 5; }));
            ASSERT_EQ(RemovePort(audio, slot), SS_SUCCESS);
            // A frame under way when the port went may still end.
            EXPECT_TRUE(waitFor(stillFor200ms, 5));
        }
        destroy();
    }
}

TEST_F(AudioConf, DevicePairsThatCannotBeVirtualDevices)
{
    make();
    AudioDevMgr* manager = GetAudioDevMgr(audio);
    // Each row is a pair that CreateVad refuses with SS_EINVAL, and the log line it must write.
    const struct
    {
        const char* input;
        const char* output;
        const char* line;
    } rows[] = {
        {"nocolon", "nocolon", "Can't find ':' in device name nocolon"},
        {"null:absent", "null:absent", "Can't find device null:absent"},
        {"ALSA:conf_test_mono", "ALSA:pulse",
         "Audio device has different numbers of inputs and outputs, can't handle this!"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        clearLog();
        AudioDeviceObject* vad = nullptr;
        EXPECT_EQ(CreateVad(manager, &config, row.input, row.output, &vad), SS_EINVAL);
        EXPECT_EQ(vad, nullptr);
        EXPECT_TRUE(logged(row.line));
        // A refused pair leaves no device pool behind.
        EXPECT_FALSE(hasPool("VADObj"));
    }
    int index = -1;
    EXPECT_EQ(LookupAudioDevice(manager, "nocolon", &index), SS_EINVAL);
    // The one-channel device is found and reports one input and one output.
    ASSERT_EQ(LookupAudioDevice(manager, "ALSA:conf_test_mono", &index), SS_SUCCESS);
    sipstack::SoundDeviceInfo info;
    ASSERT_EQ(sipstack::SoundDevices::getInfo(index, info), SS_SUCCESS);
    EXPECT_EQ(info.inputCount, 1u);
    EXPECT_EQ(info.outputCount, 1u);

    std::vector<std::string> names;
    ASSERT_EQ(FillAudioDevInfo(&names), SS_SUCCESS);
    EXPECT_NE(std::find(names.begin(), names.end(), "ALSA:pulse"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "null:clocked"), names.end());
}

TEST_F(AudioConf, HandsfreeParametersOfAClosedDeviceApplyWhenItOpens)
{
    make();
    ASSERT_EQ(CreateNullMaster(audio), SS_SUCCESS);
    AudioDeviceObject* vad = device("null:clocked");
    ASSERT_NE(vad, nullptr);
    // Parameters set while the device is closed are stored and applied when it opens.
    hfua_params block;
    hfua_get_default_params(&block);
    block.vol_spk = -6.0f;
    block.nr_on = 1;
    block.lim_mic_thr = -12.0f;
    // The device has no channel 2, so the block is refused.
    EXPECT_EQ(SetVadHandsfreeParams(vad, 40, 2, 0, 0, &block), SS_EINVAL) << "no channel 2";
    ASSERT_EQ(SetVadHandsfreeParams(vad, 40, 1, 0, 0, &block), SS_SUCCESS);
    hfua_params stored;
    ASSERT_EQ(GetVadHandsfreeParams(vad, &stored), SS_SUCCESS);
    // The stored block matches the set one byte for byte.
    EXPECT_EQ(std::memcmp(&stored, &block, sizeof block), 0);

    const unsigned toneSlot = add(tone);
    // This connection opens the device, which applies the stored block to its sound port.
    ASSERT_EQ(ConnectPorts(audio, toneSlot, unsigned(GetVadChannelPort(vad, 0))), SS_SUCCESS);
    sipstack::SoundPort* stream = GetVadSoundPort(vad);
    ASSERT_NE(stream, nullptr);
    // The opened sound port has echo cancellation on.
    EXPECT_TRUE(stream->params().echoCancel);
    hfua_params inForce;
    ASSERT_EQ(hfua_stream_get_params(stream, &inForce), SS_SUCCESS);
    EXPECT_EQ(inForce.vol_spk, -6.0f);
    EXPECT_EQ(inForce.nr_on, 1u);
    EXPECT_EQ(inForce.lim_mic_thr, -12.0f);
    hfua_state* state = nullptr;
    ASSERT_EQ(hfua_find_state(stream, &state), SS_SUCCESS);
    // The channels given to SetVadHandsfreeParams are in force on the open stream.
    EXPECT_EQ(state->pb_channel, 0u);
    EXPECT_EQ(state->ca_channel, 1u);
    EXPECT_EQ(state->channelmode, 0u);
    // After opening, the stored block equals the one in force.
    ASSERT_EQ(GetVadHandsfreeParams(vad, &stored), SS_SUCCESS);
    EXPECT_EQ(std::memcmp(&stored, &inForce, sizeof stored), 0);

    // On the open device a new block applies at once, the channels staying as they are.
    block.vol_mic = 3.0f;
    ASSERT_EQ(SetVadHandsfreeParams(vad, 40, -1, -1, 0, &block), SS_SUCCESS);
    ASSERT_EQ(hfua_stream_get_params(stream, &inForce), SS_SUCCESS);
    EXPECT_EQ(inForce.vol_mic, 3.0f);
    EXPECT_EQ(state->ca_channel, 1u);
}

// A device plugged in after start is found, indexes that moved are corrected, and a device
// that went away makes a connection fail without leaving anything behind.
TEST_F(AudioConf, DeviceTableChangesAreFollowed)
{
    make();
    ASSERT_EQ(CreateNullMaster(audio), SS_SUCCESS);
    AudioDevMgr* manager = GetAudioDevMgr(audio);
    AudioDeviceObject* clocked = device("null:clocked");
    ASSERT_NE(clocked, nullptr);
    int before = -1;
    // The index of null:clocked before the device table changes.
    ASSERT_EQ(LookupAudioDevice(manager, "null:clocked", &before), SS_SUCCESS);

    // Adds a device after start by rewriting the ALSA file.
    writeAlsaDevices("pcm.conf_test_late { type null hint { show on description \"late\" } }\n");
    AudioDeviceObject* late = device("ALSA:conf_test_late");
    // Creating a device reads the table again, so the new device is found and null:clocked moves.
    ASSERT_NE(late, nullptr) << "the table is read again before a device is made";
    int after = -1;
    ASSERT_EQ(LookupAudioDevice(manager, "null:clocked", &after), SS_SUCCESS);
    ASSERT_NE(after, before);

    const unsigned toneSlot = add(tone);
    const unsigned ch0 = unsigned(GetVadChannelPort(clocked, 0));
    ASSERT_EQ(ConnectPorts(audio, toneSlot, ch0), SS_SUCCESS);
    // The move is noticed and corrected when null:clocked is next used for a connection.
    EXPECT_TRUE(logged("Device null:clocked has new index " + std::to_string(after) +
                       " instead of " + std::to_string(before) + ", correcting"));
    ASSERT_EQ(DisconnectPorts(audio, toneSlot, ch0), SS_SUCCESS);
    EXPECT_FALSE(IsVadSoundPortOpen(clocked));

    // Removes the late device and rereads the table.
    writeAlsaDevices("");
    ASSERT_EQ(RefreshAudioDevices(manager), SS_SUCCESS);
    const unsigned lateCh0 = unsigned(GetVadChannelPort(late, 0));
    // The sink's device opens first; the source's is gone: the sink closes again.
    EXPECT_EQ(ConnectPorts(audio, lateCh0, ch0), SS_EINVAL);
    EXPECT_TRUE(logged("Can't find device ALSA:conf_test_late"));
    // The failure names both slots, their devices and the status.
    EXPECT_TRUE(logged("Can't connect ports " + std::to_string(lateCh0) +
                       " (ALSA:conf_test_late) and " + std::to_string(ch0) +
                       " (null:clocked): " + std::to_string(SS_EINVAL)));
    EXPECT_FALSE(IsVadSoundPortOpen(clocked));
    EXPECT_FALSE(IsVadSoundPortOpen(late));
    // Nothing stays open or connected after the failed connection.
    EXPECT_TRUE(connections().empty());
}

// A connection that the bridge lost without a disconnect (its port removed by its owner)
// does not keep a device open past the unused-device pass.
TEST_F(AudioConf, UnusedDevicesCloseWhileUsedOnesStay)
{
    ConfBridge stackBridge(MAX_PORTS, 16000, 320);
    make("", &stackBridge);
    ASSERT_EQ(CreateNullMaster(audio), SS_SUCCESS);
    AudioDeviceObject* used = device("null:clocked");
    // The one-channel device, used here through a slot the audio object did not add.
    AudioDeviceObject* orphaned = device("ALSA:conf_test_mono");
    ASSERT_NE(used, nullptr);
    ASSERT_NE(orphaned, nullptr);
    const unsigned toneSlot = add(tone);
    ASSERT_EQ(ConnectPorts(audio, toneSlot, unsigned(GetVadChannelPort(used, 1))), SS_SUCCESS);
    // Added directly on the stack's bridge, so the audio layer does not see its removal.
    unsigned callSlot = 0; // a port the stack adds and removes by itself
    ASSERT_EQ(stackBridge.addPort(&recorder, "call", &callSlot), SS_SUCCESS);
    ASSERT_EQ(ConnectPorts(audio, unsigned(GetVadChannelPort(orphaned, 0)), callSlot),
              SS_SUCCESS);
    ASSERT_TRUE(IsVadSoundPortOpen(orphaned));
    // The bridge drops the connection, but the orphaned device stays open until the pass below.
    ASSERT_EQ(stackBridge.removePort(callSlot), SS_SUCCESS);

    // Closes each device with no remaining connection; the log lines give each device's count and
    // the closings.
    CloseUnusedDevices(audio);
    EXPECT_FALSE(IsVadSoundPortOpen(orphaned));
    EXPECT_TRUE(IsVadSoundPortOpen(used));
    EXPECT_TRUE(logged("Device null:clocked has 1 connections"));
    EXPECT_TRUE(logged("Closing device ALSA:conf_test_mono because it is not used any longer"));
    destroy(); // before the stack's bridge goes
}

} // namespace
