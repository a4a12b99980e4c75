// The audio objects of the media library on a PulseAudio server of the test's own, whose null
// sink's monitor captures what is played: devices opened and closed by their connections,
// the master device, players, levels, hands-free refusals, streams and codec objects; and a
// door call that is never given call audio.

#include "test_support.h"
#include "wav_writer.h"

#include "audio/pj_audio.h"
#include "audio/pj_audiodevmanager.h"

#include "media_test_ports.h"
#include "pulse_test_server.h"
#include "sound_test_support.h"

#include <nukmedia/audio.h>
#include <nukmedia/sip_account.h>
#include <nukmedia/sip_call.h>
#include <nukmedia/wrapper_pj.h>

#include <sipstack/codec_manager.h>
#include <sipstack/conf_bridge.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <thread>

using namespace nukMedia;
using namespace std::chrono_literals;

namespace {

// Directory of the SIPp scenario files, fixed at build time by the NUKMEDIA_SCENARIOS macro; the
// door-call test appends a scenario file name to it.
const std::string SCENARIOS = NUKMEDIA_SCENARIOS;
// Every device object in the suite is opened by this name, and the master-device test passes it as
// the master's name too; otherDevice() skips it when looking for a second device.
const std::string SPEAKER = "ALSA:pulse";

using soundtest::eventually;

// A 16 kHz mono tone file of the given length.
std::string toneFile(const soundtest::TempDir& dir, const std::string& name, double seconds,
                     double amplitude = 8000)
{
    // Only the rate is set here, and it must match the 16000 given to tone(). The sample count is
    // seconds × 16000, cut to a whole number: 1.0 s gives 16000 samples and 0.2 s gives 3200.
    wavtest::WavLayout layout;
    layout.sampleRate = 16000;
    const std::string path = dir.file(name);
    wavtest::writeWav(path, layout,
                      wavtest::tone(1000, 16000, static_cast<unsigned>(seconds * 16000), amplitude));
    return path;
}

// A recorder in the bridge with a sink port id of its own, as the audio of a call has.
class Tap : public CMediaObject
{
public:
    // The port record names this object as the owner of an audio sink. addPort fills slot_ with
    // the bridge slot that feeds sink_, and createExternalObject ties that slot to portId_, so the
    // tests can pass port() to connectPorts like any other sink.
    explicit Tap(CSystem* system)
        : CMediaObject("tap", system)
    {
        PortRecord record;
        record.owner = this;
        record.media = PORT_MEDIA_AUDIO;
        record.direction = PORT_SINK;
        record.kind = PORT_KIND_OTHER;
        portId_ = assignPort(record);
        CWrapperPj::confBridge()->addPort(&sink_, "tap", &slot_);
        objectIndex_ = CWrapperPj::createExternalObject("tap", portId_, slot_);
    }
    // Undoes the constructor in reverse order: the external object that refers to slot_ goes
    // before the slot leaves the bridge. Both happen in the body, before sink_ itself is
    // destroyed.
    ~Tap() override
    {
        CWrapperPj::destroyExternalObject(objectIndex_);
        CWrapperPj::confBridge()->removePort(slot_);
    }
    std::uint32_t getObjectType() const override { return 7; }
    std::uint32_t getCategory() const override { return CATEGORY_AUDIO; }
    std::uint32_t port() const { return portId_; }
    // Counts samples of all channels together. The helpers use it only as a progress counter: it
    // tells whether audio is still arriving.
    std::size_t recorded() const { return sink_.all().size(); }
    // RMS of what came in after sample `from`, as the median of 40 ms blocks.
    double rmsFrom(std::size_t from) const
    {
        const sipstack::PortInfo& info = sink_.info();
        // The block is 40 ms because clockRate / 25 is a twenty-fifth of a second, times the
        // channels. At 16000 Hz mono that is 640 samples; at 48000 Hz stereo it is 1920 × 2 =
        // 3840.
        return sipstack::test::blockRms(sink_.all(), from, info.clockRate / 25 * info.channelCount);
    }

private:
    // The bridge writes into this sink through the pointer given to addPort. The destructor body
    // removes the slot before members are destroyed, so the sink outlives its place in the bridge.
    sipstack::test::RecordingSink sink_;
    unsigned slot_ = 0;
    std::uint32_t portId_ = 0;
    std::uint32_t objectIndex_ = 0;
};

// The RMS the tap hears once it is steady and the condition holds (soundtest::steadyRms).
double listen(const Tap& tap, const std::function<bool(double)>& until,
              std::chrono::milliseconds limit = 10s)
{
    // Both lambdas hold tap by reference, so the tap must outlive the call. The first shows
    // steadyRms that samples keep coming. The second measures only from a sample index that
    // steadyRms passes in, so audio from before a level change need not count.
    return soundtest::steadyRms([&] { return tap.recorded(); },
                                [&](std::size_t from) { return tap.rmsFrom(from); }, until, limit);
}

bool loud(double rms)
{
    // A sine written at the default amplitude of 8000 has an RMS of about 8000 / √2 ≈ 5657. The
    // threshold of 300 leaves wide room for loss on the way through the sound server.
    return rms > 300;
}

bool quiet(double rms)
{
    // Readings between 30 and 300 count as neither loud nor quiet, so a fading signal satisfies
    // neither predicate.
    return rms < 30;
}

// Both fields are atomics. The test polls them in eventually() loops while onEndOfFile writes
// them, on whatever thread the player reports from.
class EndOfFileCounter : public CAudioPlayerCB
{
public:
    void onEndOfFile(CAudioPlayer* player) override
    {
        last = player;
        ++count;
    }
    std::atomic<int> count{0};
    std::atomic<CAudioPlayer*> last{nullptr};
};

// One PulseAudio server for the suite; a system per test on a free SIP port.
class AudioObjectsTest : public ::testing::Test
{
protected:
    // The start result is stored, not asserted. Each test's SetUp then fails with startError_ when
    // the one shared server did not come up.
    static void SetUpTestSuite()
    {
        server_ = new sipstack::test::PulseServer;
        started_ = server_->start(startError_);
    }
    static void TearDownTestSuite()
    {
        server_->stop();
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        // Stops each test at once when the suite's server failed to start, and prints the server's
        // own error.
        ASSERT_TRUE(started_) << startError_;
        CErrors::getLastError();
    }
    void TearDown() override
    {
        // Runs after every test. In the device-mode test, which never calls startSystem, system_
        // is still null when it gets here.
        CSystem::destroy(system_);
        system_ = nullptr;
    }
    // Tries up to three times, each with a newly chosen free UDP port, and stops at the first
    // system that is created. Creation can fail when the chosen port is no longer free by the time
    // the system uses it. port_ keeps the port that worked; the door-call test aims its peer at
    // it.
    void startSystem(const std::string& master = "USE_NULL_PORT")
    {
        for (int attempt = 0; attempt < 3 && system_ == nullptr; ++attempt) {
            port_ = testpeer::freeUdpPort();
            CSystemSettings settings = nuktest::loopbackSettings(port_);
            settings.audio.masterDeviceName = master;
            system_ = CSystem::create(settings, &logger_);
        }
        ASSERT_NE(system_, nullptr) << CErrors::getLastError();
    }
    CAudioInterface* audio() const { return system_->getAudio(); }
    // Whether the sound hardware of the device that has this port is open.
    static bool deviceOpen(std::uint32_t portId)
    {
        // Goes from the system's port id to the bridge port, then to the device object that owns
        // that bridge port. It returns false both when no device owns the port and when the
        // device's sound port is closed.
        AudioDevMgr* manager = GetAudioDevMgr(GetAudioObject());
        AudioDeviceObject* vad = FindVadByPort(manager, CWrapperPj::getConfPort(portId));
        return vad != nullptr && IsVadSoundPortOpen(vad);
    }
    // Another device of the server than the speaker, empty when there is none.
    static std::string otherDevice()
    {
        for (const CAudioDeviceDescription& d : CAudioDevice::getAudioDeviceDescriptions()) {
            // rfind with a start position of 0 tests for the prefix "ALSA:". The first description
            // that is usable, has channels both ways and is not SPEAKER wins.
            if (d.name != SPEAKER && d.usable && d.inputChannels > 0 && d.outputChannels > 0 &&
                d.name.rfind("ALSA:", 0) == 0)
                return d.name;
        }
        // An empty name makes the two-device hands-free checks skip themselves.
        return std::string();
    }

