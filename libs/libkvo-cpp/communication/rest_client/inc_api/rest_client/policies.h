#pragma once
// The policies a request adapter is built from: where its body comes from, what it does with
// the reply, how it authorizes itself and how it secures the connection.

#include <http_client/authentication_object.h>

#include <string>
#include <utility>

namespace rest_client {

// Names of certificate file formats (libcurl's certificate and key types).
namespace cert_format {
extern const std::string PEM;
extern const std::string DER;
} // namespace cert_format

class IAuthorizationPolicy
{
public:
    virtual ~IAuthorizationPolicy() = default;
    // Header name and value for the next request.
    virtual std::pair<std::string, std::string> getAuthorizationHeader() = 0;
    // Renews the credentials after the server answered 401.
    virtual void refreshAuthorization() = 0;
    // Whether a request answered with 401 may be sent again.
    virtual bool isEnabled() = 0;
    virtual void setEnabled(bool enabled) = 0;
};

class IEncryptionPolicy
{
public:
    virtual ~IEncryptionPolicy() = default;
    virtual void apply(http_client::AuthenticationObject& authentication) = 0;
};

// TLS against the installation's CA file: the chain is always verified, the host name unless
// `verifyHost` is false (a development setting for a certificate that lacks the address).
class TlsCaEncryptionPolicy : public IEncryptionPolicy
{
public:
    TlsCaEncryptionPolicy(const std::u16string& caPath, bool verifyHost);
    void apply(http_client::AuthenticationObject& authentication) override;
    const std::u16string& caPath() const { return caPath_; }
    bool verifiesHost() const { return verifyHost_; }

private:
    std::u16string caPath_;
    bool verifyHost_;
};

class NoEncryptionPolicy : public IEncryptionPolicy
{
public:
    void apply(http_client::AuthenticationObject& authentication) override;
};

class NoInputPolicy
{
public:
    std::string getContentType() const;
    std::string getBody() const { return std::string(); }
};

// A finished "application/x-www-form-urlencoded" body.
class UrlEncodedInputPolicy
{
public:
    explicit UrlEncodedInputPolicy(std::string form)
        : form_(std::move(form))
    {
    }
    std::string getContentType() const;
    std::string getBody() const { return form_; }

private:
    std::string form_;
};

class NoOutputPolicy
{
public:
    std::string getContentType() const;
    void translate(const std::string& /*reply*/, bool /*sensitive*/) {}
};

} // namespace rest_client
