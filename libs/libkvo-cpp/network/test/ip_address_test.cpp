/*
 * Checks IpAddress parsing, printing, 32-bit conversion, defaults and logging. Every text is given
 * with IPV4, which shows that the family comes from the text and not from the version argument.
 */
#include <network/ip_address.h>

#include <log_testing/log_capture.h>
#include "network_log.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <typeinfo>

namespace {

using network::IpAddress;

// Copies the value's bytes as they lie in memory, so a network-order value can be checked byte by
// byte on any host.
std::array<unsigned char, 4> bytesInMemory(std::uint32_t value)
{
    std::array<unsigned char, 4> bytes;
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

TEST(IpAddress, ParsesAndPrintsAddressTexts)
{
    // Each row gives a text, the expected isValid result, whether it becomes IPv6 and how it
    // prints. Rejected texts, including padded ones, bracketed ones, ones with a port and host
    // names, print 0.0.0.0. Valid IPv6 prints in Boost's short form, e.g. "2001:db8::1".
    const struct
    {
        std::string text;
        bool valid;
        bool v6;
        std::string printed;
    } cases[] = {
        {"192.168.1.10", true, false, "192.168.1.10"},
        {"0.0.0.0", true, false, "0.0.0.0"},
        {"255.255.255.255", true, false, "255.255.255.255"},
        {"fe80::1", true, true, "fe80::1"},
        {"::1", true, true, "::1"},
        {"2001:0db8:0000:0000:0000:0000:0000:0001", true, true, "2001:db8::1"},
        {"::ffff:10.0.0.1", true, true, "::ffff:10.0.0.1"},
        {"192.168.1.300", false, false, "0.0.0.0"},
        {"", false, false, "0.0.0.0"},
        {"gateway.local", false, false, "0.0.0.0"},
        {"192.168.1", false, false, "0.0.0.0"},
        {"192.168.1.10 ", false, false, "0.0.0.0"},
        {" 192.168.1.10", false, false, "0.0.0.0"},
        {"[::1]", false, false, "0.0.0.0"},
        {"1.2.3.4:80", false, false, "0.0.0.0"},
        {"fe80::1::2", false, false, "0.0.0.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IpAddress::isValid(c.text, IpAddress::IPV4), c.valid) << c.text;
        const IpAddress address(c.text, IpAddress::IPV4);
        EXPECT_EQ(address.toString(), c.printed) << c.text;
        EXPECT_EQ(address.isV6(), c.v6) << c.text;
        // getVersion returns the argument even for IPv6 texts and failed parses.
        EXPECT_EQ(address.getVersion(), IpAddress::IPV4) << c.text;
    }
}

TEST(IpAddress, ConvertsToAndFromNetworkOrderValues)
{
    const IpAddress parsed("192.168.1.10", IpAddress::IPV4);
    // toUint32 keeps network order: its bytes in memory read 192, 168, 1, 10.
    EXPECT_EQ(bytesInMemory(parsed.toUint32()), (std::array<unsigned char, 4>{192, 168, 1, 10}));

    // The four octets in host order. Passed with networkOrder false they are converted; passed
    // through htonl with true they are kept. Both print the same.
    const std::uint32_t hostOrder = (192u << 24) | (168u << 16) | (1u << 8) | 10u;
    const IpAddress fromHost(hostOrder, false);
    const IpAddress fromNetwork(htonl(hostOrder), true);
    EXPECT_EQ(fromHost.toString(), "192.168.1.10");
    EXPECT_EQ(fromNetwork.toString(), "192.168.1.10");
    EXPECT_EQ(fromHost.toUint32(), parsed.toUint32());
    EXPECT_EQ(fromHost.getVersion(), IpAddress::IPV4);

    // With all bits set, both byte orders give the same value.
    const IpAddress broadcast(0xffffffffu, true);
    EXPECT_EQ(broadcast.toString(), "255.255.255.255");
}

TEST(IpAddress, DefaultIsUndefinedZeroAddress)
{
    const IpAddress address;
    EXPECT_EQ(address.getVersion(), IpAddress::UNDEFINED);
    EXPECT_EQ(address.toString(), "0.0.0.0");
    // The default is UNDEFINED but not IPv6, so toUint32 returns 0 instead of throwing.
    EXPECT_EQ(address.toUint32(), 0u);
}

TEST(IpAddress, Ipv6AddressHasNo32BitValue)
{
    const IpAddress address("fe80::1", IpAddress::IPV4);
    EXPECT_EQ(address.getVersion(), IpAddress::IPV4);
    EXPECT_THROW(address.toUint32(), std::bad_cast);
}

TEST(IpAddress, LogsBadTextOnceAtWarnAndValidityCheckOnlyAtTrace)
{
    log_testing::LogCapture log(network::getLogChannel());
    const IpAddress address("gateway.local", IpAddress::IPV4);
    // The expected text shows IPV4 printed as 0, through the int cast in the constructor's log
    // call.
    EXPECT_EQ(log.messages(logging::WARN),
              std::vector<std::string>{"String not convertable to ip address type - default "
                                       "initialized member. ip = gateway.local, version = 0"});
    log.clear();
    // isValid writes only its TRACE line; a failed parse adds no WARN here, unlike the
    // constructor.
    EXPECT_FALSE(IpAddress::isValid("192.168.1.300", IpAddress::IPV4));
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, logging::TRACE);
    EXPECT_EQ(lines[0].message, "ip = 192.168.1.300, version = 0");
}

} // namespace