    // These three are static inline members: one server and its start result, shared by every test
    // of the suite.
    static inline sipstack::test::PulseServer* server_ = nullptr;
    static inline bool started_ = false;
    static inline std::string startError_;
    nuktest::TestLogger logger_;
    CSystem* system_ = nullptr;
    int port_ = 0;
    // Each test gets its own temporary directory, where its tone files are written.
    soundtest::TempDir dir_{"nukmedia-audio"};
};

TEST_F(AudioObjectsTest, PlayerToSpeakerOpensTheDeviceUntilItsLastConnectionGoes)
{
    startSystem();
    CAudioDevice* speaker = CAudioDevice::create("Speaker", system_, SPEAKER, {});
    ASSERT_NE(speaker, nullptr);
    // The device has one output port id per channel.
    const auto outputs = speaker->getOutputPortIds();
    ASSERT_GE(outputs.size(), 1u);
    EXPECT_LE(outputs.size(), 2u); // sound devices report at most two channels each way
    CAudioPlayer* player = CAudioPlayer::create("Tone", system_, toneFile(dir_, "tone.wav", 1.0),
                                                0, 0, true, nullptr);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->getObjectType(), 2u);
    EXPECT_EQ(player->getCategory(), 2u);
    // Creating the device object does not open the hardware; opening follows connections.
    EXPECT_FALSE(deviceOpen(outputs[0]));

    ASSERT_TRUE(system_->connectPorts(player->getPortId(), outputs[0]));
    EXPECT_TRUE(deviceOpen(outputs[0]));
    // With a single output channel, back() is outputs[0] itself, so the same pair is connected a
    // second time.
    ASSERT_TRUE(system_->connectPorts(player->getPortId(), outputs.back()));
    ASSERT_TRUE(system_->disconnectPorts(player->getPortId(), outputs[0]));
    // deviceOpen reports the whole device, so checking through outputs[0] still sees the
    // connection that remains.
    EXPECT_TRUE(deviceOpen(outputs[0])) << "still used by the other connection";
    ASSERT_TRUE(system_->disconnectPorts(player->getPortId(), outputs.back()));
    EXPECT_FALSE(deviceOpen(outputs[0]));

