/*
 * Hands out the single EXECUTION log channel, built on its first call.
 */
#include <execution/execution_log.h>

namespace execution {

logging::LogChannel& getLogChannel()
{
    static logging::LogChannel channel("EXECUTION");
    return channel;
}

} // namespace execution
