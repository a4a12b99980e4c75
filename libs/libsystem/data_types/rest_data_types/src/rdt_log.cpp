/*
 * Holds the module's one "RDT" log channel, created on first use.
 */
#include "rdt_log.h"

namespace rest_data_types {

logging::LogChannel& getLogChannel()
{
    static logging::LogChannel channel("RDT");
    return channel;
}

} // namespace rest_data_types
