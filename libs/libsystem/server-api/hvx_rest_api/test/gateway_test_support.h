#pragma once
// One simulated gateway (REST over TLS with the test PKI, init and CA ports) per test
// program, and a logged-in facade against it.

#include <hvx_rest_api/hvx_rest_api.h>
#include <hvx_rest_api/token_manager.h>

#include <installation_sim/installation_sim_process.h>
#include <log_testing/log_capture.h>
#include <oauth_client/token_manager.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace gateway_test {

class GatewayTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // The requests since the last SetUp as "METHOD path", in order, without token requests.
    static std::vector<std::string> requestLines();
    // The bodies of the requests with this method and path prefix, in order.
    static std::vector<std::string> bodies(const std::string& method, const std::string& prefix);
    // The facade's data reset to the data file's (or to `order`).
    static void resetGateway(const std::string& gatewayJson = "");

    inline static std::unique_ptr<installation_sim::TestPki> pki;
    inline static std::unique_ptr<installation_sim::InstallationSimProcess> sim;
    inline static std::string dataText;

    std::unique_ptr<rest_client::TlsCaEncryptionPolicy> encryption;
    std::unique_ptr<oauth_client::TokenManager> tokenManager;
    std::unique_ptr<oauth_client::TokenAuthorizationPolicy> authorization;
    std::unique_ptr<hvx_rest_api::HvxRestApi> api;
};

} // namespace gateway_test
