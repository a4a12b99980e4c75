/*
 * Runs the secured JSON-RPC protocol on top of JsonRpcTransport. A login asks the server for a
 * nonce, makes a fresh Diffie-Hellman key pair, sends its public values with a hash that binds
 * them to the user, both nonces and the hashed password, and then agrees on a session key with the
 * server's public value. Every later call whose method is outside a fixed set gets the user, a
 * fresh client nonce and a SHA-256 over nonce, parameters and session key added. Login sets user_,
 * hashedPassword_ and sessionKey_, which call() then signs with. Transport failures and replies
 * without a valid integer statusCode all come back as Statuscode::CONNECT.
 */
#include "json_rpc_connection_secure/json_rpc_connection_secure.h"

#include "json_rpc_connection_secure/json_rpc_transport.h"
#include "rpc_client/reply_reader.h"
#include "rpc_client_log.h"

#include <rpc_client/login_crypto.h>

#include <basic/printable.h>

#include <crypto++/cryptlib.h>
#include <json/writer.h>

#include <set>

using client_data_types::Statuscode;

namespace rpc_client {

namespace {

// Matches by exact name: a method in this set is sent without the user, cnonce and hash members.
bool isExempt(const std::string& method)
{
    static const std::set<std::string> exempt{"reqNonce", "reqSecret", "accountInUse", "rpcPing"};
    return exempt.count(method) != 0;
}

// Compact text with object members in ascending byte order of their names and a final line
// feed: exactly what the server hashes.
std::string compactText(const Json::Value& value)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // The writer emits no indentation and ends its text with a line feed, and that feed is part of
    // the hashed text.
    Json::FastWriter writer;
#pragma GCC diagnostic pop
    return writer.write(value);
}

// Only for log lines: just one trailing feed is dropped, and the hash still uses the text with it.
std::string withoutLineFeed(std::string text)
{
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// Something that names a secret in a log line without showing it.
std::string fingerprint(const std::string& secret)
{
    // Eight hex digits, which are 32 of the hash's 256 bits.
    return sha256Hex(secret).substr(0, 8);
}

} // namespace

// Example: 0 or -5 logs a warning and returns false. The constructor then falls back to
// DEFAULT_CALL_TIMEOUT_MS, and setCallTimeout keeps the bound it had.
bool JsonRpcConnectionSecure::isValidCallTimeout(long timeoutMs)
{
    // libcurl takes 0 as "no time-out": only a positive bound is accepted.
    if (timeoutMs > 0)
        return true;
    KVO_LOG(getLogChannel(), logging::WARN, "Call time-out of % ms refused: it must be positive",
            timeoutMs);
    return false;
}

// The Diffie-Hellman group is made by each login that gets past the nonce request, not here:
// one made at construction would never be used.
JsonRpcConnectionSecure::JsonRpcConnectionSecure(const std::string& url,
                                                 const std::string& machineId, long callTimeoutMs)
    : JsonRpcConnectionSecure(
          std::make_unique<JsonRpcTransport>(
              url, isValidCallTimeout(callTimeoutMs) ? callTimeoutMs : DEFAULT_CALL_TIMEOUT_MS),
          machineId)
{
}

JsonRpcConnectionSecure::JsonRpcConnectionSecure(std::unique_ptr<JsonRpcTransport> transport,
                                                 const std::string& machineId)
    : client_(std::move(transport))
    , machineId_(machineId)
{
}

JsonRpcConnectionSecure::~JsonRpcConnectionSecure()
{
    // Clears the string secrets before the members are destroyed; the DH helper's own blocks are
    // secure blocks.
    secureWipe(sessionKey_);
    secureWipe(hashedPassword_);
}

void JsonRpcConnectionSecure::setClientType(int clientType)
{
    // Read only when a login builds its nonce request, so a change takes effect at the next login.
    clientType_ = clientType;
}

void JsonRpcConnectionSecure::setCallTimeout(long timeoutMs)
{
    if (isValidCallTimeout(timeoutMs))
        client_->setTimeout(timeoutMs);
}

Statuscode JsonRpcConnectionSecure::login(const std::string& user, const std::string& password)
{
    // The plain password is reduced to its SHA-256 hex form here, and only that form is kept or
    // hashed further.
    return loginWithHashedPassword(user, sha256Hex(password));
}

Statuscode JsonRpcConnectionSecure::call(const std::string& method, const Json::Value& params,
                                         Json::Value& result)
{
    // Null params become an empty object. Arrays and scalars are refused before anything is sent.
    Json::Value request = params.isNull() ? Json::Value(Json::objectValue) : params;
    if (!request.isObject()) {
        KVO_LOG(getLogChannel(), logging::ERROR, "RPC-CALL: % - parameters are no object", method);
        return Statuscode::CONNECT;
    }

    if (!isExempt(method)) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "RPC-CALL: % ", method);
        // The members go into the local copy, so the caller's params stay unchanged.
        request["user"] = user_;
        const std::string cnonce = generateCnonce();
        request["cnonce"] = cnonce;
        // Checks the level first, so the request is serialized for the log only when debug output
        // is on.
        if (logging::Logger::getInstance().logGetLvl(getLogChannel().id) >= logging::DEBUG)
            KVO_LOG(getLogChannel(), logging::DEBUG, "RPC-Input: % ",
                    withoutLineFeed(compactText(request)));

