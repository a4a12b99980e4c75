// The login data, the server's address and the automatic login: what the machine does before
// a login starts and after it has ended.
#include <client_core/client_log.h>
#include <client_core/core_events.h>
#include <client_core/i_notification_interface.h>
#include <client_core/login_state_machine.h>

#include <event_bus/event.h>
#include <event_bus/i_event_acceptor.h>
#include <hvx_rest_api/hvx_rest_api.h>
#include <rpc_client/login_crypto.h>

#include <boost/lexical_cast.hpp>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <limits>

namespace morl2_client {
namespace core {

namespace {

constexpr std::size_t MAX_LOGGED_TEXT = 200;

// A text the user typed, made safe for one log line: cut, control characters escaped.
std::string loggable(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < MAX_LOGGED_TEXT; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (text.size() > MAX_LOGGED_TEXT)
        out += "...";
    return out;
}

// An IPv4 address the login may contact: 0.0.0.0 stands for "no address".
bool isUsableIpv4(const std::string& text)
{
    in_addr parsed{};
    return inet_pton(AF_INET, text.c_str(), &parsed) == 1 && parsed.s_addr != 0;
}

} // namespace

// ---- the server's address ------------------------------------------------------------------

void LoginStateMachine::setHostResolver(HostResolver resolver)
{
    hostResolver_ = std::move(resolver);
}

bool LoginStateMachine::resolveWithSystem(const std::string& host,
                                          std::vector<std::string>& addresses,
                                          std::string& error)
{
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_INET;
    hints.ai_socktype = 0;
    hints.ai_protocol = 0;
    addrinfo* results = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &results);
    if (rc != 0) {
        error = gai_strerror(rc);
        return false;
    }
    for (const addrinfo* result = results; result; result = result->ai_next) {
        KVO_LOG(getLogChannel(), logging::INFO, "----- NEW RESULT -----");
        KVO_LOG(getLogChannel(), logging::INFO, "ai_flags = '%'", result->ai_flags);
        KVO_LOG(getLogChannel(), logging::INFO, "ai_family = '%'", result->ai_family);
        KVO_LOG(getLogChannel(), logging::INFO, "ai_socktype = '%'", result->ai_socktype);
        KVO_LOG(getLogChannel(), logging::INFO, "ai_protocol = '%'", result->ai_protocol);
        KVO_LOG(getLogChannel(), logging::INFO, "ai_addrlen = '%'", result->ai_addrlen);
        std::string dotted;
        if (result->ai_addrlen != 0 && result->ai_addr && result->ai_family == AF_INET
            && result->ai_addrlen >= sizeof(sockaddr_in)) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
            char text[INET_ADDRSTRLEN] = {};
            if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)))
                dotted = text;
            KVO_LOG(getLogChannel(), logging::INFO, "ai_addr->sa_data = '%'", dotted);
        }
        if (result->ai_canonname)
            KVO_LOG(getLogChannel(), logging::INFO, "ai_canonname = '%'",
                    loggable(result->ai_canonname));
        if (!dotted.empty())
            addresses.push_back(dotted);
    }
    freeaddrinfo(results);
    return true;
}

bool LoginStateMachine::resolveHostName(const std::string& host, network::IpAddress& address)
{
    if (network::IpAddress::isValid(host, network::IpAddress::IPV4) && isUsableIpv4(host)) {
        address = network::IpAddress(host, network::IpAddress::IPV4);
        return true;
    }
    // Empty texts and texts with a NUL would ask the resolver for something else.
    if (host.empty() || host.find('\0') != std::string::npos)
        return false;
    std::vector<std::string> addresses;
    std::string error;
    const bool looked = hostResolver_ ? hostResolver_(host, addresses, error)
                                      : resolveWithSystem(host, addresses, error);
    if (!looked) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Resolve of hostname % failed because '%'",
                loggable(host), loggable(error));
        return false;
    }
    // The last usable answer wins.
    bool found = false;
    for (const std::string& candidate : addresses) {
        if (isUsableIpv4(candidate)) {
            address = network::IpAddress(candidate, network::IpAddress::IPV4);
            found = true;
        }
    }
    return found;
}

bool LoginStateMachine::parseServerAddress(const std::string& server)
{
    const std::size_t colon = server.rfind(':');
    const std::string host = colon == std::string::npos ? server : server.substr(0, colon);
    if (colon == std::string::npos)
        KVO_LOG(getLogChannel(), logging::INFO, "No port given, using default: %", rpcPort_);

    network::IpAddress resolved;
    if (resolveHostName(host, resolved)) {
        serverAddress_ = resolved;
    } else {
        serverAddress_ = network::IpAddress();
        KVO_LOG(getLogChannel(), logging::ERROR, "Could not resolve host name '%'!",
                loggable(host));
    }

    if (colon == std::string::npos) {
        serverPort_ = rpcPort_;
    } else {
        const std::string portText = server.substr(colon + 1);
        try {
            // lexical_cast to a 16-bit type would read the text as a character.
            const auto port = boost::lexical_cast<std::uint32_t>(portText);
            if (port > std::numeric_limits<std::uint16_t>::max()
                || portText.find_first_not_of("0123456789") != std::string::npos)
                throw boost::bad_lexical_cast(typeid(std::string), typeid(std::uint16_t));
            serverPort_ = static_cast<std::uint16_t>(port);
        } catch (const boost::bad_lexical_cast& e) {
            KVO_LOG(getLogChannel(), logging::ERROR, "Port '%' is not a number or not in range (%)!",
                    loggable(portText), e.what());
        }
    }
    return hasServerAddress();
}

bool LoginStateMachine::hasServerAddress() const
{
    return serverAddress_.getVersion() == network::IpAddress::IPV4
           && isUsableIpv4(serverAddress_.toString());
}

std::string LoginStateMachine::serverAddressText() const
{
    return hasServerAddress() ? serverAddress_.toString() : std::string();
}

// ---- login data ----------------------------------------------------------------------------

void LoginStateMachine::onLoginData(const Event& event)
{
    const auto& data = dynamic_cast<const LoginDataEvent&>(event);
    originalServerName_ = data.server;
    parseServerAddress(originalServerName_);
    userName_ = data.userName;
    password_ = data.passwordHashed ? data.password : rpc_client::sha256Hex(data.password);
    userIgnoreAccountInUse_ = data.ignoreAccountInUse;
    autoLogin_ = data.autoLogin;
    // An address that did not resolve reaches nobody: the gateway gets none.
    if (restApi_)
        restApi_->setServerAddress(serverAddressText());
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
    if (autoLoginAttempt && bound == 0)
        bound = autoRetryDelay;
    // Both ends included: the upper one is D + 1.
    std::uniform_int_distribution<std::uint64_t> draw(0, bound + 1);
    return draw(generator);
}

void LoginStateMachine::doDelayLogin(const Event&)
{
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
    data.server = serverAddressText();
    data.userName = userName_;
    data.password = password_;
    data.flag = false;
    (void)data; // LOGINMGR-PENDING updateLoginData
    autoLoginAttempt_ = autoLogin_;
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
    if (eventAcceptor_)
        eventAcceptor_->acceptEvent(event_bus::makeEvent(events::LOGGED_OUT));
    systemVersion_.clear();
    clientCfgData_.reset();
    clientCfgData_.port = network::Port(65535);
    // "No refresh known", as the server's -1.
    clientCfgData_.refresh = std::numeric_limits<std::uint32_t>::max();
    // LOGINMGR-PENDING setServerVersion("")
}

} // namespace core
} // namespace morl2_client
