/*
 * Hands every caller the same log channel named "Orvy", built on first use.
 */
#include <orvy/orvy_log.h>

namespace orvy {

logging::LogChannel& getLogChannel()
{
    static logging::LogChannel channel("Orvy");
    return channel;
}

} // namespace orvy
