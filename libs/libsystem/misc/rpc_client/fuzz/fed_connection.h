#pragma once
// For fuzz targets of what the client makes of a JSON-RPC result: a secured connection whose
// every call answers with the given text as the reply's "result" (one that is no JSON object
// with the statusCode 0 fails the call, as with the real connection). Its session key is
// empty, as before a login.
#include "json_rpc_connection_secure/http_exchange.h"
#include "json_rpc_connection_secure/json_rpc_connection_secure.h"
#include "json_rpc_connection_secure/json_rpc_transport.h"

#include <json/reader.h>
#include <json/value.h>

#include <exception>
#include <memory>
#include <string>

namespace rpc_client_fuzz {

class FedConnection : public rpc_client::JsonRpcConnectionSecure
{
public:
    explicit FedConnection(std::string result)
        : JsonRpcConnectionSecure(
              std::make_unique<rpc_client::JsonRpcTransport>(std::make_unique<NoExchange>(), 1000),
              "02-00-5e-10-00-01")
        , result_(std::move(result))
    {
    }

    // Read as the transport reads a reply (strict, nesting bounded), and its status as the
    // secured connection reads it: only an object with the statusCode 0 is a success.
    client_data_types::Statuscode call(const std::string&, const Json::Value&,
                                       Json::Value& result) override
    {
        Json::CharReaderBuilder builder;
        Json::CharReaderBuilder::strictMode(&builder.settings_);
        builder["stackLimit"] = 256;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value parsed;
        try {
            if (!reader->parse(result_.data(), result_.data() + result_.size(), &parsed, nullptr))
                return client_data_types::Statuscode::CONNECT;
        } catch (const std::exception&) {
            return client_data_types::Statuscode::CONNECT;
        }
        if (!parsed.isObject() || !parsed["statusCode"].isInt() ||
            parsed["statusCode"].asInt() != 0)
            return client_data_types::Statuscode::CONNECT;
        result = parsed;
        return client_data_types::Statuscode::OK;
    }

private:
    // Never used: every call is answered above.
    class NoExchange : public rpc_client::HttpExchange
    {
    public:
        std::string post(const std::string&, long, std::size_t) override
        {
            throw rpc_client::TransportError("no exchange");
        }
    };

    std::string result_;
};

} // namespace rpc_client_fuzz
