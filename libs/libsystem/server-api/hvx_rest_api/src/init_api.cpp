/*
 * Fetches and stores the gateway's CA certificate and reads the gateway's server manifest. A
 * certificate counts only when its text holds at least one parsable PEM certificate within
 * MAX_CA_FILE_SIZE, judged by the SHA-256 fingerprints computed here. Downloads go to a unique
 * temporary file beside the stored one and are renamed over it only after that check. The host
 * sits behind a mutex because it can change while a request builds its URL.
 */
#include <hvx_rest_api/init_api.h>

#include <hvx_rest_api/hvx_rest_api_log.h>

#include <http_client/utils_http.h>
#include <http_utils/http_constants.h>
#include <network/url.h>
#include <rest_client/json_output_policy.h>
#include <rest_client/request_adapter.h>
#include <rest_data_types/rest_paths.h>
#include <types/version.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <boost/filesystem/operations.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace hvx_rest_api {

namespace fs = boost::filesystem;

namespace {

constexpr long CA_DOWNLOAD_TIMEOUT_SECONDS = 10;

// Reads the whole file in 4096-byte chunks; ok is set only when the end is reached within
// MAX_CA_FILE_SIZE. For a 5000-byte file the first read fills 4096 bytes, the second fails but its
// gcount of 904 is still appended, and the third gives gcount 0 and ends the loop.
std::string readFile(const fs::path& file, bool& ok)
{
    ok = false;
    std::ifstream in(file.string(), std::ios::binary);
    if (!in)
        return std::string();
    std::string text;
    char buffer[4096];
    while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > InitApi::MAX_CA_FILE_SIZE)
            return text; // too large; the caller's check refuses it
    }
    ok = true;
    return text;
}

// Empty when the file cannot be read, is too large or holds no parsable certificate; every caller
// reads empty as "no valid certificate".
std::vector<std::string> fingerprintsOfFile(const fs::path& file)
{
    bool ok = false;
    const std::string text = readFile(file, ok);
    return ok ? InitApi::certificateFingerprints(text) : std::vector<std::string>();
}

std::string join(const std::vector<std::string>& parts)
{
    std::string out;
    for (const auto& part : parts)
        out += (out.empty() ? "" : ", ") + part;
    return out;
}

// Errors are ignored; it only drops temporary downloads after the outcome is already decided.
void removeQuietly(const fs::path& file)
{
    boost::system::error_code error;
    fs::remove(file, error);
}

// Puts a fully downloaded certificate in place in one step; on failure the download is dropped
// and the stored file stays as it was.
bool moveIntoPlace(const fs::path& temporary, const fs::path& target)
{
    boost::system::error_code error;
    fs::rename(temporary, target, error);
    if (error) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Cannot open server CA certificate file '%'.",
                target);
        removeQuietly(temporary);
        return false;
    }
    return true;
}

} // namespace

InitApi::InitApi(const std::string& restProtocol, const std::string& initProtocol,
                 const std::string& host, unsigned short restPort, network::Port initPort,
                 long long timeoutMs, const fs::path& caCertificateFile,
                 rest_client::IAuthorizationPolicy* authorizationPolicy,
                 rest_client::IEncryptionPolicy* encryptionPolicy, network::Port caPort)
    : restProtocol_(restProtocol)
    , initProtocol_(initProtocol)
    , host_(host)
    , restPort_(restPort)
    , initPort_(initPort)
    , timeoutMs_(timeoutMs)
    , authorizationPolicy_(authorizationPolicy)
    , encryptionPolicy_(encryptionPolicy)
    , caCertificateFile_(caCertificateFile)
    , caPort_(caPort)
{
}

void InitApi::setServerAddress(const std::string& host)
{
    std::lock_guard<std::mutex> lock(hostMutex_);
    host_ = host;
}

std::string InitApi::host() const
{
    std::lock_guard<std::mutex> lock(hostMutex_);
    return host_;
}

