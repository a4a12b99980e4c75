/*
 * Hands out one function-local static channel for module "CLT_LIB", made on its first call.
 */
#include <client_basic/client_log.h>

namespace morl2_client {

logging::LogChannel& getLogChannel()
{
    static logging::LogChannel channel("CLT_LIB");
    return channel;
}

} // namespace morl2_client
