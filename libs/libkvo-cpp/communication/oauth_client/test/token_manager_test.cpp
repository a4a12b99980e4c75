/*
 * Tests TokenManager driving a TokenApi against the simulator. They cover password grants and
 * refresh grants, revocation when the credentials change, fallback from a failed refresh to the
 * password grant, the virtual hooks, observer registration around start and stop, 401-driven and
 * scheduled refreshes, and that no secret reaches the logs. Recorder collects what observers hear,
 * and HookedManager records hook calls. Contacts is the reply record of an authorized GET that the
 * fixture sends through TokenAuthorizationPolicy. Grant counts read from the simulator show which
 * grant each step used.
 */
#include "oauth_test_support.h"

#include <oauth_client/oauth_client_log.h>
#include <oauth_client/token_manager.h>

#include <rest_client/json_output_policy.h>
#include <rest_client/jwt.h>
#include <rest_client/request_adapter.h>
#include <rest_client/rest_client_log.h>

#include <dto/structure.h>
#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using oauth_client::TokenApi;
using oauth_client::TokenManager;

namespace {

// Keeps every token the manager hands to its observers, in order. Both methods lock the same
// mutex, so a notification and a read cannot overlap.
class Recorder : public oauth_client::IRefreshTokenObserver
{
public:
    void tokenRefreshed(std::string accessToken) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tokens_.push_back(accessToken);
    }
    // Returns a copy, so callers can inspect it while notifications go on.
    std::vector<std::string> tokens()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return tokens_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> tokens_;
};

// Records the order of the hooks a derived manager gets.
class HookedManager : public TokenManager
{
public:
    HookedManager()
        : TokenManager("anna", false, std::chrono::seconds(60))
    {
    }
    // Not locked: the tests read it only after the calls that fill it have returned.
    std::vector<std::string> hooks;

protected:
    void onTlsError() override { hooks.push_back("tls"); }
    void onRetryInitialAuthorization() override { hooks.push_back("retry"); }
    void onStopped() override { hooks.push_back("stopped"); }
};

// The reply record of the contacts GET, with the single number "total" that JsonOutputPolicy
// fills.
class Contacts : public dto::Structure<Contacts>
{
public:
    explicit Contacts(const std::string& name = "contacts", const bool& optional = false)
        : Structure(name, optional)
        , total(addMember<dto::Value<long long>>("total"))
    {
    }
    dto::MemberPtr<dto::Value<long long>> total;
};

class TokenManagerTest : public oauth_test::SimTest
{
protected:
    // Passes the user name as both of the first two arguments of TokenManager::authorize. The
    // token is preset to "unset" and the result to GITR_NOREPLY, so the outputs show what
    // authorize actually wrote.
    bool authorize(TokenManager& manager, const std::string& user, const std::string& password,
                   TokenApi::GetTokenResult* resultOut = nullptr, std::string* tokenOut = nullptr)
    {
        bool authorized = false;
        TokenApi::GetTokenResult result = TokenApi::GITR_NOREPLY;
        oauth::AccessToken token(std::string("unset"));
        manager.authorize(user, user, password, authorized, result, &token);
        if (resultOut)
            *resultOut = result;
        if (tokenOut)
            *tokenOut = token;
        return authorized;
    }

    // A GET of the contacts through the policy, as the gateway APIs make it.
    bool getContacts(oauth_client::TokenAuthorizationPolicy& policy)
    {
        // The GET carries the Authorization header of the policy, and the reply is parsed into
        // Contacts. execute returns whether this succeeded.
        auto adapter =
            rest_client::createRequestAdapter<rest_client::JsonOutputPolicy<Contacts>>(
                "GET",
                network::Url("https", "127.0.0.1", network::Port(sim->restPort()),
                             oauth_test::CONTACTS_PATH),
                5000, &policy, encryption.get());
        return adapter->execute();
    }
};

