#pragma once
// The logger the media library is created with, and the library's logging functions. The
// library's lines are printf formats; levels 1 error, 2 warning, 3 info, 4 debug, 5 trace.

#include <cstdarg>

namespace nukMedia {

enum LogLevel { LOG_ERROR = 1, LOG_WARNING = 2, LOG_INFO = 3, LOG_DEBUG = 4, LOG_TRACE = 5 };

class CLoggerInterface
{
public:
    virtual ~CLoggerInterface() = default;
    virtual void log(int level, const char* format, va_list args) = 0;
};

void log(CLoggerInterface* logger, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void logError(CLoggerInterface* logger, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void logWarning(CLoggerInterface* logger, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void logInfo(CLoggerInterface* logger, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void logDebug(CLoggerInterface* logger, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void logTrace(CLoggerInterface* logger, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

} // namespace nukMedia
