/*
 * Tests TokenApi on its own against the simulator. They cover how each password grant answer maps
 * to a GetTokenResult, failures of TLS and of the connection, rotation and failure of the refresh
 * grant, the escaping of the form body, and when revocation sends a request. Each case switches
 * the token path into a misbehaviour mode with restMisbehave. It then checks the returned code,
 * the output arguments and, where it matters, the ERROR lines captured from the OAuth log channel.
 */
#include "oauth_test_support.h"

#include <oauth_client/oauth_client_log.h>
#include <oauth_client/token_manager.h>

#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <string>

using oauth_client::TokenApi;

namespace {

class TokenApiTest : public oauth_test::SimTest
{};

// Who failed decides the result: only the server's refusal of the credentials is an
// authentication failure; no whole answer is no reply; any other answer that brings no token
// is a fault of the server (or of the pairing with it), never a wrong password.
TEST_F(TokenApiTest, PasswordGrantOutcomes)
{
    // One row per server behaviour: the expected result, the lifetime getInitialToken must write,
    // and the timeout for the TokenApi built for that row.
    struct Case
    {
        const char* what;
        std::string mode; // of the token path
        std::string password;
        TokenApi::GetTokenResult expected;
        // The lifetime expected back. It is 0 on failure and for a null or negative expires_in. It
        // is MAX_EXPIRES_IN_SECONDS for a value above that bound.
        std::int64_t lifetime;
        std::int64_t timeoutMs;
        // A part of an ERROR line of the token API; empty: none expected.
        std::string errorLine;
    };
    // A successful reply left open; the expires_in cases add the last field and the closing brace.
    const std::string reply = R"({"access_token":"a.b.c","token_type":"bearer","refresh_token":"r",)";
    // Expected after the code in the ERROR line of a 400 that carries no refusal of the
    // credentials, whether its code is unknown or absent.
    const std::string pairing = "no refusal of the credentials";
    // 401, and 400 with invalid_grant, count as refused credentials. 502 to 504, a hang, a drop
    // and a cut answer count as no reply. Every other status, and a 200 with no usable token,
    // counts as a server error.
    const Case cases[] = {
        {"good", "", oauth_test::ANNA_PASSWORD, TokenApi::GITR_SUCCESS, 3600, 5000, ""},
        {"wrong password (401)", "", "wrong", TokenApi::GITR_AUTHENTICATION_FAILED, 0, 5000, ""},
        {"401 without body", "status:401:", oauth_test::ANNA_PASSWORD,
         TokenApi::GITR_AUTHENTICATION_FAILED, 0, 5000, ""},
        {"400 invalid_grant", R"(status:400:{"error":"invalid_grant"})", oauth_test::ANNA_PASSWORD,
         TokenApi::GITR_AUTHENTICATION_FAILED, 0, 5000, ""},
        {"400 invalid_request", R"(status:400:{"error":"invalid_request","error_description":"x"})",
         oauth_test::ANNA_PASSWORD, TokenApi::GITR_SERVER_ERROR, 0, 5000,
         "OAuth error 'invalid_request': " + pairing},
        {"400 unsupported_grant_type", R"(status:400:{"error":"unsupported_grant_type"})",
         oauth_test::ANNA_PASSWORD, TokenApi::GITR_SERVER_ERROR, 0, 5000,
         "OAuth error 'unsupported_grant_type'"},
        {"400 without an OAuth error", "status:400:<html>", oauth_test::ANNA_PASSWORD,
         TokenApi::GITR_SERVER_ERROR, 0, 5000, "OAuth error '': " + pairing},
        // The code quoted escaped and cut, never as the server sent it.
        {"400 with a long code and control characters",
         "status:400:{\"error\":\"bad\\u001b[2J" + std::string(100, 'y') + "\"}",
         oauth_test::ANNA_PASSWORD, TokenApi::GITR_SERVER_ERROR, 0, 5000,
         "OAuth error 'bad\\x1B[2J" + std::string(30, 'y') + "...'"},
        {"500", "status:500", oauth_test::ANNA_PASSWORD, TokenApi::GITR_SERVER_ERROR, 0, 5000, ""},
        {"403", "status:403", oauth_test::ANNA_PASSWORD, TokenApi::GITR_SERVER_ERROR, 0, 5000, ""},
        {"502", "status:502", oauth_test::ANNA_PASSWORD, TokenApi::GITR_NOREPLY, 0, 5000, ""},
        {"503", "status:503", oauth_test::ANNA_PASSWORD, TokenApi::GITR_NOREPLY, 0, 5000, ""},
        {"504", "status:504", oauth_test::ANNA_PASSWORD, TokenApi::GITR_NOREPLY, 0, 5000, ""},
        {"204 without content", "status:204", oauth_test::ANNA_PASSWORD,
         TokenApi::GITR_SERVER_ERROR, 0, 5000, "without access token"},
        {"200 without access_token", "missing:access_token", oauth_test::ANNA_PASSWORD,
         TokenApi::GITR_SERVER_ERROR, 0, 5000, ""},
        {"null access token",
         R"(json:{"access_token":null,"token_type":"b","refresh_token":"r","expires_in":60})",
         oauth_test::ANNA_PASSWORD, TokenApi::GITR_SERVER_ERROR, 0, 5000,
         "without access token"},
        {"empty access token", R"(json:{"access_token":"","token_type":"b","refresh_token":"r","expires_in":60})",
         oauth_test::ANNA_PASSWORD, TokenApi::GITR_SERVER_ERROR, 0, 5000, "without access token"},
        {"no token_type", "missing:token_type", oauth_test::ANNA_PASSWORD,
         TokenApi::GITR_SERVER_ERROR, 0, 5000, ""},
        {"expires_in null", "json:" + reply + R"("expires_in":null})", oauth_test::ANNA_PASSWORD,
         TokenApi::GITR_SUCCESS, 0, 5000, ""},
        {"expires_in negative", "json:" + reply + R"("expires_in":-5})",
         oauth_test::ANNA_PASSWORD, TokenApi::GITR_SUCCESS, 0, 5000, ""},
        {"expires_in huge", "json:" + reply + R"("expires_in":9223372036854775807})",
         oauth_test::ANNA_PASSWORD, TokenApi::GITR_SUCCESS, TokenApi::MAX_EXPIRES_IN_SECONDS,
         5000, ""},
        {"200 not JSON", "raw:<html>", oauth_test::ANNA_PASSWORD, TokenApi::GITR_SERVER_ERROR, 0,
         5000, ""},
        {"200 JSON of another shape", "json:[1,2]", oauth_test::ANNA_PASSWORD,
         TokenApi::GITR_SERVER_ERROR, 0, 5000, ""},
        {"hang", "hang", oauth_test::ANNA_PASSWORD, TokenApi::GITR_NOREPLY, 0, 300, ""},
        // The transfer broken off: no answer of the server, whatever part of it came.
        {"dropped", "drop", oauth_test::ANNA_PASSWORD, TokenApi::GITR_NOREPLY, 0, 5000, ""},
        {"cut mid-answer", "cut", oauth_test::ANNA_PASSWORD, TokenApi::GITR_NOREPLY, 0, 5000, ""},
    };
    // Each row gets its own log capture and a cleared simulator, so neither lines nor a mode from
    // the row before can leak into its checks.
    for (const Case& c : cases) {
        log_testing::LogCapture log(oauth_client::getLogChannel());
        sim->restClear();
        if (!c.mode.empty())
            sim->restMisbehave(oauth_test::TOKEN_PATH, c.mode);
        // The hang row uses 300 ms, so the request gives up quickly instead of waiting the default
        // 5 s.
        auto api = tokenApi(nullptr, boost::none, c.timeoutMs);
        // All outputs are preset to values no outcome yields. The checks then prove that
        // getInitialToken wrote each one, emptying the tokens and zeroing the lifetime on failure.
        TokenApi::GetTokenResult result = TokenApi::GITR_SUCCESS;
        std::string access = "old", refresh = "old";
        std::int64_t lifetime = -1;
        EXPECT_EQ(api->getInitialToken(result, "anna", "anna", c.password, access, refresh,
                                       lifetime),
                  c.expected)
            << c.what;
        EXPECT_EQ(result, c.expected) << c.what;
        EXPECT_EQ(!access.empty(), c.expected == TokenApi::GITR_SUCCESS) << c.what;
        // A success must bring a refresh token too; a failure must leave none behind.
        EXPECT_EQ(refresh.empty(), c.expected != TokenApi::GITR_SUCCESS) << c.what;
        EXPECT_EQ(lifetime, c.lifetime) << c.what;
        if (!c.errorLine.empty())
            EXPECT_TRUE(log.containsPart(logging::ERROR, c.errorLine)) << c.what;
        // Only a 400 that is no refusal of the credentials names its OAuth error.
        EXPECT_EQ(log.containsPart(logging::ERROR, "OAuth error"),
                  c.errorLine.find("OAuth error") != std::string::npos)
            << c.what;
    }
}

// The "other" certificate is not accepted by the CA policy, so the password grant ends in
// GITR_TLS_ERROR rather than a server error or no reply.
TEST_F(TokenApiTest, FailuresOfTheFirstConnection)
{
    sim->restControl(R"({"certificate": "other"})");
    auto api = tokenApi();
    TokenApi::GetTokenResult result = TokenApi::GITR_SUCCESS;
    std::string access, refresh;
    std::int64_t lifetime = 0;
    EXPECT_EQ(api->getInitialToken(result, "anna", "anna", oauth_test::ANNA_PASSWORD, access,
                                   refresh, lifetime),
              TokenApi::GITR_TLS_ERROR);
    // A refresh knows only success and failure.
    refresh = "r";
    // The refresh also empties the refresh token it was given.
    EXPECT_EQ(api->refreshToken(result, "anna", refresh, access, lifetime), TokenApi::GITR_ERROR);
    EXPECT_TRUE(refresh.empty());

    // Port 1 on the loopback address, where the test expects no listener: the connection fails
    // before any answer, so the result is GITR_NOREPLY.
    TokenApi closed(types::Uri("token"), boost::none, "https", "127.0.0.1", 1, 5000, nullptr,
                    encryption.get());
    EXPECT_EQ(closed.getInitialToken(result, "anna", "anna", "x", access, refresh, lifetime),
              TokenApi::GITR_NOREPLY);

    // A new server address is used from the next request on.
    sim->restControl(R"({"certificate": "server"})");
    // Built with a documentation address that is replaced before the first request. The success
    // shows that setServerAddress took effect.
    TokenApi moved(types::Uri("api/op/v1.0") / "system/oauth/token", boost::none, "https",
                   "192.0.2.1", static_cast<std::uint16_t>(sim->restPort()), 5000, nullptr,
                   encryption.get());
    moved.setServerAddress("127.0.0.1");
    EXPECT_EQ(moved.getInitialToken(result, "anna", "anna", oauth_test::ANNA_PASSWORD, access,
                                    refresh, lifetime),
              TokenApi::GITR_SUCCESS);
}

TEST_F(TokenApiTest, RefreshGrantRotatesTheRefreshToken)
{
    auto api = tokenApi();
    TokenApi::GetTokenResult result = TokenApi::GITR_ERROR;
    std::string access, refresh;
    std::int64_t lifetime = 0;
    ASSERT_EQ(api->getInitialToken(result, "anna", "anna", oauth_test::ANNA_PASSWORD, access,
                                   refresh, lifetime),
              TokenApi::GITR_SUCCESS);
    // The first refresh token is kept to check that the server rotated it and to replay it below.
    const std::string first = refresh;
    std::string newAccess;
    EXPECT_EQ(api->refreshToken(result, "anna", refresh, newAccess, lifetime),
              TokenApi::GITR_SUCCESS);
    EXPECT_NE(refresh, first);
    EXPECT_NE(newAccess, access);
    EXPECT_EQ(lifetime, 3600);
    // The refresh grant's fields are sent in name order, carrying the refresh token that was sent,
    // not the new one.
    EXPECT_EQ(oauth_test::SimTest::tokenBodies().back(),
              "client_id=anna&grant_type=refresh_token&refresh_token=" + first);

    struct Case
    {
        const char* what;
        std::string mode;
        bool reuseOld;
    };
    // reuseOld replays the rotated-out first token, which the simulator refuses. The other rows
    // break the reply while sending the current token.
    const Case failures[] = {
        {"used refresh token", "", true},
        {"503", "status:503", false},
        {"204 without content", "status:204", false},
        {"null access token",
         R"(json:{"access_token":null,"token_type":"b","refresh_token":"r","expires_in":1})",
         false},
    };
    for (const Case& c : failures) {
        sim->restClear();
        if (!c.mode.empty())
            sim->restMisbehave(oauth_test::TOKEN_PATH, c.mode);
        // A copy, so a failed refresh empties only this row's stored token and not the one the
        // next row sends.
        std::string stored = c.reuseOld ? first : refresh;
        std::string out = "old";
        // Preset to a nonzero value so the check below proves that a failed refresh writes 0.
        lifetime = 7;
        EXPECT_EQ(api->refreshToken(result, "anna", stored, out, lifetime), TokenApi::GITR_ERROR)
            << c.what;
        EXPECT_EQ(result, TokenApi::GITR_ERROR) << c.what;
        EXPECT_TRUE(stored.empty() && out.empty()) << c.what;
        EXPECT_EQ(lifetime, 0) << c.what;
    }
}

TEST_F(TokenApiTest, FormBodyEscapesEveryField)
{
    auto api = tokenApi();
    TokenApi::GetTokenResult result = TokenApi::GITR_ERROR;
    std::string access, refresh;
    std::int64_t lifetime = 0;
    // Every reserved character of the form, the space and the two non-ASCII bytes must come out
    // percent-encoded.
    EXPECT_EQ(api->getInitialToken(result, "my client", "carl", "a&b=c d+e%f/g?#\xc3\xbc", access,
                                   refresh, lifetime),
              TokenApi::GITR_SUCCESS);
    // The space is encoded as %20, not "+", and the fields again appear in name order (client_id,
    // grant_type, password, username).
    EXPECT_EQ(tokenBodies().at(0), "client_id=my%20client&grant_type=password&password="
                                   "a%26b%3Dc%20d%2Be%25f%2Fg%3F%23%C3%BC&username=carl");
}

TEST_F(TokenApiTest, RevocationOnlyWithAPathAndThePolicyComesBackOn)
{
    // A manager that is never started, only to give the policy something to ask for its token.
    oauth_client::TokenManager manager("anna", false, std::chrono::seconds(60));
    oauth_client::TokenAuthorizationPolicy policy(&manager, nullptr);
    auto withoutPath = tokenApi(&policy);
    // Without a revoke path, revokeToken reports success and sends nothing.
    EXPECT_TRUE(withoutPath->revokeToken());
    EXPECT_TRUE(sim->restRequests().empty());

    // The simulator has no revoke resource: the request fails (401 for the empty token, then
    // no retry while the policy is off).
    auto withPath = tokenApi(&policy, types::Uri("api/op/v1.0/system/oauth/revoke"));
    EXPECT_FALSE(withPath->revokeToken());
    const Json::Value requests = sim->restRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"].asString(), "POST");
    EXPECT_EQ(requests[0]["path"].asString(), "/api/op/v1.0/system/oauth/revoke");
    // After the failed revoke request the policy is enabled again.
    EXPECT_TRUE(policy.isEnabled());
}

} // namespace
