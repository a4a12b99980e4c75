// Linked into every program of a sanitizer tree (KVO_UBSAN: the optimised test build with the
// standalone leak checker; KVO_SANITIZE): what the leak check at exit needs beyond the options
// that the tests' environment gives.
//
// Stacks. The standalone checker reads LSAN_OPTIONS only. A test that asks the address
// sanitizer's leak check for full stacks (ASAN_OPTIONS with fast_unwind_on_malloc=0, so that
// its suppressions can match frames below a system library: the sound and media tests) gets
// them here too. The checker asks before the C library has set up the environment (getenv
// answers nothing yet), so the environment is read from /proc, as the sanitizers read it.
//
// Without that, a stack is a walk of frame pointers: a system library built without them shows
// its allocating function on top and seldom more. The GUI tests run so (cmake/KvoGuiTest.cmake:
// the full stack on every allocation cost a GUI program more than twice its CPU time, and on a
// loaded machine its GUI thread stalled for seconds). Two kinds of system libraries' memory
// would then be reported with frames that no suppression can name; the test's environment
// asks for the remedies:
// - KVO_LEAK_CHECK_KEEP_LOADED (file patterns separated by ':'): libraries loaded before main
//   and never unloaded. A library that the program's libraries open and close again (Mesa's
//   GL driver, closed with the X connection; ALSA's plug-ins, closed at each end of the sound
//   libraries) leaves what it still holds unreachable once it is unmapped, with frames of no
//   module. Kept loaded, that memory stays reachable through the library's own data.
// - KVO_LEAK_CHECK_SKIP_STARTUP=1: what the constructors of the libraries that the program
//   starts with (and of those kept loaded) allocate is not checked, as the full stacks'
//   suppression leak:_dl_init does. That memory lives for the process, but GLib drops its quark
//   table's first block, allocated there, once there are more quarks than it holds (many
//   GStreamer plug-ins bring that about). The executable's own constructors are checked (our
//   shared libraries' are not, as under leak:_dl_init).
#include <sanitizer/lsan_interface.h>

#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <glob.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// What the address sanitizer calls while it starts runs without its checks (no shadow memory
// yet), with raw system calls and no C library string function (its interceptors of open, read
// and the string functions do not work yet).
#define KVO_BEFORE_SANITIZER_START __attribute__((no_sanitize("address", "undefined")))

KVO_BEFORE_SANITIZER_START bool startsWith(const char* text, const char* prefix)
{
    while (*prefix != '\0' && *text == *prefix) {
        ++text;
        ++prefix;
    }
    return *prefix == '\0';
}

KVO_BEFORE_SANITIZER_START bool contains(const char* text, const char* part)
{
    for (; *text != '\0'; ++text) {
        if (startsWith(text, part))
            return true;
    }
    return false;
}

KVO_BEFORE_SANITIZER_START const char* optionsFromEnvironment()
{
    static char environment[1 << 16];
    const long fd = ::syscall(SYS_openat, AT_FDCWD, "/proc/self/environ", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";
    std::size_t size = 0;
    for (;;) {
        const long got =
            ::syscall(SYS_read, fd, environment + size, sizeof(environment) - 1 - size);
        if (got <= 0)
            break;
        size += static_cast<std::size_t>(got);
        if (size == sizeof(environment) - 1)
            break;
    }
    ::syscall(SYS_close, fd);
    environment[size] = '\0';
    bool fullStacks = false;
    for (std::size_t at = 0; at < size;) {
        const char* entry = environment + at;
        if (startsWith(entry, "ASAN_OPTIONS="))
            fullStacks = contains(entry, "fast_unwind_on_malloc=0");
        while (at < size && environment[at] != '\0')
            ++at;
        ++at;
    }
    return fullStacks ? "fast_unwind_on_malloc=0" : "";
}

bool skippingStartup = false;

// Runs before the constructors of every library (the program's .preinit_array).
KVO_BEFORE_SANITIZER_START void skipStartup(int, char**, char** environment)
{
    for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
        if (startsWith(*entry, "KVO_LEAK_CHECK_SKIP_STARTUP=1")
            && (*entry)[sizeof("KVO_LEAK_CHECK_SKIP_STARTUP=1") - 1] == '\0') {
            __lsan_disable();
            skippingStartup = true;
            return;
        }
    }
}

__attribute__((section(".preinit_array"), used)) void (*const skipStartupEntry)(int, char**,
                                                                                 char**) =
    skipStartup;

void keepLibrariesLoaded()
{
    const char* list = std::getenv("KVO_LEAK_CHECK_KEEP_LOADED");
    if (list == nullptr)
        return;
    const std::string patterns = list;
    for (std::size_t at = 0; at < patterns.size();) {
        std::size_t end = patterns.find(':', at);
        if (end == std::string::npos)
            end = patterns.size();
        const std::string pattern = patterns.substr(at, end - at);
        at = end + 1;
        glob_t found{};
        if (!pattern.empty() && ::glob(pattern.c_str(), 0, nullptr, &found) == 0) {
            for (std::size_t i = 0; i < found.gl_pathc; ++i)
                ::dlopen(found.gl_pathv[i], RTLD_NOW | RTLD_NODELETE); // never closed
        }
        ::globfree(&found);
    }
}

// The program's first constructor: the libraries' constructors have run.
__attribute__((constructor(101))) void startupDone()
{
    keepLibrariesLoaded();
    if (skippingStartup)
        __lsan_enable();
}

} // namespace

extern "C" __attribute__((visibility("default"))) KVO_BEFORE_SANITIZER_START const char*
__lsan_default_options()
{
    return optionsFromEnvironment();
}
