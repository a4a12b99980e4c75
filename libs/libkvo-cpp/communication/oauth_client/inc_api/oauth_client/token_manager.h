#pragma once
// Keeps the OAuth tokens of the current login on its own "Token Manager" thread and hands
// out a fresh access token on demand; TokenAuthorizationPolicy puts it into REST requests.
//
// The public operations block their caller until their command has run on that thread; none
// of them may be called from it. Called before start() or after stop(), they do nothing and
// report a failure (false, GITR_ERROR, empty token); add/removeObserver then change the list
// directly. Every failure empties the stored tokens and tells the observers the empty text.

#include <oauth_client/authorization.h>
#include <oauth_client/token_api.h>

#include <execution/async_executor.h>
#include <execution/command.h>
#include <execution/wait_policy.h>
#include <rest_client/policies.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace oauth_client {

class IRefreshTokenObserver
{
public:
    virtual ~IRefreshTokenObserver() = default;
    // Each new access token, or the empty text after a failure or a revocation; on the token
    // manager's thread.
    virtual void tokenRefreshed(std::string accessToken) = 0;
};

class ITokenManagerImpl
{
public:
    virtual ~ITokenManagerImpl() = default;
    virtual void authorizeImpl(const std::string& userName, const std::string& clientId,
                               const std::string& password, bool& authorized,
                               TokenApi::GetTokenResult& result,
                               oauth::AccessToken* accessToken) = 0;
    virtual void revokeImpl(const bool& revokeAtServer) = 0;
    virtual void refreshImpl() = 0;
    virtual void getAccessTokenImpl(oauth::AccessToken& accessToken,
                                    TokenApi::GetTokenResult& result) = 0;
    virtual void addObserverImpl(IRefreshTokenObserver& observer) = 0;
    virtual void removeObserverImpl(IRefreshTokenObserver& observer) = 0;
};

class TokenManager
    : public execution::AsyncExecutor<execution::Command<ITokenManagerImpl>,
                                      execution::TimeOutWaitPolicy, std::shared_ptr>
    , public ITokenManagerImpl
{
public:
    TokenManager(const std::string& clientId, bool autoRefresh,
                 const std::chrono::seconds& refreshMargin);
    ~TokenManager() override;

    void start(TokenApi* tokenApi);
    // Ends the thread (queued commands still run), then forgets credentials and tokens.
    // Does nothing on a manager that is not running.
    void stop();

    void authorize(const std::string& userName, const std::string& clientId,
                   const std::string& password, bool& authorized,
                   TokenApi::GetTokenResult& result, oauth::AccessToken* accessToken);
    void revokeTokens(const bool& revokeAtServer);
    void getAccessToken(oauth::AccessToken& accessToken, TokenApi::GetTokenResult& result);
    void addObserver(IRefreshTokenObserver& observer);
    void removeObserver(IRefreshTokenObserver& observer);

protected:
    // Hooks for a derived manager; empty here.
    virtual void onStopped() {}
    virtual void onRetryInitialAuthorization() {}
    virtual void onTlsError() {}

    bool execute(ItemPtr item) override;
    void onCycleFinished() override;
    void onWakeUpWithoutCommand() override;

    void authorizeImpl(const std::string& userName, const std::string& clientId,
                       const std::string& password, bool& authorized,
                       TokenApi::GetTokenResult& result, oauth::AccessToken* accessToken) override;
    void revokeImpl(const bool& revokeAtServer) override;
    void refreshImpl() override;
    void getAccessTokenImpl(oauth::AccessToken& accessToken,
                            TokenApi::GetTokenResult& result) override;
    void addObserverImpl(IRefreshTokenObserver& observer) override;
    void removeObserverImpl(IRefreshTokenObserver& observer) override;

private:
    // Enqueues and waits; false when the executor refused the command.
    bool run(const std::shared_ptr<execution::Command<ITokenManagerImpl>>& command);
    void notifyObservers(const std::string& accessToken);
    TokenApi::GetTokenResult passwordGrant(std::int64_t& lifetime);

    std::string clientId_;
    TokenApi* tokenApi_ = nullptr;
    std::string userName_;
    std::string password_;
    bool authorized_ = false;
    std::string accessToken_;
    std::string refreshToken_;
    std::chrono::steady_clock::time_point tokenExpiry_;
    bool autoRefresh_;
    std::chrono::seconds refreshMargin_;
    std::vector<IRefreshTokenObserver*> observers_;
    // Held by start, stop and the observer calls, so that "running" stays true while they
    // act on it.
    std::mutex lifecycleMutex_;
    bool running_ = false;
};

// Puts "Authorization: Bearer <token>" into every request and asks the token manager for a
// new token when a request is answered with 401.
class TokenAuthorizationPolicy : public rest_client::IAuthorizationPolicy,
                                 public IRefreshTokenObserver
{
public:
    TokenAuthorizationPolicy(TokenManager* tokenManager, std::function<void()> onEmptyToken);

    void startObserving();
    void stopObserving();

    std::pair<std::string, std::string> getAuthorizationHeader() override;
    void refreshAuthorization() override;
    bool isEnabled() override;
    void setEnabled(bool enabled) override;
    void tokenRefreshed(std::string accessToken) override;

private:
    void setToken(const std::string& token);

    TokenManager* tokenManager_;
    std::mutex mutex_;
    std::string token_;
    bool enabled_ = true;
    std::function<void()> onEmptyToken_;
};

} // namespace oauth_client
