// The system description: the probe's rules on made-up inputs, and the log lines on this
// machine.
#include <DCsysinfo/sysinfo.h>

#include "system_probe.h"

#include <log/log.h>
#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

using namespace dc_sysinfo;

namespace {

// A CPUID that answers from a table; unknown functions give zeros.
CpuidQuery fakeCpuid(std::uint32_t highest, const std::string& brand, int* queries = nullptr)
{
    // The lambda captures the brand text and the counter pointer by value, so the query stays
    // valid after the caller's string goes away. Each call first zeroes all four registers, so a
    // reply never carries values left from an earlier call.
    return [=](std::uint32_t function, std::uint32_t regs[4]) {
        if (queries)
            ++*queries;
        std::memset(regs, 0, 16);
        // Function 0x80000000 reports the highest extended function in EAX. The last two cases set
        // it below 0x80000002, where cpuBrand must return an empty text without reading any brand
        // function.
        if (function == 0x80000000U) {
            regs[0] = highest;
            return;
        }
        if (function >= 0x80000002U && function <= 0x80000004U) {
            char block[16] = {};
            // Each brand function carries 16 bytes of the text: 0x80000002 gives bytes 0 to 15,
            // 0x80000003 bytes 16 to 31, and 0x80000004 bytes 32 to 47. For the 36-byte "aaa…LOST"
            // case, function 0x80000004 would start at offset 32 and return "LOST", but a highest
            // function of 0x80000003 means cpuBrand must not ask for it.
            const std::size_t offset = 16 * (function - 0x80000002U);
            if (offset < brand.size())
                std::memcpy(block, brand.data() + offset,
                            std::min<std::size_t>(16, brand.size() - offset));
            // The block is zeroed before the copy, so a brand shorter than 48 bytes is followed by
            // zero bytes. cpuBrand stops at the first zero byte.
            std::memcpy(regs, block, 16);
        }
    };
}

// The 48-character case fills all three blocks and has no zero byte, so the brand ends only at the
// end of the third block.
TEST(SystemProbe, ProcessorBrandFromExtendedFunctions)
{
    const struct
    {
        std::uint32_t highest;
        std::string brand;
        std::string expected;
    } cases[] = {
        {0x80000008U, "       AMD EPYC 7B13 64-Core Processor", "AMD EPYC 7B13 64-Core Processor"},
        {0x80000004U, "Intel(R) Core(TM) i7-8650U CPU @ 1.90GHz  ",
         "Intel(R) Core(TM) i7-8650U CPU @ 1.90GHz"},
        {0x80000004U, std::string(48, 'x'), std::string(48, 'x')},
        {0x80000003U, std::string(32, 'a') + "LOST", std::string(32, 'a')},
        {0x80000001U, "never read", ""},
        {0x00000000U, "never read", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.brand);
        EXPECT_EQ(cpuBrand(fakeCpuid(c.highest, c.brand)), c.expected);
    }
}

TEST(SystemProbe, MemoryInWholeMebibytes)
{
    // 8 << 30 is 8589934592 bytes, or 8192 MiB. One byte less rounds down to 8191. 1048575 bytes
    // is one byte short of a MiB and gives 0. 1 << 50 bytes is 2^30 MiB, which still fits in 32
    // bits.
    const unsigned long long eightGiB = 8ULL << 30;
    EXPECT_EQ(megabytes(eightGiB), 8192U);
    EXPECT_EQ(megabytes(eightGiB - 1), 8191U);
    EXPECT_EQ(megabytes(1048575), 0U);
    EXPECT_EQ(megabytes(1ULL << 50), 1U << 30);
}

TEST(SystemProbe, PrettyNameOfAnOsReleaseText)
{
    // The cases cover a double-quoted value after another key, an unquoted value, a single-quoted
    // value, and backslash escapes of a quote and of a backslash. They also cover a text without
    // PRETTY_NAME and an empty text.
    const std::pair<std::string, std::string> cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME=Plain\n", "Plain"},
        {"PRETTY_NAME='Single quoted'\n", "Single quoted"},
        {"PRETTY_NAME=\"Say \\\"hi\\\" \\\\o/\"\n", "Say \"hi\" \\o/"},
        {"NAME=Only a name\n", ""},
        {"", ""},
    };
    for (const auto& [text, name] : cases)
        EXPECT_EQ(prettyOsName(text), name) << text;
}

