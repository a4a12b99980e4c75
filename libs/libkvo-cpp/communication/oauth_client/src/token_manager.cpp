/*
 * Runs every token operation on the executor's own thread. Each public call wraps its arguments in
 * a command that calls the matching Impl method, enqueues it and blocks until that thread has run
 * it. Credentials, tokens, expiry and authorized_ are touched only on that thread, except in stop
 * after the thread has ended and in the observer fallback for a manager that is not running.
 * Between commands, onCycleFinished sets how long the thread sleeps from the token expiry and the
 * refresh margin. When that sleep ends without a command, onWakeUpWithoutCommand renews the token.
 * Getting a token tries the refresh grant when authorized, then at most two password grants.
 */
#include <oauth_client/token_manager.h>

#include <oauth_client/oauth_client_log.h>

#include <execution/generic_command.h>
#include <http_utils/http_constants.h>

#include <algorithm>

namespace oauth_client {

namespace {

using AuthorizeCommand = execution::GenericCommandNgWithWithSixParameters<
    ITokenManagerImpl, const std::string&, const std::string&, const std::string&, bool&,
    TokenApi::GetTokenResult&, oauth::AccessToken*, &ITokenManagerImpl::authorizeImpl>;
using RevokeCommand = execution::GenericCommandNgWithWithOneParameter<
    ITokenManagerImpl, const bool&, &ITokenManagerImpl::revokeImpl>;
using GetAccessTokenCommand = execution::GenericCommandNgWithWithTwoParameters<
    ITokenManagerImpl, oauth::AccessToken&, TokenApi::GetTokenResult&,
    &ITokenManagerImpl::getAccessTokenImpl>;
using AddObserverCommand = execution::GenericCommandNgWithWithOneParameter<
    ITokenManagerImpl, IRefreshTokenObserver&, &ITokenManagerImpl::addObserverImpl>;
using RemoveObserverCommand = execution::GenericCommandNgWithWithOneParameter<
    ITokenManagerImpl, IRefreshTokenObserver&, &ITokenManagerImpl::removeObserverImpl>;

// The shortest automatic-refresh period, so that a lifetime within the margin cannot make
// the thread refresh without pause.
constexpr std::int64_t MIN_AUTO_REFRESH_MS = 1000;

// Until a token exists the thread has nothing to renew, so it sleeps until a command arrives.
execution::TimeOutWaitPolicy initialWaitPolicy()
{
    execution::TimeOutWaitPolicy policy;
    policy.timeoutMs = 0;
    policy.waitForever = true;
    return policy;
}

} // namespace

TokenManager::TokenManager(const std::string& clientId, bool autoRefresh,
                           const std::chrono::seconds& refreshMargin)
    : AsyncExecutor("Token Manager", initialWaitPolicy(), false)
    , clientId_(clientId)
    , tokenExpiry_(std::chrono::steady_clock::now())
    , autoRefresh_(autoRefresh)
    , refreshMargin_(refreshMargin)
{
}

TokenManager::~TokenManager() = default;

// tokenApi_ is set before the thread starts, so the first command already sees it.
void TokenManager::start(TokenApi* tokenApi)
{
    std::lock_guard<std::mutex> lock(lifecycleMutex_);
    tokenApi_ = tokenApi;
    AsyncExecutor::start();
    running_ = true;
}

void TokenManager::stop()
{
    std::lock_guard<std::mutex> lock(lifecycleMutex_);
    if (!running_)
        return;
    // The state is cleared only after join, once no command can still be running on the thread.
    // Observers stay registered.
    requestStop(false);
    join(false);
    running_ = false;
    tokenApi_ = nullptr;
    userName_.clear();
    password_.clear();
    accessToken_.clear();
    refreshToken_.clear();
    authorized_ = false;
    onStopped();
}

// The commands hold references to the caller's variables. Waiting here keeps those variables alive
// until the thread has written to them.
bool TokenManager::run(const std::shared_ptr<execution::Command<ITokenManagerImpl>>& command)
{
    if (!enqueue(command))
        return false;
    command->wait();
    return true;
}

void TokenManager::authorize(const std::string& userName, const std::string& clientId,
                             const std::string& password, bool& authorized,
                             TokenApi::GetTokenResult& result, oauth::AccessToken* accessToken)
{
    // If the executor refuses the command, the outputs are filled as a failure, because the thread
    // never ran.
    if (!run(std::make_shared<AuthorizeCommand>(userName, clientId, password, authorized, result,
                                                accessToken))) {
        authorized = false;
        result = TokenApi::GITR_ERROR;
        if (accessToken)
            *accessToken = std::string();
    }
}

void TokenManager::revokeTokens(const bool& revokeAtServer)
{
    // Blocks until the revocation has run. A refused command is silently ignored.
    run(std::make_shared<RevokeCommand>(revokeAtServer));
}

void TokenManager::getAccessToken(oauth::AccessToken& accessToken,
                                  TokenApi::GetTokenResult& result)
{
    if (!run(std::make_shared<GetAccessTokenCommand>(accessToken, result))) {
        accessToken = std::string();
        result = TokenApi::GITR_ERROR;
    }
}

void TokenManager::addObserver(IRefreshTokenObserver& observer)
{
    // The lock stays held while the command waits, so stop cannot end the thread between the
    // running_ check and the enqueue. A manager that is not running, or one that refuses the
    // command, changes the list directly on the caller's thread.
    std::lock_guard<std::mutex> lock(lifecycleMutex_);
    if (!running_ || !run(std::make_shared<AddObserverCommand>(observer)))
        addObserverImpl(observer);
}

void TokenManager::removeObserver(IRefreshTokenObserver& observer)
{
    std::lock_guard<std::mutex> lock(lifecycleMutex_);
    if (!running_ || !run(std::make_shared<RemoveObserverCommand>(observer)))
        removeObserverImpl(observer);
}

bool TokenManager::execute(ItemPtr item)
{
    // Always true, so every command counts as handled.
    item->execute(*this);
    return true;
}

// With an empty access token there is nothing to renew, so the thread sleeps until the next
// command. Without auto refresh the policy is left as it was, which here is always the initial
// forever-wait.
void TokenManager::onCycleFinished()
{
    auto& policy = waitPolicy();
    if (accessToken_.empty()) {
        policy.waitForever = true;
        return;
    }
    if (!autoRefresh_)
        return;
    // Remaining lifetime in whole seconds (truncated) minus the margin. For example, 3600 s left
    // with a 60 s margin gives 3540 s, so the timeout is 3,540,000 ms. With 30 s left the result
    // is -30 s, and the timeout is raised to MIN_AUTO_REFRESH_MS.
    const std::int64_t seconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(tokenExpiry_ -
                                                             std::chrono::steady_clock::now())
                .count() /
            1000000000LL -
        refreshMargin_.count();
    KVO_LOG(getLogChannel(), logging::DEBUG, "Setting auto token refresh timeout: '%' s.", seconds);
    policy.waitForever = false;
    policy.timeoutMs = std::max<std::int64_t>(seconds * 1000, MIN_AUTO_REFRESH_MS);
}

// The timeout set by onCycleFinished has run out without a command. Observers learn the outcome,
// either the new token or the empty text.
void TokenManager::onWakeUpWithoutCommand()
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Auto token refresh.");
    refreshImpl();
}