TEST_F(TokenManagerTest, RefreshesWhileAuthorizedAndRevokesOnNewCredentials)
{
    auto api = tokenApi();
    TokenManager manager("anna", false, std::chrono::seconds(60));
    Recorder recorder;
    manager.addObserver(recorder); // before start: straight into the list

    oauth::AccessToken early(std::string("caller's"));
    TokenApi::GetTokenResult result = TokenApi::GITR_SUCCESS;
    manager.getAccessToken(early, result); // refused: not started
    EXPECT_EQ(early.get(), "");
    EXPECT_EQ(result, TokenApi::GITR_ERROR);

    manager.start(api.get());
    std::string token;
    ASSERT_TRUE(authorize(manager, "anna", oauth_test::ANNA_PASSWORD, &result, &token));
    EXPECT_EQ(result, TokenApi::GITR_SUCCESS);
    // The observer heard the granted token.
    EXPECT_EQ(recorder.tokens().back(), token);
    EXPECT_EQ(grants("password"), 1);
    // The device identifier the client takes from its token.
    EXPECT_EQ(rest_client::Jwt(token).getDeviceUuid(), "5b0c7d4e-1f2a-4b3c-9d8e-7f6a5b4c3d2e");

    // Same credentials: a refresh, not another password grant; every request asks the gateway.
    ASSERT_TRUE(authorize(manager, "anna", oauth_test::ANNA_PASSWORD));
    oauth::AccessToken fresh;
    manager.getAccessToken(fresh, result);
    manager.getAccessToken(fresh, result);
    EXPECT_EQ(result, TokenApi::GITR_SUCCESS);
    EXPECT_EQ(grants("password"), 1);
    // Three refreshes: the repeated authorize plus the two getAccessToken calls, one refresh grant
    // each.
    EXPECT_EQ(grants("refresh"), 3);
    EXPECT_EQ(recorder.tokens().back(), fresh.get());

    // New credentials: revoked first (the observers hear the empty token), then granted.
    const std::size_t before = recorder.tokens().size();
    ASSERT_TRUE(authorize(manager, "ben", "ben's pass", &result, &token));
    const auto heard = recorder.tokens();
    // At least two notifications follow: the empty token of the revocation, then ben's token.
    ASSERT_GE(heard.size(), before + 2);
    EXPECT_EQ(heard[before], "");
    EXPECT_EQ(heard.back(), token);
    EXPECT_EQ(grants("password"), 2);

    // Observers hear the empty token once the tokens are revoked.
    manager.revokeTokens(true);
    EXPECT_EQ(recorder.tokens().back(), "");
    // Revocation forgets the credentials: no token without a new authorize.
    manager.getAccessToken(fresh, result);
    EXPECT_EQ(fresh.get(), "");
    EXPECT_NE(result, TokenApi::GITR_SUCCESS);
    manager.stop();
}

TEST_F(TokenManagerTest, FailedRefreshFallsBackToThePasswordGrant)
{
    auto api = tokenApi();
    TokenManager manager("anna", false, std::chrono::seconds(60));
    manager.start(api.get());
    ASSERT_TRUE(authorize(manager, "anna", oauth_test::ANNA_PASSWORD));
    sim->restClear();
    // Only the next token request gets a 401, so the refresh fails and the password grant that
    // follows succeeds.
    sim->restMisbehave(oauth_test::TOKEN_PATH, "unauthorized-once");
    oauth::AccessToken token;
    TokenApi::GetTokenResult result = TokenApi::GITR_ERROR;
    manager.getAccessToken(token, result);
    EXPECT_EQ(result, TokenApi::GITR_SUCCESS);
    EXPECT_FALSE(token.get().empty());
    const auto bodies = tokenBodies();
    ASSERT_EQ(bodies.size(), 2u);
    // The first body's grant_type is refresh_token, and the second body is a password grant.
    EXPECT_EQ(bodies[0].find("grant_type=refresh_token"), bodies[0].find("grant_type"));
    EXPECT_NE(bodies[0].find("grant_type=refresh_token"), std::string::npos);
    EXPECT_NE(bodies[1].find("grant_type=password"), std::string::npos);
    manager.stop();
}

