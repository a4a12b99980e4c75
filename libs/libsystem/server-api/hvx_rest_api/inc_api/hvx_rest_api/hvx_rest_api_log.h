#pragma once

#include <log/log.h>

namespace hvx_rest_api {

// The channel of the module "HVXRESTAPI".
logging::LogChannel& getLogChannel();

} // namespace hvx_rest_api
