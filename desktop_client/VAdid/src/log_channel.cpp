/*
 * Gives every caller the same "DC_GUI" log channel, created on first call.
 */
#include "log_channel.h"

namespace dc_gui {

logging::LogChannel& getLogChannel()
{
    static logging::LogChannel channel("DC_GUI");
    return channel;
}

} // namespace dc_gui
