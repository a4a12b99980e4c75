// The secured connection against the installation simulator, which checks every hash, nonce
// and key exchange on its own.
#include <installation_sim/installation_sim_process.h>
#include <log_testing/log_capture.h>

#include "json_rpc_connection_secure/json_rpc_connection_secure.h"

#include <rpc_client/login_crypto.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <regex>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

using client_data_types::Statuscode;
using rpc_client::JsonRpcConnectionSecure;
using rpc_client::sha256Hex;
using rpc_client_test::InstallationSimProcess;
using log_testing::LogCapture;

namespace {

// Credentials and machine id for every test; several expected texts below spell these into
// hand-built JSON, so a change here must be mirrored there.
const char* const USER = "anna";
const char* const PASSWORD = "Door-Bell 42";
const char* const MACHINE = "02-00-5e-10-00-01";

// A sorted set lets a test require exactly these keys in any order; a missing or extra member
// fails the comparison.
std::set<std::string> memberNames(const Json::Value& object)
{
    const auto names = object.getMemberNames();
    return std::set<std::string>(names.begin(), names.end());
}

// A port on loopback that nobody listens on.
int closedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address is zero-initialised, so binding asks the kernel for a free loopback port;
    // getsockname reads it, and the socket closes without ever listening.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

class SecureConnectionTest : public ::testing::Test
{
protected:
    // The login test expects this 2 as clientType in the nonce request, and the repeated-login
    // test writes it into the signed text.
    void SetUp() override { connection.setClientType(2); }

    int requestCount(const std::string& method)
    {
        int count = 0;
        for (const Json::Value& request : sim.requests())
            count += request["method"].asString() == method ? 1 : 0;
        return count;
    }

    // Keeps only the status; the default params are a null value, yet a signed call still gains
    // cnonce, hash and user, as the logout test shows.
    Statuscode call(const std::string& method, const Json::Value& params = Json::Value())
    {
        Json::Value result;
        return connection.call(method, params, result);
    }

    // Declared first because members are built in declaration order, so url() is ready when the
    // connection below is constructed.
    InstallationSimProcess sim;
    JsonRpcConnectionSecure connection{sim.url(), MACHINE};
};

} // namespace

TEST_F(SecureConnectionTest, LogsInWithNonceRequestAndKeyExchange)
{
    ASSERT_EQ(connection.login(USER, PASSWORD), Statuscode::OK);
    // 32 bytes are ten 3-byte groups plus two bytes, giving 11 four-character groups with one '='
    // at the end.
    EXPECT_EQ(connection.getSessionKey().size(), 44u);

    const Json::Value nonceRequest = sim.lastRequest("reqNonce2");
    EXPECT_EQ(memberNames(nonceRequest["params"]),
              (std::set<std::string>{"clientType", "cnonce", "hash", "machineId", "user"}));
    EXPECT_EQ(nonceRequest["params"]["clientType"], 2);
    EXPECT_EQ(nonceRequest["params"]["machineId"], MACHINE);

    const Json::Value exchange = sim.lastRequest("reqSecret");
    EXPECT_EQ(memberNames(exchange["params"]),
              (std::set<std::string>{"cnonce", "hash", "pKey", "primP", "rootG", "user"}));
    EXPECT_TRUE(
        std::regex_match(exchange["params"]["hash"].asString(), std::regex("[0-9A-F]{64}")));

    // The envelope as the server reads it.
    const std::string body = exchange["body"].asString();
    // Compact JSON with members in sorted order and a trailing newline, the same form that appears
    // inside the signed texts of later tests.
    EXPECT_EQ(body.back(), '\n');
    EXPECT_NE(body.find("\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"reqSecret\""), std::string::npos)
        << body;
}

TEST_F(SecureConnectionTest, SignsCallsWithUserNonceAndHashOverParamsAndSessionKey)
{
    ASSERT_EQ(connection.login(USER, PASSWORD), Statuscode::OK);
    ASSERT_EQ(call("logout"), Statuscode::OK);

    const Json::Value params = sim.lastRequest("logout")["params"];
    EXPECT_EQ(memberNames(params), (std::set<std::string>{"cnonce", "hash", "user"}));
    const std::string cnonce = params["cnonce"].asString();
    EXPECT_EQ(cnonce.size(), 10u);
    // sha256Hex over cnonce, then the params as compact sorted JSON plus a newline, then the
    // session key; the hash member is not part of that text.
    const std::string expected = sha256Hex(cnonce + "{\"cnonce\":\"" + cnonce +
                                           "\",\"user\":\"anna\"}\n" + connection.getSessionKey());
    EXPECT_EQ(params["hash"].asString(), expected);
}

