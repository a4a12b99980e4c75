/*
 * Provides one log channel, created on first use and shared by every caller.
 */
#include "rpc_client_log.h"

namespace rpc_client {

logging::LogChannel& getLogChannel()
{
    static logging::LogChannel channel("RPC_CLT");
    return channel;
}

} // namespace rpc_client
