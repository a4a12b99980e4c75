#pragma once

#include <log/log.h>

namespace http_client {

// The channel of the module "HTTP_CLT".
logging::LogChannel& getLogChannel();

} // namespace http_client
