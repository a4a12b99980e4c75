/*
 * Carries out one HttpRequest through libcurl's multi interface on a pooled worker thread. start()
 * hands run() to WorkerPool; run() creates the handles, sets the options, then alternates
 * performStep and waitForActivity until the transfer ends, fails, times out, is stopped or
 * aborted, and finally tears down and calls onFinished. The caller and the worker share run_, the
 * started/finished/joined flags and multi_, all under mutex_; stop() wakes a pending poll through
 * curl_multi_wakeup on multi_. Reply bytes pass through writeCallback, bounded by MAX_REPLY_BYTES,
 * and finishTransfer sends the closing empty chunk at most once.
 */
#include <http_client/http_request.h>

#include "http_client_log.h"

#include <http_utils/fingerprint.h>

#include <basic/sprintf.h>

#include <boost/locale/encoding_utf.hpp>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>

namespace http_client {

namespace {

// Thrown inside run() for a request that an abort refused before it began.
struct aborted
{
};

// HttpRequest keeps both handles as void*; these casts give them back their libcurl types.
CURLM* asMulti(void* handle)
{
    return static_cast<CURLM*>(handle);
}

CURL* asEasy(void* handle)
{
    return static_cast<CURL*>(handle);
}

// Turns the code of a failed transfer into a RequestResult: a refused connection and the listed
// TLS codes get their own values, every other code (libcurl's own time-out included) becomes
// RR_ERROR. The request's own time-out is reported as RR_TIMED_OUT by run(), not here.
HttpRequest::RequestResult resultOf(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_CONNECT:
        return HttpRequest::RR_NO_CONNECTION;
    case CURLE_SSL_CONNECT_ERROR:       // 35: handshake failed, also plain HTTP on a TLS port
    case CURLE_PEER_FAILED_VERIFICATION: // 60: chain, expiry or host name
    case CURLE_SSL_CACERT_BADFILE:      // 77: the CA file cannot be read
    case CURLE_SSL_ISSUER_ERROR:        // 83
    case CURLE_SSL_CRL_BADFILE:         // 82
        return HttpRequest::RR_TLS_ERROR;
    default:
        return HttpRequest::RR_ERROR;
    }
}

// Threads that carry out requests. A request gets an idle thread or, when none is idle and the
// pool is below its bound, a new one; at the bound it waits in line for the next thread that
// becomes free. A thread idle for a while ends. The pool lives until the process ends (its
// threads may still wait on it then).
//
// idle_ counts the threads that run no job: those waiting for one, those just started and
// those between two jobs. Each thread changes the count for itself only, under the lock, so
// it never drifts from the threads' real number, however the wake-ups race. A thread counts
// itself idle again before its job's end is signalled: the owner of a request that has just
// ended finds that thread idle when it starts its next one.
class WorkerPool
{
public:
    // Allocated and never deleted, so no destructor runs at exit under detached threads still
    // using mutex_ and condition_; the first call creates it once even under concurrent callers.
    static WorkerPool& instance()
    {
        static WorkerPool* pool = new WorkerPool();
        return *pool;
    }

    // `job` runs on a pool thread; `then` runs on the same thread once the thread counts as
    // idle again.
    void submit(std::function<void()> job, std::function<void()> then)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Queued before the decision below, so whichever thread is woken or started finds it in
        // jobs_. Example: with two idle threads the first or second waiting job only wakes one; a
        // third waiting job starts a new thread.
        jobs_.push_back({std::move(job), std::move(then)});
        // Each waiting job needs a thread of its own among the idle ones.
        if (jobs_.size() <= idle_) {
            condition_.notify_one();
            return;
        }
        // At MAX_WORKER_THREADS the job simply stays queued; work() takes queued jobs before it
        // ever waits.
        if (threads_ >= HttpRequest::MAX_WORKER_THREADS)
            return; // the next thread that becomes free takes it
        // The new thread counts as running and idle before it is scheduled, so the next submit
        // already counts it against the waiting jobs.
        ++threads_;
        ++idle_;
        // Detached: a thread ends itself in work() and the pool tracks it only through the two
        // counters.
        std::thread(&WorkerPool::work, this).detach();
    }

private:
    struct Job
    {
        std::function<void()> run;
        std::function<void()> then;
    };

