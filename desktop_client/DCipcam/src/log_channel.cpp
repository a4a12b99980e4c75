#include "log_channel.h"

namespace dc_ipcam {

logging::LogChannel& getLogChannel()
{
    static logging::LogChannel channel("DC_IPCAM");
    return channel;
}

} // namespace dc_ipcam
