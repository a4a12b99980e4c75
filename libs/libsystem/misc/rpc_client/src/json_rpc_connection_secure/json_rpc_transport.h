#pragma once
// The JSON-RPC 2.0 envelope over HTTP POST, as libjson-rpc-cpp does it.
//
// The library's headers need C++14 (dynamic exception specifications); only
// json_rpc_transport.cpp includes them, so this header must stay C++14-clean and include none
// of them. Not thread-safe: one call at a time.

#include <json/value.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace rpc_client {

// A failed exchange: transport error, HTTP status other than 200, unparsable reply, an
// "error" member, missing or null "result", or a wrong "id". The text is the library's.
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
    JsonRpcTransport(const std::string& url, long timeoutMs);
    ~JsonRpcTransport();

    JsonRpcTransport(const JsonRpcTransport&) = delete;
    JsonRpcTransport& operator=(const JsonRpcTransport&) = delete;

    // Bound of one whole exchange (connect, send, wait for the reply), in milliseconds.
    void setTimeout(long timeoutMs);

    // Sends {"id":1,"jsonrpc":"2.0","method":...,"params":...} and stores the reply's
    // "result". Throws TransportError.
    void callMethod(const std::string& method, const Json::Value& params, Json::Value& result);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace rpc_client