        // The request is serialized before "hash" is added, so the hash covers every other member,
        // including user and cnonce.
        std::string hashText = cnonce + compactText(request) + sessionKey_;
        // The hash text holds the session key: only its length is logged.
        KVO_LOG(getLogChannel(), logging::DEBUG, "RPC-HASH STRING: (% characters) ",
                hashText.size());
        request["hash"] = sha256Hex(hashText);
        secureWipe(hashText);
    }

    Json::Value reply;
    try {
        client_->callMethod(method, request, reply);
    } catch (const TransportError& e) {
        KVO_LOG(getLogChannel(), logging::EMERG, "RPC-CALL: % failed: %", method, e.what());
        return Statuscode::CONNECT;
    }
    // The caller gets the whole reply even when its status turns out unusable.
    result = reply;
    return readStatus(method, result);
}

Statuscode JsonRpcConnectionSecure::readStatus(const std::string& method,
                                               const Json::Value& result) const
{
    // Only a reply that names a known status counts; anything else is a failed request.
    if (!result.isObject()) {
        KVO_LOG(getLogChannel(), logging::ERROR, "RPC-CALL: % - reply result is no object", method);
        return Statuscode::CONNECT;
    }
    if (!result.isMember("statusCode")) {
        KVO_LOG(getLogChannel(), logging::ERROR, "RPC-CALL: % - reply has no statusCode", method);
        return Statuscode::CONNECT;
    }
    // The statusCode must be a JSON integer; a text such as "0" fails the call.
    const Json::Value& code = result["statusCode"];
    if (!code.isInt()) {
        KVO_LOG(getLogChannel(), logging::ERROR, "RPC-CALL: % - statusCode '%' is no integer",
                method, basic::forLog(withoutLineFeed(compactText(code))));
        return Statuscode::CONNECT;
    }
    const std::int32_t value = code.asInt();
    KVO_LOG(getLogChannel(), logging::INFO, "RPC-CALL statuscode: % ", value);
    if (!Statuscode::isValidRepresentation(value)) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "RPC-CALL: % - '%' is not a valid representation for 'Statuscode'!", method, value);
        return Statuscode::CONNECT;
    }
    KVO_LOG(getLogChannel(), logging::INFO, "RPC-CALL: sc % ", value);
    return Statuscode(value);
}

