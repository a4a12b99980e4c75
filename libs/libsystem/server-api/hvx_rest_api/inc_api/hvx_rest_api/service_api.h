#pragma once
// What every gateway API object shares: where the gateway is, how long a request may take,
// the two borrowed policies and the base path of its requests.

#include <rest_client/policies.h>
#include <rest_client/request_adapter.h>
#include <types/uri.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace hvx_rest_api {

class ServiceApi
{
public:
    ServiceApi(const std::string& protocol, const std::string& host, std::uint16_t port,
               std::int64_t timeoutMs, rest_client::IAuthorizationPolicy* authorizationPolicy,
               rest_client::IEncryptionPolicy* encryptionPolicy, const types::Uri& baseUri);

    // May run while another thread builds a request: each request copies the host once.
    void setServerAddress(const std::string& host);
    std::string getServerAddress() const;

protected:
    // The base URI joined with `resource`.
    types::Uri path(const types::Uri& resource) const { return baseUri_ / resource; }
    // protocol://host:port/<path>.
    network::Url url(const types::Uri& path) const;
    // Fills the placeholder `name` with a value from outside: an empty value, "." or ".." is
    // refused (throws rest_client::CommunicationErrorEx with status -1 before any request is
    // sent), any other is URL-escaped into exactly one segment.
    static void fill(types::Uri& path, const std::string& name, const std::string& value,
                     const std::string& method);
    // Runs the adapter; throws rest_client::CommunicationErrorEx "Request '<method>' for
    // '<pathText>' failed!" with its status and reply when it fails.
    static void run(rest_client::RequestAdapterBase& adapter, const std::string& method,
                    const std::string& pathText);

    std::int64_t timeoutMs_;
    rest_client::IAuthorizationPolicy* authorizationPolicy_;
    rest_client::IEncryptionPolicy* encryptionPolicy_;

private:
    std::string protocol_;
    mutable std::mutex hostMutex_;
    std::string host_;
    std::uint16_t port_;
    types::Uri baseUri_;
};

} // namespace hvx_rest_api
