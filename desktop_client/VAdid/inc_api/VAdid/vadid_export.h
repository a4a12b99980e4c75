#pragma once
// What kvo-VAdid exports; everything else in the library stays hidden. The library's tests
// link its objects directly and see every class.
#define VADID_EXPORT __attribute__((visibility("default")))
