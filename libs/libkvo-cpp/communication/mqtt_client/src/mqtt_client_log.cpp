/*
 * Gives the module a single log channel named "MQTT_CLIENT", created on first use.
 */
#include "mqtt_client_log.h"

namespace mqtt_client {

logging::LogChannel& getLogChannel()
{
    static logging::LogChannel channel("MQTT_CLIENT");
    return channel;
}

} // namespace mqtt_client
