#pragma once
// The client library's log channel (module "CLT_LIB"): every log line of the client core and
// of call handling goes through it.

#include <log/log.h>

namespace morl2_client {

logging::LogChannel& getLogChannel();

} // namespace morl2_client
