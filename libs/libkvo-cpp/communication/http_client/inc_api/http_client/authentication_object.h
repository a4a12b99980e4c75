#pragma once
// Credentials and TLS material of one HTTP request.

#include <cstdint>
#include <string>

namespace http_client {

class AuthenticationObject
{
public:
    AuthenticationObject() = default;
    virtual ~AuthenticationObject() = default;
    AuthenticationObject(const AuthenticationObject&) = default;
    AuthenticationObject& operator=(const AuthenticationObject&) = default;

    const std::string& getUser() const { return user_; }
    const std::string& getPassword() const { return password_; }
    std::int32_t getAuthType() const { return authType_; }
    bool getUseTls() const { return useTls_; }
    const std::string& getCertType() const { return certType_; }
    const std::string& getKeyType() const { return keyType_; }
    const std::string& getCryptoEngine() const { return cryptoEngine_; }
    const std::string& getKeyPassword() const { return keyPassword_; }
    const std::string& getClientCertPath() const { return clientCertPath_; }
    const std::string& getClientKeyPath() const { return clientKeyPath_; }
    const std::u16string& getServerCAPath() const { return serverCAPath_; }
    const std::string& getCrlPath() const { return crlPath_; }
    bool getServerCAIsDirectory() const { return serverCAIsDirectory_; }
    bool getVerifyHost() const { return verifyHost_; }
    bool getVerifyPeer() const { return verifyPeer_; }

    void setUser(const std::string& user, const std::string& password, std::int32_t authType = 1)
    {
        user_ = user;
        password_ = password;
        authType_ = authType;
    }
    // The CA file (or folder) the server's chain must end in, and an optional revocation
    // list. An empty path is a programming error.
    void setServerCA(const std::u16string& serverCAPath, bool isDirectory,
                     const std::string& crlPath);
    void setClientCertificate(const std::string& certPath, const std::string& keyPath,
                              const std::string& certType = "PEM",
                              const std::string& keyType = "PEM")
    {
        clientCertPath_ = certPath;
        clientKeyPath_ = keyPath;
        certType_ = certType;
        keyType_ = keyType;
    }
    void setCryptoEngine(const std::string& engine, const std::string& keyPassword)
    {
        cryptoEngine_ = engine;
        keyPassword_ = keyPassword;
    }
    void setUseTls(bool useTls) { useTls_ = useTls; }
    void setVerifyHost(bool verifyHost) { verifyHost_ = verifyHost; }
    void setVerifyPeer(bool verifyPeer) { verifyPeer_ = verifyPeer; }

private:
    std::string user_;
    std::string password_;
    std::int32_t authType_ = 1; // CURLAUTH_BASIC
    bool useTls_ = false;
    std::string certType_ = "PEM";
    std::string keyType_ = "PEM";
    std::string cryptoEngine_;
    std::string keyPassword_;
    std::string clientCertPath_;
    std::string clientKeyPath_;
    std::u16string serverCAPath_;
    std::string crlPath_;
    bool serverCAIsDirectory_ = false;
    // Both checks are on unless switched off: the peer check never is (see HttpRequest), the
    // host check only for an installation whose certificate lacks its address.
    bool verifyHost_ = true;
    bool verifyPeer_ = true;
};

} // namespace http_client