// Gives one SHA-256 fingerprint per PEM certificate, in file order, as uppercase hex pairs joined
// by colons: digest bytes 0xAB, 0x01 give "AB:01", and a 32-byte digest gives 95 characters.
// Reading stops at the first block that does not parse and keeps the fingerprints found before it;
// empty or oversized text gives an empty list.
std::vector<std::string> InitApi::certificateFingerprints(const std::string& pem)
{
    std::vector<std::string> fingerprints;
    if (pem.empty() || pem.size() > MAX_CA_FILE_SIZE)
        return fingerprints;
    // The size check above keeps the length within MAX_CA_FILE_SIZE before the cast to int.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio)
        return fingerprints;
    while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (X509_digest(certificate, EVP_sha256(), digest, &length) == 1) {
            std::string text;
            static const char HEX[] = "0123456789ABCDEF";
            for (unsigned int i = 0; i < length; ++i) {
                if (i)
                    text += ':';
                text += HEX[digest[i] >> 4];
                text += HEX[digest[i] & 0xF];
            }
            fingerprints.push_back(text);
        }
        X509_free(certificate);
    }
    BIO_free(bio);
    return fingerprints;
}

// True when no CA file is configured or the stored file already holds a valid certificate; only
// otherwise is a download tried, and its result returned.
bool InitApi::getServerCaCertificate()
{
    if (caCertificateFile_.empty()) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "No server CA certificate needed.");
        return true;
    }
    if (!fingerprintsOfFile(caCertificateFile_).empty()) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Already got server CA certificate.");
        return true;
    }
    KVO_LOG(getLogChannel(), logging::INFO, "Need server CA certificate.");
    return downloadServerCaCertificate();
}

// True only when a path is configured and the file existed and was removed without error; a
// missing file gives false.
bool InitApi::removeServerCaCertificate()
{
    boost::system::error_code error;
    return !caCertificateFile_.empty() && fs::remove(caCertificateFile_, error) && !error;
}

// Downloads the gateway's CA certificate into a new temporary file and returns that file's path.
// On any failure it logs, removes the file and returns an empty path.
fs::path InitApi::fetchCaCertificate()
{
    std::string pattern = caCertificateFile_.string() + ".download-XXXXXX";
    // mkstemp replaces the six X characters with a unique suffix and creates the file, so each
    // download gets its own file; the descriptor is closed and the file is reopened as a stream
    // below.
    const int fd = mkstemp(&pattern[0]);
    if (fd < 0) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Cannot open server CA certificate file '%'.",
                caCertificateFile_);
        return fs::path();
    }
    close(fd);
    const fs::path temporary(pattern);
    const network::Url source("http", host(), caPort_, rest_paths::CA_CERTIFICATE.toString(true));
    bool ok = false;
    {
        std::ofstream out(temporary.string(), std::ios::binary | std::ios::trunc);
        ok = out && http_client::httpGet(source.toString(), out, CA_DOWNLOAD_TIMEOUT_SECONDS, {});
        // Closing before the fail check makes a failed flush of the last bytes count as a failed
        // download.
        out.close();
        ok = ok && !out.fail();
    }
    if (!ok) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Error retrieving CA certificate!");
        removeQuietly(temporary);
        return fs::path();
    }
    // An empty, oversized or non-PEM download is rejected here, before it can replace the stored
    // file.
    if (fingerprintsOfFile(temporary).empty()) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "The gateway's CA certificate is no PEM certificate of at most % bytes!",
                MAX_CA_FILE_SIZE);
        removeQuietly(temporary);
        return fs::path();
    }
    return temporary;
}

bool InitApi::downloadServerCaCertificate()
{
    KVO_LOG(getLogChannel(), logging::INFO, "downloading server CA certificate to file '%'.",
            caCertificateFile_);
    const fs::path temporary = fetchCaCertificate();
    if (temporary.empty())
        return false;
    if (!moveIntoPlace(temporary, caCertificateFile_))
        return false;
    return true;
}

