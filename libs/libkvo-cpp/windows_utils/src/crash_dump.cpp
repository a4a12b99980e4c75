#include <windows_utils/crash_dump.h>

#include <log/log.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace windows_utils {

namespace {

logging::LogChannel& getLogChannel()
{
    static logging::LogChannel channel("WIN_UTILS");
    return channel;
}

struct FatalSignal
{
    int number;
    const char* name;
};

const FatalSignal FATAL_SIGNALS[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGILL, "SIGILL"},
    {SIGFPE, "SIGFPE"},   {SIGABRT, "SIGABRT"},
};

constexpr std::size_t ALT_STACK_SIZE = 64 * 1024;
constexpr int MAX_FRAMES = 64;
// How long a second crashing thread gives the first to write its report and end the process.
constexpr int OTHER_CRASH_WAIT_STEPS = 200;        // of 10 ms
constexpr long OTHER_CRASH_WAIT_STEP_NS = 10000000;

// Set at installation, read by the handler.
char s_dumpPath[PATH_MAX];
alignas(16) char s_altStack[ALT_STACK_SIZE];
// The thread that writes the report; 0 while none does.
std::atomic<pid_t> s_crashingThread{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "the handler needs a lock-free flag");

// ---- async-signal-safe helpers --------------------------------------------------------------

void writeText(int fd, const char* text)
{
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = ::write(fd, text, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        left -= static_cast<std::size_t>(written);
    }
}

// Writes the number into the buffer's end and returns where its text begins.
char* formatNumber(std::uintmax_t value, unsigned base, char* end)
{
    static const char DIGITS[] = "0123456789abcdef";
    char* at = end;
    *--at = '\0';
    do {
        *--at = DIGITS[value % base];
        value /= base;
    } while (value != 0);
    return at;
}

const char* signalName(int number)
{
    for (const auto& fatal : FATAL_SIGNALS)
        if (fatal.number == number)
            return fatal.name;
    return "?";
}

pid_t currentThreadId()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

[[noreturn]] void endWithDefaultAction(int number)
{
    struct sigaction byDefault;
    std::memset(&byDefault, 0, sizeof byDefault);
    byDefault.sa_handler = SIG_DFL;
    ::sigemptyset(&byDefault.sa_mask);
    ::sigaction(number, &byDefault, nullptr);
    ::raise(number);
    // A signal that is blocked here is delivered when the handler returns; one that was ignored
    // or survived ends the process now.
    sigset_t only;
    ::sigemptyset(&only);
    ::sigaddset(&only, number);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::_exit(128 + number);
}

void writeReport(int number, const siginfo_t* info)
{
    const int fd = ::open(s_dumpPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        writeText(STDERR_FILENO, "Opening dump file failed!\n");
        return;
    }
    // An existing file keeps its mode through O_TRUNC.
    ::fchmod(fd, 0600);

    char number1[32];
    char number2[32];
    char number3[32];
    writeText(fd, "signal ");
    writeText(fd, formatNumber(static_cast<unsigned>(number), 10, number1 + sizeof number1));
    writeText(fd, " (");
    writeText(fd, signalName(number));
    writeText(fd, ") at address 0x");
    const auto address = reinterpret_cast<std::uintptr_t>(info != nullptr ? info->si_addr : nullptr);
    writeText(fd, formatNumber(address, 16, number2 + sizeof number2));
    writeText(fd, " thread ");
    writeText(fd, formatNumber(static_cast<unsigned>(currentThreadId()), 10,
                               number3 + sizeof number3));
    writeText(fd, "\n");

    void* frames[MAX_FRAMES];
    const int count = ::backtrace(frames, MAX_FRAMES);
    ::backtrace_symbols_fd(frames, count, fd);

    if (::close(fd) != 0)
        writeText(STDERR_FILENO, "Closing dump file failed!\n");
}

void onFatalSignal(int number, siginfo_t* info, void*)
{
    const int savedErrno = errno;
    const pid_t self = currentThreadId();
    pid_t none = 0;
    if (!s_crashingThread.compare_exchange_strong(none, self)) {
        // A fault inside the report ends the process at once; another thread's crash waits
        // for the first report, which ends the process.
        if (none != self) {
            const struct timespec step = {0, OTHER_CRASH_WAIT_STEP_NS};
            for (int i = 0; i < OTHER_CRASH_WAIT_STEPS; ++i)
                ::nanosleep(&step, nullptr);
        }
        endWithDefaultAction(number);
    }
    writeReport(number, info);
    errno = savedErrno;
    endWithDefaultAction(number);
}

} // namespace

bool setupMiniDump(const std::string& path)
{
    static const char* const op = "setupMiniDump";
    if (path.empty() || path.size() >= sizeof s_dumpPath) {
        KVO_LOG(getLogChannel(), logging::ERROR, "% - unusable dump file path of % bytes", op,
                path.size());
        return false;
    }
    std::memcpy(s_dumpPath, path.c_str(), path.size() + 1);

    stack_t altStack;
    std::memset(&altStack, 0, sizeof altStack);
    altStack.ss_sp = s_altStack;
    altStack.ss_size = sizeof s_altStack;
    if (::sigaltstack(&altStack, nullptr) != 0) {
        KVO_LOG(getLogChannel(), logging::ERROR, "% - sigaltstack failed: %", op,
                std::strerror(errno));
        return false;
    }

    // The first backtrace loads the unwinder; later ones, in the handler, allocate nothing.
    void* frames[MAX_FRAMES];
    ::backtrace(frames, MAX_FRAMES);

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND | SA_SIGINFO;
    ::sigemptyset(&action.sa_mask);
    for (const auto& fatal : FATAL_SIGNALS) {
        if (::sigaction(fatal.number, &action, nullptr) != 0) {
            KVO_LOG(getLogChannel(), logging::ERROR, "% - sigaction(%) failed: %", op, fatal.name,
                    std::strerror(errno));
            return false;
        }
    }
    KVO_LOG(getLogChannel(), logging::INFO, "% - crash reports go to '%'", op, path);
    return true;
}

} // namespace windows_utils
