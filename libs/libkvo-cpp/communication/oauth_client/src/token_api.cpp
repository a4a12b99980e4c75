/*
 * Sends the OAuth token requests: password grant, refresh grant and revocation, each as a blocking
 * REST call to a URL built from the protocol, server address, port and path. The password grant
 * sorts each way a request can fail into a GetTokenResult, so the token manager can tell refused
 * credentials, missing replies, TLS trouble and server faults apart. The refresh grant and the
 * revocation report a failed request as a thrown CommunicationErrorEx, which their public wrappers
 * catch and turn into a result. Every public grant writes the tokens and lifetime through
 * out-parameters and clears them on any failure. The server address is the only state guarded for
 * use from several threads.
 */
#include <oauth_client/token_api.h>

#include <oauth_client/oauth_client_log.h>

#include <rest_client/json_output_policy.h>
#include <rest_client/request_adapter.h>

#include <http_utils/fingerprint.h>
#include <http_utils/http_constants.h>
#include <http_utils/http_utils.h>
#include <json_utils/json_utils.h>
#include <network/url.h>

#include <basic/printable.h>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace oauth_client {

namespace {

using TokenAdapter =
    rest_client::RequestAdapter<rest_client::UrlEncodedInputPolicy,
                                rest_client::JsonOutputPolicy<oauth::user::Authorization>>;

// A reply without expires_in counts as lifetime 0. Negative values become 0 and values above
// MAX_EXPIRES_IN_SECONDS become that maximum, so 7200 stays 7200 and -5 becomes 0.
std::int64_t lifetimeOf(const oauth::user::Authorization& reply)
{
    const long long seconds = reply.expires_in->isNull() ? 0 : reply.expires_in->value();
    return std::clamp<std::int64_t>(seconds, 0, TokenApi::MAX_EXPIRES_IN_SECONDS);
}

// A form POST to the token endpoint; the password grant and the refresh grant differ only in
// the form.
TokenAdapter tokenPost(const network::Url& url, std::int64_t timeoutMs,
                       const std::map<std::string, std::string>& form,
                       rest_client::IEncryptionPolicy* encryptionPolicy)
{
    // Unlike the revoke request, this one gets a null authorization policy, so token requests
    // never go through the bearer policy of the token manager.
    return TokenAdapter(
        http::method::POST, url, timeoutMs,
        std::make_unique<rest_client::UrlEncodedInputPolicy>(http::toUrlEncodedForm(form)),
        std::make_unique<rest_client::JsonOutputPolicy<oauth::user::Authorization>>(), nullptr,
        encryptionPolicy, false, true, true);
}

// A null reply, a null access_token member and an empty token string all count as having no access
// token.
bool hasAccessToken(const std::shared_ptr<oauth::user::Authorization>& reply)
{
    return reply && !reply->access_token->isNull() && !reply->access_token->value().empty();
}

// The longest OAuth error code a log line quotes.
constexpr std::size_t MAX_LOGGED_ERROR_CODE = 40;

// The "error" member of an OAuth error reply (RFC 6749 5.2), empty when the body has none.
std::string oauthErrorCode(const std::string& body)
{
    // A body that is not JSON, or has no "error" member, yields the empty code.
    try {
        const auto document = json_utils::parse(body);
        return json_utils::getOptionalString(*document, "error").value_or(std::string());
    } catch (const json_utils::Exception&) {
        return std::string();
    }
}

// What a refused password grant means: only the server's refusal of the credentials is one;
// any other status is a fault of the server, or of this client and that server together.
TokenApi::GetTokenResult refusalOf(int status, const std::string& body)
{
    // Traced: 401 becomes AUTHENTICATION_FAILED, 503 becomes NOREPLY and 500 becomes SERVER_ERROR.
    // A 400 with {"error":"invalid_grant"} becomes AUTHENTICATION_FAILED, while a 400 with
    // "invalid_client" is logged and becomes SERVER_ERROR.
    if (status == 401)
        return TokenApi::GITR_AUTHENTICATION_FAILED;
    // Gateway and availability statuses mean the authorization server itself gave no answer.
    if (status == 502 || status == 503 || status == 504)
        return TokenApi::GITR_NOREPLY;
    if (status != 400)
        return TokenApi::GITR_SERVER_ERROR;
    // Only a 400 has its body parsed. The code is cut to MAX_LOGGED_ERROR_CODE characters when it
    // is logged.
    const std::string code = oauthErrorCode(body);
    if (code == "invalid_grant")
        return TokenApi::GITR_AUTHENTICATION_FAILED;
    KVO_LOG(getLogChannel(), logging::ERROR,
            "Password grant refused with HTTP 400 and OAuth error '%': no refusal of the "
            "credentials, client and server do not fit.",
            basic::printable(code, MAX_LOGGED_ERROR_CODE));
    return TokenApi::GITR_SERVER_ERROR;
}

} // namespace