    // A connection left when the player goes: the unused device is closed with it.
    ASSERT_TRUE(system_->connectPorts(player->getPortId(), outputs[0]));
    // Destroying the player while it is still connected must close the device that only its
    // connection kept open.
    CMediaObject::destroy(player);
    EXPECT_FALSE(deviceOpen(outputs[0]));
    CAudioDevice::destroy(speaker);
}

TEST_F(AudioObjectsTest, EndOfFileIsReportedOnceAndAStartPlaysOnePassAgain)
{
    startSystem();
    // The tap gives the player a connection in the bridge. The 0.2 s file is 3200 samples at 16
    // kHz.
    Tap tap(system_);
    EndOfFileCounter counter;
    CAudioPlayer* player = CAudioPlayer::create("Tone", system_, toneFile(dir_, "short.wav", 0.2),
                                                0, 1, true, &counter);
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(system_->connectPorts(player->getPortId(), tap.port()));
    ASSERT_TRUE(eventually([&] { return counter.count == 1; }));
    EXPECT_EQ(counter.last.load(), player);
    // 500 ms is more than twice the file's length, so a second end-of-file report would have come
    // by now.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(counter.count, 1);
    EXPECT_TRUE(logger_.hasText("): EOF!"));

    // A fresh start must play the file through once more and report end of file a second time.
    EXPECT_TRUE(player->start());
    EXPECT_TRUE(eventually([&] { return counter.count == 2; }));
    CMediaObject::destroy(player);
}

TEST_F(AudioObjectsTest, PlayerCreationFailuresCarryTheirCodes)
{
    startSystem();
    wavtest::WavLayout eightBit;
    eightBit.bits = 8;
    // This is 8000 samples of an 8-bit tone: a file that exists but is in a form the player
    // refuses.
    wavtest::writeWav(dir_.file("8bit.wav"), eightBit, wavtest::tone(1000, 8000, 8000));
    struct Case
    {
        std::vector<CAudioPlayerEntry> files;
        std::int32_t code;
    } cases[] = {
        {{}, ERROR_PLAYER_NO_FILE},
        {{{dir_.file("missing.wav"), 0}}, ERROR_PLAYER_NO_FILE},
        {{{dir_.file("8bit.wav"), 0}}, ERROR_PLAYER_INVALID_FILE},
    };
    // Each case must both return null and leave its own code as the last error. An empty list and
    // a missing file share ERROR_PLAYER_NO_FILE; the 8-bit file gets ERROR_PLAYER_INVALID_FILE.
    for (const Case& c : cases) {
        EXPECT_EQ(CAudioPlayer::create("P", system_, c.files, 1, false, nullptr), nullptr);
        EXPECT_EQ(CErrors::getLastError(), c.code);
    }
}

TEST_F(AudioObjectsTest, MasterDeviceIsSharedByItsNameAndOutlivesDestroy)
{
    startSystem(SPEAKER);
    CAudioDevice* master = system_->getMasterAudioDevice();
    ASSERT_NE(master, nullptr);
    EXPECT_EQ(master->getName(), "AudioMasterDev");
    EXPECT_EQ(master->getObjectType(), 17u);
    // Asking for a device by the master's name returns the master object itself, not a second
    // object.
    EXPECT_EQ(CAudioDevice::create("Speaker", system_, SPEAKER, {}), master);
    // destroy has no effect on the master: the system still returns the same pointer, and its port
    // records still answer.
    CAudioDevice::destroy(master);
    ASSERT_EQ(system_->getMasterAudioDevice(), master);
    const auto outputs = master->getOutputPortIds();
    ASSERT_FALSE(outputs.empty());
    PortRecord record;
    EXPECT_TRUE(master->getPortRecord(outputs[0], record));

    // The master's hardware runs while any connection exists.
    Tap tap(system_);
    CAudioPlayer* player = CAudioPlayer::create("Tone", system_, toneFile(dir_, "tone.wav", 1.0),
                                                0, 0, true, nullptr);
    ASSERT_NE(player, nullptr);
    EXPECT_FALSE(deviceOpen(outputs[0]));
    // The player is connected only to the tap, none of the master's ports. The master's hardware
    // still opens, because any connection in the bridge starts it.
    ASSERT_TRUE(system_->connectPorts(player->getPortId(), tap.port()));
    EXPECT_TRUE(deviceOpen(outputs[0]));
    // More than 16000 samples must arrive, which shows the bridge keeps running on the master's
    // clock while the connection stands.
    EXPECT_TRUE(eventually([&] { return tap.recorded() > 16000; })) << "the master clocks";
    ASSERT_TRUE(system_->disconnectPorts(player->getPortId(), tap.port()));
    // With the last connection gone, the master's hardware closes again.
    EXPECT_FALSE(deviceOpen(outputs[0]));
    CMediaObject::destroy(player);
}

