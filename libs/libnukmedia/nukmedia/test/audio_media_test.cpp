// The audio layer's media ports that are no sound hardware: the WAV play list driven frame
// by frame, RTP audio streams on loopback, and the object handler.

#include "audio/pj_audio.h"
#include "audio/pj_objects.h"
#include "audio/pj_stream.h"
#include "audio/pj_wavplaylist.h"

#include "netns_support.h"
#include "sound_test_support.h"
#include "wav_writer.h"

#include <sipstack/codec_manager.h>
#include <sipstack/conf_bridge.h>
#include <sipstack/pool_factory.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace nukMedia;
using sipstack::status_t;

namespace {

// The clock rate every port in these tests is expected to report, and the rate the Goertzel checks
// assume for the received tone.
constexpr unsigned RATE = 8000;
constexpr unsigned FRAME = 160; // 20 ms at 8 kHz
constexpr int NONE = -1;        // a frame of type none
constexpr int MIXED = -2;       // a frame that is not one value throughout

// Counts the entries of /proc/self/fd, which include the directory's own entries and the
// descriptor opendir holds; the count is only compared before and after, so those extras cancel
// out. It gives 0 when the directory cannot be opened.
unsigned openDescriptors()
{
    unsigned count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr)
            ++count;
        ::closedir(dir);
    }
    return count;
}

// What a port delivers, one value per frame.
struct Delivery
{
    // One entry per pulled frame: NONE, MIXED or the single sample value the frame holds
    // throughout.
    std::vector<int> values;
    std::vector<status_t> statuses;
};

// Reduces a frame to one number so whole deliveries compare as plain vectors: a frame of 160
// samples all 1003 gives 1003, one with any sample differing from the first gives MIXED, and any
// non-audio frame gives NONE.
int frameValue(const sipstack::Frame& frame)
{
    if (frame.type != sipstack::FrameType::Audio)
        return NONE;
    for (std::size_t i = 1; i < frame.sampleCount; ++i) {
        if (frame.samples[i] != frame.samples[0])
            return MIXED;
    }
    return frame.samples[0];
}

// Pulls frames one at a time into a single reused buffer sized for one frame of the port,
// recording each status beside the frame's value; each frame's value is taken before the next
// getFrame overwrites the buffer.
Delivery pull(sipstack::MediaPort* port, unsigned frames)
{
    Delivery out;
    std::vector<std::int16_t> samples(port->info().frameSamples());
    for (unsigned i = 0; i < frames; ++i) {
        sipstack::Frame frame;
        frame.samples = samples.data();
        out.statuses.push_back(port->getFrame(frame));
        out.values.push_back(frameValue(frame));
    }
    return out;
}

// frames of the values first .. first + count - 1, or count frames of one value
std::vector<int> stepped(int first, unsigned count)
{
    std::vector<int> values;
    for (unsigned k = 0; k < count; ++k)
        values.push_back(first + static_cast<int>(k));
    return values;
}

// The counterpart of stepped: count frames of the one value, as used for silent gaps.
std::vector<int> same(int value, unsigned count)
{
    return std::vector<int>(count, value);
}