TEST(SystemProbe, KernelVersionCode)
{
    // Each part takes one byte. "5.15" gives 5 << 16 | 15 << 8, which is 0x050f00. In "4.19.300"
    // the patch is held at 0xff instead of spilling into the minor byte. A missing part counts as
    // zero, and a text that does not start with a number gives 0.
    const std::pair<std::string, std::uint32_t> cases[] = {
        {"6.1.0-18-amd64", 0x060100U},
        {"5.15", 0x050f00U},
        {"4.19.300", 0x0413ffU},
        {"3", 0x030000U},
        {"", 0U},
        {"rolling", 0U},
    };
    for (const auto& [release, code] : cases)
        EXPECT_EQ(kernelVersionCode(release), code) << release;
}

// A hand-built getifaddrs list: eth0 up (link layer, IPv4, link-local IPv6), wlan0 down,
// tun0 up without hardware address.
TEST(SystemProbe, InterfacesGroupedInListOrder)
{
    sockaddr_ll link{};
    link.sll_family = AF_PACKET;
    link.sll_halen = 6;
    const unsigned char mac[] = {0x02, 0x42, 0xac, 0x11, 0x00, 0x0b};
    std::memcpy(link.sll_addr, mac, 6);
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    inet_pton(AF_INET, "172.17.0.2", &v4.sin_addr);
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "fe80::1", &v6.sin6_addr);
    // The scope id is 2, but the expected text is "fe80::1%eth0". So the zone is the entry's own
    // name, whatever index 2 names on the machine that runs the test.
    v6.sin6_scope_id = 2;
    sockaddr_in other{};
    other.sin_family = AF_INET;
    inet_pton(AF_INET, "10.0.0.9", &other.sin_addr);
    sockaddr_in tunAddress{};
    tunAddress.sin_family = AF_INET;
    inet_pton(AF_INET, "10.8.0.1", &tunAddress.sin_addr);

    char eth0[] = "eth0", wlan0[] = "wlan0", tun0[] = "tun0";
    // The eth0 entries sit at positions 0, 2 and 4, with other interfaces between them. Grouping
    // therefore has to merge entries that are not next to each other while keeping the order of
    // first appearance. The last tun0 row has no address at all.
    ifaddrs entries[6] = {};
    const struct
    {
        char* name;
        unsigned flags;
        sockaddr* address;
    } rows[] = {
        {eth0, IFF_UP, reinterpret_cast<sockaddr*>(&link)},
        {wlan0, 0, reinterpret_cast<sockaddr*>(&other)},
        {eth0, IFF_UP, reinterpret_cast<sockaddr*>(&v4)},
        {tun0, IFF_UP, reinterpret_cast<sockaddr*>(&tunAddress)},
        {eth0, IFF_UP, reinterpret_cast<sockaddr*>(&v6)},
        {tun0, IFF_UP, nullptr},
    };
    for (int i = 0; i < 6; ++i) {
        entries[i].ifa_name = rows[i].name;
        entries[i].ifa_flags = rows[i].flags;
        entries[i].ifa_addr = rows[i].address;
        entries[i].ifa_next = i + 1 < 6 ? &entries[i + 1] : nullptr;
    }

    const std::vector<InterfaceInfo> interfaces = collectInterfaces(entries);
    // Six entries give three interfaces. The three eth0 entries become one, and tun0's entry
    // without an address adds nothing to its list.
    ASSERT_EQ(interfaces.size(), 3U);
    EXPECT_EQ(interfaces[0].name, "eth0");
    EXPECT_TRUE(interfaces[0].up);
    EXPECT_EQ(interfaces[0].mac, "02:42:AC:11:00:0B");
    EXPECT_EQ(interfaces[0].addresses, (std::vector<std::string>{"172.17.0.2", "fe80::1%eth0"}));
    EXPECT_EQ(interfaces[1].name, "wlan0");
    // wlan0 is listed even though it is down. Leaving out interfaces that are down is the log's
    // job, as checked in DescribesThisMachineInOrder.
    EXPECT_FALSE(interfaces[1].up);
    EXPECT_EQ(interfaces[2].name, "tun0");
    EXPECT_EQ(interfaces[2].mac, "");
    EXPECT_EQ(interfaces[2].addresses, (std::vector<std::string>{"10.8.0.1"}));
}

class SysInfoLog : public ::testing::Test
{
protected:
    // Also as the preset: the library's first log call registers its module again, which
    // sets the preset level.
    static void setLevel(logging::logLvl_t level)
    {
        logging::Logger::getInstance().init({{"DC_SYSINFO", level}});
        logging::Logger::getInstance().logSetLvl(std::string("DC_SYSINFO"), level);
    }