TEST_F(SecureConnectionTest, SignsTextsWithEscapesAndNonAsciiCharactersAsTheServerReadsThem)
{
    ASSERT_EQ(connection.login(USER, PASSWORD), Statuscode::OK);
    Json::Value params;
    params["ruser"] = "7001";
    // Quotes, tab, backslash, slash, DEL, control bytes and multi-byte UTF-8; the simulator checks
    // the hash over its own reading, so OK means the client escaped the text as the server parses
    // it.
    params["uid"] = "T\xc3\xbcr \"1\"\t\\ / \x7f \xf0\x9f\x94\x94 \x01";
    EXPECT_EQ(call("takeSnapshot", params), Statuscode::OK);
    EXPECT_EQ(sim.state()["effects"]["snapshots"][0]["uid"], params["uid"]);
}

TEST_F(SecureConnectionTest, SendsExemptMethodsUnsigned)
{
    // No login precedes these calls: exempt methods carry only the caller's members, with no
    // cnonce, hash or user added.
    Json::Value params;
    params["user"] = USER;
    params["machineId"] = MACHINE;
    EXPECT_EQ(call("accountInUse", params), Statuscode::OK);
    EXPECT_EQ(memberNames(sim.lastRequest("accountInUse")["params"]),
              (std::set<std::string>{"machineId", "user"}));
    EXPECT_EQ(call("rpcPing", Json::Value(Json::objectValue)), Statuscode::OK);
    EXPECT_TRUE(memberNames(sim.lastRequest("rpcPing")["params"]).empty());
}

TEST_F(SecureConnectionTest, ReplacesACallerSuppliedUserByTheLoginUser)
{
    ASSERT_EQ(connection.login(USER, PASSWORD), Statuscode::OK);
    Json::Value params;
    params["user"] = "mallory";
    EXPECT_EQ(call("reqDoorList", params), Statuscode::OK);
    // The signed request carries the login user in place of the caller's value.
    EXPECT_EQ(sim.lastRequest("reqDoorList")["params"]["user"], USER);
}

TEST_F(SecureConnectionTest, RepeatedLoginSignsWithThePreviousKeyAndUsesANewGroup)
{
    ASSERT_EQ(connection.login(USER, PASSWORD), Statuscode::OK);
    const std::string firstKey = connection.getSessionKey();
    const Json::Value firstExchange = sim.lastRequest("reqSecret")["params"];

    ASSERT_EQ(connection.login(USER, PASSWORD), Statuscode::OK);
    const Json::Value secondExchange = sim.lastRequest("reqSecret")["params"];
    // A second login runs a fresh exchange: new session key, new prime, new client nonce and new
    // public key.
    EXPECT_NE(connection.getSessionKey(), firstKey);
    EXPECT_NE(firstExchange["primP"], secondExchange["primP"]);
    EXPECT_NE(firstExchange["cnonce"], secondExchange["cnonce"]);
    EXPECT_NE(firstExchange["pKey"], secondExchange["pKey"]);

    // The second nonce request is signed with the first session key.
    Json::Value nonceParams = sim.lastRequest("reqNonce2")["params"];
    const std::string hash = nonceParams["hash"].asString();
    // The hash is dropped before rebuilding the text, because the signed form never contains it.
    nonceParams.removeMember("hash");
    // Members in sorted order, clientType as an unquoted number, ending with the envelope's
    // newline.
    const std::string text = "{\"clientType\":2,\"cnonce\":\"" + nonceParams["cnonce"].asString() +
                             "\",\"machineId\":\"" + MACHINE + "\",\"user\":\"anna\"}\n";
    EXPECT_EQ(hash, sha256Hex(nonceParams["cnonce"].asString() + text + firstKey));

    // The simulator verifies this call under the second key, so OK shows the new key is in use.
    EXPECT_EQ(call("reqDoorList"), Statuscode::OK) << "the new key signs";
}

TEST_F(SecureConnectionTest, LogsInWithAnAlreadyHashedPassword)
{
    // The upper-case sha256Hex of the password logs in just like the plain password; the exchange
    // hash uses the same form.
    EXPECT_EQ(connection.loginWithHashedPassword(USER, sha256Hex(PASSWORD)), Statuscode::OK);
}