    // Runs on each pool thread, holding mutex_ except while a job or its follow-up runs, so submit
    // and other threads are never blocked by a transfer.
    void work()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (!jobs_.empty()) {
                Job job = std::move(jobs_.front());
                jobs_.pop_front();
                --idle_;
                // The lock is released for the job, which may run for as long as its transfer
                // takes.
                lock.unlock();
                job.run();
                lock.lock();
                ++idle_;
                lock.unlock();
                job.then();
                // Destroys the finished functors before taking the lock again; otherwise they
                // would be destroyed when the block is left with mutex_ held.
                job = Job();
                lock.lock();
                continue;
            }
            // The predicate returns false only when IDLE_END passed with no job, so a thread ends
            // after 30 s idle; both counters drop under the lock so submit never counts a thread
            // that is gone.
            if (!condition_.wait_for(lock, IDLE_END, [this] { return !jobs_.empty(); })) {
                --idle_;
                --threads_;
                return;
            }
        }
    }

    static constexpr std::chrono::seconds IDLE_END{30};
    std::mutex mutex_;
    std::condition_variable condition_;
    std::deque<Job> jobs_;
    std::size_t idle_ = 0;
    std::size_t threads_ = 0;
};

// The longest single wait for socket activity: stop() wakes the wait at once, this only
// bounds how late a time-out of the request itself is noticed.
constexpr std::int64_t MAX_POLL_MS = 1000;

} // namespace

// call_once lets concurrent first callers run curl_global_init exactly once; a failure is only
// logged, and later calls do not repeat it.
void ensureCurlGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
        if (code != CURLE_OK)
            KVO_LOG(getLogChannel(), logging::ERROR, "curl_global_init() failed (%)!",
                    static_cast<int>(code));
    });
}

// Allocated and never deleted, as the pool is, so it outlives every thread that may still run a
// transfer at exit.
http::TransferAbort& transferAbort()
{
    static http::TransferAbort* abort = new http::TransferAbort();
    return *abort;
}

// Copies all inputs except response, which is kept as a raw pointer and receives chunks on the
// worker until the final empty one, so it has to outlive the run.
HttpRequest::HttpRequest(const std::string& name, const std::string& url, IHttpResponse* response,
                         bool ownsCurlHandles, const std::string& method,
                         const AuthenticationObject& authentication,
                         const std::map<std::string, std::string>& headers,
                         const std::string& body, std::int64_t timeoutMs,
                         std::function<void(const std::string&)> onFinished, bool followLocation,
                         bool includeHeaders)
    : name_(name)
    , url_(url)
    , headers_(headers)
    , response_(response)
    , authentication_(authentication)
    , ownsCurlHandles_(ownsCurlHandles)
    , method_(method)
    , body_(body)
    , onFinished_(std::move(onFinished))
    , timeoutMs_(timeoutMs)
    , followLocation_(followLocation)
    , includeHeaders_(includeHeaders)
{
}

// run_ = false with the wake-up makes the worker leave its loop at its next check. The wait is for
// finished_, which the pool sets only after run() and onFinished have returned, so destroying an
// unjoined request from inside its own onFinished would wait forever.
HttpRequest::~HttpRequest()
{
    // A request destroyed without join() must not leave its worker with a dangling request.
    std::unique_lock<std::mutex> lock(mutex_);
    if (started_ && !joined_) {
        run_ = false;
        if (multi_)
            curl_multi_wakeup(asMulti(multi_));
        finishedCondition_.wait(lock, [this] { return finished_; });
    }
}