// When any credential differs from the stored ones, the old session is first revoked at the server
// (if authorized) and cleared. authorized_ then becomes false, so the new credentials get a
// password grant instead of a refresh. With unchanged credentials, an authorized manager just
// refreshes.
void TokenManager::authorizeImpl(const std::string& userName, const std::string& clientId,
                                 const std::string& password, bool& authorized,
                                 TokenApi::GetTokenResult& result, oauth::AccessToken* accessToken)
{
    if (userName != userName_ || clientId != clientId_ || password != password_)
        revokeImpl(true);
    userName_ = userName;
    clientId_ = clientId;
    password_ = password;
    oauth::AccessToken token;
    getAccessTokenImpl(token, result);
    // authorized reports whether a token came back, not the value of authorized_.
    authorized = !token.get().empty();
    if (accessToken)
        *accessToken = token;
}

void TokenManager::revokeImpl(const bool& revokeAtServer)
{
    // The server is contacted only when a session exists and a token API is set. A failed
    // revocation is only logged; the local state is cleared anyway.
    if (revokeAtServer && tokenApi_ && authorized_) {
        if (!tokenApi_->revokeToken())
            KVO_LOG(getLogChannel(), logging::INFO, "Failed to revoke refresh token!");
    }
    authorized_ = false;
    userName_.clear();
    password_.clear();
    accessToken_.clear();
    // Observers get the empty text before the refresh token is cleared. Their callbacks run on
    // this thread, inside the revocation.
    notifyObservers(std::string());
    refreshToken_.clear();
}

// The token and result are discarded; observers receive the outcome.
void TokenManager::refreshImpl()
{
    oauth::AccessToken token;
    TokenApi::GetTokenResult result = TokenApi::GITR_ERROR;
    getAccessTokenImpl(token, result);
}

// Precondition: tokenApi_ is non-null. The grant writes straight into accessToken_ and
// refreshToken_, and clears both on failure.
TokenApi::GetTokenResult TokenManager::passwordGrant(std::int64_t& lifetime)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Getting initial authorization.");
    TokenApi::GetTokenResult result = TokenApi::GITR_ERROR;
    tokenApi_->getInitialToken(result, clientId_, userName_, password_, accessToken_,
                               refreshToken_, lifetime);
    KVO_LOG(getLogChannel(), logging::DEBUG, "Get initial token result: %", toString(result));
    return result;
}

