#pragma once

#include <log/log.h>

namespace types {

// The types library's channel (module "TYPES").
logging::LogChannel& getLogChannel();

} // namespace types
