/*
 * Finds the hardware address to report for the machine in four steps that getMacAddress chains in
 * order. It lists the IPv4 adapters with their hardware addresses, reads the default-route
 * interface from the kernel route table, chooses an adapter and formats its bytes. The helpers
 * take plain inputs (a vector, a stream) and return plain values. Whenever a step finds nothing,
 * the result is the empty text.
 */
#include <network/device_info.h>

#include "device_info_internal.h"
#include "network_log.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/route.h>
#include <sys/socket.h>

namespace network {
namespace detail {

// Returns false only when getifaddrs fails, and the vector is cleared first, so it is empty then.
// Each name appears once, in the order of its first IPv4 entry, even when the adapter has several
// IPv4 addresses.
bool listIpv4Adapters(std::vector<Adapter>& adapters)
{
    adapters.clear();
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;

    // getifaddrs lists link-layer (AF_PACKET) and IPv4 entries as separate items in any order, so
    // hardware addresses are gathered here and matched to adapters after the loop.
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> hardware;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr)
            continue;
        const std::string name = entry->ifa_name;
        if (entry->ifa_addr->sa_family == AF_PACKET) {
            const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
            // Clamping to the size of sll_addr keeps a reported length above its 8 bytes from
            // reading past the array.
            const std::size_t length = std::min<std::size_t>(link->sll_halen,
                                                             sizeof(link->sll_addr));
            hardware.emplace_back(name, std::vector<std::uint8_t>(link->sll_addr,
                                                                  link->sll_addr + length));
        } else if (entry->ifa_addr->sa_family == AF_INET) {
            const bool known = std::any_of(adapters.begin(), adapters.end(),
                                           [&](const Adapter& a) { return a.name == name; });
            if (!known)
                adapters.push_back({name, (entry->ifa_flags & IFF_LOOPBACK) != 0, {}});
        }
    }
    ::freeifaddrs(list);

    for (auto& adapter : adapters) {
        for (const auto& [name, bytes] : hardware) {
            // The first link-layer entry of a name wins.
            if (name == adapter.name) {
                adapter.hardwareAddress = bytes;
                break;
            }
        }
    }
    return true;
}

std::string defaultRouteInterface(std::istream& routeTable)
{
    std::string line;
    // The first line is the header and is discarded. An empty stream gives the empty result.
    std::getline(routeTable, line); // column names
    std::string best;
    unsigned long bestMetric = std::numeric_limits<unsigned long>::max();
    while (std::getline(routeTable, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refCount, use, metric, mask;
        // These are the first eight columns of the route table; a line with fewer fields is
        // skipped.
        if (!(fields >> name >> destination >> gateway >> flags >> refCount >> use >> metric
              >> mask))
            continue;
        try {
            // Flags, destination and mask are hexadecimal and the metric is decimal. A field that
            // stoul cannot read throws, and the catch below skips the line.
            const unsigned long flagBits = std::stoul(flags, nullptr, 16);
            const unsigned long metricValue = std::stoul(metric);
            // Only a default route counts: destination 0, mask 0 and the RTF_UP bit set.
            if (std::stoul(destination, nullptr, 16) != 0 || std::stoul(mask, nullptr, 16) != 0
                || (flagBits & RTF_UP) == 0)
                continue;
            // The lowest metric wins, and because the test is strict an equal metric keeps the
            // earlier line. For example, eth0 with metric 100 followed by wlan0 with metric 600
            // gives eth0.
            if (best.empty() || metricValue < bestMetric) {
                best = name;
                bestMetric = metricValue;
            }
        } catch (const std::exception&) {
            continue; // a line that is not a route
        }
    }
    return best;
}

const Adapter* chooseAdapter(const std::vector<Adapter>& adapters, const std::string& defaultRoute)
{
    // An adapter qualifies when it is not a loopback and its hardware address has at least one
    // nonzero byte, so an empty or all-zero address is passed over.
    const auto qualifies = [](const Adapter& adapter) {
        return !adapter.loopback
               && std::any_of(adapter.hardwareAddress.begin(), adapter.hardwareAddress.end(),
                              [](std::uint8_t b) { return b != 0; });
    };
    // The default-route adapter is preferred only if it qualifies. Otherwise the search falls
    // through to the first qualifying adapter in listing order.
    if (!defaultRoute.empty()) {
        for (const auto& adapter : adapters) {
            if (adapter.name == defaultRoute && qualifies(adapter))
                return &adapter;
        }
    }
    for (const auto& adapter : adapters) {
        if (qualifies(adapter))
            return &adapter;
    }
    // No qualifying adapter gives nullptr, and the caller then leaves the text empty.
    return nullptr;
}

std::string formatHardwareAddress(const std::vector<std::uint8_t>& bytes)
{
    static const char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            out += '-';
        // Each byte becomes two lower-case digits, high nibble first: {0x00, 0x1a} gives "00-1a",
        // and an empty vector gives "".
        out += DIGITS[bytes[i] >> 4];
        out += DIGITS[bytes[i] & 0x0f];
    }
    return out;
}

} // namespace detail

std::string getMacAddress(const std::string& interfaceName)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Getting MAC address for interface '%'.",
            interfaceName);

    std::string mac;
    std::vector<detail::Adapter> adapters;
    // The result flag tells whether the system listed adapters at all; it stays 1 when none
    // of them has a usable hardware address and the text stays empty.
    const bool listed = detail::listIpv4Adapters(adapters) && !adapters.empty();
    if (listed) {
        // Without a readable route table the default route is empty, and the choice falls back to
        // the first qualifying adapter.
        std::ifstream routeTable("/proc/net/route");
        const std::string defaultRoute = routeTable ? detail::defaultRouteInterface(routeTable)
                                                    : std::string();
        if (const detail::Adapter* adapter = detail::chooseAdapter(adapters, defaultRoute))
            mac = detail::formatHardwareAddress(adapter->hardwareAddress);
    }

    KVO_LOG(getLogChannel(), logging::DEBUG, "Got MAC address (result=%) for interface '%': %",
            listed ? 1 : 0, interfaceName, mac);
    return mac;
}

} // namespace network