// Joins the parts in the order given, so a full pass is written as file, gap, file.
std::vector<int> concat(std::initializer_list<std::vector<int>> parts)
{
    std::vector<int> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

class WavPlaylistTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both pool sizes are 4000 bytes.
        pool_ = factory_.createPool("wav-test", 4000, 4000);
        // File A: 10 frames of 1001..1010, file B: 7 frames of 2001..2007.
        fileA_ = dir_.file("a.wav");
        // Values never repeat within or across the two files, so a frame out of place, lost or
        // played twice shows up as a mismatch.
        fileB_ = dir_.file("b.wav");
        ASSERT_TRUE(wavtest::writeWav(fileA_, {}, wavtest::steppedFrames(10, FRAME, 1001)));
        ASSERT_TRUE(wavtest::writeWav(fileB_, {}, wavtest::steppedFrames(7, FRAME, 2001)));
    }
    void TearDown() override
    {
        DestroyWavPlaylist(port_);
        factory_.releasePool(pool_);
    }
    // Destroys any list from an earlier call first, so one test can build several lists in turn,
    // as the play-count loop does.
    status_t create(const std::vector<WavPlaylistEntry>& files, unsigned playCount)
    {
        DestroyWavPlaylist(port_);
        port_ = nullptr;
        // Every list here uses 20 ms frames; playCount is how many times the whole list is played,
        // with 0 as used by the repeating test.
        return CreateWavPlaylist(pool_, "", files, 20, playCount, 0, &port_);
    }
    // Frames up to and including the first frame of type none, at most limit.
    Delivery untilNone(unsigned limit = 1000)
    {
        // Pulls single frames until the first NONE or until limit frames; limit keeps a list that
        // never ends from hanging the test.
        Delivery out;
        for (unsigned i = 0; i < limit; ++i) {
            Delivery one = pull(port_, 1);
            out.values.push_back(one.values[0]);
            out.statuses.push_back(one.statuses[0]);
            if (one.values[0] == NONE)
                break;
        }
        return out;
    }
    // The delivered frames before the trailing zeros of the last buffer and the final none.
    static std::vector<int> played(const Delivery& delivery)
    {
        // Example: values 2006, 2007, 0, 0, NONE become 2006, 2007. This relies on no file holding
        // a frame of value 0 at its end.
        std::vector<int> values = delivery.values;
        if (!values.empty() && values.back() == NONE)
            values.pop_back();
        while (!values.empty() && values.back() == 0)
            values.pop_back();
        return values;
    }

    // Holds every WAV the tests write, including files written inside a test.
    soundtest::TempDir dir_{"nukmedia-wav"};
    sipstack::PoolFactory factory_;
    sipstack::Pool* pool_ = nullptr;
    sipstack::MediaPort* port_ = nullptr;
    std::string fileA_;
    std::string fileB_;
};

// Records how often the end callback ran and with which port, so tests can check it fired once and
// for the right list.
struct EndCount
{
    int calls = 0;
    sipstack::MediaPort* port = nullptr;
};

status_t onEnd(sipstack::MediaPort* port, void* user)
{
    auto* count = static_cast<EndCount*>(user);
    ++count->calls;
    count->port = port;
    // Returns 0 as the status of the callback.
    return 0;
}

TEST_F(WavPlaylistTest, PlaysFilesGapsAndPassesInOrderExactToTheFrame)
{
    // A 500 ms gap at 20 ms frames is 25 silent frames; B has gap 0, so nothing follows it and a
    // pass is 10 + 25 + 7 = 42 frames, or 84 when played twice.
    const std::vector<int> pass =
        concat({stepped(1001, 10), same(0, 25), stepped(2001, 7)}); // 500 ms = 25 frames
    for (unsigned playCount : {1u, 2u}) {
        SCOPED_TRACE(playCount);
        ASSERT_EQ(create({{fileA_, 500}, {fileB_, 0}}, playCount), 0);
        EXPECT_EQ(port_->info().clockRate, RATE);
        EXPECT_EQ(port_->info().samplesPerFrame, FRAME);
        EXPECT_EQ(port_->info().signature, WAV_PLAYLIST_SIGNATURE);
        const Delivery delivery = untilNone();
        std::vector<int> expected = pass;
        if (playCount == 2)
            expected = concat({pass, pass});
        EXPECT_EQ(played(delivery), expected);
        // After the end: nothing but the rest of the last buffer, in zeros.
        const std::size_t tail = delivery.values.size() - 1 - expected.size();
        // At 2 bytes per sample a frame is 320 bytes, so the bound of 4000 + 320 bytes allows at
        // most 13 trailing zero frames.
        EXPECT_LE(tail * FRAME * 2, 4000u + FRAME * 2);
        EXPECT_EQ(delivery.values.back(), NONE);
        // The frame of type none that ends the list carries SS_EEOF, not 0.
        EXPECT_EQ(delivery.statuses.back(), sipstack::SS_EEOF);
        // Without an end callback the list stays ended.
        EXPECT_EQ(pull(port_, 3).values, same(NONE, 3));
    }
}

