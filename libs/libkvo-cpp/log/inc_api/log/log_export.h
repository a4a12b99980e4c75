#pragma once
// What kvo-log exports; everything else in the library stays hidden.
#define KVO_LOG_EXPORT __attribute__((visibility("default")))
