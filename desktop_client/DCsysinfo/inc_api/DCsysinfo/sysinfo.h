#pragma once
// A description of the machine in the log, written once at start-up: processor, physical
// memory, operating system and every network interface that is up with its addresses.
// Every line goes to the module "DC_SYSINFO" at INFO. Runs on the calling thread; keeps
// nothing.

#include <DCsysinfo/dcsysinfo_export.h>

namespace dc_sysinfo {

class DC_SYSINFO_EXPORT SysInfo
{
public:
    // Logs the processor line first and the network lines last.
    static void printSystemInfo();

private:
    static void printInfoCpu();
    static void printInfoRam();
    static void printInfoOperatingSystem();
    static void printInfoNetworkInterfaces();
    static void printInfoGpu();
};

} // namespace dc_sysinfo
