#pragma once

#include <log/log.h>

namespace mqtt_client {

// The channel of the module "MQTT_CLIENT".
logging::LogChannel& getLogChannel();

} // namespace mqtt_client
