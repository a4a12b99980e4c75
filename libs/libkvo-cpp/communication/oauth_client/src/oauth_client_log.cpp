/*
 * One log channel, named OAUTH_CLIENT and created on first use, for all OAuth client code.
 */
#include <oauth_client/oauth_client_log.h>

namespace oauth_client {

logging::LogChannel& getLogChannel()
{
    static logging::LogChannel channel("OAUTH_CLIENT");
    return channel;
}

} // namespace oauth_client
