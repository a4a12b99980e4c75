/*
 * Runs a REST request. execute takes the body once and then calls sendRequest for at most two
 * attempts. Each attempt builds headers and TLS settings from the policies, starts an HttpRequest
 * that streams the reply into buffer_ through onResponseData and sets completed_ from its
 * callback, and waits on the condition variable. A successful status other than 204 goes to the
 * output policy through translateLogged, and a 401 may lead to one retry. The mutex guards only
 * completed_.
 */
#include <rest_client/request_adapter.h>

#include <rest_client/rest_client_log.h>

#include <basic/printable.h>
#include <http_utils/fingerprint.h>
#include <http_utils/http_constants.h>
#include <http_utils/http_utils.h>
#include <json_utils/json_utils.h>

#include <chrono>

namespace rest_client {

RequestAdapterBase::RequestAdapterBase(const std::string& method, const network::Url& url,
                                       std::int64_t timeoutMs,
                                       IAuthorizationPolicy* authorizationPolicy,
                                       IEncryptionPolicy* encryptionPolicy, bool followLocation,
                                       bool logPayload, bool sensitive)
    : method_(method)
    , url_(url)
    , urlText_(url.toString())
    , timeoutMs_(timeoutMs)
    , authorizationPolicy_(authorizationPolicy)
    , encryptionPolicy_(encryptionPolicy)
    , followLocation_(followLocation)
    , logPayload_(logPayload)
    , sensitive_(sensitive)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "Creating request adapter. '%' request for '%'",
            method_, urlText_);
    KVO_LOG(getLogChannel(), logging::TRACE, "Created request adapter. '%' request for '%'",
            method_, urlText_);
}

RequestAdapterBase::~RequestAdapterBase()
{
    KVO_LOG(getLogChannel(), logging::TRACE, "Destroying request adapter. '%' request for '%'",
            method_, urlText_);
    KVO_LOG(getLogChannel(), logging::TRACE, "Destroyed request adapter. '%' request for '%'",
            method_, urlText_);
}

void RequestAdapterBase::onResponseData(const std::string& chunk)
{
    // Chunks are appended because a reply can arrive in several pieces. sendRequest empties the
    // buffer before each attempt, so it only ever holds the latest reply.
    buffer_ += chunk;
}

bool RequestAdapterBase::execute(ExecuteResult* result)
{
    KVO_LOG(getLogChannel(), logging::TRACE, "'%' request for '%' started.", method_, urlText_);
    ExecuteResult outcome = ER_SUCCESS;
    bool success = false;
    try {
        // The body is taken once and sent unchanged in both attempts. An input policy that throws
        // ends in the catch blocks below with ER_EXCEPTION.
        const std::string body = inputBody();
        if (logPayload_ && !sensitive_)
            KVO_LOG(getLogChannel(), logging::DEBUG, "JSON payload: %", basic::forLog(body));
        else
            KVO_LOG(getLogChannel(), logging::DEBUG, "JSON payload size: %", body.size());
        // The second pass is reached only through the continue after a 401.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            KVO_LOG(getLogChannel(), logging::TRACE, "Attempt #%.", attempt);
            outcome = sendRequest(body);
            if (outcome != ER_SUCCESS)
                break;
            if (!http::isSuccessfulStatus(httpStatus_)) {
                KVO_LOG(getLogChannel(), logging::ERROR, "HTTP request failed with status '%'!",
                        httpStatus_);
                outcome = ER_HTTP_STATUS;
                // With a policy present, the refresh runs on every 401, including the second
                // attempt, and before isEnabled is asked, so a disabled policy is still refreshed
                // once. Only a first attempt with an enabled policy is repeated. For example, two
                // 401s in a row give two refreshes and ER_HTTP_STATUS.
                if (httpStatus_ == 401 && authorizationPolicy_) {
                    authorizationPolicy_->refreshAuthorization();
                    if (attempt == 1 && authorizationPolicy_->isEnabled()) {
                        KVO_LOG(getLogChannel(), logging::DEBUG, "Retrying failed HTTP request.");
                        continue;
                    }
                }
                break;
            }
            // A 204 carries no body, so the output policy is not called and success is reported
            // with no record.
            if (httpStatus_ == 204) {
                KVO_LOG(getLogChannel(), logging::DEBUG, "Success, but no content.");
                success = true;
                break;
            }
            // A non-sensitive translation failure throws and lands in the catch blocks below; only
            // the sensitive path returns false here.
            if (!translateLogged()) {
                outcome = ER_EXCEPTION;
                break;
            }
            success = true;
            break;
        }
    } catch (const json_utils::Exception& e) {
        // Its text quotes outside text escaped already.
        KVO_LOG(getLogChannel(), logging::ERROR, "Exception: %", e.what());
        outcome = ER_EXCEPTION;
        success = false;
    } catch (const std::exception& e) {
        // Other exception texts may quote arbitrary input, so they pass through basic::forLog
        // before logging.
        KVO_LOG(getLogChannel(), logging::ERROR, "Exception: %", basic::forLog(e.what()));
        outcome = ER_EXCEPTION;
        success = false;
    } catch (...) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Unknown exception!");
        outcome = ER_EXCEPTION;
        success = false;
    }
    // *result is written on every path, including after a caught exception.
    if (result)
        *result = outcome;
    KVO_LOG(getLogChannel(), logging::DEBUG, "'%' request for '%' finished. Success: '%'", method_,
            urlText_, success);
    return success;
}

