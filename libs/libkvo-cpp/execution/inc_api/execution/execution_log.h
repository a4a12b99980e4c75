#pragma once
// The execution library's log channel (module "EXECUTION").

#include <log/log.h>

namespace execution {

logging::LogChannel& getLogChannel();

} // namespace execution