TEST_F(WavPlaylistTest, WithoutEndRepeatsWithEveryGapRoundedUpToWholeFrames)
{
    // The 30 ms gap comes out as 2 frames: 30 / 20 = 1.5, rounded up.
    ASSERT_EQ(create({{fileA_, 500}, {fileB_, 30}}, 0), 0); // 30 ms = 2 frames
    EndCount ends;
    // The callback is set here, yet it must never run, since a play count of 0 never reaches the
    // end.
    ASSERT_EQ(SetWavPlaylistEofCallback(port_, &ends, &onEnd), 0);
    const std::vector<int> pass =
        concat({stepped(1001, 10), same(0, 25), stepped(2001, 7), same(0, 2)});
    // 5 passes of 10 + 25 + 7 + 2 = 44 frames, 220 frames in all; B's gap now follows it on every
    // pass, the last one included.
    const Delivery delivery = pull(port_, static_cast<unsigned>(pass.size() * 5));
    EXPECT_EQ(delivery.values, concat({pass, pass, pass, pass, pass}));
    EXPECT_EQ(ends.calls, 0);
}

TEST_F(WavPlaylistTest, PausedListDeliversNothingAndResumesWhereItStopped)
{
    ASSERT_EQ(create({{fileA_, 0}}, 1), 0);
    EXPECT_EQ(pull(port_, 4).values, stepped(1001, 4));
    EXPECT_EQ(PauseWavPlaylist(port_), 0);
    // While paused each pull gives a frame of type none with status 0, so a pause cannot be
    // mistaken for the SS_EEOF end.
    const Delivery paused = pull(port_, 20);
    EXPECT_EQ(paused.values, same(NONE, 20));
    EXPECT_EQ(paused.statuses, std::vector<status_t>(20, 0));
    EXPECT_EQ(ResumeWavPlaylist(port_), 0);
    // Four frames, 1001 to 1004, were played before the pause, so playing resumes at 1005 with
    // nothing skipped or repeated.
    EXPECT_EQ(pull(port_, 6).values, stepped(1005, 6));
    // A null port is ignored.
    EXPECT_EQ(PauseWavPlaylist(nullptr), 0);
    EXPECT_EQ(ResumeWavPlaylist(nullptr), 0);
}

TEST_F(WavPlaylistTest, ReportsTheEndOnceThenStandsPausedAtItsStartForOneMorePass)
{
    // Two plays of the list, this time with an end callback, unlike the first test.
    ASSERT_EQ(create({{fileA_, 500}, {fileB_, 0}}, 2), 0);
    EndCount ends;
    ASSERT_EQ(SetWavPlaylistEofCallback(port_, &ends, &onEnd), 0);
    const std::vector<int> pass = concat({stepped(1001, 10), same(0, 25), stepped(2001, 7)});

    Delivery first = untilNone();
    EXPECT_EQ(played(first), concat({pass, pass}));
    // The filling after the end reports it (and the port stands paused from then on).
    EXPECT_EQ(std::count(first.statuses.begin(), first.statuses.end(), sipstack::SS_EEOF), 1);
    EXPECT_EQ(ends.calls, 1);
    EXPECT_EQ(ends.port, port_);
    // Paused: nothing more, and no second report.
    EXPECT_EQ(pull(port_, 30).values, same(NONE, 30));
    EXPECT_EQ(ends.calls, 1);

    // Resuming after the end starts the list again from its first frame and plays it only once,
    // although the list was created with a play count of 2.
    ResumeWavPlaylist(port_);
    Delivery again = untilNone();
    EXPECT_EQ(played(again), pass); // from the start, one pass only
    // The second pass ends with a second callback.
    EXPECT_EQ(ends.calls, 2);
}

TEST_F(WavPlaylistTest, CallbackIsSetOnlyOnPlayLists)
{
    ASSERT_EQ(create({{fileA_, 0}}, 1), 0);
    EndCount ends;
    // A null port is refused as an invalid argument.
    EXPECT_EQ(SetWavPlaylistEofCallback(nullptr, &ends, &onEnd), sipstack::SS_EINVAL);
    sipstack::MediaPort other(sipstack::PortInfo{});
    // A port built from default port info is not a play list, so the call is refused as an invalid
    // operation rather than an invalid argument.
    EXPECT_EQ(SetWavPlaylistEofCallback(&other, &ends, &onEnd), sipstack::SS_EINVALIDOP);
}

