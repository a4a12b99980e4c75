#pragma once
// The event bus's log channel (module "EVENT_BUS").

#include <log/log.h>

namespace event_bus {

logging::LogChannel& getLogChannel();

} // namespace event_bus