// run_ and started_ are set before submitting, so a stop() arriving before the worker begins still
// ends the request: run() then never enters its transfer loop. The follow-up sets finished_ under
// mutex_ and wakes join() and the destructor.
void HttpRequest::start()
{
    std::lock_guard<std::mutex> lock(mutex_);
    KVO_CHECK(!run_, "Running!");
    KVO_CHECK(!started_, "Already running!");
    run_ = true;
    started_ = true;
    WorkerPool::instance().submit([this] { run(); },
                                  [this] {
                                      std::lock_guard<std::mutex> lock(mutex_);
                                      finished_ = true;
                                      finishedCondition_.notify_all();
                                  });
}

// multi_ is read under mutex_ as initCurl and cleanupCurl change it, so the handle cannot be freed
// between the check and the wake-up. Before run() has created it, only the flag is cleared.
void HttpRequest::stop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    run_ = false;
    if (multi_)
        curl_multi_wakeup(asMulti(multi_));
}

// Needs run_ already cleared, by the end of the transfer or by stop(); calling it on a running
// request fails the first check instead of waiting.
void HttpRequest::join()
{
    std::unique_lock<std::mutex> lock(mutex_);
    KVO_CHECK(!run_, "Still running!");
    KVO_CHECK(started_, "No thread!");
    KVO_CHECK(!joined_, "Not joinable!");
    finishedCondition_.wait(lock, [this] { return finished_; });
    joined_ = true;
}

// run_ is written from other threads by stop() and the abort, hence the lock for each read.
bool HttpRequest::isRunning()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return run_;
}

// Virtual and protected, so a derived request can send a different list through appendHeader.
void HttpRequest::addHeaders()
{
    for (const auto& [name, value] : headers_)
        appendHeader(name, value);
}

void HttpRequest::appendHeader(const std::string& name, const std::string& value)
{
    if (name.empty())
        return;
    // "Name:" alone makes libcurl leave out a header it would add by itself.
    const std::string line = value.empty() ? name + ":" : name + ": " + value;
    KVO_LOG(getLogChannel(), logging::TRACE, "Header: %",
            value.empty() ? line : http::headerForLog(name, value));
    // curl_slist_append returns the new head or null; headerList_ is replaced only on success, so
    // the list built so far is still freed by run().
    curl_slist* appended = curl_slist_append(headerList_, line.c_str());
    if (!appended) {
        KVO_LOG(getLogChannel(), logging::ERROR, "curl_slist_append() failed (data: '%')!",
                http::headerForLog(name, value));
        logLibcurlError();
        throw exception("curl_slist_append() failed!");
    }
    headerList_ = appended;
}

// Static entry point for libcurl; self is the request given through CURLOPT_WRITEDATA. received_
// counts every byte of the transfer. Example: 16 MiB minus 10 bytes received, a chunk of 20
// arrives: the total passes the bound, the chunk is not passed on and the transfer fails.
std::size_t HttpRequest::writeCallback(char* data, std::size_t size, std::size_t count,
                                       void* self)
{
    auto* request = static_cast<HttpRequest*>(self);
    const std::size_t bytes = size * count;
    request->received_ += bytes;
    if (request->received_ > MAX_REPLY_BYTES) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Reply of '%' exceeds % bytes; transfer ended!",
                request->name_, MAX_REPLY_BYTES);
        return 0; // libcurl ends the transfer with CURLE_WRITE_ERROR
    }
    if (request->response_)
        request->response_->onResponseData(std::string(data, bytes));
    return bytes;
}

