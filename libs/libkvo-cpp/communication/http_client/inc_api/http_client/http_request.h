#pragma once
// One HTTP or HTTPS request over libcurl, carried out on a worker thread of its own while it
// runs. Worker threads are kept for reuse once their request has ended: a thread's TLS library
// state is set up once, not per request. There are at most MAX_WORKER_THREADS of them; a
// request started while all are busy waits for the first that becomes free (so onFinished
// must not wait for another request).
//
// Life: construct -> start() -> (the transfer ends, fails or times out, or stop() is called)
// -> join() -> read the result and status -> destroy. Never reused. The reply body goes to the
// IHttpResponse chunk by chunk on the worker thread, followed by one empty chunk at the end;
// onFinished(name) runs on the worker as its last act.
//
// TLS: with a CA file set only that file is trusted (libcurl's built-in CA folder is not), the
// server's chain is always verified, its host name unless the authentication object switches
// the host check off. Only http and https are spoken and redirects are never followed (a
// request asking for them gets a warning). A reply body over 16 MiB ends the transfer as an
// error.
//
// Abort: every transfer of this library (HttpRequest and httpGet) runs under the abort of
// transferAbort(). Its abort() ends them at once (they fail, with an INFO line) and makes every
// later one fail at once without a connection, until its reset(). The client aborts them when
// it shuts down.

#include <http_client/authentication_object.h>

#include <http_utils/http_constants.h>
#include <http_utils/transfer_abort.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <condition_variable>

typedef struct curl_slist curl_slist_t;

namespace http_client {

class IHttpResponse
{
public:
    virtual ~IHttpResponse() = default;
    virtual void onResponseData(const std::string& chunk) = 0;
};

// Once per process, before the first handle; every entry point of this library calls it.
void ensureCurlGlobalInit();

// The abort of this library's transfers (see above); one per process.
http::TransferAbort& transferAbort();

class HttpRequest
{
public:
    enum RequestResult : std::int32_t {
        RR_NONE = 0,
        RR_ERROR = 1,
        RR_TLS_ERROR = 2,
        RR_NO_CONNECTION = 3,
        RR_TIMED_OUT = 4,
    };

    class exception : public std::exception
    {
    public:
        explicit exception(const std::string& message)
            : message_(message)
        {
        }
        const char* what() const noexcept override { return message_.c_str(); }

    private:
        std::string message_;
    };

    static constexpr std::size_t MAX_REPLY_BYTES = 16u * 1024u * 1024u;
    // The bound of the worker threads of all requests together.
    static constexpr std::size_t MAX_WORKER_THREADS = 32;

    HttpRequest(const std::string& name, const std::string& url, IHttpResponse* response,
                bool ownsCurlHandles, const std::string& method,
                const AuthenticationObject& authentication,
                const std::map<std::string, std::string>& headers, const std::string& body,
                std::int64_t timeoutMs, std::function<void(const std::string&)> onFinished,
                bool followLocation, bool includeHeaders);
    virtual ~HttpRequest();
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    void start();
    // Ends the transfer at once; any thread.
    void stop();
    void join();

    RequestResult getRequestResult() const { return result_; }
    http::status::Code getHttpStatusCode() const { return httpStatus_; }
    std::int64_t getElapsedMicroseconds() const { return elapsedUs_; }

protected:
    virtual void addHeaders();
    void appendHeader(const std::string& name, const std::string& value);

private:
    static std::size_t writeCallback(char* data, std::size_t size, std::size_t count,
                                     void* self);
    void run();
    void initCurl();
    void cleanupCurl();
    void setMethod();
    void setAuthentication();
    bool performStep();
    void waitForActivity(std::int64_t remainingMs);
    void finishTransfer();
    void logLibcurlError();
    bool isRunning();

    std::string name_;
    std::string url_;
    std::map<std::string, std::string> headers_;
    IHttpResponse* response_;
    AuthenticationObject authentication_;
    std::mutex mutex_;
    bool run_ = false;
    // The worker's state, under mutex_: started by start(), finished when run() has ended,
    // joined by join().
    bool started_ = false;
    bool finished_ = false;
    bool joined_ = false;
    std::condition_variable finishedCondition_;
    bool ownsCurlHandles_;
    std::string method_;
    std::string body_;
    void* multi_ = nullptr;
    void* easy_ = nullptr;
    curl_slist_t* headerList_ = nullptr;
    char errorBuffer_[256] = {0};
    http::status::Code httpStatus_{0};
    std::int64_t elapsedUs_ = 0;
    std::function<void(const std::string&)> onFinished_;
    std::int64_t timeoutMs_;
    RequestResult result_ = RR_NONE;
    bool followLocation_;
    bool includeHeaders_;
    std::size_t received_ = 0;
    bool endSignalled_ = false;
};

} // namespace http_client
