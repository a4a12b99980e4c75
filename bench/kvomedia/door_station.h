#pragma once
// A door station for the SIP benchmarks: a plain UDP socket on 127.0.0.1 that sends the
// requests of a door call and waits for the answers and requests of the user agent it calls.

#include <bench_common/free_port.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace kvobench {

class DoorStation
{
public:
    using Clock = std::chrono::steady_clock;

    DoorStation() { fd_ = bench_common::boundLoopbackSocket(SOCK_DGRAM, port_); }
    ~DoorStation() { ::close(fd_); }
    DoorStation(const DoorStation&) = delete;
    DoorStation& operator=(const DoorStation&) = delete;
    int port() const { return port_; }

    // A new dialog towards `user` at the agent's port, from the door's own user `door`.
    void begin(const std::string& user, int agentPort, const std::string& door = "door")
    {
        static int calls = 0; // over every door station of the program: Call-IDs never repeat
        callId_ = "door-" + std::to_string(::getpid()) + "-" + std::to_string(++calls);
        user_ = user;
        door_ = door;
        agentPort_ = agentPort;
        toWithTag_.clear();
    }
    const std::string& callId() const { return callId_; }

    void sendInvite() const
    {
        const std::string body = crlf("v=0\no=door 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\n"
                                      "t=0 0\nm=audio 40000 RTP/AVP 8 101\na=rtpmap:8 PCMA/8000\n"
                                      "a=rtpmap:101 telephone-event/8000\na=sendrecv\n");
        send(request("INVITE", 1, "inv", to(),
                     "X-Calltype: doorcall\nContent-Type: application/sdp\n", body));
    }
    void sendAck() const { send(request("ACK", 1, "ack", toWithTag_)); }
    // The INVITE's CANCEL (its transaction's branch, as the INVITE went out).
    void sendCancel() const { send(request("CANCEL", 1, "inv", to())); }
    // The ACK of a failure answer to the INVITE: part of the INVITE's transaction.
    void sendAckOfFailure() const { send(request("ACK", 1, "inv", toWithTag_)); }

    // The next final or provisional answer with `status` to the dialog's request `method`;
    // false after the limit. A 2xx to the INVITE gives the dialog its To tag.
    bool waitForAnswer(int status, const std::string& method,
                       std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        const std::string statusLine = "SIP/2.0 " + std::to_string(status) + " ";
        std::string message;
        while (receive(limit, message)) {
            if (message.compare(0, statusLine.size(), statusLine) == 0 &&
                header(message, "Call-ID") == callId_ &&
                header(message, "CSeq").find(method) != std::string::npos) {
                if (method == "INVITE" && status >= 200)
                    toWithTag_ = header(message, "To");
                return true;
            }
        }
        return false;
    }

    // The agent's BYE of the dialog, answered 200; false after the limit.
    bool waitForBye(std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        std::string message;
        while (receive(limit, message)) {
            if (message.compare(0, 4, "BYE ") != 0 || header(message, "Call-ID") != callId_)
                continue;
            send(crlf("SIP/2.0 200 OK\nVia: " + header(message, "Via") +
                      "\nFrom: " + header(message, "From") + "\nTo: " + header(message, "To") +
                      "\nCall-ID: " + callId_ + "\nCSeq: " + header(message, "CSeq") +
                      "\nContent-Length: 0\n\n"));
            return true;
        }
        return false;
    }

    static std::string header(const std::string& message, const std::string& name)
    {
        const std::string key = "\r\n" + name + ":";
        const auto at = message.find(key);
        if (at == std::string::npos)
            return std::string();
        auto start = at + key.size();
        while (start < message.size() && message[start] == ' ')
            ++start;
        return message.substr(start, message.find("\r\n", start) - start);
    }

private:
    static std::string crlf(const std::string& text)
    {
        std::string out;
        for (char c : text) {
            if (c == '\n')
                out += '\r';
            out += c;
        }
        return out;
    }
    std::string local() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string to() const
    {
        return "<sip:" + user_ + "@127.0.0.1:" + std::to_string(agentPort_) + ">";
    }
    std::string request(const std::string& method, int cseq, const char* branch,
                        const std::string& to, const std::string& extra = std::string(),
                        const std::string& body = std::string()) const
    {
        return crlf(method + " sip:" + user_ + "@127.0.0.1:" + std::to_string(agentPort_) +
                    " SIP/2.0\nVia: SIP/2.0/UDP " + local() + ";branch=z9hG4bK-" + branch + "-" +
                    callId_ + "\nFrom: \"Door 1\" <sip:" + door_ + "@" + local() + ">;tag=door-" +
                    callId_ + "\nTo: " + to + "\nCall-ID: " + callId_ +
                    "\nCSeq: " + std::to_string(cseq) + " " + method + "\nContact: <sip:" + door_ +
                    "@" + local() + ">\nMax-Forwards: 70\n" + extra +
                    "Content-Length: " + std::to_string(body.size()) + "\n\n") +
               body;
    }
    void send(const std::string& text) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<std::uint16_t>(agentPort_));
        ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    bool receive(std::chrono::milliseconds limit, std::string& message) const
    {
        const auto deadline = Clock::now() + limit;
        char buffer[8192];
        while (Clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) {
                message.assign(buffer, static_cast<std::size_t>(n));
                return true;
            }
        }
        return false;
    }

    int fd_ = -1;
    int port_ = 0;
    int agentPort_ = 0;
    std::string user_;
    std::string door_ = "door";
    std::string callId_;
    std::string toWithTag_;
};

} // namespace kvobench
