// Compiled as C++14: the only file that includes libjson-rpc-cpp.
#include "json_rpc_connection_secure/json_rpc_transport.h"

#include "json_rpc_connection_secure/http_exchange.h"

#include <basic/printable.h>

#include <jsonrpccpp/client.h>

#include <json/reader.h>

#include <chrono>
#include <memory>
#include <utility>

namespace rpc_client {

namespace {

using Clock = std::chrono::steady_clock;

// Deeper than any reply of the server, and below the nesting at which jsoncpp's readers throw
// instead of failing.
constexpr int MAX_REPLY_NESTING = 256;
// Of a text from the server that goes into an error line.
constexpr std::size_t MAX_QUOTED_BYTES = 200;

// A text from the server made fit for one log line: escaped as basic::forLog escapes, and only
// its start kept. The error texts that quote it go into log lines as they are.
std::string quoted(const std::string& text)
{
    return basic::printable(text, MAX_QUOTED_BYTES);
}

std::string describeServerError(const Json::Value& error)
{
    const Json::Value& code = error.isObject() ? error["code"] : Json::Value::nullSingleton();
    if (!code.isInt())
        return "server error with no valid code";
    std::string text = "server error " + std::to_string(code.asInt());
    const Json::Value& message = error["message"];
    if (message.isString())
        text += ": " + quoted(message.asString());
    return text;
}

// Lets through only a reply the library can read without harm and would accept: a JSON object
// with "id" 1, "jsonrpc" "2.0", no "error" member and a "result" that is not null. The library
// itself would end the process on some replies (an error code beyond 32 bits or a nesting too
// deep make jsoncpp throw inside functions whose throw lists forbid it), and put whole replies
// into its error texts.
void checkReply(const std::string& body, Json::CharReader& reader)
{
    Json::Value reply;
    bool parsed = false;
    try {
        parsed = reader.parse(body.data(), body.data() + body.size(), &reply, nullptr);
    } catch (const std::exception& e) {
        throw TransportError(std::string("reply not readable: ") + e.what());
    }
    if (!parsed)
        throw TransportError("reply is no JSON (" + std::to_string(body.size()) + " bytes)");
    if (!reply.isObject())
        throw TransportError("reply is no JSON object");
    const Json::Value& id = reply["id"];
    if (!id.isInt() || id.asInt() != 1)
        throw TransportError("reply id is not 1");
    const Json::Value& version = reply["jsonrpc"];
    if (!version.isString() || version.asString() != "2.0")
        throw TransportError("reply is no JSON-RPC 2.0 reply");
    if (reply.isMember("error"))
        throw TransportError(describeServerError(reply["error"]));
    if (reply["result"].isNull())
        throw TransportError("reply has no result");
}

std::string timeoutText(long timeoutMs)
{
    return "no reply within " + std::to_string(timeoutMs) + " ms";
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated"
// The library's connector: one exchange per call within the call's deadline, and the reply
// checked before the library gets it. Only the library's exception type may leave
// SendRPCMessage (any other ends the process); the cause is kept in `failure` for the caller.
class CheckingConnector : public jsonrpc::IClientConnector
{
public:
    explicit CheckingConnector(std::unique_ptr<HttpExchange> exchange)
        : exchange_(std::move(exchange))
    {
        Json::CharReaderBuilder builder;
        Json::CharReaderBuilder::strictMode(&builder.settings_);
        builder["stackLimit"] = MAX_REPLY_NESTING;
        reader_.reset(builder.newCharReader());
    }

    // The base class declares a throw list; an override must repeat it.
    void SendRPCMessage(const std::string& message,
                        std::string& result) throw(jsonrpc::JsonRpcException) override
    {
        try {
            const long leftMs = static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count());
            if (leftMs <= 0)
                throw TransportError(timeoutText(timeoutMs));
            std::string body =
                exchange_->post(message, leftMs, JsonRpcTransport::MAX_REPLY_BYTES);
            checkReply(body, *reader_);
            if (Clock::now() > deadline)
                throw TransportError(timeoutText(timeoutMs));
            result = std::move(body);
        } catch (const TransportError& e) {
            failure = e.what();
        } catch (const std::exception& e) {
            failure = std::string("JSON-RPC exchange failed: ") + e.what();
        }
        if (!failure.empty())
            throw jsonrpc::JsonRpcException(jsonrpc::Errors::ERROR_CLIENT_CONNECTOR, failure);
    }

    Clock::time_point deadline;
    long timeoutMs = 0;
    std::string failure;

private:
    std::unique_ptr<HttpExchange> exchange_;
    std::unique_ptr<Json::CharReader> reader_;
};
#pragma GCC diagnostic pop

} // namespace

struct JsonRpcTransport::Impl
{
    Impl(std::unique_ptr<HttpExchange> exchange, long timeout)
        : connector(std::move(exchange))
        , client(connector, jsonrpc::JSONRPC_CLIENT_V2)
        , timeoutMs(timeout)
    {
    }

    CheckingConnector connector;
    jsonrpc::Client client;
    long timeoutMs;
};

JsonRpcTransport::JsonRpcTransport(const std::string& url, long timeoutMs)
    : JsonRpcTransport(makeCurlHttpExchange(url), timeoutMs)
{
}

JsonRpcTransport::JsonRpcTransport(std::unique_ptr<HttpExchange> exchange, long timeoutMs)
    : impl_(new Impl(std::move(exchange), timeoutMs))
{
}

JsonRpcTransport::~JsonRpcTransport() = default;

void JsonRpcTransport::setTimeout(long timeoutMs)
{
    impl_->timeoutMs = timeoutMs;
}

void JsonRpcTransport::callMethod(const std::string& method, const Json::Value& params,
                                  Json::Value& result)
{
    CheckingConnector& connector = impl_->connector;
    connector.timeoutMs = impl_->timeoutMs;
    connector.deadline = Clock::now() + std::chrono::milliseconds(impl_->timeoutMs);
    connector.failure.clear();
    try {
        Json::Value reply;
        impl_->client.CallMethod(method, params, reply);
        // The library reads the reply a second time; that too counts against the bound.
        if (Clock::now() > connector.deadline)
            throw TransportError(timeoutText(impl_->timeoutMs));
        result.swap(reply);
    } catch (const jsonrpc::JsonRpcException& e) {
        if (!connector.failure.empty())
            throw TransportError(connector.failure);
        throw TransportError("reply refused by the JSON-RPC library: " + quoted(e.what()));
    } catch (const TransportError&) {
        throw;
    } catch (const std::exception& e) {
        throw TransportError(std::string("JSON-RPC exchange failed: ") + quoted(e.what()));
    }
}

} // namespace rpc_client