// multi_ is published under mutex_ because stop() may read it from another thread; easy_ is used
// only by the worker. If a step throws, run() catches it and cleanupCurl frees what was created.
void HttpRequest::initCurl()
{
    ensureCurlGlobalInit();
    CURLM* multi = curl_multi_init();
    if (!multi) {
        KVO_LOG(getLogChannel(), logging::ERROR, "curl_multi_init() failed!");
        throw exception("curl_multi_init() failed!");
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        multi_ = multi;
    }
    easy_ = curl_easy_init();
    if (!easy_) {
        KVO_LOG(getLogChannel(), logging::ERROR, "curl_easy_init() failed!");
        throw exception("curl_easy_init() failed!");
    }
    // Set first, so every later setopt or transfer failure leaves its text in errorBuffer_ for
    // logLibcurlError.
    const CURLcode code = curl_easy_setopt(asEasy(easy_), CURLOPT_ERRORBUFFER, errorBuffer_);
    if (code != CURLE_OK)
        KVO_LOG(getLogChannel(), logging::ERROR, "curl_easy_setopt(CURLOPT_ERRORBUFFER) failed (%)!",
                static_cast<int>(code));
}

// The easy handle is freed after run() has removed it from the multi handle. multi_ is swapped out
// under the lock so a concurrent stop() sees null and never wakes a freed handle.
void HttpRequest::cleanupCurl()
{
    if (easy_) {
        curl_easy_cleanup(asEasy(easy_));
        easy_ = nullptr;
    }
    void* multi = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::swap(multi, multi_);
    }
    if (multi) {
        const CURLMcode code = curl_multi_cleanup(asMulti(multi));
        if (code != CURLM_OK) {
            KVO_LOG(getLogChannel(), logging::ERROR, "curl_multi_cleanup() failed (%)!",
                    static_cast<int>(code));
            logLibcurlError();
        }
    }
}

void HttpRequest::logLibcurlError()
{
    // Clearing the first byte keeps the same text from being logged again by a later failure.
    if (errorBuffer_[0] != 0) {
        KVO_LOG(getLogChannel(), logging::ERROR, "libcurl error: '%'", std::string(errorBuffer_));
        errorBuffer_[0] = 0;
    }
}

namespace {

// errorText carries one % for the failing code; exceptionText is the message of the exception
// thrown to run().
template <typename T>
void setOption(CURL* easy, CURLoption option, T value, const char* errorText,
               const char* exceptionText, char* errorBuffer)
{
    const CURLcode code = curl_easy_setopt(easy, option, value);
    if (code == CURLE_OK)
        return;
    KVO_LOG(getLogChannel(), logging::ERROR, errorText, static_cast<int>(code));
    if (errorBuffer[0] != 0) {
        KVO_LOG(getLogChannel(), logging::ERROR, "libcurl error: '%'", std::string(errorBuffer));
        errorBuffer[0] = 0;
    }
    throw HttpRequest::exception(exceptionText);
}

// For the options whose log line and exception share one text.
template <typename T>
void setOption(CURL* easy, CURLoption option, T value, const std::string& text,
               char* errorBuffer)
{
    const CURLcode code = curl_easy_setopt(easy, option, value);
    if (code == CURLE_OK)
        return;
    KVO_LOG(getLogChannel(), logging::ERROR, "% (%)", text, static_cast<int>(code));
    if (errorBuffer[0] != 0) {
        KVO_LOG(getLogChannel(), logging::ERROR, "libcurl error: '%'", std::string(errorBuffer));
        errorBuffer[0] = 0;
    }
    throw HttpRequest::exception(text);
}

} // namespace

