#pragma once
// What kvo-DCipcam exports; everything else in the library stays hidden.
#define DC_IPCAM_EXPORT __attribute__((visibility("default")))
