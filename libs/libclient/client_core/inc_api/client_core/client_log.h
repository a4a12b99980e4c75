#pragma once
// The client library's log channel (module "CLT_LIB"): every log line of the client core and
// of call handling goes through it. It lives with the client-interface base.

#include <client_basic/client_log.h>
