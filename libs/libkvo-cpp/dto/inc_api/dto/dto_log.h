#pragma once
// The dto library's log channel (module "DTO").

#include <log/log.h>

namespace dto {

logging::LogChannel& getLogChannel();

} // namespace dto
