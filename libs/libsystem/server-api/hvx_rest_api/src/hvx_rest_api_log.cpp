/*
 * Gives the one shared log channel of this library, created on first use.
 */
#include <hvx_rest_api/hvx_rest_api_log.h>

namespace hvx_rest_api {

logging::LogChannel& getLogChannel()
{
    static logging::LogChannel channel("HVXRESTAPI");
    return channel;
}

} // namespace hvx_rest_api
