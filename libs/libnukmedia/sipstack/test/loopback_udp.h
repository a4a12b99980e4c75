#pragma once
// A UDP socket on loopback (127.0.0.1 unless another loopback address is given) that a test
// holds to play the far end of an RTP stream; it sends to 127.0.0.1.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace testpeer {

class UdpSocket
{
public:
    explicit UdpSocket(int port = 0, const char* ip = "127.0.0.1")
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, ip, &address.sin_addr);
        address.sin_port = htons(static_cast<uint16_t>(port));
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~UdpSocket() { ::close(fd_); }
    bool bound() const { return bound_; }
    unsigned port() const { return port_; }

    // The next datagram, empty when none came within the limit.
    std::vector<uint8_t> receive(int limitMs = 500)
    {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, limitMs) <= 0)
            return {};
        std::vector<uint8_t> data(2048);
        const ssize_t got = ::recv(fd_, data.data(), data.size(), 0);
        data.resize(got > 0 ? std::size_t(got) : 0);
        return data;
    }
    void sendTo(unsigned port, const std::vector<uint8_t>& data)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&address),
                 sizeof address);
    }

private:
    int fd_ = -1;
    bool bound_ = false;
    unsigned port_ = 0;
};

} // namespace testpeer
