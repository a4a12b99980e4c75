/*
 * Finds a default local IPv4 address for SIP settings; each CSipSettings construction runs this
 * look-up. It prefers the source address the routing table would use toward an outside host. When
 * that fails it falls back to the first IPv4 address the host name resolves to, and it gives an
 * empty string when both fail.
 */
#include <nukmedia/settings.h>

#include <sipstack/stack_log.h>
#include <sipstack/stack_thread.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nukMedia {
namespace {

// The source address the routing table picks for the outside world; no packet is sent.
std::string defaultInterfaceAddress()
{
    // Connecting a UDP socket only fixes its route and source address, so getsockname can then
    // report the local interface.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::string();
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(53);
    inet_pton(AF_INET, "8.8.8.8", &target.sin_addr);
    std::string result;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        char text[INET_ADDRSTRLEN] = {};
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
            local.sin_addr.s_addr != 0 &&
            inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) != nullptr)
            result = text;
    }
    ::close(fd);
    return result;
}

std::string hostAddress()
{
    char name[256] = {};
    // One byte is held back so the name stays terminated even if it is truncated.
    if (::gethostname(name, sizeof name - 1) != 0)
        return std::string();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* list = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &list) != 0 || list == nullptr)
        return std::string();
    char text[INET_ADDRSTRLEN] = {};
    std::string result;
    // Only the first result of the look-up is used.
    if (inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr, text,
                  sizeof text) != nullptr)
        result = text;
    ::freeaddrinfo(list);
    return result;
}

} // namespace

std::string defaultLocalAddress()
{
    // The stack layer is brought up quietly for the look-up and put back as it was.
    const int level = sipstack::getLogLevel();
    sipstack::setLogLevel(0);
    // If the stack can't start, the log level is restored and no address is looked up.
    if (sipstack::stackInit() != sipstack::SS_SUCCESS) {
        sipstack::setLogLevel(level);
        return std::string();
    }
    std::string address = defaultInterfaceAddress();
    if (address.empty())
        address = hostAddress();
    sipstack::stackShutdown();
    sipstack::setLogLevel(level);
    return address;
}

CSipSettings::CSipSettings()
    : localAddress(defaultLocalAddress())
{
}

} // namespace nukMedia