TEST_F(WavPlaylistTest, AcceptsOddSizedChunksWithPadBytesAndChunksAfterTheSamples)
{
    wavtest::WavLayout layout;
    // 16 bytes of format plus 3 extra make 19, an odd size, so a pad byte must follow before the
    // next chunk.
    layout.fmtExtra = 3; // a 19-byte format chunk and its pad byte
    // Chunks of 3 and 7 bytes ahead of the samples need pad bytes too; a reader that ignored the
    // padding would lose its place in the file.
    layout.before = {{"LIST", "odd"}, {"junk", std::string(7, 'x')}};
    // A chunk after the sample data must not be played as samples.
    layout.after = {{"LIST", std::string(9, '\x7f')}};
    const std::string path = dir_.file("padded.wav");
    ASSERT_TRUE(wavtest::writeWav(path, layout, wavtest::steppedFrames(5, FRAME, 301)));
    ASSERT_EQ(create({{path, 0}}, 1), 0);
    EXPECT_EQ(played(untilNone()), stepped(301, 5));
}

TEST_F(WavPlaylistTest, RefusesFilesItCannotPlay)
{
    // Writes one test file and gives back its path; a failed write is recorded without stopping
    // the test.
    auto write = [this](const std::string& name, const wavtest::WavLayout& layout,
                        const std::vector<std::int16_t>& samples) {
        const std::string path = dir_.file(name);
        EXPECT_TRUE(wavtest::writeWav(path, layout, samples));
        return path;
    };
    // Five frames of samples shared by the files whose header alone makes them unplayable.
    const auto frames = wavtest::steppedFrames(5, FRAME, 1);
    wavtest::WavLayout eightBit;
    eightBit.bits = 8;
    wavtest::WavLayout wideband;
    wideband.sampleRate = 16000;
    wavtest::WavLayout notRiff;
    notRiff.riff = "RIFX";
    wavtest::WavLayout overlong; // the data chunk claims more than the file holds
    overlong.dataSizeDelta = 64;
    wavtest::WavLayout stereo8; // block size not 2 bytes per channel
    stereo8.channels = 2;
    stereo8.bits = 8;

    struct Case
    {
        const char* what;
        std::vector<WavPlaylistEntry> files;
        status_t status;
    };
    // One case per refusal, each naming the status the create must give.
    const std::vector<Case> cases = {
        {"8-bit", {{write("8bit.wav", eightBit, frames), 0}}, sipstack::SS_MEDIA_EWAVEUNSUPP},
        {"8-bit stereo",
         {{write("8bit2.wav", stereo8, frames), 0}},
         sipstack::SS_MEDIA_EWAVEUNSUPP},
        {"398 bytes of samples",
         {{write("short.wav", {}, std::vector<std::int16_t>(199, 5)), 0}},
         sipstack::SS_MEDIA_EWAVETOOSHORT},
        {"mixed rates",
         {{fileA_, 0}, {write("wide.wav", wideband, frames), 0}},
         sipstack::SS_MEDIA_EWAVEUNSUPP},
        {"not RIFF", {{write("rifx.wav", notRiff, frames), 0}}, sipstack::SS_MEDIA_ENOTVALIDWAVE},
        {"data beyond the file",
         {{write("long.wav", overlong, frames), 0}},
         sipstack::SS_MEDIA_EWAVEUNSUPP},
        {"missing file", {{fileA_, 0}, {dir_.file("none.wav"), 0}}, sipstack::SS_ENOTFOUND},
        {"path too long", {{"/" + std::string(PATH_MAX, 'p'), 0}}, sipstack::SS_ENAMETOOLONG},
        {"empty path", {{"", 0}}, sipstack::SS_EINVAL},
        {"no files", {}, sipstack::SS_EINVAL},
    };
    // Taken before any case runs so that a file left open by a refused create shows up as a change
    // in the count.
    const unsigned descriptors = openDescriptors();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sipstack::MediaPort* port = nullptr;
        // Every case is created with a play count of 1.
        EXPECT_EQ(CreateWavPlaylist(pool_, "", c.files, 20, 1, 0, &port), c.status);
        // A refused create must leave the out port null.
        EXPECT_EQ(port, nullptr);
    }
    EXPECT_EQ(openDescriptors(), descriptors); // files opened before a refusal are closed
    // A null pool is refused outright; port_ here stays whatever it was before.
    EXPECT_EQ(CreateWavPlaylist(nullptr, "", {{fileA_, 0}}, 20, 1, 0, &port_), sipstack::SS_EINVAL);
}

// RTP audio streams ------------------------------------------------------------------------

std::string g_refused; // why there is no network namespace; empty when there is one

