#pragma once

#include <log/log.h>

namespace rest_data_types {

// The channel of the module "RDT".
logging::LogChannel& getLogChannel();

} // namespace rest_data_types