TEST_F(TokenManagerTest, WrongPasswordGetsTwoGrantsAndNoToken)
{
    auto api = tokenApi();
    TokenManager manager("anna", false, std::chrono::seconds(60));
    Recorder recorder;
    manager.start(api.get());
    manager.addObserver(recorder);
    TokenApi::GetTokenResult result = TokenApi::GITR_SUCCESS;
    std::string token;
    EXPECT_FALSE(authorize(manager, "anna", "wrong", &result, &token));
    EXPECT_EQ(result, TokenApi::GITR_AUTHENTICATION_FAILED);
    EXPECT_EQ(token, "");
    // A refused password is tried twice before authorize gives up.
    EXPECT_EQ(grants("passwordRefused"), 2);
    // Observers hear the empty token when authorize fails.
    EXPECT_EQ(recorder.tokens().back(), "");
    manager.stop();
}

TEST_F(TokenManagerTest, HooksOfAFailedPasswordGrant)
{
    auto api = tokenApi();
    HookedManager manager;
    manager.start(api.get());
    TokenApi::GetTokenResult result = TokenApi::GITR_SUCCESS;

    sim->restControl(R"({"certificate": "other"})");
    // A TLS failure calls onTlsError before onRetryInitialAuthorization.
    EXPECT_FALSE(authorize(manager, "anna", oauth_test::ANNA_PASSWORD, &result));
    EXPECT_EQ(result, TokenApi::GITR_TLS_ERROR);
    EXPECT_EQ(manager.hooks, (std::vector<std::string>{"tls", "retry"}));

    sim->restControl(R"({"certificate": "server"})");
    sim->restMisbehave(oauth_test::TOKEN_PATH, "status:500");
    manager.hooks.clear();
    EXPECT_FALSE(authorize(manager, "anna", oauth_test::ANNA_PASSWORD, &result));
    EXPECT_EQ(result, TokenApi::GITR_SERVER_ERROR);
    // A server error calls only the retry hook.
    EXPECT_EQ(manager.hooks, (std::vector<std::string>{"retry"}));

    manager.stop();
    EXPECT_EQ(manager.hooks.back(), "stopped");
}

TEST_F(TokenManagerTest, ObserversAcrossStartAndStop)
{
    auto api = tokenApi();
    TokenManager never("anna", false, std::chrono::seconds(60));
    never.stop(); // never started: nothing to do

    TokenManager manager("anna", false, std::chrono::seconds(60));
    Recorder recorder;
    manager.start(api.get());
    manager.addObserver(recorder);
    // The second addObserver with the same observer adds nothing: the count below is 2, not 4.
    manager.addObserver(recorder); // kept once
    ASSERT_TRUE(authorize(manager, "anna", oauth_test::ANNA_PASSWORD));
    // The first authorize notifies twice: the empty token of the revocation, then the token.
    EXPECT_EQ(recorder.tokens().size(), 2u); // the revocation's "" and the token, once each

    manager.stop();
    // Removed while stopped, so the second authorize below notifies nothing and the count stays at
    // 2.
    manager.removeObserver(recorder); // stopped: removed from the list directly
    manager.start(api.get());
    ASSERT_TRUE(authorize(manager, "anna", oauth_test::ANNA_PASSWORD));
    EXPECT_EQ(recorder.tokens().size(), 2u);
    manager.stop();
}

TEST_F(TokenManagerTest, ExpiredTokenIsRefreshedThroughThePolicy)
{
    // A one-second token, so the sleep below outlasts it.
    sim->restControl(R"({"tokenLifetime": 1})");
    auto api = tokenApi();
    TokenManager manager("anna", false, std::chrono::seconds(60));
    oauth_client::TokenAuthorizationPolicy policy(&manager, nullptr);
    manager.start(api.get());
    policy.startObserving();
    ASSERT_TRUE(authorize(manager, "anna", oauth_test::ANNA_PASSWORD));
    ASSERT_TRUE(getContacts(policy));

    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // let the token expire
    sim->restClear();
    // The expired token draws a 401. The policy has the manager refresh, then sends the request
    // again.
    EXPECT_TRUE(getContacts(policy));
    EXPECT_EQ(grants("refresh"), 1);
    int contactRequests = 0;
    const Json::Value requests = sim->restRequests();
    for (const auto& request : requests)
        contactRequests += request["path"].asString() == oauth_test::CONTACTS_PATH;
    EXPECT_EQ(contactRequests, 2); // 401, then the retry with the new token
    manager.stop();
    policy.stopObserving();
}

