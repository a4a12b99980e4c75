#include "mqtt_initializer.h"

#include "../mqtt_client_log.h"

#include <MQTTAsync.h>

namespace mqtt_client {

MqttInitializer::MqttInitializer()
{
    MQTTAsync_init_options options = MQTTAsync_init_options_initializer;
    options.struct_version = 0;
    options.do_openssl_init = 0;
    MQTTAsync_global_init(&options);
    KVO_LOG(getLogChannel(), logging::DEBUG, "MQTTAsync_global_init executed!");
    KVO_LOG(getLogChannel(), logging::DEBUG, "MQTTAsync_init executed!");
}

MqttInitializer& MqttInitializer::instance()
{
    static MqttInitializer initializer;
    return initializer;
}

} // namespace mqtt_client
