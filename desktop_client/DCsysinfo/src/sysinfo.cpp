/*
 * Writes the machine description to the log: printSystemInfo calls the processor, memory,
 * operating-system and network printers in that order, and each asks the probe functions for its
 * facts and logs INFO lines. All of them share one channel named "DC_SYSINFO", a function-local
 * static built on first use.
 */
#include <DCsysinfo/sysinfo.h>

#include "system_probe.h"

#include <log/log.h>

namespace dc_sysinfo {

namespace {

logging::LogChannel& getLogChannel()
{
    static logging::LogChannel channel("DC_SYSINFO");
    return channel;
}

} // namespace

void SysInfo::printSystemInfo()
{
    printInfoCpu();
    printInfoRam();
    printInfoOperatingSystem();
    printInfoNetworkInterfaces();
}

void SysInfo::printInfoCpu()
{
    const std::string brand = cpuBrand(hardwareCpuid());
    KVO_LOG(getLogChannel(), logging::INFO, "CPU: '%'", brand);
}

// 0 when the kernel does not tell the memory size.
void SysInfo::printInfoRam()
{
    unsigned long long bytes = 0;
    // When the query fails the line reports 0 MB.
    if (!totalMemoryBytes(bytes))
        bytes = 0;
    KVO_LOG(getLogChannel(), logging::INFO, "total RAM: % MB", megabytes(bytes));
}

// The distribution's name with the kernel release; the version code is the kernel's.
void SysInfo::printInfoOperatingSystem()
{
    const std::string release = kernelRelease();
    KVO_LOG(getLogChannel(), logging::INFO, "OS: '%' vid '0x%[X]'",
            distributionName() + " / Linux " + release, kernelVersionCode(release));
}

void SysInfo::printInfoNetworkInterfaces()
{
    for (const InterfaceInfo& info : machineInterfaces()) {
        // An interface is skipped unless one of its entries carried IFF_UP; a kept one logs its
        // name and MAC line, then one line per address.
        if (!info.up)
            continue;
        KVO_LOG(getLogChannel(), logging::INFO, "if '%' mac '%'", info.name, info.mac);
        for (const std::string& address : info.addresses)
            KVO_LOG(getLogChannel(), logging::INFO, "adr '%'", address);
    }
}

void SysInfo::printInfoGpu() {}

} // namespace dc_sysinfo
