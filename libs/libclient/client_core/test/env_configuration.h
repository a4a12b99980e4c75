#pragma once
// A client configuration as the desktop client makes it, with the ports and security of a
// test installation.

#include <client_core/client_configuration.h>

#include <cstdint>
#include <string>

namespace env_e2e {

// The configuration the desktop client would make for these ports.
struct ConfigurationPorts
{
    bool tls = true;
    bool tlsVerifyHost = true;
    bool caReplacementAllowed = false;
    std::uint16_t rpcPort = 0;
    std::uint16_t mqttPort = 0;
    std::uint16_t sipPort = 0;
    std::uint16_t hvxRestPort = 0;
    std::uint16_t hvxInitPort = 8080;
    std::uint16_t hvxCaPort = 80;
    std::wstring caFilePath;
    std::int32_t clientType = 2;
};
morl2_client::core::ClientConfiguration makeConfiguration(const ConfigurationPorts& ports);

} // namespace env_e2e
