/*
 * Builds the client configuration for the end-to-end tests, with the ports and TLS settings taken
 * from the given ports and fixed values everywhere else.
 */
#include "env_configuration.h"

#include "login_fixture.h"

namespace env_e2e {

morl2_client::core::ClientConfiguration makeConfiguration(const ConfigurationPorts& p)
{
    // Arguments are positional, so moving one shifts every later value.
    return morl2_client::core::ClientConfiguration(
        p.clientType, login_e2e::PRODUCT, login_e2e::CLIENT_VERSION, login_e2e::CLIENT_BUILD,
        60, "", "", "", "", "", "", "", "", "", "", 50, 50, 50, p.rpcPort, 4, p.sipPort, 41000,
        100, 20500, 10, p.tls, p.hvxRestPort, false, 0, false, false, p.mqttPort, p.caFilePath,
        p.tlsVerifyHost, p.caReplacementAllowed, p.hvxInitPort, p.hvxCaPort);
}

} // namespace env_e2e