void HttpRequest::setMethod()
{
    CURL* easy = asEasy(easy_);
    // POSTFIELDS points into body_, which lives as long as the request; the explicit size sends
    // the body's exact bytes rather than stopping at the first zero byte.
    const auto withBody = [&](const std::string& method) {
        setOption(easy, CURLOPT_POSTFIELDS, body_.c_str(), "Failed to set fields for " + method + "!",
                  errorBuffer_);
        setOption(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()),
                  "Failed to set fieldsize for " + method + "!", errorBuffer_);
    };
    // GET is libcurl's default and needs no option.
    if (method_ == http::method::GET)
        return;
    if (method_ == http::method::POST) {
        setOption(easy, CURLOPT_POST, 1L, std::string("Failed to set request to POST!"),
                  errorBuffer_);
        withBody(method_);
        return;
    }
    // Any other method is sent as a custom verb; only PUT and PATCH carry the body, so e.g. DELETE
    // sends none.
    setOption(easy, CURLOPT_CUSTOMREQUEST, method_.c_str(),
              "Failed to set request to " + method_ + "!", errorBuffer_);
    if (method_ == http::method::PUT || method_ == http::method::PATCH)
        withBody(method_);
}

void HttpRequest::setAuthentication()
{
    CURL* easy = asEasy(easy_);
    const AuthenticationObject& a = authentication_;
    // An empty user sets no authentication at all; otherwise the scheme and user:password go to
    // libcurl.
    if (!a.getUser().empty()) {
        setOption(easy, CURLOPT_HTTPAUTH, static_cast<long>(a.getAuthType()),
                  std::string("Failed to set http auth type!"), errorBuffer_);
        const std::string userPassword = a.getUser() + ":" + a.getPassword();
        setOption(easy, CURLOPT_USERPWD, userPassword.c_str(),
                  std::string("Failed to set http auth password!"), errorBuffer_);
    }
    // Without the TLS flag none of the options below are set and libcurl's defaults apply, also to
    // an https URL.
    if (!a.getUseTls())
        return;
    if (!a.getServerCAPath().empty()) {
        std::string path;
        try {
            // The stop policy makes invalid UTF-16 throw instead of being silently dropped from
            // the path.
            path = boost::locale::conv::utf_to_utf<char>(a.getServerCAPath(),
                                                        boost::locale::conv::stop);
        } catch (const std::exception&) {
            KVO_LOG(getLogChannel(), logging::ERROR, "Server CA path is no valid UTF-16!");
            throw exception("Failed to set certificate path!");
        }
        KVO_LOG(getLogChannel(), logging::SPAM, "Setting server verification... ServerCAPath=%",
                path);
        // A CA folder clears CAINFO, so only the files in that folder are trusted.
        if (a.getServerCAIsDirectory()) {
            setOption(easy, CURLOPT_CAINFO, static_cast<const char*>(nullptr),
                      std::string("Failed to set certificate path!"), errorBuffer_);
            setOption(easy, CURLOPT_CAPATH, path.c_str(),
                      std::string("Failed to set certificate path!"), errorBuffer_);
        } else {
            // Only this file: not also libcurl's built-in CA folder.
            setOption(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr),
                      std::string("Failed to set certificate path!"), errorBuffer_);
            setOption(easy, CURLOPT_CAINFO, path.c_str(),
                      std::string("Failed to set certificate path!"), errorBuffer_);
        }
    }
    if (!a.getCrlPath().empty()) {
        KVO_LOG(getLogChannel(), logging::SPAM, "Setting certificate revocation list...");
        setOption(easy, CURLOPT_CRLFILE, a.getCrlPath().c_str(),
                  std::string("Failed to set certificate revocation list!"), errorBuffer_);
    }
    KVO_LOG(getLogChannel(), logging::SPAM,
            a.getVerifyHost() ? "Enabled host verification!" : "Disabled host verification!");
    // 2 makes libcurl check that the certificate names the host; 0 skips that check.
    setOption(easy, CURLOPT_SSL_VERIFYHOST, a.getVerifyHost() ? 2L : 0L,
              std::string("Failed to set verify host option!"), errorBuffer_);
    // A cleared verifyPeer only earns a warning; the option below is set to 1 in every case.
    if (!a.getVerifyPeer())
        KVO_LOG(getLogChannel(), logging::WARN,
                "Peer verification cannot be switched off; the server's chain is verified.");
    KVO_LOG(getLogChannel(), logging::SPAM, "Enabled peer verification!");
    setOption(easy, CURLOPT_SSL_VERIFYPEER, 1L, std::string("Failed to set verify peer option!"),
              errorBuffer_);
    // The client certificate and its key are set only with a certificate path; the engine options
    // follow only when an engine is named, and the key password only with an engine.
    if (!a.getClientCertPath().empty()) {
        KVO_LOG(getLogChannel(), logging::TRACE, "Setting client verification...");
        setOption(easy, CURLOPT_SSLCERT, a.getClientCertPath().c_str(),
                  std::string("Failed to set ssl cert!"), errorBuffer_);
        setOption(easy, CURLOPT_SSLCERTTYPE, a.getCertType().c_str(),
                  std::string("Failed to set ssl cert type!"), errorBuffer_);
        setOption(easy, CURLOPT_SSLKEYTYPE, a.getKeyType().c_str(),
                  std::string("Failed to set ssl key type!"), errorBuffer_);
        if (!a.getCryptoEngine().empty()) {
            setOption(easy, CURLOPT_SSLENGINE, a.getCryptoEngine().c_str(),
                      std::string("Failed to set crypto engine!"), errorBuffer_);
            setOption(easy, CURLOPT_SSLENGINE_DEFAULT, 1L,
                      std::string("Failed to set crypto engine as default!"), errorBuffer_);
            if (!a.getKeyPassword().empty())
                setOption(easy, CURLOPT_KEYPASSWD, a.getKeyPassword().c_str(),
                          std::string("Failed to set password for crypto engine!"), errorBuffer_);
        }
        setOption(easy, CURLOPT_SSLKEY, a.getClientKeyPath().c_str(),
                  std::string("Failed to set ssl key!"), errorBuffer_);
    }
}

