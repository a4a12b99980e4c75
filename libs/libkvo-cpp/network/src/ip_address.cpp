/*
 * Holds an IP address as raw bytes in network order, with a flag for IPv6 and a scope id, filled
 * either from text through Boost.Asio's parser or from a 32-bit value. Text that doesn't parse
 * leaves the all-zero, non-IPv6 state, which prints as 0.0.0.0. toString and toUint32 rebuild
 * their result from the stored bytes, and v6_ tells them how many of those bytes count.
 */
#include <network/ip_address.h>

#include "network_log.h"

#include <basic/printable.h>
#include <boost/asio/ip/address.hpp>

#include <arpa/inet.h>

#include <cstring>
#include <typeinfo>

namespace network {

namespace {

// Uses the error-code overload of make_address, so bad text gives false instead of an exception.
// Both IPv4 and IPv6 text are accepted.
bool parseAddress(const std::string& text, boost::asio::ip::address& address)
{
    boost::system::error_code error;
    address = boost::asio::ip::make_address(text, error);
    return !error;
}

} // namespace

IpAddress::IpAddress()
    : version_(UNDEFINED)
    , v6_(false)
    , bytes_{}
    , scopeId_(0)
{}

// The version argument is stored and logged but does not pick the family; the parser decides v6_.
// So "fe80::1" given with IPV4 becomes an IPv6 address whose version stays IPV4.
IpAddress::IpAddress(const std::string& ip, Version version)
    : version_(version)
    , v6_(false)
    , bytes_{}
    , scopeId_(0)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "ip = %, version = %", basic::forLog(ip),
            static_cast<int>(version));
    boost::asio::ip::address address;
    if (!parseAddress(ip, address)) {
        KVO_LOG(getLogChannel(), logging::WARN,
                "String not convertable to ip address type - default initialized member. ip = "
                "%, version = %",
                basic::forLog(ip), static_cast<int>(version));
        return;
    }
    if (address.is_v6()) {
        const auto v6 = address.to_v6();
        const auto octets = v6.to_bytes();
        // to_bytes gives the 16 octets in network order; bytes_ holds at least that many.
        std::memcpy(bytes_.data(), octets.data(), octets.size());
        scopeId_ = static_cast<std::uint32_t>(v6.scope_id());
        v6_ = true;
    } else {
        // IPv4 fills only the first four bytes; the rest stay zero.
        const auto octets = address.to_v4().to_bytes();
        std::memcpy(bytes_.data(), octets.data(), octets.size());
    }
}

IpAddress::IpAddress(std::uint32_t value, bool networkOrder)
    : version_(IPV4)
    , v6_(false)
    , bytes_{}
    , scopeId_(0)
{
    // Stored in network order so that bytes_ reads as the dotted address: host-order 0xC0A8010A
    // becomes the bytes 192, 168, 1, 10.
    const std::uint32_t networkValue = networkOrder ? value : htonl(value);
    std::memcpy(bytes_.data(), &networkValue, sizeof(networkValue));
}

IpAddress::~IpAddress() = default;

std::string IpAddress::toString() const
{
    if (v6_) {
        boost::asio::ip::address_v6::bytes_type octets;
        std::memcpy(octets.data(), bytes_.data(), octets.size());
        return boost::asio::ip::address_v6(octets, scopeId_).to_string();
    }
    boost::asio::ip::address_v4::bytes_type octets;
    std::memcpy(octets.data(), bytes_.data(), octets.size());
    return boost::asio::ip::address_v4(octets).to_string();
}

std::uint32_t IpAddress::toUint32() const
{
    // An IPv6 address has no 32-bit form, so the call throws instead of returning a truncated
    // value.
    if (v6_)
        throw std::bad_cast();
    std::uint32_t value = 0;
    std::memcpy(&value, bytes_.data(), sizeof(value));
    return value;
}

// Only tries the parse; the version is logged but not checked, so IPv6 text counts as valid too.
// Nothing above TRACE is logged.
bool IpAddress::isValid(const std::string& ip, Version version)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "ip = %, version = %", basic::forLog(ip),
            static_cast<int>(version));
    boost::asio::ip::address address;
    return parseAddress(ip, address);
}

} // namespace network
