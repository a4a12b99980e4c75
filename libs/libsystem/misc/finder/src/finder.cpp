/*
 * Discovers servers by UDP broadcast. listInterfaces reads the system's interface list into
 * Interface records, with broadcast addresses from broadcastAddress. findServers opens one socket,
 * binds it, allows broadcasts and sends the probe to each interface's broadcast address on the
 * configured port. It then listens in one window and appends the answers. parseServerInfo splits
 * an answer into seven fields, and isValidServerAddress checks the IP field. Errors are logged on
 * the module's channel rather than thrown.
 */
#include <finder/finder.h>

#include <log/log.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace finder {

logging::LogChannel& getLogChannel()
{
    // A function-local static, created on first use and shared by every caller.
    static logging::LogChannel channel("SERVER_FINDER");
    return channel;
}

namespace {

// Owns one UDP socket and closes it on destruction; copying is deleted so no two objects close the
// same descriptor. A failed socket() leaves fd_ negative, which the caller checks.
class Socket
{
public:
    Socket()
        : fd_(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP))
    {
    }
    ~Socket()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

} // namespace

const char* const PROBE = "kvo_hello_hardware";

std::uint32_t broadcastAddress(std::uint32_t address, std::uint32_t netmask)
{
    return address | ~netmask;
}

bool listInterfaces(std::vector<Interface>& interfaces)
{
    ifaddrs* list = nullptr;
    // On failure nothing was allocated, so the function returns without calling freeifaddrs.
    if (getifaddrs(&list) != 0) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Getting interface list failed! (errno %)", errno);
        return false;
    }
    // Matches are appended to interfaces, which is not cleared first.
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // Entries may lack an address or netmask; only IPv4 entries that have both are used.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_netmask)
            continue;
        const unsigned flags = entry->ifa_flags;
        if (!(flags & IFF_UP) || !(flags & IFF_BROADCAST) || (flags & IFF_LOOPBACK) ||
            (flags & IFF_POINTOPOINT))
            continue;
        // getifaddrs gives addresses in network byte order, and ntohl converts them to the host
        // order broadcastAddress expects.
        const std::uint32_t address =
            ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
        const std::uint32_t netmask =
            ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr);
        Interface found{entry->ifa_name ? entry->ifa_name : "", network::IpAddress(address, false),
                        network::IpAddress(broadcastAddress(address, netmask), false)};
        KVO_LOG(getLogChannel(), logging::INFO, "interface ip '%' bc '%'", found.address.toString(),
                found.broadcast.toString());
        interfaces.push_back(std::move(found));
    }
    freeifaddrs(list);
    return true;
}

void findServers(std::vector<std::string>& answers)
{
    std::vector<Interface> interfaces;
    if (!listInterfaces(interfaces))
        return;
    findServers(answers, interfaces);
}

void findServers(std::vector<std::string>& answers, const std::vector<Interface>& interfaces,
                 const Options& options)
{
    // With no interfaces there is nothing to probe, so no socket is opened.
    if (interfaces.empty())
        return;
    Socket socket;
    if (socket.fd() < 0) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Socket creation failed");
        return;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 lets the system pick a free source port, and answers come back to that port.
    local.sin_port = 0;
    if (bind(socket.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Bind to socket failed");
        return;
    }
    const int on = 1;
    // Without SO_BROADCAST the kernel refuses sends to a broadcast address.
    if (setsockopt(socket.fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0) {
        KVO_LOG(getLogChannel(), logging::ERROR, "setsockopt broadcast failed");
        return;
    }
    // Every probe first, then one listening window for all of them.
    std::size_t sent = 0;
    for (const Interface& interface : interfaces) {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = interface.broadcast.toUint32();
        target.sin_port = htons(options.port);
        if (sendto(socket.fd(), PROBE, std::strlen(PROBE), 0,
                   reinterpret_cast<const sockaddr*>(&target), sizeof(target)) < 0) {
            KVO_LOG(getLogChannel(), logging::ERROR, "sendto failed with error code: %", errno);
            // A failed send stops further probes, but answers to the probes already sent are still
            // collected.
            break;
        }
        ++sent;
    }
    if (sent == 0)
        return;

    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole window. With the defaults, each poll waits at most 1000 ms of
    // silence, and listening ends 3000 ms after the probes at the latest.
    const auto end = Clock::now() + options.total;
    std::size_t received = 0;
    while (received < options.maxAnswers) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        const auto wait = std::min(left, options.silence);
        if (wait.count() <= 0)
            break;
        pollfd pfd{socket.fd(), POLLIN, 0};
        const int ready = poll(&pfd, 1, static_cast<int>(wait.count()));
        // An interrupted poll retries with a fresh wait computed from the same deadline.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break; // silence, or a failure of poll
        char buffer[MAX_ANSWER_SIZE];
        // MSG_TRUNC makes recv return the datagram's full length even when it exceeds the buffer,
        // which is how oversized answers are detected.
        const ssize_t length = recv(socket.fd(), buffer, sizeof(buffer), MSG_TRUNC);
        if (length < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            KVO_LOG(getLogChannel(), logging::ERROR, "Receiving failed with error code: %", errno);
            break;
        }
        // The counter is bumped before the size check, so dropped oversized answers also count
        // toward maxAnswers.
        ++received;
        if (static_cast<std::size_t>(length) > sizeof(buffer)) {
            KVO_LOG(getLogChannel(), logging::WARN,
                    "Dropping an answer of % bytes (at most % are read)!", length, sizeof(buffer));
            continue;
        }
        // An answer ends at its first zero byte when it contains one.
        const char* zero = static_cast<const char*>(std::memchr(buffer, 0, length));
        answers.emplace_back(buffer, zero ? zero - buffer : length);
    }
    if (received >= options.maxAnswers)
        KVO_LOG(getLogChannel(), logging::WARN, "Stopped listening after % answers.", received);
}

bool parseServerInfo(const std::string& answer, std::string& hostName, std::string& ipAddress,
                     std::string& netmask, std::string& macAddress, std::string& name,
                     std::string& serialNumber, std::string& version)
{
    std::string fields[7];
    std::size_t start = 0;
    for (int i = 0; i < 6; ++i) {
        const std::size_t bar = answer.find('|', start);
        if (bar == std::string::npos)
            return false;
        fields[i] = answer.substr(start, bar - start);
        if (fields[i].find('\\') != std::string::npos)
            return false;
        start = bar + 1;
    }
    fields[6] = answer.substr(start);
    // Outputs are assigned only after every check has passed, so on false they keep their previous
    // values.
    hostName = fields[0];
    ipAddress = fields[1];
    netmask = fields[2];
    macAddress = fields[3];
    name = fields[4];
    serialNumber = fields[5];
    version = fields[6];
    return true;
}

bool isValidServerAddress(const std::string& ipAddress)
{
    // Accepts only text that network::IpAddress takes as an IPv4 address.
    return network::IpAddress::isValid(ipAddress, network::IpAddress::IPV4);
}

} // namespace finder
