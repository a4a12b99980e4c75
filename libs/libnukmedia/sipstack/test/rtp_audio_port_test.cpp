// The RTP audio port against a UDP socket that the test holds on loopback.

#include <sipstack/rtp_audio_port.h>

#include "loopback_udp.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <spandsp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace sipstack;
using testpeer::UdpSocket;

namespace {

struct RtpPacket
{
    bool marker = false;
    unsigned pt = 0;
    uint16_t seq = 0;
    uint32_t ts = 0;
    uint32_t ssrc = 0;
    std::vector<uint8_t> payload;
};

bool parseRtp(const std::vector<uint8_t>& data, RtpPacket& packet)
{
    if (data.size() < 12 || (data[0] >> 6) != 2)
        return false;
    const std::size_t header = 12 + 4 * (data[0] & 15);
    if (data.size() < header)
        return false;
    packet.marker = (data[1] & 0x80) != 0;
    packet.pt = data[1] & 0x7f;
    packet.seq = uint16_t(data[2] << 8 | data[3]);
    packet.ts =
        uint32_t(data[4]) << 24 | uint32_t(data[5]) << 16 | uint32_t(data[6]) << 8 | data[7];
    packet.ssrc =
        uint32_t(data[8]) << 24 | uint32_t(data[9]) << 16 | uint32_t(data[10]) << 8 | data[11];
    packet.payload.assign(data.begin() + long(header), data.end());
    return true;
}

std::vector<uint8_t> makeRtp(bool marker, unsigned pt, uint16_t seq, uint32_t ts, uint32_t ssrc,
                             const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> data = {0x80,
                                 uint8_t((marker ? 0x80 : 0) | pt),
                                 uint8_t(seq >> 8),
                                 uint8_t(seq),
                                 uint8_t(ts >> 24),
                                 uint8_t(ts >> 16),
                                 uint8_t(ts >> 8),
                                 uint8_t(ts),
                                 uint8_t(ssrc >> 24),
                                 uint8_t(ssrc >> 16),
                                 uint8_t(ssrc >> 8),
                                 uint8_t(ssrc)};
    data.insert(data.end(), payload.begin(), payload.end());
    return data;
}

std::vector<int16_t> tone(unsigned rate, unsigned count, double hz, unsigned offset = 0)
{
    std::vector<int16_t> samples(count);
    for (unsigned i = 0; i < count; ++i)
        samples[i] = int16_t(8000 * std::sin(2 * M_PI * hz * double(i + offset) / rate));
    return samples;
}

RtpStreamSettings settingsFor(const std::string& codec, unsigned pt, unsigned remotePort,
                              int eventPt = 101)
{
    RtpStreamSettings settings;
    settings.codec.encodingName = codec;
    settings.codec.payloadType = pt;
    settings.remoteAddress = "127.0.0.1";
    settings.remotePort = remotePort;
    settings.eventPt = eventPt;
    return settings;
}

RtpPortConfig loopbackConfig(unsigned clockRate = 8000)
{
    RtpPortConfig config;
    config.bindAddress = "127.0.0.1";
    config.portStart = 30000 + int(::getpid() % 4000) * 2;
    config.portRange = 2000;
    config.clockRate = clockRate;
    return config;
}

void putTone(RtpAudioPort& port, unsigned frames, unsigned& offset)
{
    const unsigned n = port.info().samplesPerFrame;
    for (unsigned f = 0; f < frames; ++f) {
        std::vector<int16_t> samples = tone(port.info().clockRate, n, 1000, offset);
        offset += n;
        Frame frame;
        frame.type = FrameType::Audio;
        frame.samples = samples.data();
        frame.sampleCount = n;
        ASSERT_EQ(port.putFrame(frame), SS_SUCCESS);
    }
}

std::vector<RtpPacket> drain(UdpSocket& socket, int firstWaitMs = 500)
{
    std::vector<RtpPacket> packets;
    int wait = firstWaitMs;
    for (;;) {
        const std::vector<uint8_t> data = socket.receive(wait);
        if (data.empty())
            return packets;
        RtpPacket packet;
        if (parseRtp(data, packet))
            packets.push_back(packet);
        wait = 100;
    }
}

} // namespace

