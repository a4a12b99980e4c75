#pragma once
// The OAuth token manager of the gateway: after a failed password grant it makes sure a CA
// certificate is stored before its one retry; after a TLS failure it asks the init API to
// compare the gateway's CA with the stored one.

#include <hvx_rest_api/init_api.h>
#include <oauth_client/token_manager.h>

#include <atomic>
#include <string>

namespace hvx_rest_api {

class TokenManager : public oauth_client::TokenManager
{
public:
    explicit TokenManager(const std::string& clientId);
    ~TokenManager() override;

    void start(oauth_client::TokenApi* tokenApi, InitApi* initApi);

protected:
    void onStopped() override;
    void onRetryInitialAuthorization() override;
    void onTlsError() override;

private:
    std::atomic<InitApi*> initApi_{nullptr};
};

} // namespace hvx_rest_api
