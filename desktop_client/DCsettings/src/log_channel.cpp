/*
 * Builds the library's log channel on first call and hands every caller that same object.
 */
#include "log_channel.h"

namespace dc_settings {

logging::LogChannel& getLogChannel()
{
    static logging::LogChannel channel("DC_SETTINGS");
    return channel;
}

} // namespace dc_settings