TEST(RtpAudioPort, SendsAudioAndDigitsInTheirWireForm)
{
    CodecManager codecs;
    UdpSocket peer;
    std::unique_ptr<RtpAudioPort> port;
    ASSERT_EQ(
        RtpAudioPort::create(loopbackConfig(), codecs, settingsFor("PCMA", 8, peer.port()), port),
        SS_SUCCESS);
    EXPECT_EQ(port->localPort() % 2, 0u);
    EXPECT_EQ(port->sendDtmf('x'), SS_EINVAL);

    unsigned offset = 0;
    putTone(*port, 3, offset);
    ASSERT_EQ(port->sendDtmf('5'), SS_SUCCESS);
    putTone(*port, 8, offset);

    const std::vector<RtpPacket> packets = drain(peer);
    ASSERT_GE(packets.size(), 3u + 4u + 3u + 3u);
    // Audio: PCMA, 160 bytes, our SSRC, timestamps 160 apart, sequence numbers in a row.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(packets[i].pt, 8u);
        EXPECT_EQ(packets[i].payload.size(), 160u);
        EXPECT_EQ(packets[i].ssrc, port->ssrc());
        if (i > 0) {
            EXPECT_EQ(uint32_t(packets[i].ts - packets[i - 1].ts), 160u);
            EXPECT_EQ(uint16_t(packets[i].seq - packets[i - 1].seq), 1u);
        }
    }
    // The first packet carries the tone (A-law of what was put, within its quantisation).
    const std::vector<int16_t> sent = tone(8000, 160, 1000);
    for (std::size_t k = 0; k < 160; k += 17)
        EXPECT_NEAR(alaw_to_linear(packets[0].payload[k]), sent[k], 300) << k;

    // The digit: one timestamp, marker on the first packet only, three end packets last.
    const uint32_t eventTs = packets[2].ts + 160;
    std::size_t i = 3;
    unsigned ends = 0;
    uint16_t lastDuration = 0;
    for (; i < packets.size() && packets[i].pt == 101; ++i) {
        const RtpPacket& p = packets[i];
        ASSERT_EQ(p.payload.size(), 4u);
        EXPECT_EQ(p.ts, eventTs);
        EXPECT_EQ(p.marker, i == 3);
        EXPECT_EQ(p.payload[0], 5);
        const bool end = (p.payload[1] & 0x80) != 0;
        const uint16_t duration = uint16_t(p.payload[2] << 8 | p.payload[3]);
        EXPECT_GE(duration, lastDuration);
        lastDuration = duration;
        if (end)
            ++ends;
        else
            EXPECT_EQ(ends, 0u) << "an event packet after an end packet";
    }
    EXPECT_EQ(ends, 3u);
    EXPECT_EQ(lastDuration, 800u);
    // Audio again, its timestamp run on over the event.
    ASSERT_LT(i, packets.size());
    EXPECT_EQ(packets[i].pt, 8u);
    EXPECT_EQ(packets[i].ts, eventTs + 5 * 160);
    EXPECT_EQ(port->stats().digitsSent, 1u);
}

// Frames without audio (a call that nothing sends to, as without a microphone) keep the
// stream going: each is sent as the codec's silence, and a queued digit goes out among them.
TEST(RtpAudioPort, SendsSilenceAndDigitsForFramesWithoutAudio)
{
    struct Case
    {
        const char* codec;
        unsigned pt;
    };
    for (const Case& c : {Case{"PCMA", 8}, Case{"PCMU", 0}, Case{"G722", 9}}) {
        SCOPED_TRACE(c.codec);
        CodecManager codecs;
        codecs.registerG722();
        UdpSocket peer;
        std::unique_ptr<RtpAudioPort> port;
        ASSERT_EQ(RtpAudioPort::create(loopbackConfig(16000), codecs,
                                       settingsFor(c.codec, c.pt, peer.port()), port),
                  SS_SUCCESS);
        const Frame none;
        for (int f = 0; f < 3; ++f)
            ASSERT_EQ(port->putFrame(none), SS_SUCCESS);
        ASSERT_EQ(port->sendDtmf('7'), SS_SUCCESS);
        for (int f = 0; f < 8; ++f)
            ASSERT_EQ(port->putFrame(none), SS_SUCCESS);

        const std::vector<RtpPacket> packets = drain(peer);
        g722_decode_state_t* g722 = g722_decode_init(nullptr, 64000, 0);
        ASSERT_NE(g722, nullptr);
        std::vector<int16_t> pcm(320);
        unsigned audio = 0, events = 0;
        int loudest = 0;
        for (const RtpPacket& p : packets) {
            if (p.pt == 101) {
                ++events;
                EXPECT_EQ(p.payload[0], 7);
                continue;
            }
            ASSERT_EQ(p.pt, c.pt);
            ASSERT_EQ(p.payload.size(), 160u);
            ++audio;
            if (c.pt == 9) {
                const int n = g722_decode(g722, pcm.data(), p.payload.data(), 160);
                for (int k = 0; k < n; ++k)
                    loudest = std::max(loudest, std::abs(int(pcm[std::size_t(k)])));
            } else {
                for (const uint8_t byte : p.payload)
                    loudest = std::max(loudest, std::abs(int(c.pt == 0 ? ulaw_to_linear(byte)
                                                                       : alaw_to_linear(byte))));
            }
        }
        g722_decode_free(g722);
        // 3 frames before the digit and 3 after its 5 (4 event packets, 3 end packets).
        EXPECT_EQ(audio, 6u);
        EXPECT_EQ(events, 7u);
        EXPECT_LE(loudest, 16);
        EXPECT_EQ(port->stats().digitsSent, 1u);
    }
}

