#pragma once
// An IPv4 or IPv6 address with the IP version its creator claimed. The version is a tag that
// is stored and copied; text, 32-bit value and validity follow the address actually parsed.
// Bad texts never throw: they are logged and leave the address 0.0.0.0.

#include <array>
#include <cstdint>
#include <string>

namespace network {

class IpAddress
{
public:
    enum Version : std::int32_t {
        UNDEFINED = -1, // no address given
        IPV4 = 0,
    };

    // 0.0.0.0, version UNDEFINED.
    IpAddress();
    // An IPv6 text is tried first, then dotted IPv4. A text that is neither is logged at WARN
    // and gives 0.0.0.0 with the given version.
    IpAddress(const std::string& ip, Version version);
    // An IPv4 address from its 32-bit value, in network byte order when `networkOrder` holds,
    // else in host byte order.
    IpAddress(std::uint32_t value, bool networkOrder);
    virtual ~IpAddress();

    IpAddress(const IpAddress&) = default;
    IpAddress& operator=(const IpAddress&) = default;

    // Dotted decimal for IPv4, the standard notation for IPv6.
    std::string toString() const;
    // The IPv4 address in network byte order; throws std::bad_cast for an IPv6 address.
    std::uint32_t toUint32() const;

    Version getVersion() const { return version_; }
    bool isV6() const { return v6_; }

    // Whether the text is an IPv4 or IPv6 address; the version is not compared.
    static bool isValid(const std::string& ip, Version version);

private:
    Version version_;
    bool v6_;
    // The address octets in network order: the first 4 for IPv4, all 16 for IPv6.
    std::array<std::uint8_t, 16> bytes_;
    std::uint32_t scopeId_; // IPv6 only
};

} // namespace network
