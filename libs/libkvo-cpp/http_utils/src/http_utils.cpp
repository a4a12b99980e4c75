/*
 * Builds urlencoded form bodies from a map and classifies a status code as successful.
 */
#include <http_utils/http_utils.h>

#include <http_utils/url_encode.h>

namespace http {

std::string toUrlEncodedForm(const std::map<std::string, std::string>& fields)
{
    std::string body;
    for (const auto& [name, value] : fields) {
        // Each pair adds at least "=", so after the first pair the body is never empty, even for
        // an empty name and value.
        if (!body.empty())
            body += '&';
        body += urlEncode(name);
        body += '=';
        body += urlEncode(value);
    }
    return body;
}

bool isSuccessfulStatus(int status)
{
    return status >= 200 && status <= 299;
}

} // namespace http