    // The captured lines, each checked to be at INFO.
    std::vector<std::string> infoLines() const
    {
        std::vector<std::string> messages;
        for (const auto& line : capture_.lines()) {
            // EXPECT is used because gtest's ASSERT macros cannot appear in a function that
            // returns a value. Every line at the wrong level is reported, and its message is still
            // returned.
            EXPECT_EQ(line.level, logging::INFO) << line.message;
            messages.push_back(line.message);
        }
        return messages;
    }

    // gtest builds a new fixture for each test, so each test's capture holds only the DC_SYSINFO
    // lines logged during that test.
    log_testing::LogCapture capture_{std::string("DC_SYSINFO")};
};

// Returns the text after the first ':' of the first line that starts with `key`, with leading
// spaces and tabs removed. It returns an empty text when the file cannot be read or no line
// matches. For "MemTotal:  16318480 kB" it gives "16318480 kB", and std::stoull then reads only
// the digits.
std::string procValue(const char* path, const std::string& key)
{
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        if (line.compare(0, key.size(), key) == 0) {
            std::string value = line.substr(line.find(':') + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            return value;
        }
    }
    return std::string();
}

TEST_F(SysInfoLog, DescribesThisMachineInOrder)
{
    setLevel(logging::INFO);
    SysInfo::printSystemInfo();
    const std::vector<std::string> lines = infoLines();
    for (const std::string& line : lines)
        std::printf("%s\n", line.c_str());
    // Five lines at least: CPU, RAM, OS, the loopback "if" line and its "adr" line.
    ASSERT_GE(lines.size(), 5U);

    // Under virtualisation the brand need not match /proc/cpuinfo's model name.
    const std::string brand = cpuBrand(hardwareCpuid());
#if defined(__x86_64__)
    EXPECT_FALSE(brand.empty());
#endif
    // Without CPUID, hardwareCpuid answers zeros and the brand is empty, so the first line is then
    // "CPU: ''".
    EXPECT_EQ(lines[0], "CPU: '" + brand + "'");

    const unsigned long long memKiB = std::stoull(procValue("/proc/meminfo", "MemTotal"));
    // MemTotal is given in KiB, and dividing by 1024 rounds down like megabytes does. For example,
    // 16318480 kB gives 15936 MB.
    EXPECT_EQ(lines[1], "total RAM: " + std::to_string(memKiB / 1024) + " MB");

    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    // rfind(prefix, 0) == 0 checks for a prefix. The OS line starts with the distribution name, "
    // / Linux ", the kernel release and then "' vid '0x".
    EXPECT_EQ(
        lines[2].rfind("OS: '" + distributionName() + " / Linux " + names.release + "' vid '0x", 0),
        0U)
        << lines[2];
    std::ostringstream code;
    // std::hex writes no prefix and no leading zeros. Release 6.1.0 gives 0x060100, written
    // "60100", so the line must contain "vid '0x60100'".
    code << std::hex << kernelVersionCode(names.release);
    EXPECT_NE(lines[2].find("vid '0x" + code.str() + "'"), std::string::npos) << lines[2];

    // The loopback interface is up and has 127.0.0.1 right after its line.
    const auto lo = std::find(lines.begin() + 3, lines.end(), "if 'lo' mac '00:00:00:00:00:00'");
    ASSERT_NE(lo, lines.end());
    // This guards the dereference below in case the loopback line is the last one.
    ASSERT_NE(lo + 1, lines.end());
    EXPECT_EQ(*(lo + 1), "adr '127.0.0.1'");
    // Every line after the first three must be either an interface line or an address line.
    for (auto it = lines.begin() + 3; it != lines.end(); ++it)
        EXPECT_TRUE(it->rfind("if '", 0) == 0 || it->rfind("adr '", 0) == 0) << *it;
    // Interfaces that are down give no line.
    for (const InterfaceInfo& info : machineInterfaces()) {
        if (info.up)
            continue;
        for (const std::string& line : lines)
            EXPECT_EQ(line.rfind("if '" + info.name + "'", 0), std::string::npos) << line;
    }
}

TEST_F(SysInfoLog, NothingBelowTheModulesLevel)
{
    // At WARN, the INFO lines are dropped before capture, so the list stays empty.
    setLevel(logging::WARN);
    SysInfo::printSystemInfo();
    EXPECT_TRUE(infoLines().empty());
}

} // namespace
