#include <rest_client/jwt.h>

#include <json_utils/json_utils.h>
#include <utils/base64.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string part(const std::string& text, bool pad = false)
{
    return utils::base64Encode(reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<unsigned int>(text.size()), true, pad);
}

std::string header()
{
    return part(R"({"alg":"HS256","typ":"JWT"})");
}

TEST(Jwt, ReadsTheDeviceClaim)
{
    struct Case
    {
        const char* what;
        std::string token;
        std::string deviceUuid;
    };
    // "??>" and "~~~" encode to text with "-" and "_" in base64url.
    const std::string urlChars = part(R"({"deviceUuid":"a-b","x":"??>~~~"})");
    ASSERT_NE(urlChars.find_first_of("-_"), std::string::npos);
    const Case cases[] = {
        {"good token", header() + "." + part(R"({"deviceUuid":"0f8e-11"})") + ".c2ln",
         "0f8e-11"},
        {"no claim", header() + "." + part(R"({"sub":"anna"})") + ".c2ln", ""},
        {"base64url characters", header() + "." + urlChars + ".c2ln", "a-b"},
        {"padded parts", part(R"({"alg":"none"})", true) + "." +
                             part(R"({"deviceUuid":"p"})", true) + "." + part("s", true),
         "p"},
        {"empty signature", header() + "." + part(R"({"deviceUuid":"d"})") + ".", "d"},
        {"payload not an object", header() + "." + part("[1]") + ".", ""},
    };
    for (const Case& c : cases) {
        rest_client::Jwt jwt(c.token);
        EXPECT_EQ(jwt.getDeviceUuid(), c.deviceUuid) << c.what;
    }
}

TEST(Jwt, RefusesWhatIsNoToken)
{
    struct Case
    {
        const char* what;
        std::string token;
        std::string message;
    };
    const std::string payload = part(R"({"deviceUuid":"d"})");
    const Case cases[] = {
        {"empty text", "", "Incorrect number of JWT parts ('1' instead of '3')!"},
        {"one part", header(), "Incorrect number of JWT parts ('1' instead of '3')!"},
        {"two parts", header() + "." + payload, "Incorrect number of JWT parts ('2' instead of '3')!"},
        {"four parts", header() + "." + payload + ".c2ln.",
         "Incorrect number of JWT parts ('4' instead of '3')!"},
        {"header not JSON", part("not json") + "." + payload + ".c2ln",
         "Invalid JSON in JWT: header (8 bytes)"},
        {"payload not JSON", header() + "." + part("{\"deviceUuid\":") + ".c2ln",
         "Invalid JSON in JWT: payload (14 bytes)"},
        {"standard alphabet", header() + "." + payload + "+/.c2ln",
         "Invalid base64url in the payload of the JWT!"},
        {"inner padding", header() + "=x." + payload + ".c2ln",
         "Invalid base64url in the header of the JWT!"},
    };
    for (const Case& c : cases) {
        try {
            rest_client::Jwt jwt(c.token);
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const rest_client::Jwt::Exception& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.what;
        }
    }
}

TEST(Jwt, ClaimOfTheWrongTypeThrows)
{
    rest_client::Jwt jwt(header() + "." + part(R"({"deviceUuid":42})") + ".c2ln");
    EXPECT_THROW(jwt.getDeviceUuid(), json_utils::Exception);
}

} // namespace
