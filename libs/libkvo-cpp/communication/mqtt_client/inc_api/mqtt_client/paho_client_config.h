#pragma once
// The options of one MQTT connection, copied into the client at construction.

#include <cstdint>
#include <optional>
#include <string>

namespace mqtt_client {

struct LastWill
{
    std::string topic;
    std::int32_t qos = 0;
    bool retained = false;
    std::string message;
};

struct PahoClientConfig
{
    std::string clientId;
    // Given to the library only when not empty.
    std::string userName;
    // Given to the library when userName or password is not empty. Never logged.
    std::string password;
    // Library create options: accept publications while disconnected, up to this many.
    bool sendWhileDisconnected = true;
    std::int32_t maxBufferedMessages = 999;
    // Durations in whole seconds; the library takes their low 32 bits.
    std::int64_t keepAliveInterval = 60;
    bool cleanSession = false;
    std::int32_t maxInflight = 100;
    std::int64_t connectTimeout = 5;
    std::int64_t retryInterval = 1;
    // The library's own reconnection after a loss; the client core switches it off and
    // replaces the client instead.
    bool automaticReconnect = true;
    std::int64_t minRetryInterval = 1;
    std::int64_t maxRetryInterval = 4;
    std::optional<LastWill> will;
    // CA file (UTF-16 path). Its presence selects TLS; then only this file is trusted and the
    // broker's chain is always verified.
    std::optional<std::u16string> trustStore;
    // Kept for the callers that set it; the chain is verified whenever TLS is on.
    bool enableServerCertAuth = false;
    // The broker's certificate must name the host we connect to. Only an installation whose
    // certificate lacks its address switches this off (a "devel" setting).
    bool verifyHostName = true;
    // Longest wait, in whole seconds, for the outcome of a subscribe, unsubscribe, send or
    // disconnect. A connect waits at most connectTimeout plus 2 s.
    std::int64_t requestTimeout = 10;
};

} // namespace mqtt_client
