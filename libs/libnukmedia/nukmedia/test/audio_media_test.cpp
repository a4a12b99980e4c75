// The audio layer's media ports that are no sound hardware: the WAV play list driven frame
// by frame, RTP audio streams on loopback, and the object handler.

#include "audio/pj_wavplaylist.h"

#include "wav_writer.h"

#include <sipstack/pool_factory.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

using namespace nukMedia;
using sipstack::status_t;

namespace {

constexpr unsigned RATE = 8000;
constexpr unsigned FRAME = 160; // 20 ms at 8 kHz
constexpr int NONE = -1;        // a frame of type none
constexpr int MIXED = -2;       // a frame that is not one value throughout

class TempDir
{
public:
    TempDir()
    {
        char pattern[] = "/tmp/nukmedia-wav-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        path_ = made != nullptr ? made : "/tmp";
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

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
    std::vector<int> values;
    std::vector<status_t> statuses;
};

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

std::vector<int> same(int value, unsigned count)
{
    return std::vector<int>(count, value);
}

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
        pool_ = factory_.createPool("wav-test", 4000, 4000);
        // File A: 10 frames of 1001..1010, file B: 7 frames of 2001..2007.
        fileA_ = dir_.file("a.wav");
        fileB_ = dir_.file("b.wav");
        ASSERT_TRUE(wavtest::writeWav(fileA_, {}, wavtest::steppedFrames(10, FRAME, 1001)));
        ASSERT_TRUE(wavtest::writeWav(fileB_, {}, wavtest::steppedFrames(7, FRAME, 2001)));
    }
    void TearDown() override
    {
        DestroyWavPlaylist(port_);
        factory_.releasePool(pool_);
    }
    status_t create(const std::vector<WavPlaylistEntry>& files, unsigned playCount)
    {
        DestroyWavPlaylist(port_);
        port_ = nullptr;
        return CreateWavPlaylist(pool_, "", files, 20, playCount, 0, &port_);
    }
    // Frames up to and including the first frame of type none, at most limit.
    Delivery untilNone(unsigned limit = 1000)
    {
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
        std::vector<int> values = delivery.values;
        if (!values.empty() && values.back() == NONE)
            values.pop_back();
        while (!values.empty() && values.back() == 0)
            values.pop_back();
        return values;
    }

    TempDir dir_;
    sipstack::PoolFactory factory_;
    sipstack::Pool* pool_ = nullptr;
    sipstack::MediaPort* port_ = nullptr;
    std::string fileA_;
    std::string fileB_;
};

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
    return 0;
}

TEST_F(WavPlaylistTest, PlaysFilesGapsAndPassesInOrderExactToTheFrame)
{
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
        EXPECT_LE(tail * FRAME * 2, 4000u + FRAME * 2);
        EXPECT_EQ(delivery.values.back(), NONE);
        EXPECT_EQ(delivery.statuses.back(), sipstack::SS_EEOF);
        // Without an end callback the list stays ended.
        EXPECT_EQ(pull(port_, 3).values, same(NONE, 3));
    }
}

TEST_F(WavPlaylistTest, WithoutEndRepeatsWithEveryGapRoundedUpToWholeFrames)
{
    ASSERT_EQ(create({{fileA_, 500}, {fileB_, 30}}, 0), 0); // 30 ms = 2 frames
    EndCount ends;
    ASSERT_EQ(SetWavPlaylistEofCallback(port_, &ends, &onEnd), 0);
    const std::vector<int> pass =
        concat({stepped(1001, 10), same(0, 25), stepped(2001, 7), same(0, 2)});
    const Delivery delivery = pull(port_, static_cast<unsigned>(pass.size() * 5));
    EXPECT_EQ(delivery.values, concat({pass, pass, pass, pass, pass}));
    EXPECT_EQ(ends.calls, 0);
}