// Gives the enumerator's own name, for log lines.
std::string toString(TokenApi::GetTokenResult result)
{
    switch (result) {
    case TokenApi::GITR_SUCCESS:
        return "GITR_SUCCESS";
    case TokenApi::GITR_ERROR:
        return "GITR_ERROR";
    case TokenApi::GITR_TLS_ERROR:
        return "GITR_TLS_ERROR";
    case TokenApi::GITR_NOREPLY:
        return "GITR_NOREPLY";
    case TokenApi::GITR_AUTHENTICATION_FAILED:
        return "GITR_AUTHENTICATION_FAILED";
    case TokenApi::GITR_SERVER_ERROR:
        return "GITR_SERVER_ERROR";
    }
    // Reached only for a value outside the listed enumerators, for example an integer cast to
    // GetTokenResult.
    return "_ENUM_MACRO_FAILURE_";
}

// When revokePath is absent, revokeToken reports success without sending anything.
TokenApi::TokenApi(const types::Uri& tokenPath, boost::optional<types::Uri> revokePath,
                   const std::string& protocol, const std::string& serverAddress,
                   std::uint16_t port, std::int64_t timeoutMs,
                   rest_client::IAuthorizationPolicy* authorizationPolicy,
                   rest_client::IEncryptionPolicy* encryptionPolicy)
    : tokenPath_(tokenPath)
    , protocol_(protocol)
    , serverAddress_(serverAddress)
    , port_(port)
    , timeoutMs_(timeoutMs)
    , authorizationPolicy_(authorizationPolicy)
    , encryptionPolicy_(encryptionPolicy)
    , revokePath_(std::move(revokePath))
{
}

void TokenApi::setServerAddress(const std::string& address)
{
    // The address can be replaced from another thread while the token manager's thread builds a
    // URL. Both accessors therefore take serverAddressMutex_.
    std::lock_guard<std::mutex> lock(serverAddressMutex_);
    serverAddress_ = address;
}

std::string TokenApi::serverAddress() const
{
    std::lock_guard<std::mutex> lock(serverAddressMutex_);
    // Returns a copy taken under the lock, so the caller never sees a half-written string.
    return serverAddress_;
}

std::string TokenApi::urlText(const types::Uri& path) const
{
    return path.toString(true);
}

