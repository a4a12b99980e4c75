#pragma once

#include <string>

namespace network {

// The hardware address of the machine's network adapter, as lower-case hexadecimal bytes
// separated by "-" (00-1a-2b-3c-4d-5e), or the empty text when there is none. The adapter is
// the one of the IPv4 default route, else the first adapter with an IPv4 address that is not
// the loopback and has a hardware address. `interfaceName` only appears in the log lines.
std::string getMacAddress(const std::string& interfaceName);

} // namespace network