TEST(RtpAudioPort, UpdateChangesCodecRemoteAndDirectionInPlace)
{
    CodecManager codecs;
    codecs.registerG722();
    UdpSocket first;
    UdpSocket second;
    std::unique_ptr<RtpAudioPort> port;
    RtpPortConfig config = loopbackConfig(16000);
    ASSERT_EQ(RtpAudioPort::create(config, codecs, settingsFor("PCMA", 8, first.port()), port),
              SS_SUCCESS);
    EXPECT_EQ(port->info().clockRate, 16000u);
    EXPECT_EQ(port->info().samplesPerFrame, 320u);
    unsigned offset = 0;
    putTone(*port, 2, offset);
    std::vector<RtpPacket> packets = drain(first);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[1].payload.size(), 160u);

    // G.722 to another address: 160 bytes per 20 ms, timestamps still 160 apart (8000 Hz).
    ASSERT_EQ(port->update(settingsFor("G722", 9, second.port())), SS_SUCCESS);
    putTone(*port, 3, offset);
    EXPECT_TRUE(drain(first, 200).empty());
    packets = drain(second);
    ASSERT_EQ(packets.size(), 3u);
    for (const RtpPacket& p : packets) {
        EXPECT_EQ(p.pt, 9u);
        EXPECT_EQ(p.payload.size(), 160u);
        EXPECT_EQ(p.ssrc, port->ssrc());
    }
    EXPECT_EQ(uint32_t(packets[2].ts - packets[1].ts), 160u);

    // Held by the peer (we only receive): nothing is sent, digits are refused.
    RtpStreamSettings held = settingsFor("G722", 9, second.port());
    held.direction = MediaDirection::RecvOnly;
    ASSERT_EQ(port->update(held), SS_SUCCESS);
    putTone(*port, 3, offset);
    EXPECT_TRUE(drain(second, 200).empty());
    EXPECT_EQ(port->sendDtmf('1'), SS_EINVALIDOP);

    // An unknown codec is refused and the port keeps its settings.
    EXPECT_EQ(port->update(settingsFor("G729", 18, second.port())), SS_EINVAL);
    EXPECT_EQ(port->settings().codec.encodingName, "G722");
}

