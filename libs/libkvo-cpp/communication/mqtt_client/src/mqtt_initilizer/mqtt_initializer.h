#pragma once

namespace mqtt_client {

// Initialises the Paho library once per process; OpenSSL initialises itself.
class MqttInitializer
{
public:
    MqttInitializer();
    MqttInitializer(const MqttInitializer&) = delete;
    MqttInitializer& operator=(const MqttInitializer&) = delete;

    // The one instance, built on first use (safe when several threads ask at once).
    static MqttInitializer& instance();
};

} // namespace mqtt_client