bool RequestAdapterBase::translateLogged()
{
    if (!sensitive_) {
        translateReply(buffer_, false);
        return true;
    }
    // Only std::exception is caught here; anything else propagates to the catch (...) in execute.
    try {
        translateReply(buffer_, true);
        return true;
    } catch (const std::exception&) {
        // A parser's message quotes the reply, even escaped and cut the start of a token:
        // a sensitive reply is named by its length and fingerprint only.
        KVO_LOG(getLogChannel(), logging::ERROR,
                "Sensitive reply (% bytes) [%] cannot be read as the expected record!",
                buffer_.size(), http::fingerprint(buffer_));
        return false;
    }
}

std::map<std::string, std::string>
RequestAdapterBase::createHeaders(std::size_t bodyLength,
                                  const std::pair<std::string, std::string>* authorization) const
{
    std::map<std::string, std::string> headers;
    // An empty body gets the NONE type, whatever the input policy says. The tests show that this
    // Content-Type, like the empty Expect, never appears among the headers the server receives.
    headers.emplace(http::header::CONTENT_TYPE,
                    bodyLength > 0 ? inputContentType() : http::mime::NONE);
    headers.emplace(http::header::CONTENT_LENGTH, std::to_string(bodyLength));
    headers.emplace(http::header::ACCEPT, outputContentType());
    headers.emplace(http::header::EXPECT, std::string());
    // emplace leaves an existing entry untouched, so an authorization header named like one of the
    // four above would not replace that entry.
    if (authorization)
        headers.emplace(authorization->first, authorization->second);
    return headers;
}

bool RequestAdapterBase::waitForCompletion()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // A zero or negative time-out becomes a zero wait. That wait evaluates the predicate once and
    // returns false unless the callback has already run.
    const auto timeout = std::chrono::milliseconds(timeoutMs_ > 0 ? timeoutMs_ : 0);
    return condition_.wait_for(lock, timeout, [this] { return completed_; });
}

ExecuteResult RequestAdapterBase::sendRequest(const std::string& body)
{
    ExecuteResult outcome = ER_SUCCESS;
    KVO_LOG(getLogChannel(), logging::TRACE, "Executing request.");
    // Resetting buffer_ and completed_ on each attempt keeps a retry from seeing the first reply
    // or its completion flag.
    buffer_.clear();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        completed_ = false;
    }
    std::unique_ptr<http_client::HttpRequest> request;
    try {
        std::pair<std::string, std::string> authorization;
        // Without a policy the pair stays empty, and the null pointer passed below tells
        // createHeaders to add no authorization header.
        if (authorizationPolicy_)
            authorization = authorizationPolicy_->getAuthorizationHeader();
        const auto headers =
            createHeaders(body.size(), authorizationPolicy_ ? &authorization : nullptr);
        http_client::AuthenticationObject authentication;
        if (encryptionPolicy_)
            encryptionPolicy_->apply(authentication);
        request = std::make_unique<http_client::HttpRequest>(
            "Request adapter", urlText_, this, true, method_, authentication, headers, body, -1,
            [this](const std::string&) {
                {
                    // The flag is set under the mutex so that waitForCompletion cannot miss it
                    // between testing the predicate and going to sleep.
                    std::lock_guard<std::mutex> lock(mutex_);
                    completed_ = true;
                }
                condition_.notify_all();
            },
            followLocation_, false);
        request->start();
        if (!waitForCompletion()) {
            // A timed-out request is stopped here and joined below, so its worker has finished
            // before the result is read.
            request->stop();
            KVO_LOG(getLogChannel(), logging::ERROR, "'%' request for '%' timed out!", method_,
                    urlText_);
            outcome = ER_TIMED_OUT;
        }
        request->join();
        switch (request->getRequestResult()) {
        case http_client::HttpRequest::RR_NONE:
            // Only RR_NONE records a status, and it leaves in place any ER_TIMED_OUT set by the
            // wait. Every other result overwrites the outcome and leaves httpStatus_ at its
            // previous value, which is -1 if no reply ever came.
            httpStatus_ = request->getHttpStatusCode();
            break;
        case http_client::HttpRequest::RR_TLS_ERROR:
            outcome = ER_TLS_ERROR;
            break;
        case http_client::HttpRequest::RR_NO_CONNECTION:
            outcome = ER_NO_CONNECTION;
            break;
        default:
            outcome = ER_ERROR;
            break;
        }
        // On the normal path the request is destroyed here, so the cleanup below acts only when an
        // exception left the request alive.
        request.reset();
        if (sensitive_)
            KVO_LOG(getLogChannel(), logging::DEBUG, "Request finished. Buffer content: [%]",
                    http::fingerprint(buffer_));
        else
            KVO_LOG(getLogChannel(), logging::DEBUG, "Request finished. Buffer content: %",
                    basic::forLog(buffer_));
    } catch (const std::exception& e) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Exception: %", basic::forLog(e.what()));
        outcome = ER_EXCEPTION;
    } catch (...) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Unknown exception!");
        outcome = ER_EXCEPTION;
    }
    if (request) {
        request->stop();
        request.reset(); // the destructor joins a started worker
    }
    KVO_LOG(getLogChannel(), logging::TRACE, "Executed request.");
    return outcome;
}

} // namespace rest_client
