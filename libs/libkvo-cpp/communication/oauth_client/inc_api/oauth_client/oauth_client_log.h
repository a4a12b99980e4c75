#pragma once

#include <log/log.h>

namespace oauth_client {

// The channel of the module "OAUTH_CLIENT", shared by the token API and the token manager.
logging::LogChannel& getLogChannel();

} // namespace oauth_client