TEST_F(SecureConnectionTest, WrongPasswordFailsTheKeyExchangeAndKeepsTheSessionKey)
{
    LogCapture log("RPC_CLT", LogCapture::Scope::AllModules);
    ASSERT_EQ(connection.login(USER, PASSWORD), Statuscode::OK);
    const std::string key = connection.getSessionKey();

    // The password differs only in the case of one letter; the failed exchange gives INVLOGIN and
    // leaves the earlier key in place.
    EXPECT_EQ(connection.login(USER, "door-bell 42"), Statuscode::INVLOGIN);
    EXPECT_EQ(connection.getSessionKey(), key);
    EXPECT_TRUE(
        log.containsPart(logging::ERROR, "loginWithHashedPassword / Error occured on key exchange"));
    // A lower-case hash is another password.
    std::string lower = sha256Hex(PASSWORD);
    // Lower-casing the hex digits gives a different string, so the exchange hash no longer
    // matches.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(connection.loginWithHashedPassword(USER, lower), Statuscode::INVLOGIN);

    EXPECT_EQ(connection.login("nobody", PASSWORD), Statuscode::INVLOGIN);
}

TEST_F(SecureConnectionTest, FailedKeyAgreementFailsTheLogin)
{
    for (const char* mode :
         {"bad-server-key", "short-server-key", R"(set:{"pKey": null})", R"(set:{"pKey": 42})"}) {
        // Each mode leaves the reqSecret reply without a usable server key, whether bad, short,
        // null or a number.
        sim.misbehave("reqSecret", mode);
        LogCapture log("RPC_CLT", LogCapture::Scope::AllModules);
        // Unlike a wrong password, a failed key agreement reports CONNECT; no login has succeeded
        // here, so the key stays empty.
        EXPECT_EQ(connection.login(USER, PASSWORD), Statuscode::CONNECT) << mode;
        EXPECT_EQ(connection.getSessionKey(), "") << mode;
        EXPECT_TRUE(log.containsPart(logging::ERROR, "Key agreement")) << mode;
    }
    // With the simulator behaving again, the same connection logs in, so the failures left no
    // state behind.
    sim.clearMisbehaviour();
    EXPECT_EQ(connection.login(USER, PASSWORD), Statuscode::OK);
}

TEST_F(SecureConnectionTest, AMissingServerNonceReadsAsEmptyAndOneOfAnotherKindFailsTheLogin)
{
    const struct
    {
        const char* mode;
        bool exchangeSent;
        Statuscode expected;
    } cases[] = {
        // The exchange goes out with a hash over the empty nonce, which the server refuses.
        {R"(set:{"nonce": null})", true, Statuscode::INVLOGIN},
        {R"(set:{"nonce": ["abc"]})", false, Statuscode::CONNECT},
        {R"(set:{"nonce": {"n": 1}})", false, Statuscode::CONNECT},
    };
    // Cleared first so each case runs alone; an array or object nonce stops the login before
    // reqSecret with CONNECT.
    for (const auto& c : cases) {
        sim.clearMisbehaviour();
        sim.misbehave("reqNonce2", c.mode);
        EXPECT_EQ(connection.login(USER, PASSWORD), c.expected) << c.mode;
        const Json::Value exchange = sim.lastRequest("reqSecret")["params"];
        // A null lastRequest means no reqSecret was recorded; the flag says which the case
        // expects.
        ASSERT_EQ(!exchange.isNull(), c.exchangeSent) << c.mode;
        if (c.exchangeSent) {
            // The exchange hash is sha256Hex of user, cnonce, pKey, rootG, primP and the
            // upper-case password hash, joined with no separator.
            const std::string text = std::string(USER) + exchange["cnonce"].asString() +
                                     exchange["pKey"].asString() + exchange["rootG"].asString() +
                                     exchange["primP"].asString() + sha256Hex(PASSWORD);
            EXPECT_EQ(exchange["hash"].asString(), sha256Hex(text)) << c.mode;
        }
    }
    EXPECT_EQ(connection.getSessionKey(), "");
}

