#pragma once
// The reference SIP user agent of the audio delay benchmarks: baresip (package baresip-core)
// with its ALSA module on ALSA's "pulse" device (the null sink of the benchmark's sound server,
// which the environment's PULSE_SERVER names) at 16 kHz mono, G.711 mu-law only, its default
// jitter buffer and device buffers. It calls a sipp that answers with an SDP pointing the
// agent's RTP at a chirp loop's socket, so the agent stands where the client stands in the
// same loop: RTP in -> sink -> monitor -> RTP out.

#include "chirp_loop.h"
#include "rtp_bench_peer.h"

#include <bench_common/free_port.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace rtp_bench {

// Sends one command to the agent's control socket (netstring-framed JSON); true when it was
// accepted.
inline bool agentCommand(int port, const std::string& command, const std::string& params)
{
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(std::uint16_t(port));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
            const std::string json =
                "{\"command\":\"" + command + "\",\"params\":\"" + params + "\",\"token\":\"1\"}";
            const std::string framed = std::to_string(json.size()) + ":" + json + ",";
            const bool sent =
                ::send(fd, framed.data(), framed.size(), MSG_NOSIGNAL) == ssize_t(framed.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ::close(fd);
            return sent;
        }
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// One call of the agent into a chirp loop, from start() to the end of the object.
class RefAgentCall
{
public:
    RefAgentCall() = default;
    RefAgentCall(const RefAgentCall&) = delete;
    RefAgentCall& operator=(const RefAgentCall&) = delete;
    ~RefAgentCall() { stop(); }

    // Starts sipp and the agent, dials and waits for the agent's first RTP at the loop (which
    // must run). `error` tells what failed, with the start of the agent's log.
    bool start(ChirpLoop& loop, std::string& error)
    {
        namespace fs = std::filesystem;
        char pattern[] = "/tmp/bench-agent-XXXXXX";
        if (!::mkdtemp(pattern)) {
            error = "mkdtemp failed";
            return false;
        }
        m_dir = pattern;
        const int sipPeerPort = bench_common::freeUdpPort();
        int agentSipPort = bench_common::freeUdpPort();
        while (agentSipPort == sipPeerPort)
            agentSipPort = bench_common::freeUdpPort();
        const int controlPort = bench_common::freeTcpPort();
        {
            std::ofstream(m_dir / "peer.xml") << PEER_SCENARIO;
            std::ofstream config(m_dir / "config");
            config << "poll_method epoll\n"
                   << "sip_listen 127.0.0.1:" << agentSipPort << "\n"
                   << "audio_player alsa,pulse\naudio_source alsa,pulse\naudio_alert alsa,pulse\n"
                   << "ausrc_srate 16000\nauplay_srate 16000\nausrc_channels 1\n"
                   << "auplay_channels 1\n"
                   << "module_path /usr/lib/baresip/modules\n"
                   << "module g711.so\nmodule alsa.so\n"
                   << "module_app account.so\nmodule_app menu.so\nmodule_app ctrl_tcp.so\n"
                   << "ctrl_tcp_listen 127.0.0.1:" << controlPort << "\n";
            std::ofstream(m_dir / "accounts")
                << "<sip:bench@127.0.0.1>;regint=0;audio_codecs=PCMU\n";
        }
        m_peer.start({"sipp", "-sf", (m_dir / "peer.xml").string(), "-s",
                      std::to_string(loop.port()), "-i", "127.0.0.1", "-p",
                      std::to_string(sipPeerPort), "-m", "1", "-mp",
                      std::to_string(bench_common::freeUdpPort())},
                     (m_dir / "sipp.log").string());
        m_agent.start({"baresip", "-f", m_dir.string()}, (m_dir / "agent.log").string());
        auto fail = [&](const std::string& why) {
            error = why + ": " + readFile(m_dir / "agent.log").substr(0, 600);
            return false;
        };
        if (!agentCommand(controlPort, "dial",
                          "sip:peer@127.0.0.1:" + std::to_string(sipPeerPort)))
            return fail("the reference agent took no command");
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (loop.received() < 10 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (loop.received() < 10)
            return fail("the reference agent sent no RTP");
        return true;
    }

    void stop()
    {
        m_agent.stop();
        m_peer.stop();
        if (!m_dir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(m_dir, ec);
            m_dir.clear();
        }
    }

private:
    std::filesystem::path m_dir;
    ChildProcess m_peer;
    ChildProcess m_agent;
};

} // namespace rtp_bench
