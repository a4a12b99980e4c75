/*
 * Routes formatted log lines to a replaceable sink when their level is at or below a global
 * threshold. If a location-aware function is set it is used; otherwise a plain function is used,
 * which defaults to writing on stderr. All settings are atomics that any thread may read or write.
 * stackLog forwards its variadic arguments to stackLogV, which formats into a fixed buffer,
 * optionally prefixes the sender's name and trims trailing line ends.
 */
#include <sipstack/stack_log.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace sipstack {
namespace {

void writeToStderr(int level, const char* text, int length)
{
    std::fprintf(stderr, "stack[%d] %.*s\n", level, length, text);
}

std::atomic<LogFunction> g_function{&writeToStderr};
std::atomic<LogFunctionAt> g_functionAt{nullptr};
std::atomic<int> g_level{3};
std::atomic<unsigned> g_decor{0};

} // namespace

void setLogFunction(LogFunction function)
{
    // Setting a plain function clears the location-aware one, because that one would otherwise
    // keep taking precedence. A null function restores the stderr writer.
    g_functionAt.store(nullptr);
    g_function.store(function ? function : &writeToStderr);
}

LogFunction getLogFunction()
{
    return g_function.load();
}

void setLogFunctionAt(LogFunctionAt function)
{
    g_functionAt.store(function);
}

void setLogLevel(int level)
{
    g_level.store(level);
}

int getLogLevel()
{
    return g_level.load();
}

void setLogDecor(unsigned decor)
{
    g_decor.store(decor);
}

unsigned getLogDecor()
{
    return g_decor.load();
}

void stackLogV(int level, LogSender sender, const char* format, va_list args)
{
    // A higher level is more verbose: with the default threshold of 3, a level-4 message is
    // dropped.
    if (level > g_level.load())
        return;
    char buffer[4000];
    int offset = 0;
    if (g_decor.load() != 0 && sender.name != nullptr)
        offset = std::snprintf(buffer, sizeof buffer, "%s ", sender.name);
    if (offset < 0)
        offset = 0;
    int written = std::vsnprintf(buffer + offset, sizeof buffer - offset, format, args);
    if (written < 0)
        return;
    int length = offset + written;
    // vsnprintf returns the length it would have written, so truncated output is clamped to 3999
    // characters plus the terminator.
    if (length >= static_cast<int>(sizeof buffer))
        length = sizeof buffer - 1;
    // Trailing CR and LF are stripped, because sinks such as writeToStderr add their own newline.
    while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r'))
        --length;
    buffer[length] = '\0';
    if (LogFunctionAt at = g_functionAt.load())
        at(level, sender.file, sender.line, buffer, length);
    else
        g_function.load()(level, buffer, length);
}

void stackLog(int level, LogSender sender, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    stackLogV(level, sender, format, args);
    va_end(args);
}

} // namespace sipstack