TEST(RtpAudioPort, ReceivesAudioAndOneDigitPerEvent)
{
    CodecManager codecs;
    UdpSocket peer;
    std::unique_ptr<RtpAudioPort> port;
    ASSERT_EQ(
        RtpAudioPort::create(loopbackConfig(), codecs, settingsFor("PCMA", 8, peer.port()), port),
        SS_SUCCESS);
    std::atomic<int> digits{0};
    std::string received;
    port->setDigitHandler([&](char digit) {
        received.push_back(digit);
        ++digits;
    });

    const uint32_t ssrc = 0x1234abcd;
    uint16_t seq = 100;
    uint32_t ts = 5000;
    std::vector<int16_t> out(160);
    unsigned audioFrames = 0;
    double energy = 0;
    unsigned offset = 0;
    // 60 frames of tone at the pace of a clock; an event for '#' in the middle (marker, a
    // few updates, three end packets), as a phone sends it.
    for (int frame = 0; frame < 60; ++frame) {
        if (frame >= 20 && frame < 25) {
            const bool end = frame == 24;
            const uint16_t duration = uint16_t((frame - 19) * 160);
            for (int copy = 0; copy < (end ? 3 : 1); ++copy)
                peer.sendTo(port->localPort(),
                            makeRtp(frame == 20, 101, seq++, 5000 + 20 * 160, ssrc,
                                    {11, uint8_t(end ? 0x8a : 0x0a), uint8_t(duration >> 8),
                                     uint8_t(duration)}));
        } else {
            std::vector<int16_t> samples = tone(8000, 160, 1000, offset);
            std::vector<uint8_t> payload(160);
            for (int k = 0; k < 160; ++k)
                payload[k] = linear_to_alaw(samples[k]);
            peer.sendTo(port->localPort(), makeRtp(frame == 0, 8, seq++, ts, ssrc, payload));
        }
        offset += 160;
        ts += 160;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Frame f;
        f.samples = out.data();
        ASSERT_EQ(port->getFrame(f), SS_SUCCESS);
        if (f.type == FrameType::Audio) {
            ++audioFrames;
            for (int16_t s : out)
                energy += double(s) * s;
        }
    }
    EXPECT_EQ(digits.load(), 1);
    EXPECT_EQ(received, "#");
    EXPECT_GE(audioFrames, 30u);
    // The tone came through at about its level (8000 peak: mean square 32e6).
    EXPECT_GT(energy / (audioFrames * 160.0), 16e6);
    const RtpStreamStats stats = port->stats();
    EXPECT_GE(stats.packetsReceived, 50u);
    EXPECT_EQ(stats.digitsReceived, 1u);
    EXPECT_EQ(stats.packetsWrongType, 0u);
}

TEST(RtpAudioPort, PortSearchSkipsTakenPairsAndIsBounded)
{
    CodecManager codecs;
    RtpPortConfig config = loopbackConfig();
    // A free stretch of four ports, its first RTP port taken by the test.
    UdpSocket taken(config.portStart);
    ASSERT_TRUE(taken.bound());
    std::unique_ptr<RtpAudioPort> port;
    ASSERT_EQ(RtpAudioPort::create(config, codecs, settingsFor("PCMU", 0, 9), port), SS_SUCCESS);
    EXPECT_GE(port->localPort(), unsigned(config.portStart) + 2);
    EXPECT_EQ(port->localPort() % 2, 0u);

    // The next pair's RTCP port taken as well: a range of two pairs has nothing left.
    UdpSocket rtcpTaken(int(port->localPort()) + 3);
    RtpPortConfig narrow = config;
    narrow.portStart = int(port->localPort());
    narrow.portRange = 4;
    std::unique_ptr<RtpAudioPort> second;
    if (rtcpTaken.bound()) {
        EXPECT_EQ(RtpAudioPort::create(narrow, codecs, settingsFor("PCMU", 0, 9), second),
                  SS_ETOOMANY);
    }
    EXPECT_EQ(RtpAudioPort::create(config, codecs, settingsFor("nothing", 0, 9), second),
              SS_EINVAL);
}

