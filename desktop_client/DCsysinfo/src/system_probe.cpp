/*
 * Gathers the machine's facts from the processor and the kernel: the CPUID brand string, total RAM
 * from sysinfo(2), the distribution's PRETTY_NAME from os-release, the kernel release from uname
 * and the interfaces from getifaddrs. The parsers (cpuBrand, prettyOsName, kernelVersionCode,
 * collectInterfaces) take their input as arguments, while hardwareCpuid, totalMemoryBytes,
 * distributionName, kernelRelease and machineInterfaces fetch the live input. Nothing is kept
 * between calls.
 */
#include "system_probe.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/socket.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace dc_sysinfo {

CpuidQuery hardwareCpuid()
{
    // On x86 the lambda runs CPUID for the asked leaf and stores EAX..EDX in regs[0..3]; elsewhere
    // every leaf reads as zeros, so cpuBrand returns an empty string.
    return [](std::uint32_t function, std::uint32_t regs[4]) {
#if defined(__x86_64__) || defined(__i386__)
        __cpuid(function, regs[0], regs[1], regs[2], regs[3]);
#else
        (void)function;
        regs[0] = regs[1] = regs[2] = regs[3] = 0;
#endif
    };
}

std::string cpuBrand(const CpuidQuery& query)
{
    constexpr std::uint32_t extendedBase = 0x80000000U;
    constexpr std::uint32_t firstBrand = 0x80000002U;
    constexpr std::uint32_t lastBrand = 0x80000004U;

    std::uint32_t regs[4] = {};
    // Leaf 0x80000000 returns in EAX the highest extended leaf; the brand string spans leaves
    // 0x80000002 to 0x80000004, 16 bytes each.
    query(extendedBase, regs);
    const std::uint32_t highest = regs[0];

    char buffer[64] = {};
    // Below 0x80000002 the buffer stays zeroed and the brand is empty.
    if (highest >= firstBrand) {
        for (std::uint32_t function = firstBrand; function <= std::min(highest, lastBrand);
             ++function) {
            std::uint32_t out[4] = {};
            query(function, out);
            // Leaf 0x80000003 lands at offset 16, 0x80000004 at 32; the 64-byte buffer leaves
            // zeros after the 48 bytes, so the text is always terminated.
            std::memcpy(buffer + 16 * (function - firstBrand), out, sizeof(out));
        }
    }
    // The text ends at the first NUL, then leading and trailing whitespace is cut: "  X CPU  "
    // becomes "X CPU".
    std::string brand(buffer, strnlen(buffer, sizeof(buffer)));
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    brand.erase(brand.begin(), std::find_if(brand.begin(), brand.end(), notSpace));
    brand.erase(std::find_if(brand.rbegin(), brand.rend(), notSpace).base(), brand.end());
    return brand;
}

std::uint32_t megabytes(unsigned long long bytes)
{
    return static_cast<std::uint32_t>(bytes / 1048576ULL);
}

bool totalMemoryBytes(unsigned long long& bytes)
{
    struct sysinfo info
    {
    };
    if (::sysinfo(&info) != 0)
        return false;
    // totalram counts units of mem_unit bytes; widening first makes the product 64-bit.
    bytes = static_cast<unsigned long long>(info.totalram) * info.mem_unit;
    return true;
}

// Only the first line starting with PRETTY_NAME= counts; no such line gives an empty string.
std::string prettyOsName(const std::string& osRelease)
{
    std::istringstream lines(osRelease);
    std::string line;
    const std::string key = "PRETTY_NAME=";
    while (std::getline(lines, line)) {
        if (line.compare(0, key.size(), key) != 0)
            continue;
        std::string value = line.substr(key.size());
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())))
            value.pop_back();
        // A value in matching double quotes loses its backslashes, each keeping the character
        // after it (PRETTY_NAME="A \"B\"" gives A "B"); single quotes are only stripped; an
        // unquoted value is returned as it stands.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            const char quote = value.front();
            const std::string inner = value.substr(1, value.size() - 2);
            if (quote == '\'')
                return inner;
            std::string unescaped;
            for (std::size_t i = 0; i < inner.size(); ++i) {
                // A lone backslash at the very end is kept.
                if (inner[i] == '\\' && i + 1 < inner.size())
                    ++i;
                unescaped += inner[i];
            }
            return unescaped;
        }
        return value;
    }
    return std::string();
}

