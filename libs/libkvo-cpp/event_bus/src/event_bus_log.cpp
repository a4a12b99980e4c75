/*
 * Hands out one channel, built on the first call and shared by all later calls.
 */
#include <event_bus/event_bus_log.h>

namespace event_bus {

logging::LogChannel& getLogChannel()
{
    static logging::LogChannel channel("EVENT_BUS");
    return channel;
}

} // namespace event_bus
