// The login data, the server's address and the automatic login: what the machine does before
// a login starts and after it has ended.
#include <client_core/client_log.h>
#include <client_core/core_events.h>
#include <client_core/i_notification_interface.h>
#include <client_core/login_manager.h>
#include <client_core/login_state_machine.h>

#include <event_bus/event.h>
#include <event_bus/i_event_acceptor.h>
#include <hvx_rest_api/hvx_rest_api.h>
#include <rpc_client/login_crypto.h>

#include <boost/lexical_cast.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <limits>

namespace morl2_client {
namespace core {

// ---- the server's address ------------------------------------------------------------------

bool LoginStateMachine::resolveHostName(const std::string& host, network::IpAddress& address)
{
    // A literal is taken as it is; "0.0.0.0" stands for no address and is never contacted.
    in_addr parsed{};
    if (inet_pton(AF_INET, host.c_str(), &parsed) == 1) {
        const network::IpAddress literal(host, network::IpAddress::IPV4);
        // A literal that isUsableAddress rejects ends the lookup with false; the resolver is not
        // asked about it.
        if (!isUsableAddress(literal))
            return false;
        // address is written only on success; on any false return the caller's value stays as it
        // was.
        address = literal;
        return true;
    }
    // Empty texts and texts with a NUL would ask the resolver for something else.
    if (host.empty() || host.find('\0') != std::string::npos || !hostResolver_)
        return false;
    network::IpAddress resolved;
    // A resolved address must pass the same isUsableAddress test as a literal.
    if (!hostResolver_(host, resolved) || !isUsableAddress(resolved))
        return false;
    address = resolved;
    return true;
}

bool LoginStateMachine::parseServerAddress(const std::string& server)
{
    // The text is split at its last colon: "srv:8080" gives host "srv" and port 8080, while "srv"
    // keeps the whole text as host and takes rpcPort_.
    const std::size_t colon = server.rfind(':');
    const std::string host = colon == std::string::npos ? server : server.substr(0, colon);
    if (colon == std::string::npos)
        KVO_LOG(getLogChannel(), logging::INFO, "No port given, using default: %", rpcPort_);

    network::IpAddress resolved;
    if (resolveHostName(host, resolved)) {
        serverAddress_ = resolved;
    } else {
        // A failed lookup clears the address instead of keeping the previous one, so
        // hasServerAddress turns false and serverAddressText yields empty text.
        serverAddress_ = network::IpAddress();
        KVO_LOG(getLogChannel(), logging::ERROR, "Could not resolve host name '%'!",
                textForLog(host));
    }

    if (colon == std::string::npos) {
        serverPort_ = rpcPort_;
    } else {
        const std::string portText = server.substr(colon + 1);
        try {
            // lexical_cast to a 16-bit type would read the text as a character.
            const auto port = boost::lexical_cast<std::uint32_t>(portText);
            // The digit test catches texts that lexical_cast may still accept, such as "+80";
            // "70000" fails the range test, and an empty port from "srv:" already fails in
            // lexical_cast.
            if (port > std::numeric_limits<std::uint16_t>::max()
                || portText.find_first_not_of("0123456789") != std::string::npos)
                throw boost::bad_lexical_cast(typeid(std::string), typeid(std::uint16_t));
            serverPort_ = static_cast<std::uint16_t>(port);
        } catch (const boost::bad_lexical_cast& e) {
            // On a bad port serverPort_ keeps its previous value, and the return value still
            // follows the host alone.
            KVO_LOG(getLogChannel(), logging::ERROR, "Port '%' is not a number or not in range (%)!",
                    textForLog(portText), e.what());
        }
    }
    return hasServerAddress();
}

std::string LoginStateMachine::serverAddressText() const
{
    return hasServerAddress() ? serverAddress_.toString() : std::string();
}

// ---- login data ----------------------------------------------------------------------------

void LoginStateMachine::onLoginData(const Event& event)
{
    // The reference dynamic_cast throws std::bad_cast when the event is not a LoginDataEvent.
    const auto& data = dynamic_cast<const LoginDataEvent&>(event);
    originalServerName_ = data.server;
    parseServerAddress(originalServerName_);
    userName_ = data.userName;
    // password_ always ends up holding the hash, whether the event carried it hashed or in clear
    // text.
    password_ = data.passwordHashed ? data.password : rpc_client::sha256Hex(data.password);
    userIgnoreAccountInUse_ = data.ignoreAccountInUse;
    autoLogin_ = data.autoLogin;
    // An address that did not resolve reaches nobody: the gateway gets none.
    if (restApi_)
        restApi_->setServerAddress(serverAddressText());
    // enterWaitingForLogin logs this value and then sets it back to false.
    lastLoginSuccessful_ = autoLogin_;
}

// ---- automatic login -----------------------------------------------------------------------

void LoginStateMachine::onLoginStarting(const Event&)
{
    if (!silent_ && notificationInterface_)
        notificationInterface_->notifyLoginInProgress(autoLogin_);
}

std::uint64_t LoginStateMachine::drawLoginDelay(std::uint64_t maxLoginDelay, bool autoLoginAttempt,
                                                std::uint64_t autoRetryDelay,
                                                std::mt19937& generator)
{
    std::uint64_t bound = maxLoginDelay;
    // A bound of 0 with an automatic attempt falls back to the retry delay: max 0 with retry 30
    // draws from 0..31, while max 0 on a manual login draws 0 or 1.
    if (autoLoginAttempt && bound == 0)
        bound = autoRetryDelay;
    // Both ends included: the upper one is D + 1.
    std::uniform_int_distribution<std::uint64_t> draw(0, bound + 1);
    return draw(generator);
}

void LoginStateMachine::doDelayLogin(const Event&)
{
    // Each delay gets a generator seeded anew from std::random_device.
    std::random_device seed;
    std::mt19937 generator(seed());
    const std::uint64_t seconds =
        drawLoginDelay(maxLoginDelay_, autoLoginAttempt_,
                       static_cast<std::uint64_t>(timings().autoRetryDelay.count()), generator);
    KVO_LOG(getLogChannel(), logging::INFO, "Delaying login for %s.", seconds);
    startLoginDelay(std::chrono::seconds(seconds));
}

void LoginStateMachine::doStartingLogin(const Event&)
{
    // The login manager keeps what the user entered; the password only as its hash.
    LoginData data;
    // The resolved address goes as the server, empty when it did not resolve; the text the user
    // entered travels separately as originalServerName_.
    data.server = serverAddressText();
    data.userName = userName_;
    data.password = password_;
    data.flag = false;
    if (loginManager_)
        loginManager_->updateLoginData(data, true, originalServerName_);
    // The flag set here is what the next doDelayLogin passes to drawLoginDelay.
    autoLoginAttempt_ = autoLogin_;
    // Counts attempts until onCancelLogin sets the count back to 0.
    ++loginAttempts_;
}

void LoginStateMachine::onCancelLogin(const Event&)
{
    switchAutoLoginOff();
    loginAttempts_ = 0;
}

// ---- between logins ------------------------------------------------------------------------

void LoginStateMachine::enterWaitingForLogin(const Event&)
{
    KVO_LOG(getLogChannel(), logging::DEBUG,
            "Waiting for login. Last login successful: '%', auto login: '%'",
            lastLoginSuccessful_, autoLogin_);
    lastLoginSuccessful_ = false;
    if (notificationInterface_)
        notificationInterface_->notifyWaitingForLogin();
}

void LoginStateMachine::doLoggedOut(const Event&)
{
    if (!silent_ && notificationInterface_)
        notificationInterface_->notifyLogout(NotificationStatus::KVO_OK);
    // The LOGGED_OUT event is published after the user notification, which silent_ may have
    // suppressed.
    if (eventAcceptor_)
        eventAcceptor_->acceptEvent(event_bus::makeEvent(events::LOGGED_OUT));
    // The server's version and configuration are cleared so nothing from the ended login carries
    // over into the next one.
    systemVersion_.clear();
    clientCfgData_.reset();
    clientCfgData_.port = network::Port(65535);
    // "No refresh known", as the server's -1.
    clientCfgData_.refresh = std::numeric_limits<std::uint32_t>::max();
    if (loginManager_)
        loginManager_->setServerVersion("");
}

} // namespace core
} // namespace morl2_client
