#pragma once
// The client of the gateway's OAuth 2.0 token endpoint: password grant, refresh grant and
// revocation. Keeps no tokens: the token manager passes them in and gets them back. Every
// request blocks the calling thread for at most about `timeoutMs` per attempt.
//
// A result other than GITR_SUCCESS always comes with empty token out-parameters and a
// lifetime of 0. Tokens, refresh tokens, form bodies and replies never reach the log: only
// their fingerprints.
//
// The password grant tells apart who failed: GITR_AUTHENTICATION_FAILED only for the server's
// own refusal of the credentials (HTTP 401, or 400 with the OAuth error "invalid_grant");
// GITR_NOREPLY when no whole answer came (not reached, time-out, connection broken, or a
// gateway status 502/503/504); GITR_SERVER_ERROR when the server answered with a fault (any
// other status, also a 400 with another OAuth error, which is logged) or with a reply that is
// no token reply; GITR_ERROR for a failure on this side (also every failed refresh grant).

#include <oauth_client/authorization.h>

#include <rest_client/policies.h>
#include <types/uri.h>

#include <boost/optional.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace oauth_client {

class TokenApi
{
public:
    enum GetTokenResult : std::int32_t {
        GITR_SUCCESS = 0,
        GITR_ERROR = 1,
        GITR_TLS_ERROR = 2,
        GITR_NOREPLY = 3,
        GITR_AUTHENTICATION_FAILED = 4,
        GITR_SERVER_ERROR = 5,
    };

    // Lifetimes outside 0..MAX_EXPIRES_IN_SECONDS are clamped to it.
    static constexpr std::int64_t MAX_EXPIRES_IN_SECONDS = 366LL * 24 * 3600;

    TokenApi(const types::Uri& tokenPath, boost::optional<types::Uri> revokePath,
             const std::string& protocol, const std::string& serverAddress, std::uint16_t port,
             std::int64_t timeoutMs, rest_client::IAuthorizationPolicy* authorizationPolicy,
             rest_client::IEncryptionPolicy* encryptionPolicy);
    virtual ~TokenApi() = default;

    // May run while a token request runs on another thread: each request copies the address.
    void setServerAddress(const std::string& address);

    GetTokenResult getInitialToken(GetTokenResult& result, const std::string& clientId,
                                   const std::string& userName, const std::string& password,
                                   std::string& accessToken, std::string& refreshToken,
                                   std::int64_t& expiresIn);
    GetTokenResult refreshToken(GetTokenResult& result, const std::string& clientId,
                                std::string& refreshToken, std::string& accessToken,
                                std::int64_t& expiresIn);
    // False only when a revoke request was sent and failed.
    bool revokeToken();

    // The record of the reply, empty when none was translated; never throws.
    std::shared_ptr<oauth::user::Authorization>
    getInitialTokenRest(const std::string& clientId, const std::string& userName,
                        const std::string& password, GetTokenResult& result);
    // Throws rest_client::CommunicationErrorEx when the request fails.
    std::shared_ptr<oauth::user::Authorization> refreshTokenRest(const std::string& clientId,
                                                                 const std::string& refreshToken);
    void revokeTokenRest();

private:
    std::string urlText(const types::Uri& path) const;
    std::string serverAddress() const;

    types::Uri tokenPath_;
    std::string protocol_;
    mutable std::mutex serverAddressMutex_;
    std::string serverAddress_;
    std::uint16_t port_;
    std::int64_t timeoutMs_;
    rest_client::IAuthorizationPolicy* authorizationPolicy_;
    rest_client::IEncryptionPolicy* encryptionPolicy_;
    boost::optional<types::Uri> revokePath_;
};

// "GITR_SUCCESS", ...; "_ENUM_MACRO_FAILURE_" for any other number.
std::string toString(TokenApi::GetTokenResult result);

} // namespace oauth_client