TEST_F(SecureConnectionTest, BrokenRepliesFailTheRequestAndTheConnectionStaysUsable)
{
    ASSERT_EQ(connection.login(USER, PASSWORD), Statuscode::OK);
    const struct
    {
        const char* mode;
        // A forged signature gives INVSIGNATURE, and statuses -10 and 101 map to NODATA and
        // UNAUTHORIZED_ACCESS; 7 or 2147483647, foreign ids, version 1.0, batches, trailing text
        // and any error member give CONNECT.
        Statuscode expected;
    } cases[] = {
        {"no-status", Statuscode::CONNECT},
        {"status:7", Statuscode::CONNECT},
        {"status:2147483647", Statuscode::CONNECT},
        {"text-status", Statuscode::CONNECT},
        {"malformed", Statuscode::CONNECT},
        {"rpc-error", Statuscode::CONNECT},
        {"null-result", Statuscode::CONNECT},
        {"result-not-object", Statuscode::CONNECT},
        {"wrong-id", Statuscode::CONNECT},
        {"http-500", Statuscode::CONNECT},
        {"drop", Statuscode::CONNECT},
        {"deep-nesting", Statuscode::CONNECT},
        {R"(raw:{"jsonrpc": "2.0", "id": 1, "error": "boom"})", Statuscode::CONNECT},
        {R"(raw:{"jsonrpc": "2.0", "id": 1, "error": {"code": "x", "message": "m"}})",
         Statuscode::CONNECT},
        {R"(raw:[{"jsonrpc": "2.0", "id": 1, "result": {"statusCode": 0}}])", Statuscode::CONNECT},
        // Error codes that do not fit 32 bits, messages that are no text, an error beside a
        // result: every "error" member fails the call, whatever it holds.
        {R"(raw:{"id":1,"jsonrpc":"2.0","error":{"code":2147483648}})", Statuscode::CONNECT},
        {R"(raw:{"id":1,"jsonrpc":"2.0","error":{"code":-2147483649,"message":"m"}})",
         Statuscode::CONNECT},
        {R"(raw:{"id":1,"jsonrpc":"2.0","error":{"code":1e10,"message":"m"}})",
         Statuscode::CONNECT},
        {R"(raw:{"id":1,"jsonrpc":"2.0","error":{"code":-32000,"message":["m"]}})",
         Statuscode::CONNECT},
        {R"(raw:{"id":1,"jsonrpc":"2.0","error":{"code":1,"message":"m","data":{}}})",
         Statuscode::CONNECT},
        {R"(raw:{"id":1,"jsonrpc":"2.0","error":null,"result":{"statusCode":0}})",
         Statuscode::CONNECT},
        {R"(raw:{"id":1,"jsonrpc":"2.0","error":{"code":1},"result":{"statusCode":0}})",
         Statuscode::CONNECT},
        {R"(raw:{"id":1,"jsonrpc":"1.0","result":{"statusCode":0}})", Statuscode::CONNECT},
        {R"(raw:{"id":"1","jsonrpc":"2.0","result":{"statusCode":0}})", Statuscode::CONNECT},
        {R"(raw:{"id":1,"jsonrpc":"2.0","result":{"statusCode":0}} trailing)", Statuscode::CONNECT},
        {"forge-signature", Statuscode::INVSIGNATURE},
        {"status:-10", Statuscode::NODATA},
        {"status:101", Statuscode::UNAUTHORIZED_ACCESS},
    };
    // After each spoiled reply is cleared, the same call must succeed, so a broken reply never
    // leaves the connection unusable.
    for (const auto& c : cases) {
        sim.misbehave("reqDoorList", c.mode);
        EXPECT_EQ(call("reqDoorList"), c.expected) << c.mode;
        sim.clearMisbehaviour();
        EXPECT_EQ(call("reqDoorList"), Statuscode::OK) << "after " << c.mode;
    }
}

TEST_F(SecureConnectionTest, TransportFailuresAreLoggedAtEmerg)
{
    LogCapture log("RPC_CLT", LogCapture::Scope::AllModules);
    sim.misbehave("reqNonce2", "malformed");
    EXPECT_EQ(connection.login(USER, PASSWORD), Statuscode::CONNECT);
    // An unparsable reply is a transport failure, logged at EMERG with the method name.
    EXPECT_TRUE(log.containsPart(logging::EMERG, "reqNonce2"));

    sim.misbehave("reqNonce2", "no-status");
    EXPECT_EQ(connection.login(USER, PASSWORD), Statuscode::CONNECT);
    // A well-formed reply without statusCode is logged at ERROR rather than EMERG.
    EXPECT_TRUE(log.containsPart(logging::ERROR, "reply has no statusCode"));

    // Nothing listens on this port, so libcurl fails to connect and its error is logged at EMERG.
    JsonRpcConnectionSecure unreachable("http://127.0.0.1:" + std::to_string(closedPort()) + "/",
                                        MACHINE);
    EXPECT_EQ(unreachable.login(USER, PASSWORD), Statuscode::CONNECT);
    EXPECT_TRUE(log.containsPart(logging::EMERG, "libcurl error"));
}