TEST_F(TokenManagerTest, AutomaticRefreshBeforeExpiry)
{
    sim->restControl(R"({"tokenLifetime": 2})");
    auto api = tokenApi();
    // With automatic refresh on and a one-second margin, a two-second token is due for refresh
    // about one second after the grant.
    TokenManager manager("anna", true, std::chrono::seconds(1));
    manager.start(api.get());
    ASSERT_TRUE(authorize(manager, "anna", oauth_test::ANNA_PASSWORD));
    // Hang guard only: the refresh is due about one second after the grant.
    for (int i = 0; i < 200 && grants("refresh") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GE(grants("refresh"), 1);
    manager.stop();
}

// Captures five log channels through a password grant, a 401-driven refresh grant and a broken
// refresh reply. It then checks that no captured message holds a secret. The secrets are the
// password (raw and form-encoded), every token the observers heard with the start of its JWT
// payload, each refresh token sent, and a token quoted in the broken reply.
TEST_F(TokenManagerTest, NoSecretReachesTheLog)
{
    using log_testing::LogCapture;
    LogCapture oauthLog(oauth_client::getLogChannel());
    LogCapture restLog(rest_client::getLogChannel());
    LogCapture httpLog("HTTP_CLT");
    LogCapture dtoLog("DTO");
    LogCapture executionLog("EXECUTION");

    sim->restControl(R"({"tokenLifetime": 1})");
    auto api = tokenApi();
    TokenManager manager("anna", false, std::chrono::seconds(60));
    oauth_client::TokenAuthorizationPolicy policy(&manager, nullptr);
    Recorder recorder;
    manager.addObserver(recorder);
    policy.startObserving();
    manager.start(api.get());
    ASSERT_TRUE(authorize(manager, "anna", oauth_test::ANNA_PASSWORD)); // password grant
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // The token has expired, so this GET goes through 401, a refresh grant and a retry.
    ASSERT_TRUE(getContacts(policy)); // 401, refresh grant, retry
    // A broken reply that quotes a token: the parser's message must not carry it on.
    sim->restMisbehave(oauth_test::TOKEN_PATH,
                       R"(raw:{"access_token":"QUOTED-SECRET-TOKEN","token_type":)");
    oauth::AccessToken token;
    TokenApi::GetTokenResult result = TokenApi::GITR_SUCCESS;
    manager.getAccessToken(token, result);
    EXPECT_EQ(result, TokenApi::GITR_SERVER_ERROR); // the refresh and both password grants
    manager.stop();
    policy.stopObserving();

    std::set<std::string> secrets = {oauth_test::ANNA_PASSWORD, "Door-Bell%2042",
                                     "QUOTED-SECRET-TOKEN"};
    for (const auto& heard : recorder.tokens()) {
        if (heard.empty())
            continue;
        secrets.insert(heard);
        // The 40 characters after the first '.', the start of the token's payload part.
        secrets.insert(heard.substr(heard.find('.') + 1, 40)); // the JWT payload
    }
    for (const auto& body : tokenBodies()) {
        const auto at = body.find("refresh_token=");
        if (at != std::string::npos && body.find("grant_type=refresh_token") != std::string::npos)
            secrets.insert(body.substr(body.rfind("refresh_token=") + 14));
    }
    // At least the three fixed secrets plus a heard token, its payload and a sent refresh token,
    // so the collection above found something.
    ASSERT_GE(secrets.size(), 6u);
    std::size_t lines = 0;
    for (const LogCapture* capture : {&oauthLog, &restLog, &httpLog, &dtoLog, &executionLog}) {
        for (const auto& line : capture->lines()) {
            ++lines;
            for (const auto& secret : secrets)
                EXPECT_EQ(line.message.find(secret), std::string::npos)
                    << line.component << ": " << line.message;
        }
    }
    // More than 50 lines, so an empty capture cannot pass the secret check.
    EXPECT_GT(lines, 50u); // the capture saw the traffic, down to SPAM
    // The Authorization header is logged only in a masked form.
    EXPECT_TRUE(httpLog.containsPart(logging::TRACE, "Header: Authorization: [")); // masked form
}

} // namespace
