/*
 * Gives the types library one channel, built on first call and then shared.
 */
#include "types_log.h"

namespace types {

logging::LogChannel& getLogChannel()
{
    static logging::LogChannel channel("TYPES");
    return channel;
}

} // namespace types
