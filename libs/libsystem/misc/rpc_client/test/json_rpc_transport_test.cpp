// The transport's bound on a whole call, with replies fed through its HTTP seam.
#include "json_rpc_connection_secure/http_exchange.h"
#include "json_rpc_connection_secure/json_rpc_transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using rpc_client::HttpExchange;
using rpc_client::JsonRpcTransport;
using rpc_client::TransportError;

namespace {

// Answers well-formed, but only after `delay`, whatever bound it was given.
class LateExchange : public HttpExchange
{
public:
    // The exchange writes the bound it was handed through this pointer so the test can read it
    // afterwards; the pointed-to long must outlive the exchange.
    explicit LateExchange(std::chrono::milliseconds delay, long* givenTimeoutMs)
        : delay_(delay)
        , givenTimeoutMs_(givenTimeoutMs)
    {
    }

    // Ignores the body and the size cap, sleeps for the delay, then returns a successful reply
    // whatever timeout it got, so only the transport's own clock can reject it.
    std::string post(const std::string&, long timeoutMs, std::size_t) override
    {
        *givenTimeoutMs_ = timeoutMs;
        std::this_thread::sleep_for(delay_);
        return R"({"id":1,"jsonrpc":"2.0","result":{"statusCode":0}})";
    }

private:
    std::chrono::milliseconds delay_;
    long* givenTimeoutMs_;
};

} // namespace

TEST(JsonRpcTransportTest, AReplyThatIsReadyOnlyAfterTheTimeOutFailsTheCall)
{
    long given = 0;
    // A 150 ms delay against a 50 ms bound: the reply does arrive, but late, so callMethod must
    // throw TransportError.
    JsonRpcTransport late(std::make_unique<LateExchange>(std::chrono::milliseconds(150), &given),
                          50);
    // Preset to 7 so any write on failure would show.
    Json::Value result(7);
    try {
        late.callMethod("rpcPing", Json::Value(Json::objectValue), result);
        ADD_FAILURE() << "a reply after the bound was taken";
    } catch (const TransportError& e) {
        EXPECT_STREQ(e.what(), "no reply within 50 ms");
    }
    EXPECT_GT(given, 0);
    EXPECT_LE(given, 50) << "the exchange gets at most the call's bound";
    EXPECT_EQ(result, Json::Value(7)) << "a failed call leaves the result alone";

    // Zero delay under a 60000 ms bound: the same reply is taken and statusCode 0 lands in result.
    JsonRpcTransport timely(std::make_unique<LateExchange>(std::chrono::milliseconds(0), &given),
                            60000);
    timely.callMethod("rpcPing", Json::Value(Json::objectValue), result);
    EXPECT_EQ(result["statusCode"], 0);
}
