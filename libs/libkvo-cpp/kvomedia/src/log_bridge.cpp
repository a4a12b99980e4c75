#include "msg_mgr.h"

#include <log/log.h>

namespace kvoMedia {

logging::LogChannel& getNukmediaLogChannel()
{
    static logging::LogChannel channel("NUKMEDIA");
    return channel;
}

void VLoggerToMorl2::log(int level, const char* format, va_list args)
{
    logAt(level, __FILE__, __LINE__, format, args);
}

void VLoggerToMorl2::logAt(int level, const char* file, int line, const char* format,
                           va_list args)
{
    logging::LogChannel& channel = getNukmediaLogChannel();
    logging::logLvl_t mapped = logging::ERROR;
    if (level >= logging::ERROR && level <= logging::TRACE) {
        mapped = static_cast<logging::logLvl_t>(level);
    } else {
        KVO_LOG(channel, logging::ERROR, "Log level unknown - set LOG_LVL_ERR as default");
    }
    if (format == nullptr)
        return;
    // The media library's formats are its own constants; what peers send (message bodies,
    // header values) reaches it only as arguments.
    logging::Logger::getInstance().logMsg(channel.id, mapped, file != nullptr ? file : "", line,
                                          format, args);
}

} // namespace kvoMedia
