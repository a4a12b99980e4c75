/*
 * Tests InitApi against the simulated gateway in three areas. They cover reading and rejecting
 * server manifests, downloading the server CA certificate into a file, and what a TLS failure
 * during login does to the stored CA through the TokenManager hook. Most cases are table rows. A
 * row sets the simulator's data or a misbehaviour mode, runs the call under a LogCapture, and
 * checks the return value, the logged text and the files. TempDir gives each test its own folder,
 * so counting its entries shows whether a temporary file was left behind.
 */
#include "gateway_test_support.h"

#include <hvx_rest_api/hvx_rest_api_log.h>

#include <boost/filesystem.hpp>

#include <fstream>
#include <sstream>

using gateway_test::GatewayTest;
namespace fs = boost::filesystem;

namespace {

const std::string MANIFEST = "/api/init/v1.0/serverManifest";
const std::string CA = "/clients/hvx.ca.pem";

// Gives an empty string when the file cannot be opened.
std::string readText(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class TempDir
{
public:
    // Boost replaces each % with a random hex digit, so parallel runs get different folders.
    TempDir()
        : path_(fs::temp_directory_path() / fs::unique_path("kvo-ca-%%%%%%%%"))
    {
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    fs::path file(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

} // namespace

class InitApiTest : public GatewayTest
{
protected:
    // A standalone InitApi aimed at the simulator, with the given CA file and no authorization or
    // encryption policy.
    std::unique_ptr<hvx_rest_api::InitApi> initApi(const fs::path& caFile)
    {
        auto init = std::make_unique<hvx_rest_api::InitApi>(
            "https", "http", "127.0.0.1", static_cast<unsigned short>(sim->restPort()),
            network::Port(static_cast<std::uint16_t>(sim->initPort())), 5000, caFile, nullptr,
            nullptr, network::Port(static_cast<std::uint16_t>(sim->caPort())));
        return init;
    }
    void setManifest(const std::string& json)
    {
        // Sends only the serverManifest part of the gateway data; the rows call resetGateway
        // before it.
        sim->restControl(R"({"gateway": {"serverManifest": )" + json + "}}");
    }
};

TEST_F(InitApiTest, ManifestRows)
{
    // Uses the InitApi of the facade that SetUp logged in.
    auto* init = api->getInitApi();
    hvx_rest_api::ServerManifestInfo good;
    ASSERT_TRUE(init->checkServerManifest(good));
    EXPECT_EQ(good.type, "HVX");
    EXPECT_EQ(good.id, "sim-1");
    EXPECT_EQ(good.version.toString(), "2.4.1");
    EXPECT_EQ(good.buildNo, 77);
    ASSERT_EQ(good.clients.size(), 1u);
    EXPECT_EQ(good.clients[0].type, "PC");
    EXPECT_EQ(good.clients[0].version.toString(), "1.9.0");
    // Exactly one request, because SetUp cleared the log after the login.
    EXPECT_EQ(requestLines(), (std::vector<std::string>{"GET " + MANIFEST}));

    struct Row
    {
        const char* name;
        std::string manifest; // "" keeps the data file's
        std::string mode;     // misbehaviour of the manifest path
        std::string errorPart;
        std::size_t clients;
    };
    // Every manifest row shares the type and id, so id can be checked after a failure.
    const std::string start = R"({"type":"HVX","id":"sim-1",)";
    const Row rows[] = {
        {"short version", start + R"("version":"1.2","buildNo":1,"clients":[]})", "",
         "Version error: ", 0},
        {"null version", start + R"("version":null,"buildNo":1,"clients":[]})", "",
         "Version error: ", 0},
        {"missing version", start + R"("buildNo":1,"clients":[]})", "",
         "Getting server manifest failed: Request 'GET' for", 0},
        // The refused text as the exception quotes it, escaped and cut once.
        {"version with a line break and a backslash",
         start + R"("version":"1.2\n\\3","buildNo":1,"clients":[]})", "",
         "Version error: '1.2\\x0A\\\\3' is not a valid representation for 'Version'!", 0},
        {"bad client version after good ones",
         start +
             R"("version":"1.0.0","buildNo":1,"clients":[{"type":"A","version":"1.0.0","buildNo":1},)"
             R"({"type":"B","version":"2.0.0","buildNo":2},{"type":"C","version":"x","buildNo":3}]})",
         "", "Version error: ", 2},
        {"no content", "", "status:204", "No server manifest?!", 0},
        {"server error", "", "status:500", "Getting server manifest failed: ", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        resetGateway();
        if (!row.manifest.empty())
            setManifest(row.manifest);
        if (!row.mode.empty())
            sim->restMisbehave(MANIFEST, row.mode);
        log_testing::LogCapture log(hvx_rest_api::getLogChannel());
        hvx_rest_api::ServerManifestInfo manifest;
        // Every row must make the check fail.
        EXPECT_FALSE(init->checkServerManifest(manifest));
        EXPECT_TRUE(log.containsPart(logging::ERROR, row.errorPart));
        // In the client row, A and B parse before C's "x" fails, which leaves 2 clients.
        EXPECT_EQ(manifest.clients.size(), row.clients);
        // Rows without a version key or with the data file's manifest skip the id check.
        if (row.manifest.find("\"version\":") != std::string::npos) {
            EXPECT_EQ(manifest.id, "sim-1"); // filled before the failure
        }
    }

    resetGateway();
    setManifest(start + R"("version":"3.0.0","buildNo":4294967297,"clients":[]})");
    hvx_rest_api::ServerManifestInfo wide;
    ASSERT_TRUE(init->checkServerManifest(wide));
    // 4294967297 is 2^32 + 1, and keeping the low 32 bits gives 1.
    EXPECT_EQ(wide.buildNo, 1); // the low 32 bits
}

TEST_F(InitApiTest, CaDownloadRows)
{
    TempDir dir;
    const fs::path caFile = dir.file("ca.pem");
    // No CA file in use: nothing to do.
    EXPECT_TRUE(initApi(fs::path())->getServerCaCertificate());

    struct Row
    {
        const char* name;
        std::string mode;
        bool result;
    };
    // "good" must come last: the failing rows expect no file, and the checks after the loop need
    // the downloaded one.
    const Row rows[] = {
        {"not found", "status:404", false},
        {"garbage", "raw:this is no certificate", false},
        {"good", "", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the request log and any misbehaviour mode set by the row before.
        sim->restControl(R"({"clear": true})");
        if (!row.mode.empty())
            sim->restMisbehave(CA, row.mode);
        log_testing::LogCapture log(hvx_rest_api::getLogChannel());
        EXPECT_EQ(initApi(caFile)->getServerCaCertificate(), row.result);
        EXPECT_TRUE(log.contains(logging::INFO, "Need server CA certificate."));
        EXPECT_EQ(fs::exists(caFile), row.result);
        // On success only ca.pem is left (1 entry); on failure the folder is empty.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("")), fs::directory_iterator()),
                  row.result ? 1 : 0); // no temporary file left behind
        if (!row.result) {
            EXPECT_TRUE(log.contains(logging::ERROR, "Error retrieving CA certificate!") ||
                        log.containsPart(logging::ERROR, "is no PEM certificate"));
        }
    }
    // The downloaded file must match the PKI's CA byte for byte.
    EXPECT_EQ(readText(caFile.string()), readText(pki->file("ca.pem")));

    // A stored CA is used without a request, an empty one counts as absent.
    sim->restControl(R"({"clear": true})");
    EXPECT_TRUE(initApi(caFile)->getServerCaCertificate());
    EXPECT_TRUE(requestLines().empty());
    // Truncating to zero bytes makes the next call download the file again.
    std::ofstream(caFile.string(), std::ios::trunc).close();
    EXPECT_TRUE(initApi(caFile)->getServerCaCertificate());
    EXPECT_EQ(requestLines(), (std::vector<std::string>{"GET " + CA}));

    // A folder that does not exist: no request.
    sim->restControl(R"({"clear": true})");
    log_testing::LogCapture log(hvx_rest_api::getLogChannel());
    // The parent folder does not exist, so opening the file fails before any request is sent.
    EXPECT_FALSE(initApi(dir.file("missing") / "ca.pem")->getServerCaCertificate());
    EXPECT_TRUE(log.containsPart(logging::ERROR, "Cannot open server CA certificate file"));
    EXPECT_TRUE(requestLines().empty());

    // A gateway that never answers: the download gives up (10 s bound).
    sim->restMisbehave(CA, "hang");
    EXPECT_FALSE(initApi(dir.file("other.pem"))->getServerCaCertificate());
    // A download that gives up leaves no file.
    EXPECT_FALSE(fs::exists(dir.file("other.pem")));
}

TEST_F(InitApiTest, TlsFailureOfTheLoginNeverDropsTheStoredCa)
{
    TempDir dir;
    const fs::path caFile = dir.file("ca.pem");
    // The login starts with a stored CA that equals the PKI's CA.
    fs::copy_file(pki->file("ca.pem"), caFile);
    const std::string stored = readText(caFile.string());
    const std::string ca = caFile.string();
    // The TLS policy reads the same file that the InitApi may replace.
    rest_client::TlsCaEncryptionPolicy tls(std::u16string(ca.begin(), ca.end()), true);
    const types::Uri base("api/op/v1.0");

    struct Row
    {
        const char* name;
        std::string certificate; // what the REST listener serves
        std::string servedCa;    // what the CA port serves
        bool allowed;
        bool authorized;
        std::string caAfter; // PKI file the stored CA equals afterwards
        std::string logPart;
    };
    // An expired server certificate under the same CA, and a new CA that may not be taken, both
    // keep the old file and fail the login. Only the allowed replacement lets the login succeed.
    const Row rows[] = {
        {"same CA still served", "expired", "ca", false, false, "ca.pem",
         "TLS error with the stored CA certificate"},
        {"another CA, not allowed", "other", "other-ca", false, false, "ca.pem",
         "The gateway serves another CA certificate: stored SHA-256"},
        {"another CA, allowed", "other", "other-ca", true, true, "other-ca.pem",
         "Replaced the stored CA certificate."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Restored for each row, because the last row replaces the file.
        fs::copy_file(pki->file("ca.pem"), caFile, fs::copy_option::overwrite_if_exists);
        sim->restControl(R"({"clear": true, "certificate": ")" + row.certificate + R"(", "ca": ")" +
                         row.servedCa + R"("})");
        hvx_rest_api::HvxRestApi facade(
            "https", "http", "", static_cast<unsigned short>(sim->restPort()),
            network::Port(static_cast<std::uint16_t>(sim->initPort())), 5000, caFile, nullptr, &tls,
            base, base / "system/oauth/token",
            network::Port(static_cast<std::uint16_t>(sim->caPort())));
        facade.setServerAddress("127.0.0.1");
        facade.getInitApi()->setCaReplacementAllowed(row.allowed);
        hvx_rest_api::TokenManager manager("pc-client");
        // Passing the InitApi lets the onTlsError hook reach recheckServerCaCertificate.
        manager.start(facade.getTokenApi(), facade.getInitApi());
        log_testing::LogCapture log(hvx_rest_api::getLogChannel());
        bool authorized = false;
        oauth_client::TokenApi::GetTokenResult result = oauth_client::TokenApi::GITR_ERROR;
        manager.authorize("anna", "pc-client", "Door-Bell 42", authorized, result, nullptr);
        // Stopped before the checks, so no hook runs while the file is compared.
        manager.stop();
        EXPECT_EQ(authorized, row.authorized);
        // The messages are logged at different levels, so either level is accepted.
        EXPECT_TRUE(log.containsPart(logging::ERROR, row.logPart) ||
                    log.containsPart(logging::WARN, row.logPart));
        EXPECT_EQ(readText(caFile.string()), readText(pki->file(row.caAfter)));
        // Only the CA file is left; no temporary file remains from a replacement.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("")), fs::directory_iterator()), 1);
    }
    // Confirms that the first copy produced a CA with content.
    EXPECT_FALSE(stored.empty());
}