TEST_F(AudioObjectsTest, ASecondObjectForTheSameDeviceIsRefused)
{
    startSystem();
    CAudioDevice* first = CAudioDevice::create("First", system_, SPEAKER, {});
    ASSERT_NE(first, nullptr);
    // A second object for a device name already in use is refused, and the refusal is logged with
    // both the input and the output name.
    EXPECT_EQ(CAudioDevice::create("Second", system_, SPEAKER, {}), nullptr);
    EXPECT_TRUE(logger_.has(LOG_ERROR, "Device Second (in: " + SPEAKER + " out: " + SPEAKER +
                                           ") could not be created, as there already exists an "
                                           "object using this device!"));
    CAudioDevice::destroy(first);
    // Once the first object is destroyed, the device is free again under another object name.
    CAudioDevice* again = CAudioDevice::create("Again", system_, SPEAKER, {});
    EXPECT_NE(again, nullptr);
    CAudioDevice::destroy(again);
    // Destroying must not leave a stale entry behind in the device map.
    EXPECT_FALSE(logger_.hasText("could not be found in global device map"));
}

TEST_F(AudioObjectsTest, DeviceModesAndZeroSettings)
{
    startSystem();
    CAudioDeviceSettings zero;
    // All four fields are zero. Each falls back to its default with a warning: 100 ms latency both
    // ways, 16000 Hz and 20 ms frames.
    zero.sampleRate = zero.frameLengthMs = zero.inputLatencyMs = zero.outputLatencyMs = 0;
    CAudioDevice* device = CAudioDevice::create("Zero", system_, SPEAKER, zero);
    ASSERT_NE(device, nullptr);
    for (const char* line : {"Setting input latency to 100ms (default)",
                             "Setting output latency to 100ms (default)",
                             "Setting sample rate to 16000Hz (default)",
                             "Setting frame size to 20ms (default)"})
        EXPECT_TRUE(logger_.has(LOG_WARNING, line)) << line;
    const CAudioDeviceSettings kept = device->getSettings();
    EXPECT_EQ(kept.sampleRate, 16000u);
    EXPECT_EQ(kept.frameLengthMs, 20u);
    EXPECT_EQ(kept.inputLatencyMs, 100u);
    EXPECT_EQ(kept.outputLatencyMs, 100u);
    const std::size_t channels = device->getInputPortIds().size();
    EXPECT_GE(channels, 1u);
    // In the default mode, outputs and inputs have one port per channel each, so the two counts
    // are equal.
    EXPECT_EQ(device->getOutputPortIds().size(), channels);
    EXPECT_EQ(device->getInputDeviceName(), SPEAKER);
    CAudioDevice::destroy(device);

    CAudioDeviceSettings joined;
    // Mode 1 gives exactly one port each way, whatever channel count mode 0 showed.
    joined.deviceMode = 1;
    device = CAudioDevice::create("Joined", system_, SPEAKER, joined);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getInputPortIds().size(), 1u);
    EXPECT_EQ(device->getOutputPortIds().size(), 1u);
    CAudioDevice::destroy(device);
}

TEST_F(AudioObjectsTest, InvalidDeviceModeFailsTheSystemWith1004)
{
    CSystemSettings settings = nuktest::loopbackSettings(testpeer::freeUdpPort());
    settings.audio.device.deviceMode = 2;
    // No system is started in this test. A creation that fails on the device mode must set the
    // error, log the mode it was given, and leave the wrapper layer uninitialised.
    EXPECT_EQ(CSystem::create(settings, &logger_), nullptr);
    EXPECT_EQ(CErrors::getLastError(), ERROR_SYSTEM_INVALID_DEVICE_MODE);
    EXPECT_TRUE(logger_.has(LOG_ERROR, "Invalid device mode: 2"));
    EXPECT_FALSE(CWrapperPj::isInitialised());
}

