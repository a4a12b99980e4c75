#pragma once
// The client library's log channel (module "CLT_LIB"): the client interface, the client core,
// call handling and the client services all log through this one channel, so the module is
// registered once and a level set on it stays.

#include <log/log.h>

namespace morl2_client {

logging::LogChannel& getLogChannel();

} // namespace morl2_client
