#pragma once

// A network namespace of the test's own, for tests that send to multicast groups: loopback
// up with multicast on and a route for 224.0.0.0/4 over it, so that group traffic never
// reaches a real interface. Enter it before any thread starts.

#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

namespace nuktest {

inline bool writeProcFile(const std::string& path, const std::string& text)
{
    std::ofstream file(path);
    file << text;
    return static_cast<bool>(file.flush());
}

// Returns why the namespace could not be made; empty when the process is now inside it.
inline std::string enterMulticastNamespace()
{
    if (::unshare(CLONE_NEWNET) != 0) {
        // Without the right to make one: a user namespace of our own grants it.
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            return std::string("unshare refused: ") + std::strerror(errno);
        writeProcFile("/proc/self/setgroups", "deny");
        if (!writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return "user namespace id maps refused";
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    request.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING | IFF_MULTICAST;
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) {
        const std::string reason = std::string("loopback set-up refused: ") + std::strerror(errno);
        ::close(fd);
        return reason;
    }
    rtentry route{};
    auto* destination = reinterpret_cast<sockaddr_in*>(&route.rt_dst);
    destination->sin_family = AF_INET;
    destination->sin_addr.s_addr = htonl(0xE0000000u);
    auto* mask = reinterpret_cast<sockaddr_in*>(&route.rt_genmask);
    mask->sin_family = AF_INET;
    mask->sin_addr.s_addr = htonl(0xF0000000u);
    reinterpret_cast<sockaddr_in*>(&route.rt_gateway)->sin_family = AF_INET;
    char device[] = "lo";
    route.rt_dev = device;
    route.rt_flags = RTF_UP;
    if (::ioctl(fd, SIOCADDRT, &route) != 0) {
        const std::string reason = std::string("multicast route refused: ") + std::strerror(errno);
        ::close(fd);
        return reason;
    }
    ::close(fd);
    return std::string();
}

} // namespace nuktest
