/*
 * A gtest fixture that runs the installation simulator as a REST server over TLS with a test PKI,
 * shared by the token API and token manager tests. Once per suite, SetUpTestSuite creates the PKI,
 * starts the simulator on the PKI's directory and the OAUTH_TEST_DATA file, and builds a CA policy
 * that trusts the PKI's ca.pem. Before each test, the simulator's state is reset. The static
 * helpers build a TokenApi against the simulator's port and read back its grant counters and
 * recorded token requests. They need SetUpTestSuite to have run first.
 */
#pragma once
// The simulator with the test PKI and the token API built against it, shared by the token
// API and token manager tests.

#include <oauth_client/token_api.h>

#include <installation_sim/installation_sim_process.h>
#include <rest_client/policies.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace oauth_test {

const std::string TOKEN_PATH = "/api/op/v1.0/system/oauth/token";
const std::string CONTACTS_PATH = "/api/op/v1.0/phonebook/contacts";
const std::string ANNA_PASSWORD = "Door-Bell 42";

class SimTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        pki = std::make_unique<installation_sim::TestPki>();
        installation_sim::InstallationSimProcess::Options options;
        options.dataFile = OAUTH_TEST_DATA;
        options.rest = true;
        options.pkiDir = pki->dir();
        sim = std::make_unique<installation_sim::InstallationSimProcess>(options);
        const std::string ca = pki->file("ca.pem");
        // The CA file's path is widened character by character into the u16string the policy
        // takes; true turns host name checking on, so the server certificate must match 127.0.0.1.
        encryption =
            std::make_unique<rest_client::TlsCaEncryptionPolicy>(std::u16string(ca.begin(), ca.end()), true);
    }
    static void TearDownTestSuite()
    {
        // The simulator was started on the PKI's directory, so it is released before the PKI.
        sim.reset();
        pki.reset();
        encryption.reset();
    }
    void SetUp() override
    {
        // Each test starts from a cleared simulator with the server certificate and a 3600 s token
        // lifetime, which undoes any restControl or restMisbehave from the test before.
        sim->restControl(R"({"clear": true, "certificate": "server", "tokenLifetime": 3600})");
    }

    static std::unique_ptr<oauth_client::TokenApi>
    tokenApi(rest_client::IAuthorizationPolicy* authorization = nullptr,
             boost::optional<types::Uri> revokePath = boost::none, std::int64_t timeoutMs = 5000)
    {
        // The relative token path joins to the TOKEN_PATH the simulator records, with its leading
        // slash. Tests that need a short wait pass a smaller timeoutMs.
        return std::make_unique<oauth_client::TokenApi>(
            types::Uri("api/op/v1.0") / "system/oauth/token", revokePath, "https", "127.0.0.1",
            static_cast<std::uint16_t>(sim->restPort()), timeoutMs, authorization,
            encryption.get());
    }

    static int grants(const std::string& kind)
    {
        // Counts the grants of one kind ("password", "refresh", "passwordRefused") in the
        // simulator's state; 0 when that kind has none yet.
        return sim->restState()["grants"].get(kind, 0).asInt();
    }

    // The bodies of the token requests so far, in order.
    static std::vector<std::string> tokenBodies()
    {
        std::vector<std::string> bodies;
        const Json::Value requests = sim->restRequests();
        for (const auto& request : requests)
            if (request["path"].asString() == TOKEN_PATH)
                bodies.push_back(request["body"].asString());
        return bodies;
    }

    // These are set by SetUpTestSuite and shared by every test of the suite until
    // TearDownTestSuite.
    inline static std::unique_ptr<installation_sim::TestPki> pki;
    inline static std::unique_ptr<installation_sim::InstallationSimProcess> sim;
    inline static std::unique_ptr<rest_client::TlsCaEncryptionPolicy> encryption;
};

} // namespace oauth_test
