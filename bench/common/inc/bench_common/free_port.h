#pragma once
// Loopback ports for the peers a benchmark starts: a socket bound to 127.0.0.1 on a port the
// kernel picks, or such a port that was free a moment ago.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench_common {

// A socket of `type` (SOCK_DGRAM, SOCK_STREAM) bound to 127.0.0.1; its port goes to `port`.
inline int boundLoopbackSocket(int type, int& port)
{
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

inline int freeUdpPort()
{
    int port = 0;
    ::close(boundLoopbackSocket(SOCK_DGRAM, port));
    return port;
}

inline int freeTcpPort()
{
    int port = 0;
    ::close(boundLoopbackSocket(SOCK_STREAM, port));
    return port;
}

} // namespace bench_common