TEST_F(SecureConnectionTest, AnUnansweredCallEndsAtTheTimeout)
{
    ASSERT_EQ(connection.login(USER, PASSWORD), Statuscode::OK);
    // A 300 ms bound; the two calls below must leave it unchanged.
    connection.setCallTimeout(300);
    // libcurl would take 0 as "wait for ever": refused, the bound stays.
    connection.setCallTimeout(0);
    connection.setCallTimeout(-1);
    // The simulator never answers, so only the bound ends the call.
    sim.misbehave("reqDoorList", "no-reply");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(call("reqDoorList"), Statuscode::CONNECT);
    // Far below the library's own default of 10 s: our bound took effect.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(SecureConnectionTest, ACallWhoseConnectionDropsFailsAndIsNeverSentAgain)
{
    // The login leaves a kept-alive connection behind, the case in which an HTTP client
    // would repeat a request silently.
    ASSERT_EQ(connection.login(USER, PASSWORD), Statuscode::OK);
    // Drops only the next reqDoorList; a count of one shows no resend, and the following call goes
    // out normally.
    sim.misbehave("reqDoorList", "drop-once");
    EXPECT_EQ(call("reqDoorList"), Statuscode::CONNECT);
    EXPECT_EQ(requestCount("reqDoorList"), 1);
    EXPECT_EQ(call("reqDoorList"), Statuscode::OK) << "the next call goes out";

    // A server that acted before the connection broke has acted once.
    sim.clearMisbehaviour();
    sim.misbehave("logout", "drop-once");
    EXPECT_EQ(call("logout"), Statuscode::CONNECT);
    EXPECT_EQ(requestCount("logout"), 1);
    // One recorded logout effect: the server acted once although the client saw a failure.
    EXPECT_EQ(sim.state()["effects"]["logouts"], 1);

    // The same for the unsigned key exchange, whose server nonce serves one attempt only.
    sim.clearMisbehaviour();
    sim.misbehave("reqSecret", "drop-once");
    EXPECT_EQ(connection.login(USER, PASSWORD), Statuscode::CONNECT);
    // Only one reqSecret was recorded, so the login failed instead of trying again.
    EXPECT_EQ(requestCount("reqSecret"), 1);
}

TEST_F(SecureConnectionTest, TheLogNamesTheHttpStatusAndTheServersErrorMember)
{
    LogCapture log("RPC_CLT", LogCapture::Scope::AllModules);
    sim.misbehave("rpcPing", "http-500");
    EXPECT_EQ(call("rpcPing"), Statuscode::CONNECT);
    EXPECT_TRUE(log.containsPart(logging::EMERG, "rpcPing failed: HTTP status 500"));

    // The code and message as the server sent them, line breaks and all escaped on one line.
    sim.misbehave("rpcPing",
                  R"(raw:{"id":1,"jsonrpc":"2.0","error":{"code":-32000,"message":"no door\nhere"}})");
    EXPECT_EQ(call("rpcPing"), Statuscode::CONNECT);
    // The message's newline appears as \x0A, keeping the entry on one line.
    EXPECT_TRUE(
        log.containsPart(logging::EMERG, "rpcPing failed: server error -32000: no door\\x0Ahere"));
    sim.misbehave("rpcPing", R"(raw:{"id":1,"jsonrpc":"2.0","error":{"code":2147483648}})");
    EXPECT_EQ(call("rpcPing"), Statuscode::CONNECT);
    // A code beyond 32 bits is not printed; the log says there is no valid code.
    EXPECT_TRUE(log.containsPart(logging::EMERG, "rpcPing failed: server error with no valid code"));
    for (const auto& line : log.lines())
        EXPECT_EQ(line.message.find("Configuration file"), std::string::npos) << line.message;
}

TEST_F(SecureConnectionTest, RepliesAreReadUpTo32MiB)
{
    // 32 MiB is 33554432 bytes, the limit named in the log message below.
    constexpr long CAP = 32L * 1024 * 1024;
    // Only a hang guard: a loaded machine may take seconds to make and read 32 MiB.
    connection.setCallTimeout(120000);
    // Announced by its length, or only known once the connection closes.
    for (const std::string mode : {"pad:", "pad-unsized:"}) {
        LogCapture log("RPC_CLT", LogCapture::Scope::AllModules);
        sim.misbehave("rpcPing", mode + std::to_string(CAP));
        Json::Value result;
        EXPECT_EQ(connection.call("rpcPing", Json::Value(), result), Statuscode::OK) << mode;
        // The pad member carries nearly the whole reply, more than CAP minus 100 bytes.
        EXPECT_GT(result["pad"].asString().size(), static_cast<std::size_t>(CAP - 100)) << mode;

        // One byte over the limit fails the call with CONNECT in both modes.
        sim.misbehave("rpcPing", mode + std::to_string(CAP + 1));
        EXPECT_EQ(call("rpcPing"), Statuscode::CONNECT) << mode;
        EXPECT_TRUE(
            log.containsPart(logging::EMERG, "rpcPing failed: reply larger than 33554432 bytes"))
            << mode;
    }
}