// Downloads the gateway's current CA and compares its fingerprints with those of the stored file.
// Returns true only when the two differ, caReplacementAllowed_ is set and the rename works; every
// other path keeps the stored file.
bool InitApi::recheckServerCaCertificate()
{
    if (caCertificateFile_.empty())
        return false;
    const std::vector<std::string> stored = fingerprintsOfFile(caCertificateFile_);
    if (stored.empty())
        return false; // nothing valid stored: the next check downloads it
    const fs::path temporary = fetchCaCertificate();
    if (temporary.empty())
        return false;
    const std::vector<std::string> offered = fingerprintsOfFile(temporary);
    // Lists are compared in order, so the same certificates in another order count as different.
    if (offered == stored) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "TLS error with the stored CA certificate, which the gateway still serves!");
        removeQuietly(temporary);
        return false;
    }
    KVO_LOG(getLogChannel(), logging::WARN,
            "The gateway serves another CA certificate: stored SHA-256 '%', offered SHA-256 '%'.",
            join(stored), join(offered));
    if (!caReplacementAllowed_) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "Replacing the stored CA certificate is not allowed; keeping it!");
        removeQuietly(temporary);
        return false;
    }
    if (!moveIntoPlace(temporary, caCertificateFile_))
        return false;
    KVO_LOG(getLogChannel(), logging::WARN, "Replaced the stored CA certificate.");
    return true;
}

// Uses the init protocol and port and no authorization or encryption policy; throws
// CommunicationErrorEx with status and reply text when the request fails.
std::shared_ptr<maintenance_rest::maintenance::ServerManifest> InitApi::getServerManifestRest()
{
    using maintenance_rest::maintenance::ServerManifest;
    const network::Url target(initProtocol_, host(), initPort_,
                              rest_paths::SERVER_MANIFEST.toString(true));
    auto adapter = rest_client::createRequestAdapter<rest_client::JsonOutputPolicy<ServerManifest>>(
        http::method::GET, target, timeoutMs_, nullptr, nullptr);
    if (!adapter->execute())
        throw rest_client::CommunicationErrorEx(
            adapter->getHttpStatus(), adapter->getBufferContent(), "Request '%' for '%' failed!",
            http::method::GET, target.toString());
    return adapter->getOutputPolicy().getDto();
}

// Overwrites the scalar fields and appends the clients. A null client ends the conversion with
// false and keeps the clients converted before it. Version text that does not parse throws
// types::Version::Exception to the caller.
bool InitApi::convertServerManifest(const maintenance_rest::maintenance::ServerManifest& reply,
                                    ServerManifestInfo& manifest)
{
    // Keeps the low 32 bits of a build number and gives 0 when it is absent: 4294967301 (2^32 + 5)
    // becomes 5.
    const auto lowBits = [](const dto::Value<long long>& value) {
        return static_cast<std::int32_t>(
            static_cast<std::uint32_t>(value.getOptional().value_or(0)));
    };
    manifest.type = reply.type->value();
    manifest.id = reply.id->value();
    manifest.version.parse(reply.version->value());
    manifest.buildNo = lowBits(*reply.buildNo);
    for (const auto& element : reply.clients->getElements()) {
        if (element->isNull()) {
            KVO_LOG(getLogChannel(), logging::ERROR, "Null client of the server manifest!");
            return false;
        }
        ServerManifestInfo::ClientInfo client;
        client.type = element->type->value();
        client.version.parse(element->version->value());
        client.buildNo = lowBits(*element->buildNo);
        manifest.clients.push_back(std::move(client));
    }
    return true;
}

// False after logging for a failed request, an empty reply, a null client or an unparsable
// version; other exceptions pass through.
bool InitApi::checkServerManifest(ServerManifestInfo& manifest)
{
    try {
        const auto reply = getServerManifestRest();
        if (!reply) {
            KVO_LOG(getLogChannel(), logging::ERROR, "No server manifest?!");
            return false;
        }
        return convertServerManifest(*reply, manifest);
    } catch (const rest_client::CommunicationErrorEx& e) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Getting server manifest failed: %", e.what());
    } catch (const types::Version::Exception& e) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Version error: %", e.what());
    }
    return false;
}

} // namespace hvx_rest_api
