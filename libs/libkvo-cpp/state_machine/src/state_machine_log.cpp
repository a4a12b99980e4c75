/*
 * Provides the one log channel that all state machine code writes to.
 */
#include <state_machine/state_machine_log.h>

namespace state_machine {

logging::LogChannel& getLogChannel()
{
    static logging::LogChannel channel("STATE_MACHINE");
    return channel;
}

} // namespace state_machine