// Sets result only through the outcome mapping below. The reply object it returns may be null or
// partly filled when result is not GITR_SUCCESS, so callers check result first.
std::shared_ptr<oauth::user::Authorization>
TokenApi::getInitialTokenRest(const std::string& clientId, const std::string& userName,
                              const std::string& password, GetTokenResult& result)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "getInitialTokenRest() begin");
    const std::map<std::string, std::string> form = {
        {http::oauth::GRANT_TYPE, http::oauth::GRANT_TYPE_PASSWORD},
        {http::oauth::CLIENT_ID, clientId},
        {http::oauth::USERNAME, userName},
        {http::oauth::PASSWORD, password},
    };
    TokenAdapter adapter = tokenPost(
        network::Url(protocol_, serverAddress(), network::Port(port_), urlText(tokenPath_)),
        timeoutMs_, form, encryptionPolicy_);
    // Starts as ER_EXCEPTION, so an outcome that execute does not overwrite is handled like an
    // unreadable reply.
    rest_client::ExecuteResult outcome = rest_client::ER_EXCEPTION;
    adapter.execute(&outcome);
    // ER_TIMED_OUT, ER_NO_CONNECTION and ER_ERROR all become GITR_NOREPLY, ER_HTTP_STATUS goes to
    // refusalOf, and outcomes not listed become GITR_ERROR.
    switch (outcome) {
    case rest_client::ER_SUCCESS:
        result = GITR_SUCCESS;
        break;
    case rest_client::ER_TLS_ERROR:
        result = GITR_TLS_ERROR;
        break;
    case rest_client::ER_TIMED_OUT:
    case rest_client::ER_NO_CONNECTION:
    // The transfer failed on the way (reset, nothing or only part of the reply received): no
    // answer of the server, whatever part of it came.
    case rest_client::ER_ERROR:
        result = GITR_NOREPLY;
        break;
    case rest_client::ER_HTTP_STATUS:
        // The status and body of the refusing reply decide between refused credentials and a
        // server fault.
        result = refusalOf(adapter.getHttpStatus(), adapter.getBufferContent());
        break;
    case rest_client::ER_EXCEPTION:
        // A whole answer came that cannot be read as a token reply: the server's fault.
        result = http::isSuccessfulStatus(adapter.getHttpStatus()) ? GITR_SERVER_ERROR
                                                                   : GITR_ERROR;
        break;
    default:
        result = GITR_ERROR;
        break;
    }
    KVO_LOG(getLogChannel(), logging::TRACE, "getInitialTokenRest() end");
    return adapter.getOutputPolicy().getDto();
}

// Returns the same value it stores in result. On success the three token outputs hold the reply's
// values; on any failure they are cleared and expiresIn is set to 0.
TokenApi::GetTokenResult TokenApi::getInitialToken(GetTokenResult& result,
                                                   const std::string& clientId,
                                                   const std::string& userName,
                                                   const std::string& password,
                                                   std::string& accessToken,
                                                   std::string& refreshToken,
                                                   std::int64_t& expiresIn)
{
    result = GITR_SUCCESS;
    const auto reply = getInitialTokenRest(clientId, userName, password, result);
    // A transfer counted as successful still fails as GITR_SERVER_ERROR when the reply carries no
    // usable access token.
    if (result == GITR_SUCCESS && !hasAccessToken(reply)) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Token reply without access token!");
        result = GITR_SERVER_ERROR;
    }
    if (result == GITR_SUCCESS) {
        accessToken = reply->access_token->value();
        refreshToken = reply->refresh_token->value();
        expiresIn = lifetimeOf(*reply);
        // Only fingerprints of the tokens are logged, never the token text.
        KVO_LOG(getLogChannel(), logging::INFO, "Got tokens: '%', '%'",
                http::fingerprint(accessToken), http::fingerprint(refreshToken));
    } else {
        accessToken.clear();
        refreshToken.clear();
        expiresIn = 0;
        KVO_LOG(getLogChannel(), logging::ERROR, "Got no tokens!");
    }
    return result;
}

// Throws CommunicationErrorEx, with the HTTP status and body, when the request fails. Otherwise it
// returns the parsed reply, which can still lack a token.
std::shared_ptr<oauth::user::Authorization>
TokenApi::refreshTokenRest(const std::string& clientId, const std::string& refreshToken)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "refreshTokenRest() begin");
    const std::map<std::string, std::string> form = {
        {http::oauth::GRANT_TYPE, http::oauth::GRANT_TYPE_REFRESH_TOKEN},
        {http::oauth::CLIENT_ID, clientId},
        {http::oauth::REFRESH_TOKEN, refreshToken},
    };
    TokenAdapter adapter = tokenPost(
        network::Url(protocol_, serverAddress(), network::Port(port_), urlText(tokenPath_)),
        timeoutMs_, form, encryptionPolicy_);
    if (!adapter.execute())
        throw rest_client::CommunicationErrorEx(adapter.getHttpStatus(),
                                                adapter.getBufferContent(),
                                                "Request '%' for '%' failed!", http::method::POST,
                                                urlText(tokenPath_));
    KVO_LOG(getLogChannel(), logging::TRACE, "refreshTokenRest() end");
    return adapter.getOutputPolicy().getDto();
}