std::string distributionName()
{
    // An unreadable file, or one without a non-empty PRETTY_NAME, moves on to the next path.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream file(path);
        if (!file)
            continue;
        std::ostringstream text;
        text << file.rdbuf();
        const std::string name = prettyOsName(text.str());
        if (!name.empty())
            return name;
    }
    return "Linux";
}

std::string kernelRelease()
{
    struct utsname names
    {
    };
    // A failed uname gives an empty release, which kernelVersionCode turns into 0.
    if (::uname(&names) != 0)
        return std::string();
    return names.release;
}

// Packs the first three dot-separated numbers as major<<16 | minor<<8 | patch: "6.5.0-14-generic"
// gives 0x060500, "5.15" gives 0x050F00, as parsing stops at a non-digit or a missing dot and
// leaves later parts 0.
std::uint32_t kernelVersionCode(const std::string& release)
{
    std::uint32_t parts[3] = {0, 0, 0};
    std::size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        if (pos >= release.size() || !std::isdigit(static_cast<unsigned char>(release[pos])))
            break;
        unsigned long value = 0;
        while (pos < release.size() && std::isdigit(static_cast<unsigned char>(release[pos]))) {
            // Capping at each digit keeps value at most 255, so "300" reads as 255 and long digit
            // runs cannot overflow.
            value = std::min(value * 10 + static_cast<unsigned long>(release[pos] - '0'), 255UL);
            ++pos;
        }
        parts[i] = static_cast<std::uint32_t>(value);
        if (pos >= release.size() || release[pos] != '.')
            break;
        ++pos;
    }
    return parts[0] << 16 | parts[1] << 8 | parts[2];
}

namespace {

// Uppercase hex pairs joined by colons, such as "00:1A:2B:3C:4D:5E", limited to the 8 bytes
// sll_addr holds.
std::string hardwareAddress(const sockaddr_ll* link)
{
    std::string text;
    for (int i = 0; i < link->sll_halen && i < 8; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof(pair), "%02X", static_cast<unsigned>(link->sll_addr[i]));
        if (!text.empty())
            text += ':';
        text += pair;
    }
    return text;
}

// Anything not AF_INET is read as IPv6; collectInterfaces passes only the two families. A scoped
// IPv6 address gets "%" and the interface name, as in fe80::1%eth0; a conversion failure gives an
// empty string, which the caller drops.
std::string ipAddress(const sockaddr* address, const char* interfaceName)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        if (!inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text)))
            return std::string();
        return text;
    }
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (!inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof(text)))
        return std::string();
    std::string result = text;
    if (v6->sin6_scope_id != 0)
        result += std::string("%") + interfaceName;
    return result;
}

} // namespace

std::vector<InterfaceInfo> collectInterfaces(const ifaddrs* list)
{
    std::vector<InterfaceInfo> interfaces;
    // getifaddrs gives one entry per interface and address family, so entries are merged by name
    // in first-seen order; an interface is up when any of its entries has IFF_UP.
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_name)
            continue;
        auto it = std::find_if(interfaces.begin(), interfaces.end(),
                               [&](const InterfaceInfo& i) { return i.name == entry->ifa_name; });
        if (it == interfaces.end()) {
            interfaces.push_back(InterfaceInfo{entry->ifa_name, false, {}, {}});
            // push_back may have moved the elements, so the iterator is taken afresh.
            it = interfaces.end() - 1;
        }
        it->up = it->up || (entry->ifa_flags & IFF_UP) != 0;
        if (!entry->ifa_addr)
            continue;
        switch (entry->ifa_addr->sa_family) {
        case AF_PACKET:
            // A later packet entry for the same name replaces the MAC.
            it->mac = hardwareAddress(reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr));
            break;
        case AF_INET:
        case AF_INET6: {
            const std::string address = ipAddress(entry->ifa_addr, entry->ifa_name);
            if (!address.empty())
                it->addresses.push_back(address);
            break;
        }
        default:
            break;
        }
    }
    return interfaces;
}

std::vector<InterfaceInfo> machineInterfaces()
{
    ifaddrs* list = nullptr;
    // On failure the list is empty and no network lines are logged.
    if (::getifaddrs(&list) != 0)
        return {};
    std::vector<InterfaceInfo> interfaces = collectInterfaces(list);
    ::freeifaddrs(list);
    return interfaces;
}

} // namespace dc_sysinfo
