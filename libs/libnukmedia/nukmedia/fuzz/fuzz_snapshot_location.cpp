// The snapshot file-name pattern check: whatever it accepts must format safely with one int
// and give a name without conversions left in it.

#include "video-gstreamer/snapshot_location.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string location(reinterpret_cast<const char*>(data), size);
    if (!nukMedia::snapshotLocationValid(location))
        return 0;
    for (int value : {0, 7, INT_MAX, INT_MIN}) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        const int length = std::snprintf(nullptr, 0, location.c_str(), value);
#pragma GCC diagnostic pop
        // At most two digits of width and of precision, so a name grows by little.
        if (length < 0 || static_cast<std::size_t>(length) > size + 120)
            __builtin_trap();
    }
    return 0;
}
