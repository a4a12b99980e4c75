#pragma once
// The one entry point to the gateway's REST services: creates and owns the init API, the
// token API, the phone (journal) API and the phone-book API; borrows the two policies.

#include <hvx_rest_api/init_api.h>
#include <hvx_rest_api/phone_api.h>
#include <hvx_rest_api/phonebook_api.h>
#include <oauth_client/token_api.h>

#include <memory>
#include <string>

namespace hvx_rest_api {

class HvxRestApi
{
public:
    HvxRestApi(const std::string& restProtocol, const std::string& initProtocol,
               const std::string& host, unsigned short restPort, network::Port initPort,
               long long timeoutMs, const boost::filesystem::path& caCertificateFile,
               rest_client::IAuthorizationPolicy* authorizationPolicy,
               rest_client::IEncryptionPolicy* encryptionPolicy, const types::Uri& baseUri,
               const types::Uri& tokenUri, network::Port caPort = network::Port(80));
    ~HvxRestApi();
    HvxRestApi(const HvxRestApi&) = delete;
    HvxRestApi& operator=(const HvxRestApi&) = delete;

    // Every object's host; no request.
    void setServerAddress(const std::string& host);

    InitApi* getInitApi() const { return initApi_.get(); }
    oauth_client::TokenApi* getTokenApi() const { return tokenApi_.get(); }
    PhoneApi* getPhoneApi() const { return phoneApi_.get(); }
    PhonebookApi* getPhonebookApi() const { return phonebookApi_.get(); }

private:
    // Declared in creation order; destroyed in reverse.
    std::unique_ptr<InitApi> initApi_;
    std::unique_ptr<oauth_client::TokenApi> tokenApi_;
    std::unique_ptr<PhoneApi> phoneApi_;
    std::unique_ptr<PhonebookApi> phonebookApi_;
};

} // namespace hvx_rest_api
