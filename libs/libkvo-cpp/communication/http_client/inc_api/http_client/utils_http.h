#pragma once

#include <map>
#include <ostream>
#include <string>

namespace http_client {

// Blocking GET on the calling thread; the body goes to `out`. True exactly for status 200.
// Never throws for transfer failures. A body over 1 MiB ends the transfer as a failure.
// `timeoutSeconds` > 0 bounds the whole transfer; otherwise a bound of 30 s applies. It runs
// under transferAbort() (http_request.h) as every request of this library does.
bool httpGet(const std::string& url, std::ostream& out, long timeoutSeconds,
             const std::map<std::string, std::string>& headers);

} // namespace http_client
