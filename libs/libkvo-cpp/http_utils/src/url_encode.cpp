/*
 * Escapes text for URLs through curl_easy_escape, using a fresh easy handle for each call and
 * freeing both handle and result on every path.
 */
#include <http_utils/url_encode.h>

#include <curl/curl.h>

#include <climits>
#include <memory>

namespace http {

std::string urlEncode(const std::string& text)
{
    if (text.empty())
        return std::string(); // libcurl would take length 0 as "measure with strlen"
    // curl_easy_escape takes an int length, so longer text cannot be passed.
    if (text.size() > static_cast<std::size_t>(INT_MAX))
        throw EncodingException("curl_easy_escape() failed: text too long!");

    const std::unique_ptr<CURL, void (*)(CURL*)> handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle)
        throw EncodingException("curl_easy_init() failed!");
    const std::unique_ptr<char, void (*)(void*)> escaped(
        curl_easy_escape(handle.get(), text.data(), static_cast<int>(text.size())), curl_free);
    if (!escaped)
        throw EncodingException("curl_easy_escape() failed!");
    // Copies the escaped text before curl_free releases it.
    return std::string(escaped.get());
}

} // namespace http