// Several paths call this for one run (a failing step, then run()'s end branch); endSignalled_
// keeps the empty end chunk to one.
void HttpRequest::finishTransfer()
{
    if (endSignalled_)
        return;
    endSignalled_ = true;
    if (response_)
        response_->onResponseData(std::string());
}

// Returns false once the transfer is over: after a perform failure, a finished transfer with an
// error, or no running transfer left. Each of these paths has already called stop() and
// finishTransfer, which ends run()'s loop.
bool HttpRequest::performStep()
{
    int running = 0;
    const CURLMcode code = curl_multi_perform(asMulti(multi_), &running);
    if (code != CURLM_OK) {
        KVO_LOG(getLogChannel(), logging::ERROR, "'%': Request (perform) failed!", name_);
        logLibcurlError();
        result_ = RR_ERROR;
        stop();
        finishTransfer();
        return false;
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(asMulti(multi_), &left)) {
        // Done messages with CURLE_OK are skipped; a successful end is detected by running
        // dropping to 0 below.
        if (message->msg != CURLMSG_DONE || message->data.result == CURLE_OK)
            continue;
        const CURLcode failure = message->data.result;
        KVO_LOG(getLogChannel(), logging::ERROR, "'%': Single request failed (%)!", name_,
                static_cast<int>(failure));
        result_ = resultOf(failure);
        logLibcurlError();
        stop();
        finishTransfer();
        return false;
    }
    if (running == 0) {
        stop();
        finishTransfer();
        return false;
    }
    return true;
}

void HttpRequest::waitForActivity(std::int64_t remainingMs)
{
    // Bounded to 0..MAX_POLL_MS. Example: 2500 ms left waits 1000; -3 left waits 0, so the poll
    // returns at once.
    const std::int64_t waitMs = std::max<std::int64_t>(0, std::min(remainingMs, MAX_POLL_MS));
    const CURLMcode code =
        curl_multi_poll(asMulti(multi_), nullptr, 0, static_cast<int>(waitMs), nullptr);
    if (code != CURLM_OK) {
        KVO_LOG(getLogChannel(), logging::ERROR, "curl_multi_poll() failed (%)!",
                static_cast<int>(code));
        throw exception("curl_multi_poll() failed!");
    }
}