TEST_F(WavPlaylistTest, PausedListDeliversNothingAndResumesWhereItStopped)
{
    ASSERT_EQ(create({{fileA_, 0}}, 1), 0);
    EXPECT_EQ(pull(port_, 4).values, stepped(1001, 4));
    EXPECT_EQ(PauseWavPlaylist(port_), 0);
    const Delivery paused = pull(port_, 20);
    EXPECT_EQ(paused.values, same(NONE, 20));
    EXPECT_EQ(paused.statuses, std::vector<status_t>(20, 0));
    EXPECT_EQ(ResumeWavPlaylist(port_), 0);
    EXPECT_EQ(pull(port_, 6).values, stepped(1005, 6));
    // A null port is ignored.
    EXPECT_EQ(PauseWavPlaylist(nullptr), 0);
    EXPECT_EQ(ResumeWavPlaylist(nullptr), 0);
}

TEST_F(WavPlaylistTest, ReportsTheEndOnceThenStandsPausedAtItsStartForOneMorePass)
{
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

    ResumeWavPlaylist(port_);
    Delivery again = untilNone();
    EXPECT_EQ(played(again), pass); // from the start, one pass only
    EXPECT_EQ(ends.calls, 2);
}

TEST_F(WavPlaylistTest, CallbackIsSetOnlyOnPlayLists)
{
    ASSERT_EQ(create({{fileA_, 0}}, 1), 0);
    EndCount ends;
    EXPECT_EQ(SetWavPlaylistEofCallback(nullptr, &ends, &onEnd), sipstack::SS_EINVAL);
    sipstack::MediaPort other(sipstack::PortInfo{});
    EXPECT_EQ(SetWavPlaylistEofCallback(&other, &ends, &onEnd), sipstack::SS_EINVALIDOP);
}

TEST_F(WavPlaylistTest, AcceptsOddSizedChunksWithPadBytesAndChunksAfterTheSamples)
{
    wavtest::WavSpec spec;
    spec.fmtExtra = 3; // an 19-byte format chunk and its pad byte
    spec.before = {{"LIST", "odd"}, {"junk", std::string(7, 'x')}};
    spec.after = {{"LIST", std::string(9, '\x7f')}};
    const std::string path = dir_.file("padded.wav");
    ASSERT_TRUE(wavtest::writeWav(path, spec, wavtest::steppedFrames(5, FRAME, 301)));
    ASSERT_EQ(create({{path, 0}}, 1), 0);
    EXPECT_EQ(played(untilNone()), stepped(301, 5));
}

TEST_F(WavPlaylistTest, RefusesFilesItCannotPlay)
{
    auto write = [this](const std::string& name, const wavtest::WavSpec& spec,
                        const std::vector<std::int16_t>& samples) {
        const std::string path = dir_.file(name);
        EXPECT_TRUE(wavtest::writeWav(path, spec, samples));
        return path;
    };
    const auto frames = wavtest::steppedFrames(5, FRAME, 1);
    wavtest::WavSpec eightBit;
    eightBit.bits = 8;
    wavtest::WavSpec wideband;
    wideband.sampleRate = 16000;
    wavtest::WavSpec notRiff;
    notRiff.riff = "RIFX";
    wavtest::WavSpec overlong; // the data chunk claims more than the file holds
    overlong.dataSizeDelta = 64;
    wavtest::WavSpec stereo8; // block size not 2 bytes per channel
    stereo8.channels = 2;
    stereo8.bits = 8;

    struct Case
    {
        const char* what;
        std::vector<WavPlaylistEntry> files;
        status_t status;
    };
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
    const unsigned descriptors = openDescriptors();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sipstack::MediaPort* port = nullptr;
        EXPECT_EQ(CreateWavPlaylist(pool_, "", c.files, 20, 1, 0, &port), c.status);
        EXPECT_EQ(port, nullptr);
    }
    EXPECT_EQ(openDescriptors(), descriptors); // files opened before a refusal are closed
    EXPECT_EQ(CreateWavPlaylist(nullptr, "", {{fileA_, 0}}, 20, 1, 0, &port_), sipstack::SS_EINVAL);
}

} // namespace
