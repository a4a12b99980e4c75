/*
 * Scans the pattern once, treating each '%' as the start of a conversion that must parse
 * completely, and accepts it only when exactly one is found.
 */
#include "snapshot_location.h"

#include <cstring>

namespace nukMedia {
namespace {

bool inSet(const char* set, char c)
{
    // strchr also matches the terminating nul, so a nul character is excluded explicitly.
    return c != '\0' && std::strchr(set, c) != nullptr;
}

} // namespace

bool snapshotLocationValid(const std::string& location)
{
    int conversions = 0;
    for (std::size_t i = 0; i < location.size(); ++i) {
        const char c = location[i];
        if (c == '\0')
            return false;
        if (c != '%')
            continue;
        ++i;
        while (i < location.size() && inSet("-+ #0", location[i]))
            ++i;
        std::size_t digits = 0;
        // The loop stops after a third digit, so "%123d" reaches digits 3 and is refused.
        while (i < location.size() && location[i] >= '0' && location[i] <= '9' && digits <= 2) {
            ++i;
            ++digits;
        }
        if (digits > 2)
            return false;
        if (i < location.size() && location[i] == '.') {
            ++i;
            digits = 0;
            while (i < location.size() && location[i] >= '0' && location[i] <= '9'
                   && digits <= 2) {
                ++i;
                ++digits;
            }
            if (digits > 2)
                return false;
        }
        // "%%" fails here because '%' is not a conversion letter, as does a trailing '%'; "%05d"
        // passes with flag 0, width 5 and d.
        if (i >= location.size() || !inSet("diouxX", location[i]))
            return false;
        ++conversions;
    }
    return conversions == 1;
}

} // namespace nukMedia
