#pragma once
// The HTTP side of one JSON-RPC call: the request text goes out as the body of a POST, the
// reply body comes back. The transport sees only this interface, so that replies can also be
// fed to it without a socket.
//
// Stays C++14-clean: the transport that includes it is compiled as C++14.

#include <cstddef>
#include <memory>
#include <string>

namespace http {
class TransferAbort;
}

namespace rpc_client {

class HttpExchange
{
public:
    virtual ~HttpExchange() = default;

    // Posts `request` and returns the reply body of an HTTP 200 answer. At most `maxReplyBytes`
    // of body are read and the whole exchange ends after `timeoutMs`. Throws TransportError
    // (json_rpc_transport.h) on any failure.
    virtual std::string post(const std::string& request, long timeoutMs,
                             std::size_t maxReplyBytes) = 0;
};

// POST with libcurl to `url`. Every exchange runs on a connection of its own that is closed
// after it: a request is never sent a second time on another connection when the first one
// breaks, so each call reaches the server at most once. Under `abort` (when given) an
// exchange in flight ends at once with a TransportError when it is aborted, and one begun
// after the abort is bounded by AFTER_ABORT_MS, so that a logout still goes out.
constexpr long AFTER_ABORT_MS = 1000;
std::unique_ptr<HttpExchange> makeCurlHttpExchange(const std::string& url,
                                                   std::shared_ptr<http::TransferAbort> abort = {});

} // namespace rpc_client