// Levels from the object's side: a player's transmit level is what it sends into the bridge.
TEST_F(AudioObjectsTest, PlayerAtHalfLevelIsSixDecibelsDownAtTheSpeaker)
{
    startSystem();
    CAudioDevice* speaker = CAudioDevice::create("Speaker", system_, SPEAKER, {});
    ASSERT_NE(speaker, nullptr);
    Tap monitor(system_);
    CAudioPlayer* player = CAudioPlayer::create("Tone", system_, toneFile(dir_, "tone.wav", 1.0),
                                                0, 0, true, nullptr);
    ASSERT_NE(player, nullptr);
    const std::uint32_t port = player->getPortId();
    // The tone travels from the player to the speaker, into the null sink, and back through the
    // sink's monitor as the device's first input channel, which is connected to the tap.
    ASSERT_TRUE(system_->connectPorts(port, speaker->getOutputPortIds()[0]));
    ASSERT_TRUE(system_->connectPorts(speaker->getInputPortIds()[0], monitor.port()));

    const double full = listen(monitor, loud);
    ASSERT_GT(full, 300.0) << "the tone comes back through the sink's monitor";
    ASSERT_TRUE(audio()->setTxLevel(port, 50));
    // Waiting for the level to fall below 80 % of full ensures the steady reading is taken after
    // the change. A half level should then read 20·log10(0.5) ≈ −6.02 dB.
    const double half = listen(monitor, [&](double rms) { return rms < 0.8 * full; });
    EXPECT_NEAR(20 * std::log10(half / full), -6.0, 1.0) << full << " " << half;

    struct Row
    {
        float db;
        bool accepted;
        std::int32_t percent;
    } rows[] = {{-6.0f, true, 50}, {0.0f, true, 100}, {6.0f, true, 199}, {60.0f, true, 199},
                {-200.0f, true, 0}, {NAN, false, 0},  {INFINITY, false, 0}};
    for (const Row& row : rows) {
        // Setting the level to 77 before each row makes a refused row visible: the level must stay
        // at 77.
        ASSERT_TRUE(audio()->setTxLevel(port, 77));
        EXPECT_EQ(audio()->setPortLevelDb(port, row.db, LEVEL_TX), row.accepted) << row.db;
        EXPECT_EQ(audio()->getTxLevel(port), row.accepted ? row.percent : 77) << row.db;
    }
    ASSERT_TRUE(audio()->setTxLevel(port, 100));
    EXPECT_FLOAT_EQ(audio()->getTxLevelDb(port), 0.0f);
    ASSERT_TRUE(audio()->setTxLevel(port, 0));
    // A level of 0 % reads back as −100 dB, not as minus infinity.
    EXPECT_FLOAT_EQ(audio()->getTxLevelDb(port), -100.0f);
    EXPECT_FALSE(audio()->setTxLevel(port, -1));
    // A source has no receive level; both on it sets the one it has.
    EXPECT_FALSE(audio()->setRxLevel(port, 50));
    EXPECT_TRUE(audio()->setPortLevel(port, 100, LEVEL_BOTH));
    // A port id that no object has is refused, and the refusal is logged as an error.
    EXPECT_FALSE(audio()->setTxLevel(123456, 50));
    EXPECT_TRUE(logger_.has(LOG_ERROR, "AudioObject does not have a valid MediaPort"));

    CMediaObject::destroy(player);
    CAudioDevice::destroy(speaker);
}

// Mic mute: the far end (an RTP stream to a receiving stream on loopback) gets silence while
// the speaker still plays, heard on the device's other input channel.
TEST_F(AudioObjectsTest, MicMuteSilencesTheFarEndWhileTheSpeakerPlays)
{
    startSystem();
    CAudioDevice* device = CAudioDevice::create("Speaker", system_, SPEAKER, {});
    ASSERT_NE(device, nullptr);
    const auto inputs = device->getInputPortIds();
    const auto outputs = device->getOutputPortIds();
    if (inputs.size() < 2)
        GTEST_SKIP() << "the device has one input channel only";
    // Clearing the low bit gives an even port number, the usual place for RTP, with RTCP on the
    // odd port above it.
    const int farPort = testpeer::freeUdpPort() & ~1;
    CStream* receiver = CStream::create("FarEnd", system_, "", 0, "127.0.0.1",
                                        static_cast<std::uint32_t>(farPort), "PCMA",
                                        STREAM_RECEIVE, 1);
    ASSERT_NE(receiver, nullptr);
    CStream* sender = CStream::create("ToFarEnd", system_, "127.0.0.1",
                                      static_cast<std::uint32_t>(farPort), "127.0.0.1", 0, "PCMA",
                                      STREAM_SEND, 1);
    ASSERT_NE(sender, nullptr);
    Tap farEnd(system_);
    Tap room(system_);
    CAudioPlayer* player = CAudioPlayer::create("Tone", system_, toneFile(dir_, "tone.wav", 1.0),
                                                0, 0, true, nullptr);
    ASSERT_NE(player, nullptr);
    const std::uint32_t mic = inputs[0];
    ASSERT_TRUE(system_->connectPorts(player->getPortId(), outputs[0]));
    // The path runs from the player to output 0, back from the monitor on input 0, into the
    // sending stream, over loopback RTP to the receiving stream, and on to the farEnd tap. Input 1
    // hears the same room for the room tap.
    ASSERT_TRUE(system_->connectPorts(mic, sender->getAudioPortId()));
    ASSERT_TRUE(system_->connectPorts(receiver->getAudioPortId(), farEnd.port()));
    ASSERT_TRUE(system_->connectPorts(inputs[1], room.port()));

    ASSERT_TRUE(loud(listen(farEnd, loud))) << "the far end hears the microphone";
    // Only the microphone channel's transmit level changes. The room tap, fed by input 1, shows
    // that the speaker's output is untouched.
    ASSERT_TRUE(audio()->setTxLevel(mic, 0)); // mute: what the microphone sends
    EXPECT_EQ(audio()->getTxLevel(mic), 0);
    EXPECT_TRUE(quiet(listen(farEnd, quiet)));
    EXPECT_TRUE(loud(listen(room, loud))) << "the speaker still plays";
    // The receive level of the same channel is the speaker's: it stays as it was.
    EXPECT_EQ(audio()->getRxLevel(outputs[0]), 100);

    CMediaObject::destroy(player);
    CMediaObject::destroy(sender);
    CMediaObject::destroy(receiver);
    CAudioDevice::destroy(device);
}

