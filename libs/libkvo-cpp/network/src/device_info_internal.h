#pragma once
// The pieces of getMacAddress, apart so that the choice of adapter can be tested on its own.

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace network {
namespace detail {

struct Adapter
{
    std::string name;
    bool loopback = false;
    std::vector<std::uint8_t> hardwareAddress;
};

// The adapters that carry an IPv4 address, in the system's order, with their hardware
// addresses. False when the system's list cannot be read.
bool listIpv4Adapters(std::vector<Adapter>& adapters);

// The interface of the IPv4 default route with the lowest metric, from a table in the layout
// of /proc/net/route; empty when there is none.
std::string defaultRouteInterface(std::istream& routeTable);

// The adapter of the default route when it qualifies, else the first adapter that is no
// loopback and has a non-zero hardware address; null when none qualifies.
const Adapter* chooseAdapter(const std::vector<Adapter>& adapters,
                             const std::string& defaultRoute);

// "00-1a-2b-3c-4d-5e"
std::string formatHardwareAddress(const std::vector<std::uint8_t>& bytes);

} // namespace detail
} // namespace network
