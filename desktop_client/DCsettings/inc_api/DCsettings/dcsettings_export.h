#pragma once
// What kvo-DCsettings exports; everything else in the library stays hidden.
#define DC_SETTINGS_EXPORT __attribute__((visibility("default")))
