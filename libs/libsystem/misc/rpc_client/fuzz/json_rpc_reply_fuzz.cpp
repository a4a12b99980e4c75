// One reply body through the client's whole handling of JSON-RPC replies, without a socket:
// the reply check, the library's envelope and the secured connection's reading of the status.
#include "json_rpc_connection_secure/http_exchange.h"
#include "json_rpc_connection_secure/json_rpc_connection_secure.h"
#include "json_rpc_connection_secure/json_rpc_transport.h"

#include <log/log.h>

#include <cstdint>
#include <memory>
#include <string>

namespace {

// Hands back the input as the server's reply, within the same size bound as the real one.
class FedExchange : public rpc_client::HttpExchange
{
public:
    explicit FedExchange(std::string reply)
        : reply_(std::move(reply))
    {
    }

    std::string post(const std::string&, long, std::size_t maxReplyBytes) override
    {
        if (reply_.size() > maxReplyBytes)
            throw rpc_client::TransportError("reply larger than the bound");
        return reply_;
    }

private:
    std::string reply_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string reply(reinterpret_cast<const char*>(data), size);
    for (const char* method : {"reqDoorList", "rpcPing"}) {
        rpc_client::JsonRpcConnectionSecure connection(
            std::make_unique<rpc_client::JsonRpcTransport>(std::make_unique<FedExchange>(reply),
                                                           10000),
            "02-00-5e-10-00-01");
        Json::Value result;
        connection.call(method, Json::Value(), result);
    }
    return 0;
}