// Another sender's packets at the call's port, interleaved with the peer's stream (a stream
// that an earlier holder of the port was sent, a camera's video, another codec): they never
// take the call's receive side over, so the peer stays heard throughout. A new stream of
// the peer itself (its next prompt: new SSRC and timestamps, the old one ended) is followed
// within a few packets.
TEST(RtpAudioPort, AStrayStreamDoesNotSilenceThePeer)
{
    struct Row
    {
        const char* what;
        unsigned strayPt;
        uint32_t strayTs;
    } rows[] = {
        {"same codec, timestamps ahead", 8, 0x70000000u},
        {"same codec, timestamps behind", 8, 0xf0000000u},
        {"video", 26, 0x70000000u},
        {"another codec", 0, 0x70000000u},
        {"a dynamic type", 96, 0x30000000u},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CodecManager codecs;
        UdpSocket peer;
        UdpSocket stray;
        std::unique_ptr<RtpAudioPort> port;
        ASSERT_EQ(RtpAudioPort::create(loopbackConfig(), codecs,
                                       settingsFor("PCMA", 8, peer.port()), port),
                  SS_SUCCESS);
        uint16_t seq = 100;
        uint32_t ts = 5000;
        uint16_t straySeq = 7;
        uint32_t strayTs = row.strayTs;
        std::vector<int16_t> out(160);
        unsigned offset = 0;
        unsigned audioWhileStray = 0;
        // 25 frames of the peer alone, then 75 with the stray beside it, at a clock's pace.
        for (int frame = 0; frame < 100; ++frame) {
            std::vector<int16_t> samples = tone(8000, 160, 1000, offset);
            std::vector<uint8_t> payload(160);
            for (int k = 0; k < 160; ++k)
                payload[k] = linear_to_alaw(samples[k]);
            peer.sendTo(port->localPort(), makeRtp(frame == 0, 8, seq++, ts, 0x1234abcd, payload));
            if (frame >= 25)
                stray.sendTo(port->localPort(),
                             makeRtp(false, row.strayPt, straySeq++, strayTs, 0x55667788,
                                     std::vector<uint8_t>(160, 0xd5)));
            offset += 160;
            ts += 160;
            strayTs += 160;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            Frame f;
            f.samples = out.data();
            ASSERT_EQ(port->getFrame(f), SS_SUCCESS);
            audioWhileStray += frame >= 25 && f.type == FrameType::Audio;
        }
        // A frame lost here and there to a busy machine, not the stream.
        EXPECT_GE(audioWhileStray, 65u);
    }

    // The peer's own new stream.
    CodecManager codecs;
    UdpSocket peer;
    std::unique_ptr<RtpAudioPort> port;
    ASSERT_EQ(
        RtpAudioPort::create(loopbackConfig(), codecs, settingsFor("PCMA", 8, peer.port()), port),
        SS_SUCCESS);
    std::vector<int16_t> out(160);
    std::vector<uint8_t> payload(160, linear_to_alaw(4000));
    unsigned audioAfter = 0;
    for (int frame = 0; frame < 80; ++frame) {
        const bool second = frame >= 40;
        peer.sendTo(
            port->localPort(),
            makeRtp(frame == 0 || frame == 40, 8, uint16_t(second ? 9000 + frame : 100 + frame),
                    second ? 0x60000000u + 160u * unsigned(frame) : 5000u + 160u * unsigned(frame),
                    second ? 0x0badcafe : 0x1234abcd, payload));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Frame f;
        f.samples = out.data();
        ASSERT_EQ(port->getFrame(f), SS_SUCCESS);
        audioAfter += frame >= 50 && f.type == FrameType::Audio;
    }
    EXPECT_GE(audioAfter, 25u) << "the new stream is heard";
}

