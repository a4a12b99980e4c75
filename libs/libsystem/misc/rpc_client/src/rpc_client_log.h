#pragma once

#include <log/log.h>

namespace rpc_client {

// The channel of the module "RPC_CLT", shared by the connection and the client.
logging::LogChannel& getLogChannel();

} // namespace rpc_client
