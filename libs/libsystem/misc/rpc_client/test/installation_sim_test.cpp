// The simulator refuses what the installation's server refuses, so that a fault of the client
// cannot pass because the simulator agrees with anything. Requests are built by hand: once as
// the server wants them, then spoilt one way at a time.
#include <installation_sim/installation_sim_process.h>

#include "crypto/dh_crypto_helper.h"

#include <client_data_types/status_code.h>
#include <rpc_client/login_crypto.h>
#include <utils/base64.h>

#include <crypto++/integer.h>
#include <crypto++/nbtheory.h>
#include <crypto++/osrng.h>
#include <json/reader.h>
#include <json/writer.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>

using client_data_types::Statuscode;
using rpc_client::sha256Hex;
using rpc_client_test::curlPost;
using rpc_client_test::InstallationSimProcess;

namespace {

const char* const USER = "anna";
// PASSWORD enters the reqSecret hash only through its SHA-256.
const char* const PASSWORD = "Door-Bell 42";
constexpr int INVALID_REQUEST = -32600; // the JSON-RPC error of a request the server cannot read

std::string compact(const Json::Value& value)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // FastWriter writes the one-line form with a final line feed, and that line feed belongs to
    // both the body and the hashed text, as the cases that drop it show.
    return Json::FastWriter().write(value);
#pragma GCC diagnostic pop
}

Json::Value envelope(const std::string& method, const Json::Value& params)
{
    Json::Value request;
    // id is always 1; the simulator answers any other id with INVALID_REQUEST, as a case below
    // checks.
    request["id"] = 1;
    request["jsonrpc"] = "2.0";
    request["method"] = method;
    request["params"] = params;
    return request;
}

// The status of the reply, or the code of its "error" member.
int outcome(const std::string& replyText)
{
    Json::Value reply;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    if (!reader->parse(replyText.data(), replyText.data() + replyText.size(), &reply, nullptr))
        ADD_FAILURE() << "no JSON: " << replyText;
    // An error member wins over result, so a JSON-RPC error code and a status code share one int.
    // A reply with neither reads as 0.
    if (reply.isMember("error"))
        return reply["error"]["code"].asInt();
    return reply["result"]["statusCode"].asInt();
}

// The nonce request of a first login: signed with the empty key.
Json::Value nonceParams(const std::string& cnonce)
{
    Json::Value params;
    params["user"] = USER;
    params["clientType"] = 2;
    params["machineId"] = "02-00-5e-10-00-01";
    params["cnonce"] = cnonce;
    // Hashed before hash is added: SHA-256 hex of the client nonce followed by the compact params
    // text, final line feed included.
    params["hash"] = sha256Hex(cnonce + compact(params));
    return params;
}

// Gives the decimal text with the final full stop that getPrimP and getRootG also produce; the
// last key exchange case checks that the simulator needs it.
std::string decimal(const CryptoPP::Integer& value)
{
    std::ostringstream os;
    os << std::dec << value; // digits and a final "."
    return os.str();
}

CryptoPP::Integer fromDecimal(std::string text)
{
    text.pop_back(); // the final "."
    return CryptoPP::Integer(text.c_str());
}

std::string toBase64(const CryptoPP::Integer& value)
{
    unsigned char bytes[32];
    // Encode writes the value big-endian into exactly 32 bytes, padded with leading zeros.
    value.Encode(bytes, sizeof(bytes));
    return utils::base64Encode(bytes, sizeof(bytes), false, true);
}

class InstallationSimTest : public ::testing::Test
{
protected:
    // Posts a raw body to the simulator root and returns the status or error code.
    int post(const std::string& body) { return outcome(curlPost(sim.url(), body)); }

    // A fresh server nonce for the next key exchange.
    std::string serverNonce()
    {
        // A correctly signed reqNonce2. A refused one carries no nonce and yields the empty text,
        // which callers assert against.
        const std::string reply = curlPost(
            sim.url(), compact(envelope("reqNonce2", nonceParams(rpc_client::generateCnonce()))));
        Json::Value parsed;
        std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        reader->parse(reply.data(), reply.data() + reply.size(), &parsed, nullptr);
        return parsed["result"]["nonce"].asString();
    }

    // Each test gets its own simulator process, started before the test and stopped after it.
    InstallationSimProcess sim;
};

} // namespace

