/*
 * Forwards printf-style messages to a logger, at a fixed or a given level, along with the file and
 * line that the LogTarget carries. A target with no logger drops the message.
 */
#include <nukmedia/logger.h>

namespace nukMedia {

// A macro rather than a helper because va_start has to run inside each variadic function; it
// relies on the parameters being named target and format.
#define NUKMEDIA_FORWARD(level)                                                                    \
    if (target.logger == nullptr)                                                                  \
        return;                                                                                    \
    va_list args;                                                                                  \
    va_start(args, format);                                                                        \
    target.logger->logAt((level), target.file, target.line, format, args);                        \
    va_end(args)

void log(LogTarget target, int level, const char* format, ...)
{
    NUKMEDIA_FORWARD(level);
}

void logError(LogTarget target, const char* format, ...)
{
    NUKMEDIA_FORWARD(LOG_ERROR);
}

void logWarning(LogTarget target, const char* format, ...)
{
    NUKMEDIA_FORWARD(LOG_WARNING);
}

void logInfo(LogTarget target, const char* format, ...)
{
    NUKMEDIA_FORWARD(LOG_INFO);
}

void logDebug(LogTarget target, const char* format, ...)
{
    NUKMEDIA_FORWARD(LOG_DEBUG);
}

void logTrace(LogTarget target, const char* format, ...)
{
    NUKMEDIA_FORWARD(LOG_TRACE);
}

#undef NUKMEDIA_FORWARD

} // namespace nukMedia
