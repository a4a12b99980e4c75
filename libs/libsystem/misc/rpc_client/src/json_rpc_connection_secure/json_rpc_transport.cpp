// Compiled as C++14: the only file that includes libjson-rpc-cpp.
#include "json_rpc_connection_secure/json_rpc_transport.h"

#include <jsonrpccpp/client.h>
#include <jsonrpccpp/client/connectors/httpclient.h>

#include <json/reader.h>

#include <memory>

namespace rpc_client {

namespace {

// Deeper than any reply of the server, and below the nesting at which jsoncpp's readers throw
// instead of failing.
constexpr int MAX_REPLY_NESTING = 256;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated"
// Every request goes out with the id 1; the library does not compare the reply's id, so a
// reply meant for another request is refused here. The reply is read here first for a second
// reason: jsoncpp throws its own exception on a reply nested too deep, and any exception but
// the library's own that leaves the library's calls (they carry dynamic exception
// specifications) ends the process.
class IdCheckingConnector : public jsonrpc::IClientConnector
{
public:
    explicit IdCheckingConnector(jsonrpc::IClientConnector& inner)
        : inner_(inner)
    {
        Json::CharReaderBuilder builder;
        builder["stackLimit"] = MAX_REPLY_NESTING;
        reader_.reset(builder.newCharReader());
    }

    // The base class declares a throw list; an override must repeat it.
    void SendRPCMessage(const std::string& message,
                        std::string& result) throw(jsonrpc::JsonRpcException) override
    {
        inner_.SendRPCMessage(message, result);
        Json::Value reply;
        try {
            if (!reader_->parse(result.data(), result.data() + result.size(), &reply, nullptr))
                return; // the library reports unparsable replies itself
        } catch (const std::exception& e) {
            throw jsonrpc::JsonRpcException(jsonrpc::Errors::ERROR_CLIENT_INVALID_RESPONSE,
                                            std::string("reply not readable: ") + e.what());
        }
        if (reply.isObject()) {
            const Json::Value& id = reply["id"];
            if (!id.isInt() || id.asInt() != 1)
                throw jsonrpc::JsonRpcException(jsonrpc::Errors::ERROR_CLIENT_INVALID_RESPONSE,
                                                "reply id is not 1");
        }
    }

private:
    jsonrpc::IClientConnector& inner_;
    std::unique_ptr<Json::CharReader> reader_;
};
#pragma GCC diagnostic pop

} // namespace

struct JsonRpcTransport::Impl
{
    explicit Impl(const std::string& url)
        : connector(url)
        , checkingConnector(connector)
        , client(checkingConnector, jsonrpc::JSONRPC_CLIENT_V2)
    {
    }

    jsonrpc::HttpClient connector;
    IdCheckingConnector checkingConnector;
    jsonrpc::Client client;
};

JsonRpcTransport::JsonRpcTransport(const std::string& url, long timeoutMs)
{
    try {
        impl_.reset(new Impl(url));
    } catch (const jsonrpc::JsonRpcException& e) {
        throw TransportError(e.what());
    }
    impl_->connector.SetTimeout(timeoutMs);
}

JsonRpcTransport::~JsonRpcTransport() = default;

void JsonRpcTransport::setTimeout(long timeoutMs)
{
    impl_->connector.SetTimeout(timeoutMs);
}

void JsonRpcTransport::callMethod(const std::string& method, const Json::Value& params,
                                  Json::Value& result)
{
    try {
        Json::Value reply;
        impl_->client.CallMethod(method, params, reply);
        result.swap(reply);
    } catch (const jsonrpc::JsonRpcException& e) {
        throw TransportError(e.what());
    } catch (const std::exception& e) {
        throw TransportError(std::string("JSON-RPC exchange failed: ") + e.what());
    }
}

} // namespace rpc_client
