#pragma once
// The queries behind the system description, kept apart from the logging so that their
// rules can be checked with made-up inputs.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct ifaddrs;

namespace dc_sysinfo {

// Runs CPUID for a function number and fills EAX, EBX, ECX, EDX.
using CpuidQuery = std::function<void(std::uint32_t function, std::uint32_t regs[4])>;

// The processor's CPUID (all zero on a machine without one).
CpuidQuery hardwareCpuid();

// The brand text of extended functions 0x80000002 to 0x80000004, up to its first zero byte,
// without white space at either end; empty when the processor does not offer them.
std::string cpuBrand(const CpuidQuery& query);

// Whole mebibytes of a byte count, as a 32-bit number.
std::uint32_t megabytes(unsigned long long bytes);

// Total physical memory in bytes; false when the kernel does not tell.
bool totalMemoryBytes(unsigned long long& bytes);

// PRETTY_NAME of an os-release text, quotes and escapes removed; empty when missing.
std::string prettyOsName(const std::string& osRelease);

// The distribution's pretty name (os-release), "Linux" when there is none.
std::string distributionName();

// The running kernel's release text (uname), such as 6.1.0-18-amd64.
std::string kernelRelease();

// A release text as a version code: major << 16 | minor << 8 | patch (each part at most 255).
std::uint32_t kernelVersionCode(const std::string& release);

struct InterfaceInfo
{
    std::string name;
    bool up = false;
    std::string mac; // upper-case hex pairs joined by ':', empty without a hardware address
    std::vector<std::string> addresses;
};

// The interfaces of a getifaddrs list in the order of their first entry, with the hardware
// address of their link-layer entry and their IPv4 and IPv6 addresses in list order.
std::vector<InterfaceInfo> collectInterfaces(const ifaddrs* list);

// collectInterfaces over the machine's own list (empty when it cannot be read).
std::vector<InterfaceInfo> machineInterfaces();

} // namespace dc_sysinfo
