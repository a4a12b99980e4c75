/*
 * Supplies the MIME types that the request adapter puts into its Content-Type and Accept headers.
 * It also supplies the TLS settings that each encryption policy writes into the authentication
 * object of a request.
 */
#include <rest_client/json_input_policy.h>
#include <rest_client/policies.h>

#include <http_utils/http_constants.h>

namespace rest_client {

namespace cert_format {
const std::string PEM = "PEM";
const std::string DER = "DER";
} // namespace cert_format

std::string jsonContentType()
{
    return http::mime::APPLICATION_JSON;
}

TlsCaEncryptionPolicy::TlsCaEncryptionPolicy(const std::u16string& caPath, bool verifyHost)
    : caPath_(caPath)
    , verifyHost_(verifyHost)
{
}

void TlsCaEncryptionPolicy::apply(http_client::AuthenticationObject& authentication)
{
    // With a CA file, peer verification is always switched on; only the host check follows the
    // constructor flag.
    authentication.setServerCA(caPath_, false, std::string());
    authentication.setUseTls(true);
    authentication.setVerifyHost(verifyHost_);
    authentication.setVerifyPeer(true);
}

void NoEncryptionPolicy::apply(http_client::AuthenticationObject& authentication)
{
    authentication.setUseTls(false);
    authentication.setVerifyHost(false);
    authentication.setVerifyPeer(false);
}

std::string NoInputPolicy::getContentType() const
{
    return http::mime::NONE;
}

std::string UrlEncodedInputPolicy::getContentType() const
{
    return http::mime::APPLICATION_FORM_URLENCODED;
}

std::string NoOutputPolicy::getContentType() const
{
    return http::mime::ANY;
}

} // namespace rest_client