// Power of one frequency in the samples (Goertzel).
double powerAt(const std::vector<std::int16_t>& samples, double frequency, unsigned rate)
{
    // Goertzel recurrence: at 1000 Hz and 8000 samples per second the coefficient is 2·cos(π/4),
    // about 1.414.
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / rate);
    double s1 = 0;
    double s2 = 0;
    for (std::int16_t sample : samples) {
        const double s0 = sample + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // The squared magnitude of the frequency's bin over the whole sample run, comparable only
    // between calls over the same samples.
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

class AudioStreamTest : public ::testing::Test
{
protected:
    void SetUp() override { pool_ = factory_.createPool("stream-test", 1000, 1000); }
    void TearDown() override
    {
        DestroyAudioStream(sender_);
        DestroyAudioStream(receiver_);
        factory_.releasePool(pool_);
    }
    // Puts a 1 kHz tone to the sender at the pace of a clock and keeps what the receiver's
    // port gives as audio.
    std::vector<std::int16_t> pumpTone(unsigned frames)
    {
        // Frames go in through the sender's port and come out of the receiver's port.
        sipstack::MediaPort* in = GetAudioStreamPort(sender_);
        sipstack::MediaPort* out = GetAudioStreamPort(receiver_);
        const unsigned size = in->info().samplesPerFrame;
        const std::vector<std::int16_t> tone =
            wavtest::tone(1000, in->info().clockRate, size * frames);
        std::vector<std::int16_t> received;
        std::vector<std::int16_t> buffer(out->info().frameSamples());
        for (unsigned i = 0; i < frames; ++i) {
            sipstack::Frame frame;
            frame.type = sipstack::FrameType::Audio;
            // The samples pointer is not const, hence the cast; the tone is only read.
            frame.samples = const_cast<std::int16_t*>(tone.data()) + i * size;
            frame.sampleCount = size;
            in->putFrame(frame);
            // Sleeping one frame's time between put and get makes the loop behave like a 20 ms
            // clock, giving each packet time to arrive.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            sipstack::Frame got;
            got.samples = buffer.data();
            out->getFrame(got);
            // Non-audio frames, such as those before anything has arrived, are left out, so an
            // empty result means nothing was received.
            if (got.type == sipstack::FrameType::Audio)
                received.insert(received.end(), buffer.begin(), buffer.end());
        }
        return received;
    }

    sipstack::CodecManager codecs_;
    sipstack::PoolFactory factory_;
    sipstack::Pool* pool_ = nullptr;
    AudioStream* sender_ = nullptr;
    AudioStream* receiver_ = nullptr;
};

TEST_F(AudioStreamTest, SendsATonePutToItsPortToAReceivingStream)
{
    // The receiver is created with local port 0 and its bound port is read back afterwards.
    ASSERT_EQ(CreateAudioStream(pool_, &codecs_, "PCMA", 2, 0, "", 0, "127.0.0.1", 1, &receiver_),
              0);
    const unsigned port =
        GetAudioStreamPort(receiver_) != nullptr
            ? static_cast<sipstack::RtpAudioPort*>(GetAudioStreamPort(receiver_))->localPort()
            : 0;
    ASSERT_NE(port, 0u);
    // The codec is named in lower case here, so the name is matched without regard to case.
    ASSERT_EQ(CreateAudioStream(pool_, &codecs_, "pcma", 1, port, "127.0.0.1", 0, "", 1, &sender_),
              0);
    ASSERT_EQ(StartAudioStream(receiver_), 0);
    // Created stopped: nothing goes out before the start.
    EXPECT_TRUE(pumpTone(8).empty());
    ASSERT_EQ(StartAudioStream(sender_), 0);
    const std::vector<std::int16_t> received = pumpTone(40);
    // Of 40 frames put, at least 20 must come back as audio.
    ASSERT_GE(received.size(), 20u * FRAME);
    // The tone holds 1 kHz only, so its power must exceed 100 times the power at 1700 Hz.
    EXPECT_GT(powerAt(received, 1000, RATE), 100 * powerAt(received, 1700, RATE));
    // A paused sender sends nothing more.
    ASSERT_EQ(PauseAudioStream(sender_, 1), 0);
    // The first 10 frames after the pause may still carry packets sent before it and are not
    // checked.
    pumpTone(10); // what was on the way
    EXPECT_TRUE(pumpTone(10).empty());
}

TEST_F(AudioStreamTest, RefusesDuplexToAGroupAndUnknownCodecs)
{
    // Created with 3 and a group address as remote, the stream must be refused.
    EXPECT_EQ(CreateAudioStream(pool_, &codecs_, "PCMA", 3, 5004, "224.0.0.1", 0, "", 1, &sender_),
              sipstack::SS_MEDIA_ERROR);
    EXPECT_EQ(sender_, nullptr);
    // A codec that is not known gives SS_ENOTFOUND, and the out pointer stays null.
    EXPECT_EQ(CreateAudioStream(pool_, &codecs_, "G729", 1, 5004, "127.0.0.1", 0, "", 1, &sender_),
              sipstack::SS_ENOTFOUND);
    EXPECT_EQ(sender_, nullptr);
}

bool joinedOnLoopback(const std::string& groupHex)
{
    // Reads the whole file and searches it for the text; if the file cannot be read the text is
    // empty and the result is false.
    std::ifstream igmp("/proc/net/igmp");
    std::stringstream text;
    text << igmp.rdbuf();
    return text.str().find(groupHex) != std::string::npos;
}

TEST_F(AudioStreamTest, ReceivesFromAMulticastGroupItJoins)
{
    // g_refused is set once in main, before the tests run.
    if (!g_refused.empty())
        GTEST_SKIP() << "no network namespace for the multicast test: " << g_refused;
    const std::string group = "239.255.42.42";
    const unsigned port = 42000;
    // The receiver is given the group as its address and the same port on both sides.
    ASSERT_EQ(CreateAudioStream(pool_, &codecs_, "PCMA", 2, port, group, port, "", 1, &receiver_),
              0);
    EXPECT_TRUE(joinedOnLoopback("2A2AFFEF")); // the group as the kernel lists it
    // The sender sends to the group on that port.
    ASSERT_EQ(CreateAudioStream(pool_, &codecs_, "PCMA", 1, port, group, 0, "", 1, &sender_), 0);
    ASSERT_EQ(StartAudioStream(receiver_), 0);
    ASSERT_EQ(StartAudioStream(sender_), 0);
    const std::vector<std::int16_t> received = pumpTone(40);
    ASSERT_GE(received.size(), 20u * FRAME);
    EXPECT_GT(powerAt(received, 1000, RATE), 100 * powerAt(received, 1700, RATE));
}

// Object handler ---------------------------------------------------------------------------

class ObjectHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Defaults first, then only the port limit is changed.
        AudioConfig config;
        GetDefaultAudioConfig(&config);
        config.maxPorts = 8;
        ASSERT_EQ(CreateAudioObject(&factory_, &config, nullptr, &audio_), 0);
        // The handler is created with 3, and the test below finds exactly indices 1 to 3 usable.
        ASSERT_EQ(CreateObjectHandler(&factory_, 3, audio_, &handler_), 0);
        file_ = dir_.file("ring.wav");
        ASSERT_TRUE(wavtest::writeWav(file_, {}, wavtest::steppedFrames(10, FRAME, 1)));
    }
    void TearDown() override
    {
        DestroyObjectHandler(handler_);
        if (audio_ != nullptr) {
            EXPECT_EQ(DestroyAudioObject(audio_), 0);
        }
        // Every pool the handler and the audio object created must be released by now.
        EXPECT_EQ(factory_.poolCount(), 0u);
    }
    bool hasPool(const std::string& name) const
    {
        // Copies the names of the pools the factory currently holds.
        const std::vector<std::string> names = factory_.poolNames();
        return std::find(names.begin(), names.end(), name) != names.end();
    }
    std::string slotName(unsigned slot) const
    {
        sipstack::ConfBridge::SlotInfo info;
        // An empty name stands for a slot that is free or not valid, which is how the tests see
        // that a port left the bridge.
        if (GetConfBridge(audio_)->getSlotInfo(slot, info) != 0)
            return std::string();
        return info.name;
    }

    soundtest::TempDir dir_{"nukmedia-wav"};
    std::string file_;
    sipstack::PoolFactory factory_;
    sipstack::CodecManager codecs_;
    AudioObject* audio_ = nullptr;
    ObjectHandler* handler_ = nullptr;
};

