#pragma once
// The state-machine layer's log channel (module "STATE_MACHINE"): its trace of events and
// transitions, refused and discarded events, and the defects found by the structure check.

#include <log/log.h>

namespace state_machine {

logging::LogChannel& getLogChannel();

} // namespace state_machine
