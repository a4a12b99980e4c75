#pragma once
// A chirp sent as paced G.711 RTP into a call and found again by cross-correlation: where it
// reached the sound sink (through a probe that records the sink) and where it came back in
// the RTP the far end of the loop returned. Shared by the audio delay benchmarks.
//
// The loop holds a UDP socket and streams mu-law RTP at the pace of 20 ms (digital silence)
// to its peer (set, or learnt from the first packet that comes in); measure() puts a 250 ms
// chirp (300..3000 Hz) in the stream and finds it at the probe and in the returned stream.
// Times of packets and blocks are mapped to the steady clock by their earliest arrival
// against their timestamps, so the 20 ms of a packet count as the sender's.

#include "rtp_bench_peer.h"

#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rtp_bench {

constexpr unsigned PROBE_RATE = 16000; // what a probe records
constexpr double CHIRP_S = 0.25;
constexpr double LISTEN_S = 1.4; // after a chirp, before the next

// Seconds on the steady clock since the program's first use of it.
inline Clock::time_point origin()
{
    static const Clock::time_point first = Clock::now();
    return first;
}
inline double now()
{
    return secondsSince(origin(), Clock::now());
}

inline const double NONE = std::numeric_limits<double>::quiet_NaN();

// What records the sound sink: the time (now()) the reference reached it after `from`, NONE
// when not found; `score` the normalised correlation there.
class ChirpProbe
{
public:
    virtual ~ChirpProbe() = default;
    virtual double find(double from, const std::vector<double>& reference, double& score) = 0;
};

struct LoopResult
{
    bool ok = false;
    std::string error;
    double sent = NONE; // the chirp's first packet left
    double sink = NONE; // the chirp at the sink (probe)
    double back = NONE; // the chirp's first sample in the returned stream
};

class ChirpLoop
{
public:
    ChirpLoop()
        : m_chirp8(chirp(RTP_RATE, CHIRP_S))
        , m_chirp16(chirp(PROBE_RATE, CHIRP_S))
    {
        for (double s : m_chirp8)
            m_chirpPcm.push_back(std::int16_t(std::lround(s)));
        std::vector<std::int16_t> zero(PACKET_SAMPLES, 0);
        m_silence = m_codec.encode(zero.data());
    }
    ~ChirpLoop() { stop(); }

    int port() const { return m_socket.port(); }
    // 0: learn the peer's port from its first packet (a symmetric RTP peer).
    void setPeer(int port) { m_peer = port; }
    int peer() const { return m_peer.load(); }

    void start()
    {
        m_running = true;
        m_sender = std::thread([this] { send(); });
        m_receiver = std::thread([this] { receive(); });
    }
    void stop()
    {
        m_running = false;
        if (m_sender.joinable())
            m_sender.join();
        if (m_receiver.joinable())
            m_receiver.join();
    }

    std::size_t received() const { return m_receivedCount.load(); }