TEST_F(AudioObjectsTest, HandsfreeIsRefusedOnBusyOrMismatchedDevices)
{
    startSystem();
    CAudioDevice* a = CAudioDevice::create("A", system_, SPEAKER, {});
    ASSERT_NE(a, nullptr);
    CAudioPlayer* player = CAudioPlayer::create("Tone", system_, toneFile(dir_, "tone.wav", 1.0),
                                                0, 0, true, nullptr);
    ASSERT_NE(player, nullptr);
    const std::uint32_t mic = a->getInputPortIds()[0];
    const std::uint32_t speaker = a->getOutputPortIds()[0];
    CHandsfreeSettings settings;

    // Not channels of a device, or not in the device's own lists.
    EXPECT_EQ(CHandsfree::create("Hf", system_, player->getPortId(), speaker, settings), nullptr);
    EXPECT_TRUE(logger_.hasText("as input for handsfree functions"));
    EXPECT_EQ(CHandsfree::create("Hf", system_, mic, player->getPortId(), settings), nullptr);
    EXPECT_TRUE(logger_.hasText("as output for handsfree functions."));
    // An output port given as the input is not in the device's input list, so no channel is found
    // for it.
    EXPECT_EQ(CHandsfree::create("Hf", system_, speaker, speaker, settings), nullptr);
    EXPECT_TRUE(logger_.hasText("Can't find channel for port"));

    // In use.
    ASSERT_TRUE(system_->connectPorts(player->getPortId(), speaker));
    EXPECT_EQ(CHandsfree::create("Hf", system_, mic, speaker, settings), nullptr);
    EXPECT_TRUE(logger_.has(LOG_ERROR, "Device A is connected already, can't assign it for "
                                       "handsfree functions now"));
    ASSERT_TRUE(system_->disconnectPorts(player->getPortId(), speaker));

    // Two devices that do not agree. (Devices of another frame length cannot join the
    // bridge at all, so that mismatch never reaches hands-free.)
    const std::string other = otherDevice();
    if (!other.empty()) {
        struct Row
        {
            CAudioDeviceSettings settings;
            const char* error;
        };
        CAudioDeviceSettings slower;
        // Only the sample rate differs from the defaults that device A uses.
        slower.sampleRate = 8000;
        CAudioDeviceSettings joined;
        joined.deviceMode = 1;
        const Row rows[] = {
            {slower, "Handsfree devices have different sample rates"},
            {joined, "Handsfree devices have different numbers of channels"},
        };
        for (const Row& row : rows) {
            CAudioDevice* b = CAudioDevice::create("B", system_, other, row.settings);
            ASSERT_NE(b, nullptr) << other;
            // When A has a single input channel, mode 1 also gives B a single channel, so the
            // channel-count row has nothing to catch.
            if (row.settings.deviceMode == 1 && a->getInputPortIds().size() == 1) {
                CAudioDevice::destroy(b);
                continue; // one channel each way: no mismatch to see
            }
            // The microphone comes from A and the speaker from B, so the two devices' settings are
            // compared.
            EXPECT_EQ(CHandsfree::create("Hf", system_, mic, b->getOutputPortIds()[0], settings),
                      nullptr);
            EXPECT_TRUE(logger_.has(LOG_ERROR, row.error)) << row.error;
            CAudioDevice::destroy(b);
        }
    } else {
        std::printf("no second sound device: the mismatch rows are not run\n");
    }

    // On one idle device it works; setSettings with the processing off changes nothing.
    CHandsfree* handsfree = CHandsfree::create("Hf", system_, mic, speaker, settings);
    ASSERT_NE(handsfree, nullptr);
    EXPECT_EQ(handsfree->getObjectType(), 18u);
    EXPECT_EQ(handsfree->getInputPortId(), mic);
    EXPECT_EQ(handsfree->getOutputPortId(), speaker);
    // This copies the settings with processing switched off; setSettings must accept it and still
    // return true.
    CHandsfreeSettings off = settings;
    off.is_enabled = false;
    EXPECT_TRUE(handsfree->setSettings(off));
    CMediaObject::destroy(handsfree);
    CMediaObject::destroy(player);
    CAudioDevice::destroy(a);
}

