#pragma once
// What kvo-DCsysinfo exports; everything else in the library stays hidden.
#define DC_SYSINFO_EXPORT __attribute__((visibility("default")))
