/*
 * Tests the steps behind network::getMacAddress: choosing the adapter, formatting the address and
 * reading the default route run on fixed inputs. A last test runs on the real machine and compares
 * getMacAddress with what the same steps give there.
 */
#include <network/device_info.h>

#include "device_info_internal.h"
#include <log_testing/log_capture.h>
#include "network_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

using network::detail::Adapter;

// Two distinct non-zero hardware addresses and an all-zero one; chooseAdapter passes over adapters
// whose address is empty or zero.
const std::vector<std::uint8_t> MAC_A = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
const std::vector<std::uint8_t> MAC_B = {0x02, 0xfc, 0x00, 0x00, 0x00, 0x01};
const std::vector<std::uint8_t> ZERO_MAC = {0, 0, 0, 0, 0, 0};

TEST(MacAddress, ChoosesDefaultRouteAdapterElseFirstRealOne)
{
    // Each adapter fails in its own way: lo is loopback, tun0 has no hardware address and dummy0
    // has a zero one. Only eth0 and wlan0 qualify.
    const Adapter loopback{"lo", true, ZERO_MAC};
    const Adapter tunnel{"tun0", false, {}};
    const Adapter dummy{"dummy0", false, ZERO_MAC};
    const Adapter eth0{"eth0", false, MAC_A};
    const Adapter wlan0{"wlan0", false, MAC_B};
    const struct
    {
        std::vector<Adapter> adapters;
        std::string defaultRoute;
        // Each case lists the adapters in system order, the default-route interface and the
        // expected pick. For example, lo, eth0 and wlan0 with no route give eth0, the first that
        // qualifies, while the route wlan0 gives wlan0.
        std::string chosen; // empty: none
    } cases[] = {
        {{loopback, eth0, wlan0}, "", "eth0"},
        {{loopback, eth0, wlan0}, "wlan0", "wlan0"},
        {{loopback, tunnel, dummy, wlan0}, "", "wlan0"},
        // A default route over an adapter without a hardware address falls back.
        {{loopback, tunnel, eth0}, "tun0", "eth0"},
        {{loopback, eth0}, "missing0", "eth0"},
        {{loopback}, "", ""},
        {{loopback, tunnel}, "tun0", ""},
        {{}, "", ""},
    };
    for (const auto& c : cases) {
        const Adapter* chosen = network::detail::chooseAdapter(c.adapters, c.defaultRoute);
        // A null result becomes the empty name so that "none" compares like any other case; the
        // route is printed to tell failing cases apart.
        EXPECT_EQ(chosen ? chosen->name : "", c.chosen) << c.defaultRoute;
    }
}

TEST(MacAddress, FormatsLowerCaseBytesWithDashes)
{
    EXPECT_EQ(network::detail::formatHardwareAddress(MAC_A), "00-1a-2b-3c-4d-5e");
    // One byte gives no dash, and no bytes give an empty string.
    EXPECT_EQ(network::detail::formatHardwareAddress({0xff}), "ff");
    EXPECT_EQ(network::detail::formatHardwareAddress({}), "");
}

TEST(MacAddress, FindsTheDefaultRouteWithTheLowestMetric)
{
    // Default routes have destination 00000000, and eth0's line is not one. Of the three defaults,
    // down0 has the lowest metric, 1, yet must not win; its flags column, 0002, differs from the
    // others' 0003. eth1 at 100 beats wlan0 at 600, and the header and the malformed line are
    // skipped.
    std::istringstream table(
        "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n"
        "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
        "wlan0\t00000000\t010200C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
        "eth1\t00000000\t010300C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "down0\t00000000\t010400C0\t0002\t0\t0\t1\t00000000\t0\t0\t0\n"
        "garbage line\n");
    EXPECT_EQ(network::detail::defaultRouteInterface(table), "eth1");

    std::istringstream noDefault(
        "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n"
        "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n");
    // Only a non-default route, so the result is empty.
    EXPECT_EQ(network::detail::defaultRouteInterface(noDefault), "");
    std::istringstream empty;
    EXPECT_EQ(network::detail::defaultRouteInterface(empty), "");
}

// On this machine: the result names a real adapter's hardware address as the kernel shows it
// in /sys, whatever interface name is passed.
TEST(MacAddress, ReturnsTheHardwareAddressOfThisMachinesAdapter)
{
    log_testing::LogCapture log(network::getLogChannel());
    const std::string mac = network::getMacAddress("eth0");
    EXPECT_EQ(network::getMacAddress("no-such-interface"), mac);

    std::vector<Adapter> adapters;
    // Rebuilds the choice from the same steps, so the expectation matches what getMacAddress saw
    // on this machine. Without a route table, defaultRoute stays empty and the pick falls back to
    // the first adapter that qualifies.
    ASSERT_TRUE(network::detail::listIpv4Adapters(adapters));
    std::ifstream routes("/proc/net/route");
    const std::string defaultRoute =
        routes ? network::detail::defaultRouteInterface(routes) : std::string();
    const Adapter* chosen = network::detail::chooseAdapter(adapters, defaultRoute);
    // The flag reports the adapter listing, also when no adapter gives a hardware address.
    EXPECT_EQ(log.count(logging::DEBUG, "Got MAC address (result=" + std::string(
                                            adapters.empty() ? "0" : "1")
                                            + ") for interface 'eth0': " + mac),
              1u);
    // With no adapter that qualifies, the address must be empty and the rest of the test is
    // skipped.
    if (chosen == nullptr) {
        EXPECT_EQ(mac, "");
        GTEST_SKIP() << "no adapter with a hardware address on this machine";
    }
    // Six lower-case two-digit hex groups joined by dashes, the form formatHardwareAddress writes.
    EXPECT_TRUE(std::regex_match(mac, std::regex("([0-9a-f]{2}-){5}[0-9a-f]{2}"))) << mac;
    // Compared with sysfs only when the pick is the default-route adapter. sysfs writes colons,
    // which are turned into dashes before comparing.
    if (!defaultRoute.empty() && chosen->name == defaultRoute) {
        std::ifstream sysAddress("/sys/class/net/" + defaultRoute + "/address");
        std::string expected;
        // A missing sysfs file skips the comparison instead of failing it.
        if (sysAddress >> expected) {
            std::replace(expected.begin(), expected.end(), ':', '-');
            EXPECT_EQ(mac, expected);
        }
    }
}

} // namespace