namespace {

// The energy of a frame at one frequency (Goertzel).
double energyAt(const std::vector<int16_t>& samples, double hz, unsigned rate)
{
    const double coefficient = 2 * std::cos(2 * M_PI * hz / rate);
    double previous = 0, beforePrevious = 0;
    for (const int16_t sample : samples) {
        const double current = sample + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    return previous * previous + beforePrevious * beforePrevious -
           coefficient * previous * beforePrevious;
}

std::vector<uint8_t> alawTone(double hz, unsigned offset)
{
    const std::vector<int16_t> samples = tone(8000, 160, hz, offset);
    std::vector<uint8_t> payload(160);
    for (std::size_t k = 0; k < 160; ++k)
        payload[k] = linear_to_alaw(samples[k]);
    return payload;
}

} // namespace

// The call's port with another sender beside the peer: what is heard is the peer's own
// signal (a 1000 Hz tone; the stray sends 2200 Hz), whether the stray came first, sends in
// bursts (as video does, many packets a frame) or the peer sends from another address than
// its SDP names (NAT, a media relay, a door station's other port). The SDP names
// 127.0.0.1 and the port of `sdp`; the other senders are on other loopback addresses.
TEST(RtpAudioPort, ThePeerIsHeardBesideAStrayStream)
{
    enum class From { Sdp, SdpHostOtherPort, Elsewhere };
    struct Row
    {
        const char* what;
        From peerFrom;
        int peerStart;
        const char* strayIp; // nullptr: no stray
        int strayStart;
        int strayStop;  // the frame from which the stray is quiet
        unsigned burst; // stray packets per frame
        unsigned strayPt;
        int heardFrom; // the frame from which the peer must be heard
    } rows[] = {
        {"a stray that starts first and keeps sending", From::Sdp, 10, "127.0.0.2", 0, 1000, 1, 8,
         20},
        {"a stray in bursts beside the peer", From::Sdp, 0, "127.0.0.2", 5, 1000, 10, 8, 10},
        {"a stray in bursts that starts first", From::Sdp, 10, "127.0.0.2", 0, 1000, 10, 8, 20},
        {"video in bursts from the peer's own host, first", From::Sdp, 10, "127.0.0.1", 0, 1000, 10,
         26, 20},
        {"the peer from another port of its host, a stray first", From::SdpHostOtherPort, 10,
         "127.0.0.2", 0, 1000, 1, 8, 20},
        {"the peer from another address, alone", From::Elsewhere, 0, nullptr, 0, 0, 0, 8, 10},
        {"the peer from another address, a stray in bursts", From::Elsewhere, 0, "127.0.0.2", 5,
         1000, 10, 8, 10},
        // The stray holds the port while it sends (nothing tells the two apart); the peer is
        // heard once the stray has been quiet half a second (25 frames of 20 ms or more).
        {"the peer from another address after a stray that stopped", From::Elsewhere, 5,
         "127.0.0.2", 0, 15, 1, 8, 15 + 25 + 10},
    };
    constexpr int HEARD_FRAMES = 40;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CodecManager codecs;
        UdpSocket sdp; // the address and port that the SDP names
        UdpSocket sdpHostOtherPort;
        UdpSocket elsewhere(0, "127.0.0.3");
        UdpSocket stray(0, row.strayIp != nullptr ? row.strayIp : "127.0.0.2");
        ASSERT_TRUE(sdp.bound() && sdpHostOtherPort.bound() && elsewhere.bound() && stray.bound());
        UdpSocket& peer = row.peerFrom == From::Sdp                ? sdp
                          : row.peerFrom == From::SdpHostOtherPort ? sdpHostOtherPort
                                                                   : elsewhere;
        std::unique_ptr<RtpAudioPort> port;
        ASSERT_EQ(RtpAudioPort::create(loopbackConfig(), codecs, settingsFor("PCMA", 8, sdp.port()),
                                       port),
                  SS_SUCCESS);
        uint16_t seq = 100, straySeq = 7;
        uint32_t ts = 5000, strayTs = 0x70000000u;
        unsigned offset = 0, strayOffset = 0;
        unsigned peerFrames = 0, strayFrames = 0;
        std::vector<int16_t> out(160);
        // The frames keep the media clock's 20 ms from the start: a late turn on a busy machine
        // is caught up at once instead of stretching the stream.
        const auto start = std::chrono::steady_clock::now();
        for (int frame = 0; frame < row.heardFrom + HEARD_FRAMES; ++frame) {
            // The peer's packet goes first: a stray packet of the same frame comes after it.
            if (frame >= row.peerStart) {
                peer.sendTo(port->localPort(), makeRtp(frame == row.peerStart, 8, seq++, ts,
                                                       0x1234abcd, alawTone(1000, offset)));
                ts += 160;
                offset += 160;
            }
            if (row.strayIp != nullptr && frame >= row.strayStart && frame < row.strayStop) {
                for (unsigned k = 0; k < row.burst; ++k) {
                    stray.sendTo(port->localPort(),
                                 makeRtp(false, row.strayPt, straySeq++, strayTs, 0x55667788,
                                         alawTone(2200, strayOffset)));
                    strayTs += 160;
                    strayOffset += 160;
                }
            }
            std::this_thread::sleep_until(start + std::chrono::milliseconds(20) * (frame + 1));
            Frame f;
            f.samples = out.data();
            ASSERT_EQ(port->getFrame(f), SS_SUCCESS);
            if (frame < row.heardFrom || f.type != FrameType::Audio)
                continue;
            const double peerEnergy = energyAt(out, 1000, 8000);
            const double strayEnergy = energyAt(out, 2200, 8000);
            peerFrames += peerEnergy > 100 * strayEnergy;
            strayFrames += strayEnergy > 100 * peerEnergy;
        }
        // A frame lost here and there to a busy machine, never one of the stray's.
        EXPECT_GE(peerFrames, unsigned(HEARD_FRAMES) * 8 / 10);
        EXPECT_EQ(strayFrames, 0u);
    }
}