TEST_F(InstallationSimTest, RefusesRequestsThatAreBuiltOrSignedWrongly)
{
    const auto bodyOf = [](const Json::Value& params) {
        return compact(envelope("reqNonce2", params));
    };
    const struct
    {
        const char* what;
        std::function<std::string()> body;
        int expected;
    } cases[] = {
        {"as the server wants it", [&] { return bodyOf(nonceParams("Ab3dE6gH9k")); },
         Statuscode::OK},
        {"hash in lower case",
         [&] {
             Json::Value params = nonceParams("Ab3dE6gH9k");
             // The hash must keep the case sha256Hex gives; lowering it is refused.
             std::string hash = params["hash"].asString();
             for (char& c : hash)
                 c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
             params["hash"] = hash;
             return bodyOf(params);
         },
         Statuscode::INVSIGNATURE},
        {"client nonce of 9 characters", [&] { return bodyOf(nonceParams("Ab3dE6gH9")); },
         Statuscode::INVSIGNATURE},
        {"client nonce with a character outside letters and digits",
         [&] { return bodyOf(nonceParams("Ab3dE6gH9+")); }, Statuscode::INVSIGNATURE},
        {"hash without the line feed of the parameter text",
         [&] {
             // Recomputes the hash over the params text with its line feed cut, so only that one
             // byte differs from a good request.
             Json::Value params = nonceParams("Ab3dE6gH9k");
             params.removeMember("hash");
             std::string text = compact(params);
             text.pop_back();
             params["hash"] = sha256Hex("Ab3dE6gH9k" + text);
             return bodyOf(params);
         },
         Statuscode::INVSIGNATURE},
        {"hash over a key the user never had",
         [&] {
             // Appends a key to the hashed text. A first nonce request is signed with the empty
             // key, so any other key is refused.
             Json::Value params = nonceParams("Ab3dE6gH9k");
             params.removeMember("hash");
             params["hash"] = sha256Hex("Ab3dE6gH9k" + compact(params) +
                                        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
             return bodyOf(params);
         },
         Statuscode::INVSIGNATURE},
        {"id other than 1",
         [&] {
             // The envelope is otherwise correct; only the id changes.
             Json::Value request = envelope("reqNonce2", nonceParams("Ab3dE6gH9k"));
             request["id"] = 2;
             return compact(request);
         },
         INVALID_REQUEST},
        {"body without its line feed",
         [&] {
             std::string body = bodyOf(nonceParams("Ab3dE6gH9k"));
             body.pop_back();
             return body;
         },
         INVALID_REQUEST},
        {"body with white space",
         [&] {
             // StreamWriterBuilder indents by default, so this body holds white space even with a
             // line feed added.
             return Json::writeString(Json::StreamWriterBuilder(),
                                      envelope("reqNonce2", nonceParams("Ab3dE6gH9k"))) +
                    "\n";
         },
         INVALID_REQUEST},
        {"unsigned method carrying a signature",
         [&] {
             // accountInUse takes no signature, so sending cnonce and hash with it counts as
             // invalid data rather than a signature failure.
             Json::Value params;
             params["user"] = USER;
             params["machineId"] = "02-00-5e-10-00-01";
             params["cnonce"] = "Ab3dE6gH9k";
             params["hash"] = sha256Hex("x");
             return compact(envelope("accountInUse", params));
         },
         Statuscode::INVALID_DATA},
    };
    // Each case changes one thing from the first, which must pass, so a refusal points to that
    // change; its text names it on failure.
    for (const auto& c : cases)
        EXPECT_EQ(post(c.body()), c.expected) << c.what;
}

TEST_F(InstallationSimTest, RefusesKeyExchangesOutsideASafePrimeSubgroup)
{
    rpc_client::DhCryptoHelper dh;
    dh.generateKeys();
    const CryptoPP::Integer p = fromDecimal(dh.getPrimP());
    // q = (p - 1) / 2 is the order of the subgroup the client's generator and value must lie in.
    const CryptoPP::Integer q = (p - 1) / 2;

    // An element of order 2q: in the group, but outside the subgroup of order q.
    CryptoPP::Integer wholeGroup(2);
    // An x with x^q mod p = p - 1 has order 2 or 2q, and only p - 1 has order 2. Counting up from
    // 2 therefore finds an element of order 2q.
    while (a_exp_b_mod_c(wholeGroup, q, p) != p - 1)
        ++wholeGroup;

    // A 256-bit prime p' whose (p' - 1) / 2 is no prime.
    CryptoPP::AutoSeededRandomPool pool;
    CryptoPP::Integer unsafe;
    do {
        // Draws 256-bit primes until (p' - 1) / 2 is composite.
        unsafe = CryptoPP::Integer(pool, CryptoPP::Integer::Power2(255),
                                   CryptoPP::Integer::Power2(256) - 1, CryptoPP::Integer::PRIME);
    } while (CryptoPP::IsPrime((unsafe - 1) / 2));

    const struct
    {
        const char* what;
        std::string primP;
        std::string rootG;
        std::string pKey;
        int expected;
    } cases[] = {
        {"as the client makes it", dh.getPrimP(), dh.getRootG(), dh.getPKey(), Statuscode::OK},
        {"prime that is not safe", decimal(unsafe), dh.getRootG(), dh.getPKey(),
         Statuscode::INVALID_DATA},
        {"generator of the whole group", dh.getPrimP(), decimal(wholeGroup), dh.getPKey(),
         Statuscode::INVALID_DATA},
        {"client value outside the subgroup", dh.getPrimP(), dh.getRootG(), toBase64(wholeGroup),
         Statuscode::INVALID_DATA},
        {"generator without its final full stop", dh.getPrimP(),
         dh.getRootG().substr(0, dh.getRootG().size() - 1), dh.getPKey(), Statuscode::INVALID_DATA},
    };
    for (const auto& c : cases) {
        // Each case fetches its own server nonce just before the key request.
        const std::string nonce = serverNonce();
        ASSERT_FALSE(nonce.empty()) << c.what;
        const std::string cnonce = rpc_client::generateCnonce();
        Json::Value params;
        params["user"] = USER;
        params["cnonce"] = cnonce;
        params["rootG"] = c.rootG;
        params["primP"] = c.primP;
        params["pKey"] = c.pKey;
        // Signed correctly over the spoilt values, so a refusal comes from the group checks, not
        // from the hash.
        params["hash"] =
            sha256Hex(USER + cnonce + c.pKey + c.rootG + c.primP + nonce + sha256Hex(PASSWORD));
        EXPECT_EQ(post(compact(envelope("reqSecret", params))), c.expected) << c.what;
    }
}
