#include <utils/heap.h>

#include <malloc.h>

namespace utils {

namespace {
constexpr int TRIM_THRESHOLD_BYTES = 16 * 1024 * 1024;
constexpr int MMAP_THRESHOLD_BYTES = 4 * 1024 * 1024;
// Every thread's heap keeps what it frees (up to the trim threshold): with the C library's one
// heap per thread up to eight per core, the threads of each door call's video (frames of up
// to 1.6 MB) leave memory behind in heaps of their own, call after call. Two heaps, shared by
// all threads, keep what they free for the next call instead.
constexpr int HEAPS = 2;
} // namespace

bool keepFreedHeap()
{
    const bool trim = mallopt(M_TRIM_THRESHOLD, TRIM_THRESHOLD_BYTES) == 1;
    const bool mmap = mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD_BYTES) == 1;
    const bool heaps = mallopt(M_ARENA_MAX, HEAPS) == 1;
    return trim && mmap && heaps;
}

} // namespace utils