Statuscode JsonRpcConnectionSecure::loginWithHashedPassword(const std::string& user,
                                                            const std::string& hashedPassword)
{
    static const char* const fn = "loginWithHashedPassword";
    // Both are stored before anything is sent, so they stay changed when the login fails later.
    // Only the session key waits for success.
    user_ = user;
    secureWipe(hashedPassword_);
    hashedPassword_ = hashedPassword;

    Json::Value params(Json::objectValue);
    params["user"] = user;
    params["clientType"] = clientType_;
    params["machineId"] = machineId_;
    KVO_LOG(getLogChannel(), logging::DEBUG, "RPC-Function: % / Sending nonce request", fn);

    Json::Value reply;
    // Goes through call(), so the status is the one readStatus took from the reply.
    Statuscode status = call("reqNonce2", params, reply);
    // A missing nonce reads as the empty text; one that is no text at all fails the login.
    std::string nonce;
    try {
        nonce = ReplyReader(reply.isObject() ? reply : Json::Value::nullSingleton())
                    .readString("nonce");
    } catch (const ReplyError& e) {
        // A bad nonce matters only when the server said OK. Otherwise the server's own status is
        // returned below.
        if (status == Statuscode::OK) {
            KVO_LOG(getLogChannel(), logging::ERROR, "RPC-Function: % / Unusable nonce: %", fn,
                    e.what());
            return Statuscode::CONNECT;
        }
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "RPC-Function: % / Getting nonce: %", fn,
            basic::forLog(nonce));
    if (status != Statuscode::OK)
        return status;

    KVO_LOG(getLogChannel(), logging::DEBUG, "RPC-Function: % / Sending key exchange information",
            fn);
    try {
        // A new group and key pair for every login. A Crypto++ failure ends the login with
        // CONNECT.
        dh_.generateKeys();
    } catch (const CryptoPP::Exception& e) {
        KVO_LOG(getLogChannel(), logging::ERROR, "RPC-Function: % / Key generation failed: %", fn,
                e.what());
        return Statuscode::CONNECT;
    }
    const std::string cnonce = generateCnonce();
    const std::string rootG = dh_.getRootG();
    const std::string primP = dh_.getPrimP();
    const std::string pKey = dh_.getPKey();

    Json::Value exchange(Json::objectValue);
    exchange["user"] = user;
    exchange["cnonce"] = cnonce;
    exchange["rootG"] = rootG;
    exchange["primP"] = primP;
    exchange["pKey"] = pKey;

    // The order here (user, cnonce, pKey, rootG, primP, nonce, hashed password) differs from the
    // member order of the request. Changing it changes the hash.
    std::string hashText = user + cnonce + pKey + rootG + primP + nonce + hashedPassword_;
    KVO_LOG(getLogChannel(), logging::DEBUG, "RPC-Function: % / Username: %", fn, user);
    KVO_LOG(getLogChannel(), logging::DEBUG, "RPC-Function: % / Cnonce: %", fn, cnonce);
    KVO_LOG(getLogChannel(), logging::DEBUG, "RPC-Function: % / PKey: %", fn, pKey);
    KVO_LOG(getLogChannel(), logging::DEBUG, "RPC-Function: % / RootG: %", fn, rootG);
    KVO_LOG(getLogChannel(), logging::DEBUG, "RPC-Function: % / PrimP: %", fn, primP);
    KVO_LOG(getLogChannel(), logging::DEBUG, "RPC-Function: % / Nonce: %", fn, nonce);
    exchange["hash"] = sha256Hex(hashText);
    secureWipe(hashText);

    Json::Value secretReply;
    // reqSecret is in the exempt set, so call() adds no signing members: the login hash above is
    // the only one.
    status = call("reqSecret", exchange, secretReply);
    if (status != Statuscode::OK) {
        KVO_LOG(getLogChannel(), logging::ERROR, "RPC-Function: % / Error occured on key exchange",
                fn);
        return status;
    }

    // A failed agreement must not leave an undefined key in use: the login fails and the
    // previous session key stays.
    const Json::Value& serverKey = secretReply["pKey"];
    // A missing pKey, one that is not a string, or a failed agreement all give CONNECT.
    if (!serverKey.isString() || !dh_.agree(serverKey.asString())) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "RPC-Function: % / Key agreement with the server's public value failed", fn);
        return Statuscode::CONNECT;
    }
    // The old key is wiped only once agreement has succeeded.
    secureWipe(sessionKey_);
    sessionKey_ = dh_.getSessionKey();
    KVO_LOG(getLogChannel(), logging::DEBUG,
            "RPC-Function: % / Generated session key: (fingerprint %)", fn,
            fingerprint(sessionKey_));
    return Statuscode::OK;
}

} // namespace rpc_client
