#pragma once
// One REST request, run synchronously on the calling thread: body from the input policy,
// authorization header from the authorization policy, TLS settings from the encryption
// policy, one HttpRequest per attempt waited for with a time-out, one more attempt after a
// 401 when the authorization policy allows it, the reply handed to the output policy.
//
// A "sensitive" adapter (token requests) logs neither its body nor its reply nor any parser
// message about the reply: only lengths and fingerprints.

#include <rest_client/policies.h>

#include <http_client/http_request.h>
#include <network/url.h>

#include <basic/sprintf.h>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace rest_client {

enum ExecuteResult : std::int32_t {
    ER_SUCCESS = 0,
    ER_EXCEPTION = 1,
    ER_TIMED_OUT = 2,
    ER_TLS_ERROR = 3,
    ER_ERROR = 4,
    ER_HTTP_STATUS = 5,
    ER_NO_CONNECTION = 6,
};

// A failed REST request: its status, the reply text and "Request '<method>' for '<path>'
// failed!".
class CommunicationErrorEx : public std::exception
{
public:
    template <typename... Args>
    CommunicationErrorEx(std::int32_t httpStatus, std::string reply, const char* format,
                         const Args&... args)
        : message_(basic::sprintf(format, args...))
        , httpStatus_(httpStatus)
        , reply_(std::move(reply))
    {
    }
    const char* what() const noexcept override { return message_.c_str(); }
    std::int32_t getHttpStatus() const { return httpStatus_; }
    const std::string& getReply() const { return reply_; }

private:
    std::string message_;
    std::int32_t httpStatus_;
    std::string reply_;
};

// The part of every adapter that does not depend on its policies.
class RequestAdapterBase : public http_client::IHttpResponse
{
public:
    ~RequestAdapterBase() override;
    RequestAdapterBase(const RequestAdapterBase&) = delete;
    RequestAdapterBase& operator=(const RequestAdapterBase&) = delete;

    // True on success; the outcome goes to *result when given. Never throws.
    bool execute(ExecuteResult* result = nullptr);
    // The status of the last recorded reply, -1 before any.
    int getHttpStatus() const { return httpStatus_; }
    // The reply body of the last attempt.
    std::string getBufferContent() const { return buffer_; }
    void onResponseData(const std::string& chunk) override;

protected:
    RequestAdapterBase(const std::string& method, const network::Url& url, std::int64_t timeoutMs,
                       IAuthorizationPolicy* authorizationPolicy,
                       IEncryptionPolicy* encryptionPolicy, bool followLocation, bool logPayload,
                       bool sensitive);

    virtual std::string inputContentType() const = 0;
    virtual std::string inputBody() const = 0;
    virtual std::string outputContentType() const = 0;
    virtual void translateReply(const std::string& reply, bool sensitive) = 0;

private:
    ExecuteResult sendRequest(const std::string& body);
    std::map<std::string, std::string>
    createHeaders(std::size_t bodyLength,
                  const std::pair<std::string, std::string>* authorization) const;
    bool waitForCompletion();
    // The reply handed to the output policy. A sensitive reply that does not translate is
    // logged by its length and fingerprint, never by the translator's message, and gives false;
    // any other failure throws.
    bool translateLogged();

    std::string method_;
    network::Url url_;
    std::string urlText_;
    std::string buffer_;
    int httpStatus_ = -1;
    std::mutex mutex_;
    std::condition_variable condition_;
    bool completed_ = false;
    std::int64_t timeoutMs_;
    IAuthorizationPolicy* authorizationPolicy_;
    IEncryptionPolicy* encryptionPolicy_;
    bool followLocation_;
    bool logPayload_;
    bool sensitive_;
};

template <typename InputPolicy, typename OutputPolicy>
class RequestAdapter : public RequestAdapterBase
{
public:
    RequestAdapter(const std::string& method, const network::Url& url, std::int64_t timeoutMs,
                   std::unique_ptr<InputPolicy> inputPolicy,
                   std::unique_ptr<OutputPolicy> outputPolicy,
                   IAuthorizationPolicy* authorizationPolicy, IEncryptionPolicy* encryptionPolicy,
                   bool followLocation, bool logPayload, bool sensitive = false)
        : RequestAdapterBase(method, url, timeoutMs, authorizationPolicy, encryptionPolicy,
                             followLocation, logPayload, sensitive)
        , inputPolicy_(std::move(inputPolicy))
        , outputPolicy_(std::move(outputPolicy))
    {
    }

    OutputPolicy& getOutputPolicy() { return *outputPolicy_; }

protected:
    std::string inputContentType() const override { return inputPolicy_->getContentType(); }
    std::string inputBody() const override { return inputPolicy_->getBody(); }
    std::string outputContentType() const override { return outputPolicy_->getContentType(); }
    void translateReply(const std::string& reply, bool sensitive) override
    {
        outputPolicy_->translate(reply, sensitive);
    }

private:
    std::unique_ptr<InputPolicy> inputPolicy_;
    std::unique_ptr<OutputPolicy> outputPolicy_;
};

// Factories: the policies made from what the instance needs, payload logged.
template <typename OutputPolicy>
std::unique_ptr<RequestAdapter<NoInputPolicy, OutputPolicy>>
createRequestAdapter(const std::string& method, const network::Url& url, std::int64_t timeoutMs,
                     IAuthorizationPolicy* authorizationPolicy,
                     IEncryptionPolicy* encryptionPolicy, bool followLocation = false)
{
    return std::make_unique<RequestAdapter<NoInputPolicy, OutputPolicy>>(
        method, url, timeoutMs, std::make_unique<NoInputPolicy>(),
        std::make_unique<OutputPolicy>(), authorizationPolicy, encryptionPolicy, followLocation,
        true);
}

template <typename InputPolicy, typename OutputPolicy, typename Input>
std::unique_ptr<RequestAdapter<InputPolicy, OutputPolicy>>
createRequestAdapter(const std::string& method, const network::Url& url, std::int64_t timeoutMs,
                     const Input& input, IAuthorizationPolicy* authorizationPolicy,
                     IEncryptionPolicy* encryptionPolicy, bool followLocation = false)
{
    return std::make_unique<RequestAdapter<InputPolicy, OutputPolicy>>(
        method, url, timeoutMs, std::make_unique<InputPolicy>(input),
        std::make_unique<OutputPolicy>(), authorizationPolicy, encryptionPolicy, followLocation,
        true);
}

} // namespace rest_client
