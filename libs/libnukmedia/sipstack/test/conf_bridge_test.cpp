#include "media_test_ports.h"

#include <sipstack/conf_bridge.h>
#include <sipstack/port_master.h>
#include <sipstack/port_null.h>
#include <sipstack/port_splitcomb.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

using namespace sipstack;
using namespace sipstack::test;

namespace {

class ConfBridgeTest : public ::testing::Test
{
protected:
    ConfBridge bridge{8, 16000, 320};
    std::vector<std::int16_t> masterOut = std::vector<std::int16_t>(320);

    unsigned add(MediaPort& port)
    {
        unsigned slot = 0;
        EXPECT_EQ(bridge.addPort(&port, "", &slot), SS_SUCCESS);
        return slot;
    }
    // One clock tick as a master port gives it: capture in, mix out.
    Frame tick(const std::vector<std::int16_t>* capture = nullptr)
    {
        Frame in;
        std::vector<std::int16_t> copy;
        if (capture) {
            copy = *capture;
            in.type = FrameType::Audio;
            in.samples = copy.data();
            in.sampleCount = copy.size();
        }
        bridge.masterPort().putFrame(in);
        Frame out;
        out.samples = masterOut.data();
        bridge.masterPort().getFrame(out);
        return out;
    }
};

TEST_F(ConfBridgeTest, MixesEveryTransmitterIntoItsListener)
{
    ConstantSource a(1000), b(2000);
    RecordingSink sink;
    const unsigned sa = add(a), sb = add(b), ss = add(sink);
    ASSERT_EQ(bridge.connectPort(sa, ss), SS_SUCCESS);
    ASSERT_EQ(bridge.connectPort(sb, ss), SS_SUCCESS);
    tick();
    EXPECT_EQ(sink.last(), std::vector<std::int16_t>(320, 3000));

    ASSERT_EQ(bridge.disconnectPort(sa, ss), SS_SUCCESS);
    tick();
    EXPECT_EQ(sink.last(), std::vector<std::int16_t>(320, 2000));

    // A sum beyond the sample range is clipped, not wrapped.
    ConstantSource big(31000);
    ASSERT_EQ(bridge.connectPort(add(big), ss), SS_SUCCESS);
    tick();
    EXPECT_EQ(sink.last(), std::vector<std::int16_t>(320, 32767));
}

TEST_F(ConfBridgeTest, ReadsOnlySlotsSomeoneListensTo)
{
    ConstantSource idle(1000);
    RecordingSink sink;
    const unsigned si = add(idle), ss = add(sink);
    tick();
    tick();
    EXPECT_EQ(idle.reads, 0);
    EXPECT_EQ(sink.frames(), 2); // put to all the same, without audio
    EXPECT_EQ(sink.audioFrames(), 0);

    bridge.connectPort(si, ss);
    tick();
    EXPECT_EQ(idle.reads, 1);
    bridge.disconnectPort(si, ss);
    tick();
    EXPECT_EQ(idle.reads, 1);
}

// Every slot is put one frame per round, whether or not anything sends to it: the sum of
// its transmitters, or a frame without audio for a slot that has none (never connected, one
// that only sends, one of another rate, one whose transmitters were disconnected).
TEST_F(ConfBridgeTest, PutsOneFramePerRoundToEverySlot)
{
    ConstantSource source(1000);
    RecordingSink heard, unconnected, onlySending, otherRate(8000, 160), leftAlone;
    const unsigned src = add(source), sh = add(heard), ss = add(onlySending),
                   sl = add(leftAlone);
    add(unconnected);
    add(otherRate);
    ASSERT_EQ(bridge.connectPort(src, sh), SS_SUCCESS);
    ASSERT_EQ(bridge.connectPort(ss, sh), SS_SUCCESS);
    ASSERT_EQ(bridge.connectPort(src, sl), SS_SUCCESS);
    tick();
    ASSERT_EQ(bridge.disconnectPort(src, sl), SS_SUCCESS);
    for (int round = 1; round < 5; ++round)
        tick();

    struct Case
    {
        const char* name;
        const RecordingSink& sink;
        int audioFrames;
    };
    for (const Case& c : {Case{"heard", heard, 5}, Case{"unconnected", unconnected, 0},
                          Case{"only sending", onlySending, 0},
                          Case{"other rate", otherRate, 0}, Case{"left alone", leftAlone, 1}}) {
        EXPECT_EQ(c.sink.frames(), 5) << c.name;
        EXPECT_EQ(c.sink.audioFrames(), c.audioFrames) << c.name;
    }
    EXPECT_EQ(heard.last(), std::vector<std::int16_t>(320, 1000));
    EXPECT_TRUE(leftAlone.last().empty());
}

TEST_F(ConfBridgeTest, SlotZeroCarriesTheCaptureAndAnswersItsMix)
{
    RecordingSink speakerSide;
    ConstantSource call(700);
    const unsigned sr = add(speakerSide), sc = add(call);

    // Nothing sent to slot 0: the master gets no audio.
    EXPECT_EQ(tick().type, FrameType::None);

    bridge.connectPort(ConfBridge::MASTER_SLOT, sr);
    bridge.connectPort(sc, ConfBridge::MASTER_SLOT);
    const std::vector<std::int16_t> mic(320, 123);
    const Frame out = tick(&mic);
    ASSERT_EQ(out.type, FrameType::Audio);
    EXPECT_EQ(masterOut, std::vector<std::int16_t>(320, 700));
    EXPECT_EQ(speakerSide.last(), mic);

    // A round without a fresh capture does not repeat the old one.
    tick();
    EXPECT_TRUE(speakerSide.last().empty());
}

// A sound port puts its capture before the get, or, with hands-free processing, after it with
// the get's timestamp. Either way each period's capture reaches slot 0's listeners in the
// round of that period, every slot is put one frame per round, and the call's frame still
// reaches slot 0 in the same round.
TEST_F(ConfBridgeTest, CaptureGoesOutInItsOwnPeriodWhicheverWayTheDriverOrdersIt)
{
    struct Case
    {
        const char* name;
        bool putAfterGet;
    };
    for (const Case& c : {Case{"put, then get", false}, Case{"get, then put", true}}) {
        SCOPED_TRACE(c.name);
        ConfBridge bridge(4, 16000, 320);
        RecordingSink callSide;
        ConstantSource call(700);
        unsigned sr = 0, sc = 0;
        ASSERT_EQ(bridge.addPort(&callSide, "", &sr), SS_SUCCESS);
        ASSERT_EQ(bridge.addPort(&call, "", &sc), SS_SUCCESS);
        bridge.connectPort(ConfBridge::MASTER_SLOT, sr);
        bridge.connectPort(sc, ConfBridge::MASTER_SLOT);
        std::vector<std::int16_t> played(320);
        for (std::uint64_t period = 0; period < 6; ++period) {
            std::vector<std::int16_t> mic(320, std::int16_t(100 + period));
            Frame in;
            in.type = FrameType::Audio;
            in.samples = mic.data();
            in.sampleCount = mic.size();
            in.timestamp = period * 320;
            Frame out;
            out.samples = played.data();
            out.timestamp = period * 320;
            if (!c.putAfterGet)
                bridge.masterPort().putFrame(in);
            bridge.masterPort().getFrame(out);
            if (c.putAfterGet)
                bridge.masterPort().putFrame(in);
            EXPECT_EQ(callSide.frames(), int(period) + 1) << "period " << period;
            ASSERT_EQ(out.type, FrameType::Audio);
            EXPECT_EQ(played, std::vector<std::int16_t>(320, 700));
            // The order is learnt from the first two periods.
            if (period >= 2) {
                EXPECT_EQ(callSide.last(), mic) << "period " << period;
            }
        }
    }
}

// A driver that put after its get and then stops capturing (the capture stream ended) still
// has every slot put one frame per round, late by one round at most.
TEST_F(ConfBridgeTest, RoundsGoOnWhenTheCaptureAfterTheGetStops)
{
    RecordingSink listener;
    ConstantSource source(500);
    const unsigned sl = add(listener), ss = add(source);
    bridge.connectPort(ss, sl);
    bridge.connectPort(ConfBridge::MASTER_SLOT, sl);
    std::vector<std::int16_t> mic(320, 9);
    auto period = [&](std::uint64_t n, bool capture) {
        Frame out;
        out.samples = masterOut.data();
        out.timestamp = n * 320;
        bridge.masterPort().getFrame(out);
        if (!capture)
            return;
        Frame in;
        in.type = FrameType::Audio;
        in.samples = mic.data();
        in.sampleCount = mic.size();
        in.timestamp = n * 320;
        bridge.masterPort().putFrame(in);
    };
    for (std::uint64_t n = 0; n < 4; ++n)
        period(n, true);
    EXPECT_EQ(listener.frames(), 4);
    EXPECT_EQ(listener.last(), std::vector<std::int16_t>(320, 509));
    for (std::uint64_t n = 4; n < 8; ++n)
        period(n, false);
    EXPECT_GE(listener.frames(), 7);
    EXPECT_LE(listener.frames(), 8);
    EXPECT_EQ(listener.last(), std::vector<std::int16_t>(320, 500));
}

// A sound device that does not clock the bridge joins it through a reverse channel, which
// hands its capture over as it comes: the call it sends to gets each captured frame at once
// (with the latest of the call's other senders), exactly once, whenever the rounds run;
// slot 0 hears the newest capture once per round. Captures are numbered 1, 2, ...
TEST(ConfBridgeHandOverTest, OtherDevicesCaptureGoesOutAsItComes)
{
    struct Case
    {
        const char* name;
        const char* order; // c: the device captures a frame, r: the bridge runs a round
    };
    const Case cases[] = {
        {"in step", "crcrcrcrcrcr"},
        {"device in bursts", "rccrrcccrrrcrrcc"},
        {"device faster", "crccrccrccrcc"},
        {"device slower", "rcrrcrrcrrcrrc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SplitComb device("other", 16000, 1, 320); // outlives the bridge's slot
        ConfBridge bridge(6, 16000, 320);
        RecordingSink call, heard;
        ConstantSource tone(1000);
        MediaPort* reverse = device.createReverseChannel(0, 0);
        unsigned sr = 0, sc = 0, st = 0;
        ASSERT_EQ(bridge.addPort(reverse, "", &sr), SS_SUCCESS);
        ASSERT_EQ(bridge.addPort(&call, "", &sc), SS_SUCCESS);
        ASSERT_EQ(bridge.addPort(&tone, "", &st), SS_SUCCESS);
        bridge.connectPort(sr, sc);
        bridge.connectPort(st, sc);
        bridge.connectPort(sr, ConfBridge::MASTER_SLOT);

        std::vector<std::int16_t> out(320);
        std::vector<std::int16_t> expectedCall;
        std::int16_t captured = 0;
        bool capturedSinceRound = false;
        int rounds = 0;
        for (const char* step = c.order; *step; ++step) {
            if (*step == 'c') {
                ++captured;
                std::vector<std::int16_t> mic(320, captured);
                Frame in;
                in.type = FrameType::Audio;
                in.samples = mic.data();
                in.sampleCount = mic.size();
                const int before = call.frames();
                device.putFrame(in);
                // Before the first round the tone's frame is not there yet.
                const std::int16_t expected = std::int16_t(captured + (rounds ? 1000 : 0));
                ASSERT_EQ(call.frames(), before + 1) << "capture " << captured;
                EXPECT_EQ(call.last(), std::vector<std::int16_t>(320, expected));
                expectedCall.insert(expectedCall.end(), 320, expected);
                capturedSinceRound = true;
            } else {
                const int before = call.frames();
                Frame toPlay;
                toPlay.samples = out.data();
                bridge.masterPort().getFrame(toPlay);
                ++rounds;
                // Until the device's first capture the rounds clock the call.
                if (captured == 0) {
                    ASSERT_EQ(call.frames(), before + 1) << "round " << rounds;
                    expectedCall.insert(expectedCall.end(), 320, 1000);
                } else {
                    EXPECT_EQ(call.frames(), before) << "round " << rounds;
                }
                // Slot 0 hears the newest capture once, then nothing until the next one.
                if (capturedSinceRound) {
                    ASSERT_EQ(toPlay.type, FrameType::Audio) << "round " << rounds;
                    EXPECT_EQ(out, std::vector<std::int16_t>(320, captured));
                } else {
                    EXPECT_EQ(toPlay.type, FrameType::None) << "round " << rounds;
                }
                capturedSinceRound = false;
            }
        }
        EXPECT_EQ(call.all(), expectedCall);
        // Nothing waited in the reverse channel's queue: nothing made up or thrown away.
        const ReverseChannelStats stats = device.reverseChannelStats(0);
        EXPECT_EQ(stats.captureInserted + stats.captureDropped, 0u);
        ASSERT_EQ(bridge.removePort(sr), SS_SUCCESS);
    }
}

// A device that stops capturing (stalled, or not started yet) leaves its call to the rounds,
// which send the call's other senders alone, one frame per round; the device takes over again
// with its next capture. Once the slot is gone the capture stays with the reverse channel.
TEST(ConfBridgeHandOverTest, RoundsClockTheCallWhileTheDeviceSendsNothing)
{
    SplitComb device("other", 16000, 1, 320);
    ConfBridge bridge(4, 16000, 320);
    RecordingSink call;
    ConstantSource tone(1000);
    MediaPort* reverse = device.createReverseChannel(0, 0);
    unsigned sr = 0, sc = 0, st = 0;
    ASSERT_EQ(bridge.addPort(reverse, "", &sr), SS_SUCCESS);
    ASSERT_EQ(bridge.addPort(&call, "", &sc), SS_SUCCESS);
    ASSERT_EQ(bridge.addPort(&tone, "", &st), SS_SUCCESS);
    bridge.connectPort(sr, sc);
    bridge.connectPort(st, sc);
    std::vector<std::int16_t> out(320);
    auto round = [&] {
        Frame toPlay;
        toPlay.samples = out.data();
        bridge.masterPort().getFrame(toPlay);
    };
    std::vector<std::int16_t> mic(320, 7);
    auto capture = [&] {
        Frame in;
        in.type = FrameType::Audio;
        in.samples = mic.data();
        in.sampleCount = mic.size();
        device.putFrame(in);
    };
    const std::vector<std::int16_t> toneOnly(320, 1000), both(320, 1007);

    // Not started: the rounds send the tone.
    for (int n = 1; n <= 3; ++n) {
        round();
        ASSERT_EQ(call.frames(), n);
        EXPECT_EQ(call.last(), toneOnly);
    }
    capture();
    EXPECT_EQ(call.frames(), 4);
    EXPECT_EQ(call.last(), both);
    // A gap shorter than a stall is the device's burst: the rounds wait for it.
    for (unsigned n = 1; n < ConfBridge::STALLED_ROUNDS; ++n)
        round();
    EXPECT_EQ(call.frames(), 4);
    // Stalled: from the round that makes it one the rounds send again.
    round();
    EXPECT_EQ(call.frames(), 5);
    EXPECT_EQ(call.last(), toneOnly);
    round();
    EXPECT_EQ(call.frames(), 6);
    capture();
    round();
    EXPECT_EQ(call.frames(), 7);
    EXPECT_EQ(call.last(), both);

    ASSERT_EQ(bridge.removePort(sr), SS_SUCCESS);
    capture();
    round();
    EXPECT_EQ(call.frames(), 8);
    EXPECT_EQ(call.last(), toneOnly);
    Frame queued;
    std::vector<std::int16_t> samples(320);
    queued.samples = samples.data();
    reverse->getFrame(queued);
    EXPECT_EQ(queued.type, FrameType::Audio);
    EXPECT_EQ(samples, mic);
}

// The device's thread hands frames over while the bridge's clock runs and the slot is
// connected, disconnected and removed: no deadlock between the channel's lock and the
// bridge's, no frame after the removal.
TEST(ConfBridgeHandOverTest, RemovalWhileTheDeviceCapturesWaitsForTheFrameInHand)
{
    SplitComb device("other", 16000, 1, 320);
    ConfBridge bridge(4, 16000, 320);
    RecordingSink call;
    MediaPort* reverse = device.createReverseChannel(0, 0);
    unsigned sr = 0, sc = 0;
    ASSERT_EQ(bridge.addPort(&call, "", &sc), SS_SUCCESS);
    std::atomic<bool> stop{false};
    std::thread capture([&] {
        std::vector<std::int16_t> mic(320, 3);
        while (!stop.load()) {
            Frame in;
            in.type = FrameType::Audio;
            in.samples = mic.data();
            in.sampleCount = mic.size();
            device.putFrame(in);
            std::this_thread::yield();
        }
    });
    NullPort clockPort(16000, 1, 320);
    MasterPort clock(clockPort, bridge.masterPort());
    ASSERT_EQ(clock.start(), SS_SUCCESS);
    for (int n = 0; n < 50; ++n) {
        ASSERT_EQ(bridge.addPort(reverse, "", &sr), SS_SUCCESS);
        bridge.connectPort(sr, sc);
        bridge.disconnectPort(sr, sc);
        bridge.connectPort(sr, sc);
        ASSERT_EQ(bridge.removePort(sr), SS_SUCCESS);
    }
    const int afterRemoval = call.audioFrames();
    clock.stop();
    stop = true;
    capture.join();
    EXPECT_EQ(call.audioFrames(), afterRemoval);
}

TEST_F(ConfBridgeTest, AppliesReceiveAndTransmitLevels)
{
    struct Case
    {
        int rx;
        int tx;
        std::int16_t expected;
    };
    // Input 1000; factor (adjustment + 128) / 128 on each side.
    const Case cases[] = {
        {0, 0, 1000},   {-128, 0, 0},     {0, -128, 0},     {-64, 0, 500},      {0, 64, 1500},
        {128, 0, 2000}, {128, 128, 4000}, {3200, 0, 26000}, {100000, 0, 32767},
    };
    ConstantSource source(1000);
    RecordingSink sink;
    const unsigned src = add(source), snk = add(sink);
    bridge.connectPort(src, snk);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rx " << c.rx << " tx " << c.tx);
        ASSERT_EQ(bridge.adjustRxLevel(src, c.rx), SS_SUCCESS);
        ASSERT_EQ(bridge.adjustTxLevel(snk, c.tx), SS_SUCCESS);
        tick();
        ASSERT_FALSE(sink.last().empty());
        EXPECT_EQ(sink.last().front(), c.expected);
    }
    EXPECT_EQ(bridge.adjustRxLevel(src, -129), SS_EINVAL);
    EXPECT_EQ(bridge.adjustTxLevel(99, 0), SS_EINVAL);
    ConfBridge::SlotInfo info;
    ASSERT_EQ(bridge.getSlotInfo(snk, info), SS_SUCCESS);
    EXPECT_EQ(info.txAdjustment, 0);
}

TEST_F(ConfBridgeTest, KeepsConnectionsConsistentAcrossRemoval)
{
    ConstantSource a(1), b(2);
    RecordingSink c;
    const unsigned sa = add(a), sb = add(b), sc = add(c);
    bridge.connectPort(sa, sc);
    bridge.connectPort(sa, sc); // made already: counts once
    bridge.connectPort(sb, sc);
    bridge.connectPort(sc, sa);
    EXPECT_EQ(bridge.connectionCount(), 3u);

    std::vector<std::pair<unsigned, unsigned>> seen;
    bridge.forEachConnection([&](unsigned s, unsigned k) { seen.emplace_back(s, k); });
    EXPECT_EQ(seen, (std::vector<std::pair<unsigned, unsigned>>{{sa, sc}, {sb, sc}, {sc, sa}}));

    // Removing a slot drops what it sends and what it receives.
    ASSERT_EQ(bridge.removePort(sc), SS_SUCCESS);
    EXPECT_EQ(bridge.connectionCount(), 0u);
    ConfBridge::SlotInfo info;
    ASSERT_EQ(bridge.getSlotInfo(sa, info), SS_SUCCESS);
    EXPECT_TRUE(info.listeners.empty());
    EXPECT_EQ(info.transmitterCount, 0u);
    EXPECT_EQ(bridge.getSlotInfo(sc, info), SS_EINVAL);
    // The freed slot is handed out again.
    EXPECT_EQ(add(c), sc);
}

TEST_F(ConfBridgeTest, RefusesWhatDoesNotFit)
{
    ConstantSource ok(1);
    EXPECT_EQ(bridge.addPort(nullptr, "x", nullptr), SS_EINVAL);
    EXPECT_EQ(bridge.removePort(ConfBridge::MASTER_SLOT), SS_EINVAL);
    EXPECT_EQ(bridge.removePort(8), SS_EINVAL);
    EXPECT_EQ(bridge.connectPort(0, 8), SS_EINVAL);
    EXPECT_EQ(bridge.connectPort(0, 3), SS_EINVAL); // free slot

    // Another frame time (10 ms at 16 kHz) and a stereo port.
    ConstantSource shortFrames(1, 16000, 160);
    EXPECT_EQ(bridge.addPort(&shortFrames, "", nullptr), SS_EINVAL);
    MediaPort stereo(PortInfo{"stereo", 0, 16000, 2, 320, 16});
    EXPECT_EQ(bridge.addPort(&stereo, "", nullptr), SS_EINVAL);

    // Slots 1..7 exist; the eighth port finds none.
    for (int i = 0; i < 7; ++i)
        ASSERT_EQ(bridge.addPort(&ok, "p" + std::to_string(i), nullptr), SS_SUCCESS);
    EXPECT_EQ(bridge.addPort(&ok, "full", nullptr), SS_ENOMEM);
}

TEST(ConfBridgeResampleTest, ResamplesPortsOfAnotherRateAtEveryQuality)
{
    using Q = ConfBridge::ResampleQuality;
    for (Q quality : {Q::LargeFilter, Q::SmallFilter, Q::Linear}) {
        SCOPED_TRACE(int(quality));
        // A 400 Hz tone from an 8 kHz port reaches a 16 kHz listener and an 8 kHz one.
        ConfBridge bridge(8, 16000, 320, "master", quality);
        SineSource narrow(400, 8000, 8000, 160);
        RecordingSink wide(16000, 320);
        RecordingSink narrowSink(8000, 160);
        unsigned sn = 0, sw = 0, sk = 0;
        ASSERT_EQ(bridge.addPort(&narrow, "", &sn), SS_SUCCESS);
        ASSERT_EQ(bridge.addPort(&wide, "", &sw), SS_SUCCESS);
        ASSERT_EQ(bridge.addPort(&narrowSink, "", &sk), SS_SUCCESS);
        bridge.connectPort(sn, sw);
        bridge.connectPort(sn, sk);
        std::vector<std::int16_t> out(320);
        for (int i = 0; i < 25; ++i) {
            Frame none;
            bridge.masterPort().putFrame(none);
            Frame f;
            f.samples = out.data();
            bridge.masterPort().getFrame(f);
        }
        const auto w = wide.all();
        const auto k = narrowSink.all();
        ASSERT_EQ(w.size(), 25u * 320);
        ASSERT_EQ(k.size(), 25u * 160);
        // Skip the filters' start; amplitude 8000 has an RMS near 5657.
        EXPECT_NEAR(rms(w, 3200), 5657, 600);
        EXPECT_NEAR(rms(k, 1600), 5657, 600);
        // 400 Hz over the last 400 ms: about 320 sign changes at either rate.
        auto crossings = [](const std::vector<std::int16_t>& v, std::size_t from) {
            int n = 0;
            for (std::size_t i = from + 1; i < v.size(); ++i)
                n += (v[i - 1] < 0) != (v[i] < 0);
            return n;
        };
        EXPECT_NEAR(crossings(w, w.size() - 6400), 320, 8);
        EXPECT_NEAR(crossings(k, k.size() - 3200), 320, 8);
    }
}

TEST(MasterPortTest, NullPortClocksTheBridgeUntilStopped)
{
    ConfBridge bridge(4, 16000, 320);
    NullPort null(16000, 1, 320);
    ConstantSource source(5);
    RecordingSink sink;
    unsigned src = 0, snk = 0;
    ASSERT_EQ(bridge.addPort(&source, "", &src), SS_SUCCESS);
    ASSERT_EQ(bridge.addPort(&sink, "", &snk), SS_SUCCESS);
    bridge.connectPort(src, snk);

    MasterPort clock(null, bridge.masterPort());
    ASSERT_EQ(clock.start(), SS_SUCCESS);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (sink.audioFrames() < 10 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(sink.audioFrames(), 10);
    EXPECT_EQ(sink.last(), std::vector<std::int16_t>(320, 5));

    // Connections change while the clock runs.
    bridge.disconnectPort(src, snk);
    ASSERT_EQ(clock.stop(), SS_SUCCESS);
    EXPECT_FALSE(clock.isRunning());
    const int frames = sink.frames();
    const auto ticks = clock.ticks();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(sink.frames(), frames);
    EXPECT_EQ(clock.ticks(), ticks);
}

// The upstream side of a master port: gives nothing, keeps the timestamps it is given.
class TimestampSide : public MediaPort
{
public:
    TimestampSide()
        : MediaPort(monoInfo("clocked side"))
    {
    }
    status_t getFrame(Frame& frame) override
    {
        frame.type = FrameType::None;
        return SS_SUCCESS;
    }
    status_t putFrame(const Frame& frame) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_timestamps.push_back(frame.timestamp);
        return SS_SUCCESS;
    }
    std::vector<std::uint64_t> timestamps() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_timestamps;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::uint64_t> m_timestamps;
};

template <typename Pred>
bool waitUpTo5s(Pred pred)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!pred() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return pred();
}

