/*
 * Builds the gateway client as four owned API objects: init, token, phone journal and phone book.
 * All four share the same REST protocol, host, port, timeout and borrowed policy pointers, and
 * they live until destruction. Only the init API gets the separate init protocol and port, the CA
 * file and the CA port. The token API gets the token URI and the other two the base URI.
 */
#include <hvx_rest_api/hvx_rest_api.h>

namespace hvx_rest_api {

HvxRestApi::HvxRestApi(const std::string& restProtocol, const std::string& initProtocol,
                       const std::string& host, unsigned short restPort, network::Port initPort,
                       long long timeoutMs, const boost::filesystem::path& caCertificateFile,
                       rest_client::IAuthorizationPolicy* authorizationPolicy,
                       rest_client::IEncryptionPolicy* encryptionPolicy, const types::Uri& baseUri,
                       const types::Uri& tokenUri, network::Port caPort)
    : initApi_(std::make_unique<InitApi>(restProtocol, initProtocol, host, restPort, initPort,
                                         timeoutMs, caCertificateFile, authorizationPolicy,
                                         encryptionPolicy, caPort))
    , tokenApi_(std::make_unique<oauth_client::TokenApi>(tokenUri, boost::none, restProtocol, host,
                                                         restPort, timeoutMs, authorizationPolicy,
                                                         encryptionPolicy))
    , phoneApi_(std::make_unique<PhoneApi>(restProtocol, host, restPort, timeoutMs,
                                           authorizationPolicy, encryptionPolicy, baseUri))
    , phonebookApi_(std::make_unique<PhonebookApi>(restProtocol, host, restPort, timeoutMs,
                                                   authorizationPolicy, encryptionPolicy, baseUri))
{
}

HvxRestApi::~HvxRestApi() = default;

// Passes the new host to each object in turn, so a request running meanwhile on an object not yet
// updated still uses the old host.
void HvxRestApi::setServerAddress(const std::string& host)
{
    initApi_->setServerAddress(host);
    tokenApi_->setServerAddress(host);
    phoneApi_->setServerAddress(host);
    phonebookApi_->setServerAddress(host);
}

} // namespace hvx_rest_api
