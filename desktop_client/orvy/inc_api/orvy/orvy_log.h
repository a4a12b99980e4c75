#pragma once
// The program's own log channel (module "Orvy"): the start-up, the single-instance check and
// its local server, and the bridges of Qt's messages and failed checks.

#include <log/log.h>

namespace orvy {

logging::LogChannel& getLogChannel();

} // namespace orvy
