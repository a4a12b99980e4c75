/*
 * Hands out the module's single log channel, built on first use as a function-local static.
 */
#include "http_client_log.h"

namespace http_client {

logging::LogChannel& getLogChannel()
{
    static logging::LogChannel channel("HTTP_CLT");
    return channel;
}

} // namespace http_client
