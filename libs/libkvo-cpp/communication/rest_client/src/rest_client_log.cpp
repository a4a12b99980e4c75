#include <rest_client/rest_client_log.h>

namespace rest_client {

// Created on first use; C++ initialises a function-local static only once, even under concurrent
// calls.
logging::LogChannel& getLogChannel()
{
    static logging::LogChannel channel("REST_CLT");
    return channel;
}

} // namespace rest_client
