/*
 * Fetches a URL with one blocking libcurl GET, streams the body into the caller's std::ostream,
 * and reports success only for HTTP status 200. httpGet builds the header list and easy handle,
 * and points the write callback at a Sink that wraps the stream. It then hands the transfer to
 * http::TransferAbort::perform with a timeout in milliseconds. writeToStream keeps a running byte
 * count in the Sink and refuses the transfer once that count passes 1 MiB.
 */
#include <http_client/utils_http.h>

#include <http_client/http_request.h>

#include "http_client_log.h"

#include <http_utils/fingerprint.h>

#include <curl/curl.h>

#include <memory>

namespace http_client {

namespace {

constexpr std::size_t MAX_GET_BYTES = 1024u * 1024u;
constexpr long DEFAULT_GET_TIMEOUT_SECONDS = 30;

struct Sink
{
    std::ostream* out;
    std::size_t received = 0;
};

std::size_t writeToStream(char* data, std::size_t size, std::size_t count, void* target)
{
    auto* sink = static_cast<Sink*>(target);
    const std::size_t bytes = size * count;
    sink->received += bytes;
    // Returning fewer bytes than offered makes libcurl end the transfer with an error. The chunk
    // that crosses the limit is never written, so the stream holds at most MAX_GET_BYTES.
    if (sink->received > MAX_GET_BYTES) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Body exceeds % bytes; download ended!",
                MAX_GET_BYTES);
        return 0;
    }
    sink->out->write(data, static_cast<std::streamsize>(bytes));
    return bytes;
}

} // namespace

bool httpGet(const std::string& url, std::ostream& out, long timeoutSeconds,
             const std::map<std::string, std::string>& headers)
{
    ensureCurlGlobalInit();
    const std::unique_ptr<CURL, void (*)(CURL*)> easy(curl_easy_init(), curl_easy_cleanup);
    if (!easy)
        return false;
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> list(nullptr, curl_slist_free_all);
    for (const auto& [name, value] : headers) {
        const std::string line = name + ": " + value;
        curl_slist* appended = curl_slist_append(list.get(), line.c_str());
        if (!appended) {
            KVO_LOG(getLogChannel(), logging::ERROR, "Failed to set header '%'",
                    http::headerForLog(name, value));
            return false;
        }
        // curl_slist_append returns the same head for a non-empty list, so ownership is released
        // first to avoid freeing the list that appended still contains. On a failed append, the
        // unique_ptr frees the entries built so far.
        list.release();
        list.reset(appended);
    }
    CURL* handle = easy.get();
    // Zero or a negative value selects the 30 s default; for example, 5 becomes 5000 ms in the
    // perform call.
    const long timeout = timeoutSeconds > 0 ? timeoutSeconds : DEFAULT_GET_TIMEOUT_SECONDS;
    Sink sink{&out};
    if ((list && curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list.get()) != CURLE_OK) ||
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) != CURLE_OK ||
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) != CURLE_OK ||
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK ||
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &writeToStream) != CURLE_OK ||
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink) != CURLE_OK)
        return false;
    const long code = http::TransferAbort::perform(handle, timeout * 1000, &transferAbort(), 0);
    if (code == CURLE_ABORTED_BY_CALLBACK) {
        KVO_LOG(getLogChannel(), logging::INFO, "Request for '%' aborted.", url);
        return false;
    }
    if (code != CURLE_OK)
        return false;
    // Any value other than 200 yields false, so a failed getinfo still reports failure.
    long status = 418;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    KVO_LOG(getLogChannel(), logging::DEBUG, "Status of request for '%': %", url, status);
    return status == 200;
}

} // namespace http_client
