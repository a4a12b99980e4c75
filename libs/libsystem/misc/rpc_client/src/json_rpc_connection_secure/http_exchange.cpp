#include "json_rpc_connection_secure/http_exchange.h"

#include "json_rpc_connection_secure/json_rpc_transport.h"

#include <basic/sprintf.h>
#include <http_utils/transfer_abort.h>

#include <curl/curl.h>

namespace rpc_client {

namespace {

struct ReplyBuffer
{
    std::string body;
    std::size_t limit = 0;
    bool tooLarge = false;
};

size_t appendReply(char* data, size_t size, size_t count, void* target)
{
    auto& buffer = *static_cast<ReplyBuffer*>(target);
    const size_t bytes = size * count;
    if (bytes > buffer.limit - buffer.body.size()) {
        buffer.tooLarge = true;
        return 0; // libcurl ends the transfer with a write error
    }
    buffer.body.append(data, bytes);
    return bytes;
}

struct CurlDeleter
{
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct MultiDeleter
{
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

struct HeaderListDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

class CurlHttpExchange : public HttpExchange
{
public:
    CurlHttpExchange(const std::string& url, std::shared_ptr<http::TransferAbort> abort)
        : url_(url)
        , abort_(std::move(abort))
    {
        // Reference-counted by libcurl; the global state stays for the program's life.
        static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
        if (initialised != CURLE_OK)
            throw TransportError("libcurl cannot be initialised");
    }

    std::string post(const std::string& request, long timeoutMs,
                     std::size_t maxReplyBytes) override
    {
        // A handle per exchange, a fresh connection closed after it (also on the multi handle,
        // whose cache outlives the exchange): nothing is kept alive that libcurl could
        // silently send the request on again.
        std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
        std::unique_ptr<curl_slist, HeaderListDeleter> headerList(headers);
        if (!curl || !headers)
            throw TransportError("libcurl cannot create a request");
        if (curl_slist_append(headers, "charsets: utf-8") == nullptr)
            throw TransportError("libcurl cannot create a request");

        ReplyBuffer reply;
        reply.limit = maxReplyBytes;
        CURL* handle = curl.get();
        curl_easy_setopt(handle, CURLOPT_URL, url_.c_str());
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.size()));
        // A declared length above the bound fails before the body is read.
        curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxReplyBytes));
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendReply);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply);

        if (abort_ && !multi_) {
            multi_.reset(curl_multi_init());
            if (!multi_)
                throw TransportError("libcurl cannot create a request");
        }
        const auto code = static_cast<CURLcode>(http::TransferAbort::perform(
            handle, multi_.get(), timeoutMs, abort_.get(), AFTER_ABORT_MS));
        if (code == CURLE_ABORTED_BY_CALLBACK)
            throw TransportError("aborted");
        if (reply.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
            throw TransportError(basic::sprintf("reply larger than % bytes", maxReplyBytes));
        if (code == CURLE_OPERATION_TIMEDOUT)
            throw TransportError(basic::sprintf("no reply within % ms", timeoutMs));
        if (code != CURLE_OK)
            throw TransportError(basic::sprintf("libcurl error %: %", static_cast<int>(code),
                                                curl_easy_strerror(code)));
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        if (status != 200)
            throw TransportError(basic::sprintf("HTTP status %", status));
        return std::move(reply.body);
    }

private:
    std::string url_;
    std::shared_ptr<http::TransferAbort> abort_;
    // The multi handle that runs the exchanges under the abort, made with the first of them:
    // a handle (and its wake-up pair) per exchange cost more than the exchange's own work here.
    // It keeps no connection, as every exchange forbids reuse.
    std::unique_ptr<CURLM, MultiDeleter> multi_;
};

} // namespace

std::unique_ptr<HttpExchange> makeCurlHttpExchange(const std::string& url,
                                                   std::shared_ptr<http::TransferAbort> abort)
{
    return std::make_unique<CurlHttpExchange>(url, std::move(abort));
}

} // namespace rpc_client
