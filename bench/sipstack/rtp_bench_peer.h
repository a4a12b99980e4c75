#pragma once
// What the audio benchmarks share: a UDP socket on loopback, RTP packets in their wire form,
// G.711 mu-law frames through the stack layer's own codec, child processes the benchmark
// starts and ends (a PulseAudio server with a null sink, sipp, a reference user agent), and a
// cross-correlation that finds a known signal in a recording.

#include <sipstack/codec_manager.h>
#include <sipstack/rtp_audio_port.h>

#include <bench_common/child_process.h>
#include <bench_common/free_port.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace rtp_bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point origin, Clock::time_point t)
{
    return std::chrono::duration<double>(t - origin).count();
}

// A UDP socket bound to 127.0.0.1 on a port the kernel picks.
class UdpSocket
{
public:
    UdpSocket()
    {
        m_fd = bench_common::boundLoopbackSocket(SOCK_DGRAM, m_port);
    }
    ~UdpSocket() { ::close(m_fd); }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    int port() const { return m_port; }

    void sendTo(int port, const std::vector<std::uint8_t>& data) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(std::uint16_t(port));
        ::sendto(m_fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

    // Waits up to waitMs; empty when nothing came. fromPort: the sender's port.
    std::vector<std::uint8_t> receive(int waitMs, int* fromPort = nullptr) const
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0)
            return {};
        std::vector<std::uint8_t> data(2048);
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(m_fd, data.data(), data.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &length);
        if (n <= 0)
            return {};
        data.resize(std::size_t(n));
        if (fromPort)
            *fromPort = ntohs(from.sin_port);
        return data;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

struct RtpPacket
{
    unsigned pt = 0;
    std::uint16_t seq = 0;
    std::uint32_t ts = 0;
    std::uint32_t ssrc = 0;
    std::vector<std::uint8_t> payload;
};

inline bool parseRtp(const std::vector<std::uint8_t>& data, RtpPacket& packet)
{
    if (data.size() < 12 || (data[0] >> 6) != 2)
        return false;
    const std::size_t header = 12 + 4 * (data[0] & 15u);
    if (data.size() < header)
        return false;
    packet.pt = data[1] & 0x7fu;
    packet.seq = std::uint16_t(data[2] << 8 | data[3]);
    packet.ts = std::uint32_t(data[4]) << 24 | std::uint32_t(data[5]) << 16 |
                std::uint32_t(data[6]) << 8 | data[7];
    packet.ssrc = std::uint32_t(data[8]) << 24 | std::uint32_t(data[9]) << 16 |
                  std::uint32_t(data[10]) << 8 | data[11];
    packet.payload.assign(data.begin() + long(header), data.end());
    return true;
}

inline std::vector<std::uint8_t> makeRtp(unsigned pt, std::uint16_t seq, std::uint32_t ts,
                                         std::uint32_t ssrc,
                                         const std::vector<std::uint8_t>& payload)
{
    std::vector<std::uint8_t> data = {0x80,
                                      std::uint8_t(pt & 0x7fu),
                                      std::uint8_t(seq >> 8),
                                      std::uint8_t(seq),
                                      std::uint8_t(ts >> 24),
                                      std::uint8_t(ts >> 16),
                                      std::uint8_t(ts >> 8),
                                      std::uint8_t(ts),
                                      std::uint8_t(ssrc >> 24),
                                      std::uint8_t(ssrc >> 16),
                                      std::uint8_t(ssrc >> 8),
                                      std::uint8_t(ssrc)};
    data.insert(data.end(), payload.begin(), payload.end());
    return data;
}

constexpr unsigned PCMU_PT = 0;
constexpr unsigned RTP_RATE = 8000;
constexpr unsigned PACKET_SAMPLES = 160; // 20 ms at 8 kHz

// An RTP port on loopback at a port of its range that depends on the process, sending PCMU
// to the given loopback port with telephone events on payload type 101.
inline void loopbackPcmu(unsigned clockRate, int remotePort, sipstack::RtpPortConfig& config,
                         sipstack::RtpStreamSettings& settings)
{
    config.bindAddress = "127.0.0.1";
    config.portStart = 20000 + int(::getpid() % 5000) * 2;
    config.portRange = 20000;
    config.clockRate = clockRate;
    settings.codec.encodingName = "PCMU";
    settings.codec.payloadType = PCMU_PT;
    settings.remoteAddress = "127.0.0.1";
    settings.remotePort = unsigned(remotePort);
    settings.eventPt = 101;
}

// G.711 mu-law frames of 20 ms through the stack layer's codec.
class MuLaw
{
public:
    MuLaw()
        : m_codec(m_codecs.openCodec("PCMU/"))
    {
    }
    std::vector<std::uint8_t> encode(const std::int16_t* pcm)
    {
        std::vector<std::uint8_t> out(PACKET_SAMPLES);
        out.resize(m_codec->encode(pcm, PACKET_SAMPLES, out.data(), out.size()));
        return out;
    }
    std::vector<std::int16_t> decode(const std::vector<std::uint8_t>& payload)
    {
        std::vector<std::int16_t> out(payload.size());
        out.resize(m_codec->decode(payload.data(), payload.size(), out.data(), out.size()));
        return out;
    }

private:
    sipstack::CodecManager m_codecs;
    std::unique_ptr<sipstack::Codec> m_codec;
};

// A linear sweep from f0 to f1 Hz over `seconds`, with raised-cosine edges of 10 ms, at the
// given rate: sampled at any rate it is the same signal in time.
inline std::vector<double> chirp(unsigned rate, double seconds, double f0 = 300, double f1 = 3000,
                                 double amplitude = 12000)
{
    const std::size_t n = std::size_t(seconds * rate);
    std::vector<double> out(n);
    const double edge = 0.010;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        const double phase = 2 * M_PI * (f0 * t + (f1 - f0) * t * t / (2 * seconds));
        double gain = 1.0;
        if (t < edge)
            gain = 0.5 - 0.5 * std::cos(M_PI * t / edge);
        else if (seconds - t < edge)
            gain = 0.5 - 0.5 * std::cos(M_PI * (seconds - t) / edge);
        out[i] = amplitude * gain * std::sin(phase);
    }
    return out;
}

