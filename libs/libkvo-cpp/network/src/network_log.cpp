/*
 * Gives the library's single log channel, created on first use and then shared.
 */
#include "network_log.h"

namespace network {

logging::LogChannel& getLogChannel()
{
    static logging::LogChannel channel("NETWORK");
    return channel;
}

} // namespace network
