#pragma once
// Log lines of the media half of the stack layer, formatted with "%" placeholders and
// written through the layer's log (stack_log.h) with the sending source's name. Levels are
// the layer's: 1 error, 2 warning, 3 info, 4 debug, 5 trace.

#include <sipstack/stack_log.h>

#include <basic/sprintf.h>

#include <string>

namespace sipstack::media {

enum LogLevel : int { LOG_ERROR = 1, LOG_WARN = 2, LOG_INFO = 3, LOG_DEBUG = 4, LOG_TRACE = 5 };

template <typename... Args>
void log(int level, const char* sender, const char* format, const Args&... args)
{
    if (level <= getLogLevel())
        stackLog(level, sender, "%s", basic::sprintf(format, args...).c_str());
}

} // namespace sipstack::media