// refreshToken is in and out: it sends the current refresh token and receives the new one. Every
// failure, whether a failed request, a reply without a token or any other std::exception, becomes
// GITR_ERROR. The refresh grant does not tell failures apart the way the password grant does.
TokenApi::GetTokenResult TokenApi::refreshToken(GetTokenResult& result,
                                                const std::string& clientId,
                                                std::string& refreshToken,
                                                std::string& accessToken, std::int64_t& expiresIn)
{
    // Preset to failure, so that any exception leaves GITR_ERROR in result.
    result = GITR_ERROR;
    KVO_LOG(getLogChannel(), logging::INFO, "Using refresh token: '%'",
            http::fingerprint(refreshToken));
    try {
        const auto reply = refreshTokenRest(clientId, refreshToken);
        // A reply without an access token is thrown into the same catch path as a failed request,
        // so the outputs get cleared.
        if (!hasAccessToken(reply))
            throw std::runtime_error("Token reply without access token!");
        accessToken = reply->access_token->value();
        refreshToken = reply->refresh_token->value();
        expiresIn = lifetimeOf(*reply);
        KVO_LOG(getLogChannel(), logging::INFO, "Got tokens: '%', '%'",
                http::fingerprint(accessToken), http::fingerprint(refreshToken));
        result = GITR_SUCCESS;
    } catch (const std::exception& e) {
        // The caller's refresh token is cleared too. After a failed refresh only a new password
        // grant can start a session.
        accessToken.clear();
        refreshToken.clear();
        expiresIn = 0;
        KVO_LOG(getLogChannel(), logging::ERROR, "Getting refreshed token failed: %", e.what());
    }
    return result;
}

// Precondition: revokePath_ is set; revokeToken checks this before calling. Throws
// CommunicationErrorEx on a failed request.
void TokenApi::revokeTokenRest()
{
    // The revoke request carries the current token; a 401 to it must not ask the token
    // manager (whose thread this is) for a new one.
    struct PolicyOff
    {
        // The policy is disabled on construction and enabled again on destruction. Because of
        // this, it is enabled again even when the request throws.
        rest_client::IAuthorizationPolicy* policy;
        explicit PolicyOff(rest_client::IAuthorizationPolicy* p)
            : policy(p)
        {
            if (policy)
                policy->setEnabled(false);
        }
        ~PolicyOff()
        {
            if (policy)
                policy->setEnabled(true);
        }
    } off(authorizationPolicy_);
    // The revoke request has no body and its reply is not read. It is the only request here that
    // passes authorizationPolicy_, so that it carries the current bearer token.
    rest_client::RequestAdapter<rest_client::NoInputPolicy, rest_client::NoOutputPolicy> adapter(
        http::method::POST,
        network::Url(protocol_, serverAddress(), network::Port(port_), urlText(*revokePath_)),
        timeoutMs_, std::make_unique<rest_client::NoInputPolicy>(),
        std::make_unique<rest_client::NoOutputPolicy>(), authorizationPolicy_, encryptionPolicy_,
        false, true, true);
    if (!adapter.execute())
        throw rest_client::CommunicationErrorEx(adapter.getHttpStatus(),
                                                adapter.getBufferContent(),
                                                "Request '%' for '%' failed!", http::method::POST,
                                                urlText(*revokePath_));
}

bool TokenApi::revokeToken()
{
    // With no revoke endpoint configured, there is nothing to revoke at the server and the call
    // counts as a success.
    if (!revokePath_)
        return true;
    try {
        revokeTokenRest();
    } catch (const rest_client::CommunicationErrorEx& e) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Revoking refreshed token failed: %", e.what());
        return false;
    }
    return true;
}

} // namespace oauth_client