// The lag (in samples) at which `reference` best matches `signal`, and the normalised
// correlation there (1: an exact, scaled copy). -1 when the signal is too short.
struct Match
{
    long lag = -1;
    double score = 0;
};

inline Match findSignal(const std::vector<double>& signal, const std::vector<double>& reference)
{
    Match best;
    if (signal.size() < reference.size() || reference.empty())
        return best;
    double refEnergy = 0;
    for (double r : reference)
        refEnergy += r * r;
    // A running energy of the signal's window keeps the search at one pass of products.
    double windowEnergy = 0;
    for (std::size_t k = 0; k < reference.size(); ++k)
        windowEnergy += signal[k] * signal[k];
    const std::size_t last = signal.size() - reference.size();
    for (std::size_t lag = 0; lag <= last; ++lag) {
        if (lag > 0) {
            const double out = signal[lag - 1];
            const double in = signal[lag + reference.size() - 1];
            windowEnergy += in * in - out * out;
        }
        if (windowEnergy <= 1e-9 * refEnergy)
            continue;
        double dot = 0;
        for (std::size_t k = 0; k < reference.size(); ++k)
            dot += signal[lag + k] * reference[k];
        const double score = dot / std::sqrt(refEnergy * std::max(windowEnergy, 1e-12));
        if (score > best.score) {
            best.score = score;
            best.lag = long(lag);
        }
    }
    return best;
}

// A child process, ended (TERM, then KILL) when the object goes. It dies with the benchmark
// when the benchmark is killed.
class ChildProcess
{
public:
    ChildProcess() = default;
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool start(const std::vector<std::string>& args, const std::string& logPath)
    {
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid < 0) {
            m_pid = 0;
            return false;
        }
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(127);
            const int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (logFd >= 0) {
                ::dup2(logFd, 1);
                ::dup2(logFd, 2);
            }
            const int nullFd = ::open("/dev/null", O_RDONLY);
            if (nullFd >= 0)
                ::dup2(nullFd, 0);
            std::vector<char*> argv;
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        return true;
    }

    bool running() { return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; }

    void stop() { bench_common::endChild(m_pid); }

private:
    pid_t m_pid = 0;
};

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A PulseAudio server of the benchmark's own with a 16 kHz mono null sink ("bench_null"),
// which is the default sink, and its monitor the default source: ALSA's "pulse" device plays
// to the sink and captures what was played. start() points this process's environment (and
// so every child started later) at the server; call it before the sound devices are read.
class PulseNullSink
{
public:
    ~PulseNullSink() { stop(); }

    bool start(std::string& error)
    {
        namespace fs = std::filesystem;
        char pattern[] = "/tmp/bench-pulse-XXXXXX";
        if (!::mkdtemp(pattern)) {
            error = "mkdtemp failed";
            return false;
        }
        m_dir = pattern;
        const fs::path runtime = m_dir / "runtime";
        fs::create_directories(runtime);
        fs::create_directories(m_dir / "home");
        ::chmod(runtime.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::setenv("HOME", (m_dir / "home").c_str(), 1);
        ::setenv("PULSE_SERVER", ("unix:" + (runtime / "pulse" / "native").string()).c_str(), 1);
        ::setenv("JACK_NO_START_SERVER", "1", 1);
        if (!m_server.start({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                             "--log-target=stderr", "-L", "module-native-protocol-unix", "-L",
                             "module-null-sink sink_name=bench_null rate=16000 channels=1"},
                            (m_dir / "pulse.log").string())) {
            error = "fork failed";
            return false;
        }
        const fs::path socket = runtime / "pulse" / "native";
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!fs::exists(socket) && Clock::now() < deadline) {
            if (!m_server.running()) {
                error = "pulseaudio ended at start: " + readFile(m_dir / "pulse.log");
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!fs::exists(socket)) {
            error = "pulseaudio socket missing: " + readFile(m_dir / "pulse.log");
            return false;
        }
        return true;
    }

    void stop()
    {
        m_server.stop();
        if (!m_dir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(m_dir, ec);
            m_dir.clear();
        }
    }

    const std::filesystem::path& dir() const { return m_dir; }

private:
    std::filesystem::path m_dir;
    ChildProcess m_server;
};

} // namespace rtp_bench
