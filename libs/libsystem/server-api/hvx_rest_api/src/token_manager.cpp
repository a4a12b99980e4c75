#include <hvx_rest_api/token_manager.h>

#include <hvx_rest_api/hvx_rest_api_log.h>

namespace hvx_rest_api {

TokenManager::TokenManager(const std::string& clientId)
    : oauth_client::TokenManager(clientId, false, std::chrono::seconds(60))
{
}

TokenManager::~TokenManager()
{
    stop(); // while the hooks of this class still exist
}

void TokenManager::start(oauth_client::TokenApi* tokenApi, InitApi* initApi)
{
    initApi_ = initApi;
    oauth_client::TokenManager::start(tokenApi);
}

void TokenManager::onStopped()
{
    initApi_ = nullptr;
}

void TokenManager::onRetryInitialAuthorization()
{
    if (InitApi* api = initApi_)
        api->getServerCaCertificate();
}

void TokenManager::onTlsError()
{
    // The stored CA stays; a different one from the gateway replaces it only when allowed.
    if (InitApi* api = initApi_)
        api->recheckServerCaCertificate();
}

} // namespace hvx_rest_api
