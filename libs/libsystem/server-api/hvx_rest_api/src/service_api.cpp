/*
 * Holds the connection settings of one REST service and builds full URLs from request paths. The
 * host sits behind a mutex, so it can be replaced while other threads build URLs. fill puts a
 * URL-encoded value into a named wildcard of a path template and throws on values it refuses. run
 * executes a prepared request adapter and turns a failed execution into a CommunicationErrorEx
 * that carries the HTTP status and the response body.
 */
#include <hvx_rest_api/service_api.h>

#include <hvx_rest_api/hvx_rest_api_log.h>

#include <http_utils/url_encode.h>

namespace hvx_rest_api {

ServiceApi::ServiceApi(const std::string& protocol, const std::string& host, std::uint16_t port,
                       std::int64_t timeoutMs,
                       rest_client::IAuthorizationPolicy* authorizationPolicy,
                       rest_client::IEncryptionPolicy* encryptionPolicy, const types::Uri& baseUri)
    : timeoutMs_(timeoutMs)
    , authorizationPolicy_(authorizationPolicy)
    , encryptionPolicy_(encryptionPolicy)
    , protocol_(protocol)
    , host_(host)
    , port_(port)
    , baseUri_(baseUri)
{
}

void ServiceApi::setServerAddress(const std::string& host)
{
    std::lock_guard<std::mutex> lock(hostMutex_);
    host_ = host;
}

std::string ServiceApi::getServerAddress() const
{
    std::lock_guard<std::mutex> lock(hostMutex_);
    return host_;
}

network::Url ServiceApi::url(const types::Uri& path) const
{
    // Only the host is read under the lock; protocol, port and base URI are set once, in the
    // constructor.
    return network::Url(protocol_, getServerAddress(), network::Port(port_), path.toString(true));
}

void ServiceApi::fill(types::Uri& path, const std::string& name, const std::string& value,
                      const std::string& method)
{
    // As whole path segments, "." and ".." would stand for the current or the parent segment, so
    // they are refused together with the empty value.
    if (value.empty() || value == "." || value == "..") {
        KVO_LOG(getLogChannel(), logging::ERROR, "Refusing '%' as value of '%'!", value, name);
        // Status -1 and an empty body, because no request was sent.
        throw rest_client::CommunicationErrorEx(-1, std::string(),
                                                "Request '%' for '%' refused: invalid '%'!", method,
                                                path.toString(true), name);
    }
    path.replaceWildcard(name, http::urlEncode(value));
}

void ServiceApi::run(rest_client::RequestAdapterBase& adapter, const std::string& method,
                     const std::string& pathText)
{
    // The status and the buffered body go into the exception so that callers can tell HTTP errors
    // apart.
    if (!adapter.execute())
        throw rest_client::CommunicationErrorEx(adapter.getHttpStatus(), adapter.getBufferContent(),
                                                "Request '%' for '%' failed!", method, pathText);
}

} // namespace hvx_rest_api
