#pragma once

#include <log/log.h>

namespace rest_client {

// The channel of the module "REST_CLT", shared by the request adapter, its policies and the
// JSON web token reader.
logging::LogChannel& getLogChannel();

} // namespace rest_client