void HttpRequest::run()
{
    result_ = RR_NONE;
    // Records whether the easy handle was attached, so only an attached handle is removed at the
    // end.
    bool added = false;
    try {
        // Only with ownsCurlHandles_ does run() create the handles itself; without both handles
        // the add below takes the failure path with CURLM_BAD_HANDLE.
        if (ownsCurlHandles_)
            initCurl();
        const CURLMcode added_code =
            (multi_ && easy_) ? curl_multi_add_handle(asMulti(multi_), asEasy(easy_))
                              : CURLM_BAD_HANDLE;
        if (added_code != CURLM_OK) {
            KVO_LOG(getLogChannel(), logging::ERROR, "curl_multi_add_handle() failed (%)!",
                    static_cast<int>(added_code));
            logLibcurlError();
            KVO_LOG(getLogChannel(), logging::INFO, "Request finished ('%' '%')!", method_, url_);
            throw exception("curl_multi_add_handle() failed!");
        }
        added = true;
        CURL* easy = asEasy(easy_);
        setOption(easy, CURLOPT_URL, url_.c_str(), "curl_easy_setopt(CURLOPT_URL) failed (%)!",
                  "curl_easy_setopt(CURLOPT_URL) failed!", errorBuffer_);
        // Keeps libcurl from using signals, which a multi-threaded process needs.
        setOption(easy, CURLOPT_NOSIGNAL, 1L, "curl_easy_setopt(CURLOPT_NOSIGNAL) failed (%)!",
                  "curl_easy_setopt(CURLOPT_NOSIGNAL) failed!", errorBuffer_);
        setOption(easy, CURLOPT_PROTOCOLS_STR, "http,https",
                  "curl_easy_setopt(CURLOPT_PROTOCOLS_STR) failed (%)!",
                  "curl_easy_setopt(CURLOPT_PROTOCOLS_STR) failed!", errorBuffer_);
        setOption(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https",
                  "curl_easy_setopt(CURLOPT_REDIR_PROTOCOLS_STR) failed (%)!",
                  "curl_easy_setopt(CURLOPT_REDIR_PROTOCOLS_STR) failed!", errorBuffer_);
        setMethod();
        setAuthentication();
        // Headers then reach writeCallback together with the body and count toward the reply
        // bound.
        if (includeHeaders_)
            curl_easy_setopt(easy, CURLOPT_HEADER, 1L);
        setOption(easy, CURLOPT_WRITEFUNCTION, &HttpRequest::writeCallback,
                  "curl_easy_setopt(CURLOPT_WRITEFUNCTION) failed (%)!",
                  "curl_easy_setopt(CURLOPT_WRITEFUNCTION) failed!", errorBuffer_);
        setOption(easy, CURLOPT_WRITEDATA, static_cast<void*>(this),
                  "curl_easy_setopt(CURLOPT_WRITEDATA) failed (%)!",
                  "curl_easy_setopt(CURLOPT_WRITEDATA) failed!", errorBuffer_);
        // The header list must be complete before it is handed over; appendHeader may throw,
        // ending run() with RR_ERROR.
        addHeaders();
        setOption(easy, CURLOPT_HTTPHEADER, headerList_,
                  "curl_easy_setopt(CURLOPT_HTTPHEADER) failed (%)!",
                  "curl_easy_setopt(CURLOPT_HTTPHEADER) failed!", errorBuffer_);
        if (followLocation_)
            KVO_LOG(getLogChannel(), logging::WARN, "Redirects are not followed ('%' '%').",
                    method_, url_);

        // An abort ends the transfer as a stop from outside does; one that came before it
        // began fails it here, before any connection.
        const http::TransferAbort::Registration registration(transferAbort(), [this] { stop(); });
        // A refusal is thrown as aborted so its catch below ends the request without the EMERG log
        // of an unexpected exception.
        if (registration.abortedBefore()) {
            KVO_LOG(getLogChannel(), logging::INFO, "Request aborted before it began ('%' '%').",
                    method_, url_);
            throw aborted();
        }

        // The time-out counts from here, after setup, not from start().
        const auto startTime = std::chrono::steady_clock::now();
        const auto elapsedMs = [&startTime] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - startTime)
                .count();
        };
        bool timedOut = false;
        while (isRunning()) {
            // The check is strict. Example: timeoutMs_ 5000 at 4200 ms elapsed waits min(801,
            // 1000) = 801 ms below; the +1 makes the next check see more than 5000. A timeoutMs_
            // of 0 or less never times out and waits MAX_POLL_MS per round.
            if (timeoutMs_ > 0 && elapsedMs() > timeoutMs_) {
                timedOut = true;
                break;
            }
            if (!performStep())
                continue; // the step has stopped the request
            // A stop() during the step skips the poll, which would otherwise delay the end by up
            // to a second.
            if (!isRunning())
                break;
            waitForActivity(timeoutMs_ > 0 ? timeoutMs_ - elapsedMs() + 1 : MAX_POLL_MS);
        }
        // A timed-out or aborted request reads no status and no elapsed time.
        if (timedOut) {
            KVO_LOG(getLogChannel(), logging::ERROR, "Request timed out ('%' '%')!", method_,
                    url_);
            stop();
            finishTransfer();
            result_ = RR_TIMED_OUT;
        } else if (registration.abortedDuring()) {
            KVO_LOG(getLogChannel(), logging::INFO, "Request aborted ('%' '%').", method_, url_);
            finishTransfer();
            result_ = RR_ERROR;
        } else {
            finishTransfer(); // also after a stop from outside
            elapsedUs_ = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now() - startTime)
                             .count();
            long status = 0;
            // libcurl gives 0 when no response arrived, so httpStatus_ is 0 after a failed
            // connection.
            if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) {
                httpStatus_ = static_cast<int>(status);
                KVO_LOG(getLogChannel(), logging::DEBUG,
                        "HTTP status: '%' ('%' '%') after % microseconds.", status, method_, url_,
                        elapsedUs_);
            } else {
                KVO_LOG(getLogChannel(), logging::ERROR, "Failed to retrieve HTTP status ('%' '%')!",
                        method_, url_);
                logLibcurlError();
            }
        }
    } catch (const aborted&) {
        stop();
        finishTransfer();
        result_ = RR_ERROR;
    } catch (const std::exception& e) {
        KVO_LOG(getLogChannel(), logging::EMERG,
                "HttpRequest '%': Caught unhandled std::exception. Message: %", name_, e.what());
        stop();
        finishTransfer();
        result_ = RR_ERROR;
    } catch (...) {
        KVO_LOG(getLogChannel(), logging::EMERG, "HttpRequest '%': Unknown exception!", name_);
        stop();
        finishTransfer();
        result_ = RR_ERROR;
    }
    // The handle is detached before the header list and the handles are freed, since libcurl
    // refers to both while it is attached.
    if (added && multi_ && easy_) {
        const CURLMcode code = curl_multi_remove_handle(asMulti(multi_), asEasy(easy_));
        if (code != CURLM_OK) {
            KVO_LOG(getLogChannel(), logging::WARN, "curl_multi_remove_handle() failed (%)!",
                    static_cast<int>(code));
            logLibcurlError();
        }
    }
    // curl_slist_free_all accepts null, so a run that never built a list passes here unchanged.
    curl_slist_free_all(headerList_);
    headerList_ = nullptr;
    if (ownsCurlHandles_)
        cleanupCurl();
    // The last act of run(): join() and the destructor return only after onFinished has returned,
    // since the pool sets finished_ afterwards.
    if (onFinished_)
        onFinished_(name_);
}

} // namespace http_client