    // One chirp out and back.
    LoopResult measure(ChirpProbe& probe)
    {
        LoopResult result;
        const double from = now();
        m_chirpAt = -1.0;
        m_chirpWanted = true;
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        while (m_chirpAt.load() < 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        result.sent = m_chirpAt.load();
        if (result.sent < 0) {
            result.error = "the chirp was not sent";
            return result;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(LISTEN_S));
        double score = 0;
        result.sink = probe.find(from, m_chirp16, score);
        if (!(score > 0.5)) {
            result.error =
                "the chirp was not found at the sink (score " + std::to_string(score) + ")";
            return result;
        }
        result.back = findBack(from, score);
        if (!(score > 0.5)) {
            result.error = "the chirp did not come back (score " + std::to_string(score) + ")";
            return result;
        }
        result.ok = true;
        return result;
    }

private:
    struct Received
    {
        double at;
        std::uint32_t ts;
        std::vector<std::int16_t> samples;
    };

    void send()
    {
        const std::uint32_t ssrc = 0xc41f0001u;
        std::uint16_t seq = 1;
        std::uint32_t ts = 90000;
        std::size_t chirpOffset = 0;
        bool inChirp = false;
        auto due = Clock::now();
        while (m_running.load()) {
            std::this_thread::sleep_until(due);
            due += std::chrono::milliseconds(20);
            const int peer = m_peer.load();
            if (!inChirp && m_chirpWanted.load() && peer > 0) {
                inChirp = true;
                chirpOffset = 0;
            }
            std::vector<std::uint8_t> payload = m_silence;
            if (inChirp) {
                std::vector<std::int16_t> pcm(PACKET_SAMPLES, 0);
                for (unsigned i = 0; i < PACKET_SAMPLES && chirpOffset + i < m_chirpPcm.size(); ++i)
                    pcm[i] = m_chirpPcm[chirpOffset + i];
                payload = m_codec.encode(pcm.data());
            }
            if (peer > 0) {
                m_socket.sendTo(peer, makeRtp(PCMU_PT, seq, ts, ssrc, payload));
                if (inChirp && chirpOffset == 0) {
                    m_chirpAt = now();
                    m_chirpWanted = false;
                }
            }
            if (inChirp) {
                chirpOffset += PACKET_SAMPLES;
                inChirp = chirpOffset < m_chirpPcm.size();
            }
            ++seq;
            ts += PACKET_SAMPLES;
        }
    }

    void receive()
    {
        MuLaw codec;
        while (m_running.load()) {
            int from = 0;
            const std::vector<std::uint8_t> data = m_socket.receive(50, &from);
            if (data.empty())
                continue;
            const double at = now();
            RtpPacket packet;
            if (!parseRtp(data, packet) || packet.pt != PCMU_PT)
                continue;
            int expected = 0;
            m_peer.compare_exchange_strong(expected, from);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.push_back({at, packet.ts, codec.decode(packet.payload)});
            while (m_received.size() > 500) // 10 s
                m_received.pop_front();
            ++m_receivedCount;
        }
    }

    // The steady time of the chirp's first sample in the returned stream.
    double findBack(double from, double& score)
    {
        std::vector<Received> packets;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const Received& r : m_received)
                if (r.at >= from)
                    packets.push_back(r);
        }
        score = 0;
        if (packets.empty())
            return NONE;
        const std::uint32_t base = packets.front().ts;
        std::vector<double> signal;
        double offset = std::numeric_limits<double>::infinity();
        for (const Received& r : packets) {
            const std::int32_t position = std::int32_t(r.ts - base);
            if (position < 0 || position > std::int32_t(RTP_RATE * 10))
                continue;
            if (signal.size() < std::size_t(position) + r.samples.size())
                signal.resize(std::size_t(position) + r.samples.size(), 0.0);
            std::copy(r.samples.begin(), r.samples.end(), signal.begin() + position);
            offset = std::min(offset, r.at - double(position) / RTP_RATE);
        }
        const Match match = findSignal(signal, m_chirp8);
        score = match.score;
        return match.lag < 0 ? NONE : offset + double(match.lag) / RTP_RATE;
    }

    UdpSocket m_socket;
    MuLaw m_codec;
    std::vector<double> m_chirp8;
    std::vector<double> m_chirp16;
    std::vector<std::int16_t> m_chirpPcm;
    std::vector<std::uint8_t> m_silence;
    std::atomic<int> m_peer{0};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_chirpWanted{false};
    std::atomic<double> m_chirpAt{-1.0};
    std::atomic<std::size_t> m_receivedCount{0};
    std::mutex m_mutex;
    std::deque<Received> m_received;
    std::thread m_sender;
    std::thread m_receiver;
};

// A chirp that a glitch of the sound server hid is sent again, up to twice; `missed` counts
// them.
inline LoopResult measureWithRetry(ChirpLoop& loop, ChirpProbe& probe,
                                   const std::function<void()>& arm, double& missed)
{
    LoopResult r;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (arm)
            arm();
        r = loop.measure(probe);
        if (r.ok)
            break;
        ++missed;
    }
    return r;
}

// Sums of a repetition's per-chirp values in ms, reported as averages over its iterations.
struct Sums
{
    std::map<std::string, double> values;
    unsigned count = 0;
    void add(const std::string& name, double seconds) { values[name] += seconds * 1000; }
    void report(benchmark::State& state) const
    {
        for (const auto& v : values)
            state.counters[v.first] =
                benchmark::Counter(v.second, benchmark::Counter::kAvgIterations);
    }
};

// One chirp per iteration of the benchmark, out and back: the iteration's time is the loop
// (chirp sent -> back in the returned stream), "earMs" the part up to the probe, "mouthMs" the
// rest, "missed" the chirps sent again. `arm` runs before each chirp, `more` after each
// measured one. Reports the sums when done.
inline void measureChirps(benchmark::State& state, ChirpLoop& loop, ChirpProbe& probe,
                          Sums& sums, const std::function<void()>& arm = {},
                          const std::function<void(const LoopResult&)>& more = {})
{
    double missed = 0;
    for (auto _ : state) {
        const LoopResult r = measureWithRetry(loop, probe, arm, missed);
        if (!r.ok) {
            state.SkipWithError(r.error.c_str());
            break;
        }
        state.SetIterationTime(r.back - r.sent);
        sums.add("earMs", r.sink - r.sent);
        sums.add("mouthMs", r.back - r.sink);
        if (more)
            more(r);
    }
    sums.report(state);
    state.counters["missed"] = missed;
}

// A sipp scenario that answers one INVITE with an SDP whose audio goes to the port given as
// its service (`-s`), and waits for the BYE.
inline const char* const PEER_SCENARIO = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<!DOCTYPE scenario SYSTEM "sipp.dtd">
<scenario name="RTP peer answering">
  <recv request="INVITE" crlf="true" />
  <send retrans="500">
    <![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=[pid]peer[call_number]
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:peer@[local_ip]:[local_port]>
Content-Type: application/sdp
Content-Length: [len]

v=0
o=peer 7 1 IN IP4 [local_ip]
s=-
c=IN IP4 [local_ip]
t=0 0
m=audio [service] RTP/AVP 0
a=rtpmap:0 PCMU/8000
a=ptime:20
a=sendrecv
    ]]>
  </send>
  <recv request="ACK" />
  <recv request="BYE" timeout="600000" />
  <send>
    <![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

    ]]>
  </send>
</scenario>
)";

} // namespace rtp_bench