TEST_F(ObjectHandlerTest, NumbersObjectsInSlotsAndReusesFreedOnes)
{
    EXPECT_TRUE(hasPool("ObjectHandler"));
    int a = 0, b = 0, c = 0, d = 0;
    unsigned index = 0;
    for (auto [data, name, expected] : {std::make_tuple(&a, "a", 1u), std::make_tuple(&b, "b", 2u),
                                        std::make_tuple(&c, "c", 3u)}) {
        // Indices are handed out from 1 in order of adding.
        ASSERT_EQ(AddObject(handler_, OBJECT_EXTERNAL, data, nullptr, name, &index), 0);
        EXPECT_EQ(index, expected);
    }
    EXPECT_TRUE(hasPool("ObjNamePool"));
    // A fourth object does not fit in 3 places and is refused with SS_ENOMEM.
    EXPECT_EQ(AddObject(handler_, OBJECT_EXTERNAL, &d, nullptr, "d", &index), sipstack::SS_ENOMEM);

    int type = 0;
    std::string name;
    EXPECT_EQ(GetObject(handler_, 2, &type, &name), &b);
    EXPECT_EQ(type, OBJECT_EXTERNAL);
    EXPECT_EQ(name, "b");
    EXPECT_EQ(FindObject(handler_, &c, &type, &name), 3u);
    EXPECT_EQ(name, "c");
    EXPECT_EQ(FindObject(handler_, &d, nullptr, nullptr), 0u);
    // 0 and 4 lie outside the indices 1 to 3 and give null.
    EXPECT_EQ(GetObject(handler_, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetObject(handler_, 4, nullptr, nullptr), nullptr);

    EXPECT_EQ(RemoveObject(handler_, 2), 0);
    // Removing an index that is already free is refused.
    EXPECT_EQ(RemoveObject(handler_, 2), sipstack::SS_EINVAL);
    EXPECT_EQ(GetObject(handler_, 2, nullptr, nullptr), nullptr);
    // The lowest free index, 2, is reused, and an empty name is kept as empty.
    ASSERT_EQ(AddObject(handler_, OBJECT_EXTERNAL, &d, nullptr, "", &index), 0);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(GetObject(handler_, 2, nullptr, &name), &d);
    EXPECT_EQ(name, "");

    // Index 0 is never an object: destroying it is ignored; an object of another kind is no
    // stream or player.
    EXPECT_EQ(DestroyStreamObject(handler_, 0), 0);
    EXPECT_EQ(DestroyWavPlayerObject(handler_, 0), 0);
    // Object 1 is an external object, not a stream, so destroying it as a stream is refused and it
    // stays in place.
    EXPECT_EQ(DestroyStreamObject(handler_, 1), sipstack::SS_EINVAL);
    EXPECT_EQ(DestroyWavPlayerObject(handler_, 3), sipstack::SS_EINVAL);
    EXPECT_EQ(GetObject(handler_, 1, nullptr, nullptr), &a);
    for (unsigned i = 1; i <= 3; ++i)
        EXPECT_EQ(RemoveObject(handler_, i), 0);
    // The name pool exists only while named objects do; it goes once all three are removed.
    EXPECT_FALSE(hasPool("ObjNamePool"));
}

TEST_F(ObjectHandlerTest, StreamAndPlayerObjectsComeAndGoAsBridgePorts)
{
    unsigned player = 0;
    unsigned playerSlot = 0;
    // The object's name also becomes the name of its pool, as the checks on pools "ring" and
    // "door" show.
    ASSERT_EQ(CreateWavPlayerObject(handler_, "ring", 1, false, {{file_, 0}}, nullptr, nullptr,
                                    &player, &playerSlot),
              0);
    unsigned stream = 0;
    unsigned streamSlot = 0;
    ASSERT_EQ(CreateStreamObject(handler_, "door", &codecs_, "PCMA", 3, 40000, "127.0.0.1", 0, "",
                                 1, true, &stream, &streamSlot),
              0);
    // The player was added first, so it has index 1 and the stream index 2.
    EXPECT_EQ(player, 1u);
    EXPECT_EQ(stream, 2u);
    EXPECT_NE(playerSlot, 0u);
    EXPECT_NE(streamSlot, playerSlot);
    EXPECT_EQ(slotName(playerSlot), "WavListPlayer");
    EXPECT_EQ(slotName(streamSlot), "Stream");
    ASSERT_NE(GetObjectPort(handler_, player), nullptr);
    EXPECT_EQ(GetObjectPort(handler_, player)->info().signature, WAV_PLAYLIST_SIGNATURE);
    // Each object's port carries the signature of its kind, so the player's port is a WAV play
    // list and the stream's an RTP audio port.
    EXPECT_EQ(GetObjectPort(handler_, stream)->info().signature, sipstack::RtpAudioPort::SIGNATURE);
    EXPECT_TRUE(hasPool("ring"));
    EXPECT_TRUE(hasPool("door"));
    int type = 0;
    std::string name;
    // Looking up an object by its port gives its index along with its type and name.
    EXPECT_EQ(FindObject(handler_, GetObjectPort(handler_, player), &type, &name), player);
    EXPECT_EQ(type, OBJECT_WAV_PLAYLIST);
    EXPECT_EQ(name, "ring");
    EXPECT_EQ(ConnectPorts(audio_, playerSlot, streamSlot), 0);

    // A file that is no WAV leaves nothing behind.
    unsigned refused = 0;
    unsigned refusedSlot = 0;
    // The file does not exist, so the create fails with SS_ENOTFOUND.
    EXPECT_EQ(CreateWavPlayerObject(handler_, "bad", 1, true, {{dir_.file("none.wav"), 0}}, nullptr,
                                    nullptr, &refused, &refusedSlot),
              sipstack::SS_ENOTFOUND);
    EXPECT_EQ(refused, 0u);
    // No index and no pool are left behind by the failed create.
    EXPECT_FALSE(hasPool("bad"));

    EXPECT_EQ(DestroyWavPlayerObject(handler_, player), 0);
    EXPECT_EQ(DestroyStreamObject(handler_, stream), 0);
    EXPECT_EQ(slotName(playerSlot), "");
    EXPECT_EQ(slotName(streamSlot), "");
    // Destroying the two objects also removed the connection made between their slots.
    EXPECT_EQ(CountConnections(audio_), 0u);
    EXPECT_EQ(GetObject(handler_, player, nullptr, nullptr), nullptr);
    EXPECT_FALSE(hasPool("ring"));
    EXPECT_FALSE(hasPool("door"));
    EXPECT_EQ(DestroyStreamObject(handler_, stream), sipstack::SS_EINVAL);
}

struct EndReport
{
    // Atomic because the end callback may run on another thread while the test reads these fields.
    std::atomic<int> calls{0};
    std::atomic<unsigned> index{0};
    ObjectHandler* handler = nullptr;
};

status_t onPlayerEnd(sipstack::MediaPort* port, void* user)
{
    auto* report = static_cast<EndReport*>(user);
    // Finds the index of the object by the port that ended, so the test can check it was this
    // player.
    report->index = FindObject(report->handler, port, nullptr, nullptr);
    ++report->calls;
    return 0;
}

TEST_F(ObjectHandlerTest, PlayerOnTheClockedBridgeReportsItsEndOnce)
{
    EndReport report;
    report.handler = handler_;
    unsigned player = 0;
    unsigned slot = 0;
    // file_ holds 10 frames, so 200 ms of samples.
    ASSERT_EQ(CreateWavPlayerObject(handler_, "chime", 1, true, {{file_, 0}}, &onPlayerEnd, &report,
                                    &player, &slot),
              0);
    // Slot 0 is the bridge's own port, so the player's frames are pulled by the bridge.
    ASSERT_EQ(ConnectPorts(audio_, slot, 0), 0);
    // From here the bridge pulls frames with no sound device attached, and the end can be reached.
    ASSERT_EQ(CreateNullMaster(audio_), 0);
    // 200 ms of samples: the end comes within a few frames of clock after them (a hang guard
    // of 20 s), and once only: none follows in the next 200 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 10 ms until the first end report or the 20 s deadline.
    while (report.calls.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A further 200 ms in which a second report, if any, would arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(report.calls.load(), 1);
    EXPECT_EQ(report.index.load(), player);
    EXPECT_EQ(DestroyWavPlayerObject(handler_, player), 0);
}

} // namespace

int main(int argc, char** argv)
{
    // An empty result means the namespace was entered; anything else is the reason the multicast
    // test is skipped.
    g_refused = nuktest::enterMulticastNamespace(); // before any thread starts
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
