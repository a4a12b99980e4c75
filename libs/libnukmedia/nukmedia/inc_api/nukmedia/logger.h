#pragma once
// The logger the media library is created with, and the library's logging functions. The
// library's lines are printf formats; levels 1 error, 2 warning, 3 info, 4 debug, 5 trace.
// Every line carries the place in the source that writes it (see LogTarget).

#include <cstdarg>

namespace nukMedia {

enum LogLevel { LOG_ERROR = 1, LOG_WARNING = 2, LOG_INFO = 3, LOG_DEBUG = 4, LOG_TRACE = 5 };

class CLoggerInterface
{
public:
    virtual ~CLoggerInterface() = default;
    virtual void log(int level, const char* format, va_list args) = 0;
    // A line with the source file (a path relative to the tree) and line that wrote it. A
    // logger that has no place for them writes the line as `log` does.
    virtual void logAt(int level, const char* file, int line, const char* format, va_list args)
    {
        (void)file;
        (void)line;
        log(level, format, args);
    }
};

// The logger of a line and where in the source the line is written; the place is taken at the
// call (a logger pointer converts to this), so that no caller names it.
struct LogTarget
{
    LogTarget(CLoggerInterface* target, const char* sourceFile = __builtin_FILE(),
              int sourceLine = __builtin_LINE())
        : logger(target)
        , file(sourceFile)
        , line(sourceLine)
    {
    }
    CLoggerInterface* logger;
    const char* file;
    int line;
};

void log(LogTarget target, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void logError(LogTarget target, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logWarning(LogTarget target, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logInfo(LogTarget target, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logDebug(LogTarget target, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logTrace(LogTarget target, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace nukMedia
