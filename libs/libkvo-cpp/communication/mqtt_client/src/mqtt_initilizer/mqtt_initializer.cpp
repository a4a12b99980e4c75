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
    // Paho records every function entry and exit in an in-memory trace ring by default.
    // Besides the cost on each call, the ring is freed without its lock when the last
    // client is destroyed, while a network thread that is just ending may still record its
    // exit and so allocate a new ring; the next client's start then overwrites that ring
    // unfreed. Only errors are kept (MQTT_C_CLIENT_TRACE_LEVEL still turns tracing on).
    MQTTAsync_setTraceLevel(MQTTASYNC_TRACE_ERROR);
    KVO_LOG(getLogChannel(), logging::DEBUG, "MQTTAsync_global_init executed!");
    KVO_LOG(getLogChannel(), logging::DEBUG, "MQTTAsync_init executed!");
}

MqttInitializer& MqttInitializer::instance()
{
    static MqttInitializer initializer;
    return initializer;
}

} // namespace mqtt_client
