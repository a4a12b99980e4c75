#pragma once

#include <log/log.h>

namespace network {

// The network library's channel (module "NETWORK").
logging::LogChannel& getLogChannel();

} // namespace network