// Traced: when authorized, the refresh grant runs first. If it fails, or there was no session, a
// password grant follows, and if that fails, the retry hook runs and a second password grant
// follows. At most three requests are made. Only the first password grant calls onTlsError.
void TokenManager::getAccessTokenImpl(oauth::AccessToken& accessToken,
                                      TokenApi::GetTokenResult& result)
{
    result = TokenApi::GITR_ERROR;
    std::int64_t lifetime = 0;
    bool success = false;
    if (!tokenApi_) {
        KVO_LOG(getLogChannel(), logging::WARN, "No token API!");
        authorized_ = false;
    } else {
        if (authorized_) {
            KVO_LOG(getLogChannel(), logging::DEBUG, "Refreshing authorization.");
            // A failed refresh clears accessToken_ and refreshToken_ through the references.
            tokenApi_->refreshToken(result, clientId_, refreshToken_, accessToken_, lifetime);
            authorized_ = result == TokenApi::GITR_SUCCESS;
            success = authorized_;
        }
        if (!success) {
            result = passwordGrant(lifetime);
            if (result == TokenApi::GITR_TLS_ERROR) {
                KVO_LOG(getLogChannel(), logging::DEBUG, "TLS error detected!");
                onTlsError();
            }
            authorized_ = result == TokenApi::GITR_SUCCESS;
            success = authorized_;
        }
        if (!success) {
            KVO_LOG(getLogChannel(), logging::WARN, "Retrying to get initial authorization.");
            onRetryInitialAuthorization();
            result = passwordGrant(lifetime);
            authorized_ = result == TokenApi::GITR_SUCCESS;
            success = authorized_;
        }
    }
    if (success) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Authorization successful.");
        accessToken = accessToken_;
        // A lifetime of 0 puts the expiry at now, so with auto refresh the next attempt comes
        // after MIN_AUTO_REFRESH_MS or later.
        tokenExpiry_ = std::chrono::steady_clock::now() + std::chrono::seconds(lifetime);
        notifyObservers(accessToken_);
        return;
    }
    KVO_LOG(getLogChannel(), logging::ERROR, "Authorization failed!");
    accessToken_.clear();
    refreshToken_.clear();
    accessToken = std::string();
    // Resetting the expiry and clearing the token makes onCycleFinished wait forever instead of
    // scheduling a refresh.
    tokenExpiry_ = std::chrono::steady_clock::now();
    notifyObservers(std::string());
}

void TokenManager::notifyObservers(const std::string& accessToken)
{
    // Called on the manager's thread, so each observer's tokenRefreshed runs there as well.
    for (IRefreshTokenObserver* observer : observers_) {
        if (!observer) {
            KVO_LOG(getLogChannel(), logging::ERROR,
                    "There is a nullptr to a IRefreshTokenObserver.");
            continue;
        }
        observer->tokenRefreshed(accessToken);
    }
}

void TokenManager::addObserverImpl(IRefreshTokenObserver& observer)
{
    // A second registration of the same object is ignored with a warning, so an observer is never
    // told twice.
    if (std::find(observers_.begin(), observers_.end(), &observer) != observers_.end()) {
        KVO_LOG(getLogChannel(), logging::WARN, "Pointer already exists in observer list.");
        return;
    }
    observers_.push_back(&observer);
}

void TokenManager::removeObserverImpl(IRefreshTokenObserver& observer)
{
    // Removes every entry for this object. Removing an object that was never added does nothing.
    observers_.erase(std::remove(observers_.begin(), observers_.end(), &observer),
                     observers_.end());
}

// tokenManager_ is not owned and must outlive this policy. onEmptyToken may be empty, in which
// case no callback runs.
TokenAuthorizationPolicy::TokenAuthorizationPolicy(TokenManager* tokenManager,
                                                   std::function<void()> onEmptyToken)
    : tokenManager_(tokenManager)
    , onEmptyToken_(std::move(onEmptyToken))
{
}

void TokenAuthorizationPolicy::startObserving()
{
    tokenManager_->addObserver(*this);
}

void TokenAuthorizationPolicy::stopObserving()
{
    tokenManager_->removeObserver(*this);
}

std::pair<std::string, std::string> TokenAuthorizationPolicy::getAuthorizationHeader()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // With an empty token the header value is "Bearer " followed by nothing.
    return {http::header::AUTHORIZATION, http::auth::BEARER + " " + token_};
}

// When enabled, this blocks until the manager's thread has produced a token; the result code is
// ignored. When disabled, no request is made and the stored token becomes empty, which runs
// onEmptyToken_. While observing, the same token also arrives through tokenRefreshed.
void TokenAuthorizationPolicy::refreshAuthorization()
{
    oauth::AccessToken token;
    if (isEnabled()) {
        TokenApi::GetTokenResult result = TokenApi::GITR_ERROR;
        tokenManager_->getAccessToken(token, result);
    }
    setToken(token);
}

bool TokenAuthorizationPolicy::isEnabled()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return enabled_;
}

void TokenAuthorizationPolicy::setEnabled(bool enabled)
{
    std::lock_guard<std::mutex> lock(mutex_);
    enabled_ = enabled;
}

void TokenAuthorizationPolicy::tokenRefreshed(std::string accessToken)
{
    setToken(accessToken);
}

// onEmptyToken_ runs while mutex_ is held, so it must not call this policy's locking methods.
// std::mutex is not recursive.
void TokenAuthorizationPolicy::setToken(const std::string& token)
{
    std::lock_guard<std::mutex> lock(mutex_);
    token_ = token;
    if (token_.empty() && onEmptyToken_)
        onEmptyToken_();
}

} // namespace oauth_client
