/*
 * Tests URL escaping, form bodies, the success class of statuses and the masking of secret headers
 * in log lines.
 */
#include <http_utils/fingerprint.h>
#include <http_utils/http_utils.h>
#include <http_utils/url_encode.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

TEST(UrlEncode, EscapesEverythingButUnreservedCharacters)
{
    const struct
    {
        std::string text;
        std::string escaped;
    } cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"my client", "my%20client"},
        {"a+b=c&d/e?f#g%h", "a%2Bb%3Dc%26d%2Fe%3Ff%23g%25h"},
        {"\xc3\xa4", "%C3%A4"},
        {std::string("a\0b", 3), "a%00b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(http::urlEncode(c.text), c.escaped) << c.text;
}

TEST(UrlEncodedForm, JoinsEscapedFieldsInNameOrder)
{
    EXPECT_EQ(http::toUrlEncodedForm({}), "");
    // The map sorts its keys, so client_id comes before grant_type whatever order the list gives.
    EXPECT_EQ(http::toUrlEncodedForm({{"grant_type", "refresh_token"}, {"client_id", "my client"}}),
              "client_id=my%20client&grant_type=refresh_token");
    EXPECT_EQ(http::toUrlEncodedForm({{"scope", ""}}), "scope=");
    // The first field with an empty name must not lose its "&" to the next one.
    EXPECT_EQ(http::toUrlEncodedForm({{"", ""}, {"a", "1"}}), "=&a=1");
    EXPECT_EQ(http::toUrlEncodedForm({{"a&b", "c=d"}}), "a%26b=c%3Dd");
}

TEST(HttpStatus, SuccessClassIs200To299)
{
    for (const int status : {200, 204, 299})
        EXPECT_TRUE(http::isSuccessfulStatus(status)) << status;
    // Both bounds are checked from outside, along with zero and a negative value.
    for (const int status : {199, 300, 404, 0, -200, 500})
        EXPECT_FALSE(http::isSuccessfulStatus(status)) << status;
}

TEST(HeaderForLog, SecretValuesShowOnlyTheirFingerprint)
{
    const std::string token = "Bearer eyJhbGciOi.secret.part";
    // Names in several spellings of case must all be masked.
    for (const char* name : {"Authorization", "authorization", "Proxy-Authorization", "COOKIE",
                             "X-Uuid"}) {
        const std::string line = http::headerForLog(name, token);
        // The raw token's readable part must not appear anywhere in the line.
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        EXPECT_EQ(line, std::string(name) + ": [" + http::fingerprint(token) + "]");
    }
    EXPECT_EQ(http::headerForLog("Accept", "application/json"), "Accept: application/json");
    // Same text, same fingerprint; another text, another one.
    EXPECT_EQ(http::fingerprint("abc"), http::fingerprint("abc"));
    EXPECT_NE(http::fingerprint("abc"), http::fingerprint("abd"));
    // Fixes the exact format: the byte length, " bytes, #", then eight lowercase hex digits.
    EXPECT_EQ(http::fingerprint("abc"), "3 bytes, #ba7816bf");
}

} // namespace
