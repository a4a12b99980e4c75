#include <nukmedia/logger.h>

namespace nukMedia {

#define NUKMEDIA_FORWARD(level)                                                                    \
    if (logger == nullptr)                                                                         \
        return;                                                                                    \
    va_list args;                                                                                  \
    va_start(args, format);                                                                        \
    logger->log((level), format, args);                                                            \
    va_end(args)

void log(CLoggerInterface* logger, int level, const char* format, ...)
{
    NUKMEDIA_FORWARD(level);
}

void logError(CLoggerInterface* logger, const char* format, ...)
{
    NUKMEDIA_FORWARD(LOG_ERROR);
}

void logWarning(CLoggerInterface* logger, const char* format, ...)
{
    NUKMEDIA_FORWARD(LOG_WARNING);
}

void logInfo(CLoggerInterface* logger, const char* format, ...)
{
    NUKMEDIA_FORWARD(LOG_INFO);
}

void logDebug(CLoggerInterface* logger, const char* format, ...)
{
    NUKMEDIA_FORWARD(LOG_DEBUG);
}

void logTrace(CLoggerInterface* logger, const char* format, ...)
{
    NUKMEDIA_FORWARD(LOG_TRACE);
}

#undef NUKMEDIA_FORWARD

} // namespace nukMedia
