#include <utils/heap.h>

#include <malloc.h>

namespace utils {

namespace {
constexpr int TRIM_THRESHOLD_BYTES = 16 * 1024 * 1024;
constexpr int MMAP_THRESHOLD_BYTES = 4 * 1024 * 1024;
} // namespace

bool keepFreedHeap()
{
    const bool trim = mallopt(M_TRIM_THRESHOLD, TRIM_THRESHOLD_BYTES) == 1;
    const bool mmap = mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD_BYTES) == 1;
    return trim && mmap;
}

} // namespace utils
