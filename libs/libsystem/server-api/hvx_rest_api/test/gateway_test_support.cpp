/*
 * A gtest fixture shared by the gateway tests. Each suite gets one test PKI and one simulated
 * gateway process, and each test gets a reset gateway with a facade that is already logged in.
 * SetUp builds the TLS policy, the token manager, the authorization policy and the HvxRestApi in
 * that order, because each later object takes a raw pointer to an earlier one. TearDown stops the
 * token manager and the observing before it destroys them. After the login, SetUp clears the
 * simulator's request log, so the helpers see only the test's own requests.
 */
#include "gateway_test_support.h"

#include <json/reader.h>
#include <json/writer.h>

#include <fstream>
#include <sstream>

namespace gateway_test {

void GatewayTest::SetUpTestSuite()
{
    // The PKI must exist before the simulator, whose options take its folder.
    pki = std::make_unique<installation_sim::TestPki>();
    installation_sim::InstallationSimProcess::Options options;
    options.dataFile = GATEWAY_TEST_DATA;
    options.rest = true;
    options.gateway = true;
    options.pkiDir = pki->dir();
    sim = std::make_unique<installation_sim::InstallationSimProcess>(options);
    // The data file's text is kept so that resetGateway can install it again later.
    std::ifstream in(GATEWAY_TEST_DATA);
    std::stringstream text;
    text << in.rdbuf();
    dataText = text.str();
}

void GatewayTest::TearDownTestSuite()
{
    sim.reset();
    pki.reset();
}

void GatewayTest::resetGateway(const std::string& gatewayJson)
{
    // The body is built by string concatenation, so gatewayJson must be a complete JSON value. An
    // empty argument gives {"clear": true, ..., "gateway": <data file text>}.
    sim->restControl(R"({"clear": true, "certificate": "server", "ca": "ca", "gateway": )" +
                     (gatewayJson.empty() ? dataText : gatewayJson) + "}");
}

void GatewayTest::SetUp()
{
    resetGateway();
    const std::string ca = pki->file("ca.pem");
    encryption = std::make_unique<rest_client::TlsCaEncryptionPolicy>(
        std::u16string(ca.begin(), ca.end()), true);
    tokenManager =
        std::make_unique<oauth_client::TokenManager>("pc-client", false, std::chrono::seconds(60));
    authorization =
        std::make_unique<oauth_client::TokenAuthorizationPolicy>(tokenManager.get(), nullptr);
    const types::Uri base("api/op/v1.0");
    // The host is empty here and is set just below, through the facade's locked setter.
    api = std::make_unique<hvx_rest_api::HvxRestApi>(
        "https", "http", "", static_cast<unsigned short>(sim->restPort()),
        network::Port(static_cast<std::uint16_t>(sim->initPort())), 5000, ca, authorization.get(),
        encryption.get(), base, base / "system/oauth/token",
        network::Port(static_cast<std::uint16_t>(sim->caPort())));
    api->setServerAddress("127.0.0.1");
    // The token manager needs the token API before authorize can send a login.
    tokenManager->start(api->getTokenApi());
    authorization->startObserving();
    bool authorized = false;
    oauth_client::TokenApi::GetTokenResult result = oauth_client::TokenApi::GITR_ERROR;
    oauth::AccessToken token;
    tokenManager->authorize("anna", "pc-client", "Door-Bell 42", authorized, result, &token);
    // A failed login ends SetUp, and gtest then skips the test body.
    ASSERT_TRUE(authorized);
    // Clears the login requests so that each test starts with an empty request log.
    sim->restControl(R"({"clear": true})");
}

void GatewayTest::TearDown()
{
    // Stopped first, while the facade whose token API it uses still exists.
    tokenManager->stop();
    authorization->stopObserving();
    api.reset();
    authorization.reset();
    tokenManager.reset();
}

std::vector<std::string> GatewayTest::requestLines()
{
    std::vector<std::string> lines;
    for (const auto& request : sim->restRequests()) {
        const std::string path = request["path"].asString();
        // Token requests are left out, so the lines do not depend on when tokens are fetched or
        // refreshed.
        if (path.find("/oauth/token") == std::string::npos)
            lines.push_back(request["method"].asString() + " " + path);
    }
    return lines;
}

std::vector<std::string> GatewayTest::bodies(const std::string& method, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const auto& request : sim->restRequests())
        if (request["method"].asString() == method &&
            request["path"].asString().compare(0, prefix.size(), prefix) == 0)
            out.push_back(request["body"].asString());
    return out;
}

} // namespace gateway_test
