// Dies of a fatal signal for the crash writer's tests.
//   kvo-crash-helper [-dump <path>] <segv|bus|ill|fpe|abort|dispositions>
// "dispositions" prints, per fatal signal, "<NAME> default" or "<NAME> handled <flags>" and
// exits 0. "bus" prints "address 0x<hex>" (where it faults) before it faults.

#include <windows_utils/crash_dump.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The faults are real ones, not sanitizer reports.
__attribute__((no_sanitize_address, no_sanitize_undefined, noinline)) void segv()
{
    *reinterpret_cast<volatile int*>(0x10) = 1;
}

__attribute__((no_sanitize_address, no_sanitize_undefined, noinline)) int fpe()
{
    volatile int dividend = 7; // not 1: 1 / x compiles to a compare, not a division
    volatile int zero = 0;
    return dividend / zero;
}

__attribute__((no_sanitize_address, no_sanitize_undefined, noinline)) void bus()
{
    // A page of a file that has no bytes.
    char name[] = "/tmp/kvo-crash-bus-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0)
        std::exit(3);
    ::unlink(name);
    void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    if (page == MAP_FAILED)
        std::exit(3);
    std::printf("address %p\n", page);
    std::fflush(stdout);
    (void)*static_cast<volatile char*>(page);
}

void printDispositions()
{
    const struct
    {
        int number;
        const char* name;
    } signals[] = {{SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGILL, "SIGILL"},
                   {SIGFPE, "SIGFPE"},   {SIGABRT, "SIGABRT"}};
    for (const auto& signal : signals) {
        struct sigaction current;
        ::sigaction(signal.number, nullptr, &current);
        if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL) {
            std::printf("%s default\n", signal.name);
        } else {
            std::printf("%s handled%s%s%s\n", signal.name,
                        (current.sa_flags & SA_ONSTACK) ? " onstack" : "",
                        (current.sa_flags & SA_RESETHAND) ? " resethand" : "",
                        (current.sa_flags & SA_SIGINFO) ? " siginfo" : "");
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::string action;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-dump") == 0 && i + 1 < argc)
            windows_utils::setupMiniDump(argv[++i]);
        else
            action = argv[i];
    }
    if (action == "segv")
        segv();
    else if (action == "bus")
        bus();
    else if (action == "ill")
        __builtin_trap();
    else if (action == "fpe")
        return fpe();
    else if (action == "abort")
        std::abort();
    else if (action == "dispositions") {
        printDispositions();
        return 0;
    }
    std::fprintf(stderr, "survived '%s'\n", action.c_str());
    return 2;
}