TEST(MasterPortTest, ClockSleepsWhileTheBridgeHoldsNothingButItsMaster)
{
    using clock_type = std::chrono::steady_clock;
    const auto period = std::chrono::milliseconds(20);
    ConfBridge bridge(4, 16000, 320);
    TimestampSide side;
    MasterPort clock(side, bridge.masterPort());
    // Counts the times the clock found the bridge idle: from then on it sleeps.
    std::atomic<int> idleAnswers{0};
    clock.setIdleCheck([&] {
        const bool idle = !bridge.inUse();
        idleAnswers += idle;
        return idle;
    });
    bridge.setUseObserver([&] { clock.wake(); });
    ASSERT_EQ(clock.start(), SS_SUCCESS);

    ConstantSource source(5);
    RecordingSink sink;
    unsigned sourceSlot = 0, sinkSlot = 0;
    const struct
    {
        const char* what;
        std::function<void()> use;
        std::function<void()> release;
    } cases[] = {
        {"a port that nothing connects", [&] { bridge.addPort(&source, "", &sourceSlot); },
         [&] { bridge.removePort(sourceSlot); }},
        {"a port that listens to slot 0",
         [&] {
             bridge.addPort(&sink, "", &sinkSlot);
             bridge.connectPort(ConfBridge::MASTER_SLOT, sinkSlot);
         },
         [&] { bridge.removePort(sinkSlot); }},
        {"a connection of slot 0 to itself",
         [&] { bridge.connectPort(ConfBridge::MASTER_SLOT, ConfBridge::MASTER_SLOT); },
         [&] { bridge.disconnectPort(ConfBridge::MASTER_SLOT, ConfBridge::MASTER_SLOT); }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        // Idle: once the clock has seen it, nothing moves.
        ASSERT_TRUE(waitUpTo5s([&] { return idleAnswers.load() > 0; }));
        const auto asleep = clock.ticks();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(clock.ticks(), asleep);

        const auto woken = clock_type::now();
        row.use();
        ASSERT_TRUE(waitUpTo5s([&] { return clock.ticks() >= asleep + 5; }));
        const auto ticked = clock.ticks() - asleep;
        const auto elapsed = clock_type::now() - woken;
        // The first frame is due at the wake-up, the others a frame time apart: no frames
        // make up for the sleep.
        EXPECT_LE(ticked, std::uint64_t(elapsed / period) + 1);

        idleAnswers = 0;
        row.release();
    }
    ASSERT_TRUE(waitUpTo5s([&] { return idleAnswers.load() > 0; }));
    const auto asleep = clock.ticks();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(clock.ticks(), asleep);

    // The upstream port's timestamps go on across the sleeps.
    const auto stamps = side.timestamps();
    ASSERT_EQ(stamps.size(), asleep);
    for (std::size_t i = 0; i < stamps.size(); ++i)
        ASSERT_EQ(stamps[i], i * 320) << "frame " << i;

    // Stopped while asleep.
    EXPECT_EQ(clock.stop(), SS_SUCCESS);
    EXPECT_FALSE(clock.isRunning());
    bridge.setUseObserver(nullptr);
}

} // namespace
