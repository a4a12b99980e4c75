// Linked into every program of a tree with the standalone leak checker (KVO_UBSAN: the
// optimised test build), which reads LSAN_OPTIONS only. A test that asks the address
// sanitizer's leak check for full stacks (ASAN_OPTIONS with fast_unwind_on_malloc=0, so that
// its suppressions can match frames below a system library) gets them here too: the frame
// pointer walk stops at the first library built without frame pointers.
// A program on an X server of a GUI test (KVO_LEAK_CHECK=off, cmake/KvoGuiTest.cmake) runs
// without the check: with full stacks on every allocation its GUI thread stalled for seconds
// on a loaded machine. The checker asks before the C library has set up the environment
// (getenv answers nothing yet), so the environment is read from /proc, as the sanitizers read
// it themselves.
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char* optionsFromEnvironment()
{
    static char environment[1 << 16];
    const int fd = ::open("/proc/self/environ", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";
    std::size_t size = 0;
    for (;;) {
        const ssize_t got = ::read(fd, environment + size, sizeof(environment) - 1 - size);
        if (got <= 0)
            break;
        size += static_cast<std::size_t>(got);
        if (size == sizeof(environment) - 1)
            break;
    }
    ::close(fd);
    environment[size] = '\0';
    bool fullStacks = false;
    for (std::size_t at = 0; at < size; at += std::strlen(environment + at) + 1) {
        const char* entry = environment + at;
        if (std::strcmp(entry, "KVO_LEAK_CHECK=off") == 0)
            return "detect_leaks=0";
        if (std::strncmp(entry, "ASAN_OPTIONS=", 13) == 0)
            fullStacks = std::strstr(entry, "fast_unwind_on_malloc=0") != nullptr;
    }
    return fullStacks ? "fast_unwind_on_malloc=0" : "";
}

} // namespace

extern "C" __attribute__((visibility("default"))) const char* __lsan_default_options()
{
    return optionsFromEnvironment();
}