// Microphone of one device, speaker of another: a joined device runs the processing, and a
// connection to the second device's speaker reaches the joined device.
TEST_F(AudioObjectsTest, HandsfreeJoinsTwoDevicesAndMapsTheirPorts)
{
    startSystem();
    const std::string other = otherDevice();
    if (other.empty())
        GTEST_SKIP() << "no second sound device";
    CAudioDevice* a = CAudioDevice::create("A", system_, SPEAKER, {});
    CAudioDevice* b = CAudioDevice::create("B", system_, other, {});
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Hands-free between the two devices needs equal channel counts, so a mismatch skips the test
    // rather than failing it.
    if (a->getInputPortIds().size() != b->getOutputPortIds().size()) {
        CAudioDevice::destroy(b);
        CAudioDevice::destroy(a);
        GTEST_SKIP() << "the two devices have different channel counts";
    }
    CHandsfreeSettings settings;
    settings.vol_spk = 3.0f;
    const std::uint32_t mic = a->getInputPortIds()[0];
    const std::uint32_t speaker = b->getOutputPortIds()[0];
    CHandsfree* handsfree = CHandsfree::create("Hf", system_, mic, speaker, settings);
    ASSERT_NE(handsfree, nullptr);
    // Creation logs that B's speaker port is mapped onto another port.
    EXPECT_TRUE(logger_.hasText("Mapping output " + std::to_string(speaker) + " to "));
    EXPECT_FLOAT_EQ(handsfree->getSettings().vol_spk, 3.0f);

    CAudioPlayer* player = CAudioPlayer::create("Tone", system_, toneFile(dir_, "tone.wav", 1.0),
                                                0, 0, true, nullptr);
    ASSERT_NE(player, nullptr);
    // The connection names B's speaker, but it is routed to the joined device; the log line and
    // the closed device show this.
    ASSERT_TRUE(system_->connectPorts(player->getPortId(), speaker));
    EXPECT_TRUE(logger_.hasText("for handsfree routing"));
    EXPECT_FALSE(deviceOpen(speaker)) << "the joined device plays, not the device itself";
    ASSERT_TRUE(system_->disconnectPorts(player->getPortId(), speaker));
    CMediaObject::destroy(player);

    CMediaObject::destroy(handsfree);
    // Destroying the hands-free object removes the output mapping. The devices can then be
    // destroyed without leaving entries in the device map.
    EXPECT_TRUE(logger_.hasText("Removing output mapping port id " + std::to_string(speaker)));
    CAudioDevice::destroy(b);
    CAudioDevice::destroy(a);
    EXPECT_FALSE(logger_.hasText("could not be found in global device map"));
}

TEST_F(AudioObjectsTest, StreamCreationChecksItsArgumentsInOrder)
{
    startSystem();
    struct Row
    {
        std::string remote;
        std::uint32_t remotePort;
        std::string local;
        std::uint32_t localPort;
        std::uint32_t direction;
        // The rows follow the order of the checks. An empty remote is allowed only for receiving;
        // the remote address is checked before the local one; the remote port (65536) is checked
        // before the local port (70000); 65535 is the highest port accepted, and local port 0 is
        // allowed.
        std::int32_t code; // 0: made
    } rows[] = {
        {"", 0, "127.0.0.1", 0, STREAM_RECEIVE, 0},
        {"", 4000, "127.0.0.1", 0, STREAM_SEND, ERROR_STREAM_REMOTE_ADDRESS},
        {"", 4000, "127.0.0.1", 0, STREAM_BOTH, ERROR_STREAM_REMOTE_ADDRESS},
        {"300.1.1.1", 4000, "bad", 70000, STREAM_BOTH, ERROR_STREAM_REMOTE_ADDRESS},
        {"127.0.0.1", 4000, "bad", 70000, STREAM_BOTH, ERROR_STREAM_LOCAL_ADDRESS},
        {"127.0.0.1", 65536, "127.0.0.1", 70000, STREAM_SEND, ERROR_STREAM_REMOTE_PORT},
        {"127.0.0.1", 65535, "127.0.0.1", 65536, STREAM_SEND, ERROR_STREAM_LOCAL_PORT},
        {"127.0.0.1", 65535, "127.0.0.1", 0, STREAM_SEND, 0},
    };
    for (const Row& row : rows) {
        CErrors::getLastError();
        CStream* stream = CStream::create("S", system_, row.remote, row.remotePort, row.local,
                                          row.localPort, "PCMA", row.direction, 0);
        const std::string what = row.remote + ":" + std::to_string(row.remotePort) + " " +
                                 row.local + ":" + std::to_string(row.localPort);
        if (row.code == 0) {
            ASSERT_NE(stream, nullptr) << what << " " << CErrors::getLastError();
            EXPECT_EQ(stream->getObjectType(), 1u);
            EXPECT_EQ(stream->getCategory(), 2u);
            EXPECT_NE(stream->getAudioPortId(), 0u);
            EXPECT_EQ(stream->getVideoPortId(), 0u);
            // A new audio-only stream has a video port id of 0, and getError is expected to hold
            // ERROR_STREAM_WRONG_PORT_KIND.
            EXPECT_EQ(stream->getError(), ERROR_STREAM_WRONG_PORT_KIND);
            // Rows that reach here send or receive only. A sending stream's port is a sink that
            // the bridge feeds, and a receiving stream's port is a source.
            EXPECT_EQ(getPortDirection(stream->getAudioPortId()),
                      row.direction == STREAM_SEND ? std::uint32_t(PORT_SINK)
                                                   : std::uint32_t(PORT_SOURCE));
            CMediaObject::destroy(stream);
        } else {
            EXPECT_EQ(stream, nullptr) << what;
            EXPECT_EQ(CErrors::getLastError(), row.code) << what;
        }
    }
    EXPECT_EQ(CStream::create("S", system_, "127.0.0.1", 4000, "", 0, "PCMA", 4, 0), nullptr);
    EXPECT_TRUE(logger_.has(LOG_ERROR, "Could not create Stream - invalid direction: 4"));
    // Direction 3 passes the direction check, so the unsupported codec name is what fails.
    EXPECT_EQ(CStream::create("S", system_, "127.0.0.1", 4000, "", 0, "G729", 3, 0), nullptr);
    EXPECT_TRUE(logger_.has(LOG_ERROR, "Could not create Stream - invalid codec: G729"));
}

