#include "media_test_ports.h"

#include <sipstack/port_splitcomb.h>

#include <gtest/gtest.h>

#include <functional>

using namespace sipstack;
using namespace sipstack::test;

namespace {

std::vector<std::int16_t> interleave(std::int16_t left, std::int16_t right, unsigned spf)
{
    std::vector<std::int16_t> v;
    for (unsigned i = 0; i < spf; ++i) {
        v.push_back(left);
        v.push_back(right);
    }
    return v;
}

Frame audioFrame(std::vector<std::int16_t>& samples)
{
    Frame f;
    f.type = FrameType::Audio;
    f.samples = samples.data();
    f.sampleCount = samples.size();
    return f;
}

TEST(SplitCombTest, SplitsCaptureAndCombinesPlaybackPerChannel)
{
    SplitComb sc("dev", 16000, 2, 320);
    // Channel 0: a port that records what it is given and plays a constant.
    struct Duplex : RecordingSink
    {
        ConstantSource play{11};
        status_t getFrame(Frame& f) override { return play.getFrame(f); }
    } duplex;
    ASSERT_EQ(sc.setChannel(0, &duplex), SS_SUCCESS);
    MediaPort* rev = sc.createReverseChannel(1, 4);
    ASSERT_NE(rev, nullptr);
    EXPECT_EQ(sc.createReverseChannel(1, 4), rev);
    EXPECT_EQ(rev->info().channelCount, 1u);

    // Capture: channel 0 goes to the port, channel 1 waits in the reverse channel.
    auto captured = interleave(100, 200, 320);
    Frame in = audioFrame(captured);
    sc.putFrame(in);
    EXPECT_EQ(duplex.last(), std::vector<std::int16_t>(320, 100));
    std::vector<std::int16_t> mono(320);
    Frame fromRev;
    fromRev.samples = mono.data();
    rev->getFrame(fromRev);
    ASSERT_EQ(fromRev.type, FrameType::Audio);
    EXPECT_EQ(mono, std::vector<std::int16_t>(320, 200));
    rev->getFrame(fromRev);
    EXPECT_EQ(fromRev.type, FrameType::None); // nothing more captured

    // Playback: channel 0 from the port, channel 1 from what was put to the reverse channel.
    std::vector<std::int16_t> toPlay(320, 300);
    rev->putFrame(audioFrame(toPlay));
    std::vector<std::int16_t> out(640);
    Frame play;
    play.samples = out.data();
    ASSERT_EQ(sc.getFrame(play), SS_SUCCESS);
    EXPECT_EQ(out, interleave(11, 300, 320));
    // Nothing queued any more: channel 1 is silent.
    sc.getFrame(play);
    EXPECT_EQ(out, interleave(11, 0, 320));
}

TEST(SplitCombTest, ReverseChannelDropsOldestFramesWhenFull)
{
    SplitComb sc("dev", 8000, 1, 160);
    MediaPort* rev = sc.createReverseChannel(0, 2);
    for (std::int16_t v : {1, 2, 3}) {
        std::vector<std::int16_t> s(160, v);
        sc.putFrame(audioFrame(s));
    }
    std::vector<std::int16_t> mono(160);
    Frame f;
    f.samples = mono.data();
    rev->getFrame(f);
    EXPECT_EQ(mono.front(), 2);
    rev->getFrame(f);
    EXPECT_EQ(mono.front(), 3);
}

// The device side puts one frame per tick and the bridge side takes one per tick; what the
// bridge takes (a frame's value) against what was put last gives the queue's delay in frames.
struct QueueDelay
{
    explicit QueueDelay(unsigned bufferFrames = 8)
        : sc("dev", 8000, 1, 160)
        , rev(sc.createReverseChannel(0, bufferFrames))
    {
    }
    void put(std::int16_t value)
    {
        std::vector<std::int16_t> s(160, value);
        sc.putFrame(audioFrame(s));
    }
    // The value taken, 0 when nothing was waiting.
    std::int16_t take()
    {
        std::vector<std::int16_t> mono(160, 0);
        Frame f;
        f.samples = mono.data();
        rev->getFrame(f);
        return f.type == FrameType::Audio ? mono.front() : 0;
    }
    // The other direction: the bridge puts, the device takes.
    void putToPlay(std::int16_t value)
    {
        std::vector<std::int16_t> s(160, value);
        rev->putFrame(audioFrame(s));
    }
    void takeToPlay()
    {
        std::vector<std::int16_t> out(160);
        Frame f;
        f.samples = out.data();
        sc.getFrame(f);
    }
    SplitComb sc;
    MediaPort* rev;
};

TEST(SplitCombTest, ReverseChannelCountsFramesMadeUpAndThrownAway)
{
    struct Row
    {
        const char* what;
        unsigned bufferFrames;
        std::function<void(QueueDelay&)> run;
        ReverseChannelStats expected;
    };
    const Row rows[] = {
        {"in step: nothing made up or lost", 8,
         [](QueueDelay& q) {
             for (std::int16_t i = 1; i <= 100; ++i) {
                 q.put(i);
                 q.take();
                 q.putToPlay(i);
                 q.takeToPlay();
             }
         },
         {}},
        {"takes from empty queues", 8,
         [](QueueDelay& q) {
             q.take();
             q.take();
             q.takeToPlay();
         },
         {2, 0, 1, 0}},
        {"a full queue loses its oldest", 2,
         [](QueueDelay& q) {
             for (std::int16_t i = 1; i <= 5; ++i) {
                 q.put(i);
                 q.putToPlay(i);
             }
         },
         {0, 3, 0, 3}},
        {"a backlog of 2 that stays a second is trimmed to none", 8,
         [](QueueDelay& q) {
             q.put(1);
             q.put(2);
             for (std::int16_t i = 3; i < 3 + 50; ++i) {
                 q.put(i);
                 q.take();
             }
         },
         {0, 2, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QueueDelay q(row.bufferFrames);
        row.run(q);
        const ReverseChannelStats stats = q.sc.reverseChannelStats(0);
        EXPECT_EQ(stats.captureInserted, row.expected.captureInserted);
        EXPECT_EQ(stats.captureDropped, row.expected.captureDropped);
        EXPECT_EQ(stats.playInserted, row.expected.playInserted);
        EXPECT_EQ(stats.playDropped, row.expected.playDropped);
    }
    const ReverseChannelStats none = QueueDelay().sc.reverseChannelStats(1);
    EXPECT_EQ(none.captureInserted + none.captureDropped + none.playInserted + none.playDropped,
              0u);
}

TEST(SplitCombTest, ReverseChannelDropsABacklogThatStays)
{
    // One side ran 6 frames ahead before the other started; then both run at the same pace.
    QueueDelay q;
    std::int16_t next = 1;
    for (int i = 0; i < 6; ++i)
        q.put(next++);
    std::vector<int> delays;
    std::int16_t last = 0;
    for (int tick = 0; tick < 120; ++tick) {
        const std::int16_t put = next++;
        q.put(put);
        const std::int16_t taken = q.take();
        ASSERT_GT(taken, last) << "frames come out in order, tick " << tick;
        last = taken;
        delays.push_back(put - taken);
    }
    EXPECT_EQ(delays.front(), 6);
    // After a second the backlog is gone; afterwards nothing more is dropped.
    EXPECT_EQ(delays.back(), 0);
    for (std::size_t i = 60; i < delays.size(); ++i)
        EXPECT_EQ(delays[i], 0) << "tick " << i;
}

TEST(SplitCombTest, ReverseChannelKeepsTheSlackOfABurstyTaker)
{
    // The taker takes five frames every fifth tick (a device with a long buffer): the queue
    // runs down to empty in every burst, so it holds no backlog and loses no frame.
    QueueDelay q;
    std::int16_t next = 1, expected = 1;
    for (int tick = 1; tick <= 300; ++tick) {
        q.put(next++);
        if (tick % 5 == 0) {
            for (int i = 0; i < 5; ++i)
                ASSERT_EQ(q.take(), expected++) << "tick " << tick;
        }
    }
}

TEST(SplitCombTest, RefusesChannelsThatDoNotFit)
{
    SplitComb sc("dev", 16000, 2, 320);
    ConstantSource narrow(1, 8000, 160);
    EXPECT_EQ(sc.setChannel(0, &narrow), SS_EINVAL);
    EXPECT_EQ(sc.setChannel(2, nullptr), SS_EINVAL);
    EXPECT_EQ(sc.createReverseChannel(2, 0), nullptr);
}

} // namespace
