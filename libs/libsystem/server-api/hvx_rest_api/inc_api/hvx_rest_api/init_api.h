#pragma once
// The gateway's init service over plain HTTP, without tokens: the server manifest, and the
// gateway's CA certificate that the REST and MQTT connections trust.
//
// The CA certificate is trusted on first use: when no valid one is stored, the one the
// gateway serves is taken. Later, a TLS failure never deletes it: the gateway's CA is fetched
// into a temporary file and compared; a different one replaces the stored one only when
// replacement is allowed (off by default). A stored or downloaded file counts only when it
// is at most 64 KiB and holds at least one certificate that OpenSSL reads; files are
// installed by renaming a finished temporary file.

#include <network/port.h>
#include <rest_client/policies.h>

#include <hvx_rest_api/server_manifest.h>

#include <boost/filesystem/path.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hvx_rest_api {

class InitApi
{
public:
    static constexpr std::size_t MAX_CA_FILE_SIZE = 64 * 1024;

    InitApi(const std::string& restProtocol, const std::string& initProtocol,
            const std::string& host, unsigned short restPort, network::Port initPort,
            long long timeoutMs, const boost::filesystem::path& caCertificateFile,
            rest_client::IAuthorizationPolicy* authorizationPolicy,
            rest_client::IEncryptionPolicy* encryptionPolicy,
            network::Port caPort = network::Port(80));

    void setServerAddress(const std::string& host);
    // Whether a CA certificate that differs from the stored one may replace it after a TLS
    // failure (a setting; default false).
    void setCaReplacementAllowed(bool allowed) { caReplacementAllowed_ = allowed; }
    bool caReplacementAllowed() const { return caReplacementAllowed_; }
    const std::string& restProtocol() const { return restProtocol_; }
    const boost::filesystem::path& caCertificateFile() const { return caCertificateFile_; }

    // True when no CA file is used or a valid one is stored; else the result of the download.
    bool getServerCaCertificate();
    // Deletes the stored CA file; true when one was deleted.
    bool removeServerCaCertificate();
    // After a TLS failure: fetches the gateway's CA and compares it with the stored one.
    // True only when a different CA was installed (replacement allowed).
    bool recheckServerCaCertificate();
    // True when the manifest was read and converted; `manifest` keeps what was filled before a
    // failure.
    bool checkServerManifest(ServerManifestInfo& manifest);

    std::shared_ptr<maintenance_rest::maintenance::ServerManifest> getServerManifestRest();
    // The record into `manifest` (clients appended); throws types::Version::Exception for a
    // version that is not three numbers, what came before it stays filled. False after an
    // ERROR line for a null client element.
    static bool convertServerManifest(const maintenance_rest::maintenance::ServerManifest& reply,
                                      ServerManifestInfo& manifest);

    // SHA-256 fingerprints ("AB:CD:...") of the certificates in a PEM text, in file order;
    // empty when the text is larger than MAX_CA_FILE_SIZE or holds no readable certificate.
    static std::vector<std::string> certificateFingerprints(const std::string& pem);

private:
    std::string host() const;
    // Downloads the gateway's CA into a new temporary file beside the CA file and checks it;
    // the temporary path, or empty after an ERROR line.
    boost::filesystem::path fetchCaCertificate();
    bool downloadServerCaCertificate();

    std::string restProtocol_;
    std::string initProtocol_;
    mutable std::mutex hostMutex_;
    std::string host_;
    unsigned short restPort_;
    network::Port initPort_;
    long long timeoutMs_;
    rest_client::IAuthorizationPolicy* authorizationPolicy_;
    rest_client::IEncryptionPolicy* encryptionPolicy_;
    boost::filesystem::path caCertificateFile_;
    network::Port caPort_;
    std::atomic<bool> caReplacementAllowed_{false};
};

} // namespace hvx_rest_api