TEST_F(AudioObjectsTest, OneCodecObjectPerName)
{
    startSystem();
    CCodecManagerInterface* manager = system_->getCodecManager();
    // The system's codec manager holds one of each.
    EXPECT_EQ(CCodecG711::create(1), nullptr);
    EXPECT_EQ(CCodecG711::create(0), nullptr);
    EXPECT_EQ(CCodecG722::create(), nullptr);
    EXPECT_EQ(CCodecG711::create(2), nullptr);

    manager->removeCodec("PCMU");
    // After removeCodec, the name is free again, but only for one object at a time. Deleting that
    // object frees the name once more.
    CCodecInterface* pcmu = CCodecG711::create(1);
    ASSERT_NE(pcmu, nullptr);
    EXPECT_EQ(pcmu->getName(), "PCMU");
    EXPECT_EQ(pcmu->getMediaType(), 1u);
    EXPECT_EQ(CCodecG711::create(1), nullptr);
    delete pcmu;
    pcmu = CCodecG711::create(1);
    ASSERT_NE(pcmu, nullptr);
    manager->addCodec(pcmu, 100);
    EXPECT_EQ(manager->getPriority("PCMU"), 100);

    // G.722 is offered by the stack only while its object exists.
    manager->removeCodec("G722");
    EXPECT_TRUE(CWrapperPj::codecRegistry()->findCodecsById("G722").empty());
    CCodecInterface* g722 = CCodecG722::create();
    ASSERT_NE(g722, nullptr);
    EXPECT_EQ(g722->getName(), "G722");
    EXPECT_FALSE(CWrapperPj::codecRegistry()->findCodecsById("G722").empty());
    EXPECT_EQ(CCodecG722::create(), nullptr);
    manager->addCodec(g722, 100);
    EXPECT_EQ(manager->getCodecKind("G722"), 1u);
}

// ---- a door call that gets no call audio ------------------------------------------------------

using nuktest::EventQueue;

// Each callback is stored as a text line in the queue for waitFor to find. The disconnect line
// carries the code; transfer status and DTMF are ignored.
class CallEvents : public CSipCallCB
{
public:
    void onRinging(CSipCall*) override { events.add("ringing"); }
    void onConfirmed(CSipCall*) override { events.add("confirmed"); }
    void onTransferStatus(CSipCall*, int, const std::string&) override {}
    void onDisconnected(CSipCall*, int code) override
    {
        events.add("disconnected " + std::to_string(code));
    }
    void onHeld(CSipCall*) override { events.add("held"); }
    void onResumed(CSipCall*) override { events.add("resumed"); }
    void onMediaActive(CSipCall*) override { events.add("media active"); }
    void onDtmf(CSipCall*, char) override {}
    EventQueue events;
};

using AccountEvents = nuktest::IncomingCallTaker<CallEvents>;

// An observation call: answered, its port never connected (it sends only silence, on the
// bridge's clock); the call still runs its course until the door hangs up.
TEST_F(AudioObjectsTest, DoorCallWithoutCallAudioSurvivesUntilTheDoorHangsUp)
{
    startSystem();
    AccountEvents accountEvents;
    accountEvents.system = system_;
    CSipAccountSettings settings;
    settings.user = "client";
    CSipAccount* account = CSipAccount::create("client", system_, settings, &accountEvents);
    ASSERT_NE(account, nullptr);
    // The account must be registered before the peer starts calling it.
    ASSERT_TRUE(account->registerAccount(0));
    {
        // The inner block destroys the SIPp peer before the account it calls goes away. The peer
        // sends to the system's own SIP port as user client.
        testpeer::Sipp door(SCENARIOS + "/door_call_quiet.xml", testpeer::freeUdpPort(),
                            "127.0.0.1:" + std::to_string(port_), "client");
        ASSERT_TRUE(accountEvents.taken.waitFor("taken"));
        CSipCall* call = accountEvents.call;
        ASSERT_TRUE(call->accept());
        CallEvents& events = accountEvents.callEvents;
        EXPECT_TRUE(events.events.waitFor("confirmed"));
        EXPECT_TRUE(events.events.waitFor("media active"));
        const std::uint32_t port = call->getAudioSourcePortId();
        EXPECT_NE(port, 0u);
        // The call's port has a place in the bridge, yet the debug interface lists no connections
        // at all.
        EXPECT_GT(CWrapperPj::getConfPort(port), 0);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> connections;
        system_->getDebug()->getConnections(connections);
        EXPECT_TRUE(connections.empty());
        EXPECT_TRUE(events.events.waitFor("disconnected"));
        // An exit code of 0 means the peer ran its scenario through to its own hang-up.
        EXPECT_EQ(door.wait(), 0);
        // The call is destroyed inside the block, while the peer still exists; the account follows
        // after the block ends.
        CSipCall::destroy(call);
    }
    CMediaObject::destroy(account);
}

} // namespace
