#pragma once
// The JSON-RPC 2.0 envelope over HTTP POST, as libjson-rpc-cpp does it, with every reply
// checked before the library reads it.
//
// The library's headers need C++14 (dynamic exception specifications); only
// json_rpc_transport.cpp includes them, so this header must stay C++14-clean and include none
// of them. Not thread-safe: one call at a time.

#include <json/value.h>

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

namespace rpc_client {

class HttpExchange;

// A failed exchange: transport error, time-out, HTTP status other than 200, a reply over the
// size bound, unparsable reply, an "error" member, missing or null "result", or a wrong "id".
// The text names the cause in one line of bounded length.
class TransportError : public std::runtime_error
{
public:
    explicit TransportError(const std::string& message)
        : std::runtime_error(message)
    {
    }
};

class JsonRpcTransport
{
public:
    // Ample for a door image in Base64.
    static constexpr std::size_t MAX_REPLY_BYTES = 32 * 1024 * 1024;

    // Calls over HTTP to `url`.
    JsonRpcTransport(const std::string& url, long timeoutMs);
    // Calls through `exchange` (for replies that come from elsewhere than a socket).
    JsonRpcTransport(std::unique_ptr<HttpExchange> exchange, long timeoutMs);
    ~JsonRpcTransport();

    JsonRpcTransport(const JsonRpcTransport&) = delete;
    JsonRpcTransport& operator=(const JsonRpcTransport&) = delete;

    // Bound of one whole call in milliseconds: connect, send, wait for and read the reply, and
    // parse it. A call that is not done by then fails.
    void setTimeout(long timeoutMs);

    // Sends {"id":1,"jsonrpc":"2.0","method":...,"params":...} and stores the reply's
    // "result". Throws TransportError.
    void callMethod(const std::string& method, const Json::Value& params, Json::Value& result);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace rpc_client
