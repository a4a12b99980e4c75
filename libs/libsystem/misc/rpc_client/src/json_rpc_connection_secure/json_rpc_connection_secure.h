#pragma once
// The secured JSON-RPC connection: login handshake (server nonce, client nonce,
// Diffie-Hellman exchange, hash over the hashed password) and per-call signing with the user
// name, a fresh client nonce and SHA-256 over nonce, parameters and session key.
//
// The protocol runs over plain HTTP as the server speaks it; the session key never leaves
// this object except to decrypt values of the configuration. No lock: one thread at a time,
// and every operation blocks for its HTTP exchange, at most the call time-out.

#include "crypto/dh_crypto_helper.h"
#include "json_rpc_connection_secure/i_connection.h"

#include <cstdint>
#include <memory>
#include <string>

namespace rpc_client {

class JsonRpcTransport;

class JsonRpcConnectionSecure : public IConnection
{
public:
    // Bound of one HTTP exchange unless set otherwise (also in place of a bound that is not
    // positive).
    static constexpr long DEFAULT_CALL_TIMEOUT_MS = 10000;

    JsonRpcConnectionSecure(const std::string& url, const std::string& machineId,
                            long callTimeoutMs = DEFAULT_CALL_TIMEOUT_MS);
    // Calls through the given transport (replies fed without a socket).
    JsonRpcConnectionSecure(std::unique_ptr<JsonRpcTransport> transport,
                            const std::string& machineId);
    ~JsonRpcConnectionSecure() override;

    client_data_types::Statuscode login(const std::string& user,
                                        const std::string& password) override;
    client_data_types::Statuscode
    loginWithHashedPassword(const std::string& user, const std::string& hashedPassword) override;
    client_data_types::Statuscode call(const std::string& method, const Json::Value& params,
                                       Json::Value& result) override;
    void setClientType(int clientType) override;

    // A bound that is not positive is refused (logged) and the current one stays.
    void setCallTimeout(long timeoutMs);
    static bool isValidCallTimeout(long timeoutMs);

    // The session key of the last successful login (Base64), empty before.
    std::string getSessionKey() const { return sessionKey_; }

private:
    client_data_types::Statuscode readStatus(const std::string& method,
                                             const Json::Value& result) const;

    std::int32_t clientType_ = -1;
    std::unique_ptr<JsonRpcTransport> client_;
    std::string sessionKey_;
    std::string user_;
    std::string hashedPassword_;
    DhCryptoHelper dh_;
    std::string machineId_;
};

} // namespace rpc_client
