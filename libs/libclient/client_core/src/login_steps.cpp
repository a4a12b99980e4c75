// The login's steps from "Token manager connect" to "Logged in": tokens, MQTT and the wait for
// the server, the JSON-RPC login with the configuration, the SIP account, and their failures.
#include <client_core/client_log.h>
#include <client_core/core_events.h>
#include <client_core/i_notification_interface.h>
#include <client_core/login_state_machine.h>

#include <client_core/call_manager.h>
#include <client_core/mqtt_connector.h>
#include <client_core/rpc_interface.h>

#include <event_bus/event.h>
#include <event_bus/i_event_acceptor.h>

#include <dto/json/json_to_dto_translator.h>
#include <hvx_rest_api/hvx_rest_api.h>
#include <hvx_rest_api/token_manager.h>
#include <json_utils/json_utils.h>
#include <network/device_info.h>
#include <network/url.h>
#include <rest_client/jwt.h>
#include <rest_data_types/rest_paths.h>
#include <rest_data_types/server_state.h>

#include <basic/printable.h>
#include <basic/sprintf.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <limits>
#include <optional>

namespace morl2_client {
namespace core {

using client_data_types::Statuscode;
using oauth_client::TokenApi;

namespace {

// Bound on the length of a text quoted in the log through textForLog; a longer result is built
// again with the three characters of "..." taken off this bound.
constexpr std::size_t MAX_LOGGED_TEXT = 200;

// The subscribe in doMqttLogin and the unsubscribe in exitWaitingForPossibleLogin both pass this
// path, so the connector's topic tree finds the same handler node both times.
const types::Uri& serverStatePath()
{
    return rest_paths::MQTT_SERVER_STATE;
}

// The broker topic comes from the same path as the tree node, so topic and path stay in step for
// the connector's topicFitsPath check.
std::string serverStateTopic()
{
    return serverStatePath().toString(false);
}

// The host part of a server text "host[:port]", split at the last ":".
std::string hostPart(const std::string& server)
{
    // Example: "gw.local:8443" gives "gw.local"; a text without any ":" comes back unchanged.
    const std::size_t colon = server.rfind(':');
    return colon == std::string::npos ? server : server.substr(0, colon);
}

std::string uuidText(const types::CompactUuid& id)
{
    // The dashed hex form is used both in the log and in the ClientConfigChanged record.
    return id.toString(types::CompactUuid::HEX_DASHED);
}

// Why a password grant brought no token, for the log; never a refusal of the credentials.
const char* tokenFailureText(TokenApi::GetTokenResult result)
{
    // The default also covers GITR_ERROR, the value the caller starts with, so an authorize call
    // that never sets the result is logged as an error of the client.
    switch (result) {
    case TokenApi::GITR_NOREPLY:
        // Not reached, or the connection broke before the whole answer came.
        return "no answer";
    case TokenApi::GITR_TLS_ERROR:
        // A certificate problem, or someone on the path.
        return "TLS error";
    case TokenApi::GITR_SERVER_ERROR:
        // A fault of the server, or of this client and that server together.
        return "server error";
    default:
        return "error of the client";
    }
}

} // namespace

// ---- server address ---------------------------------------------------------------------------

bool LoginStateMachine::resolveWithSystem(const std::string& host, network::IpAddress& address)
{
    // An IPv4 literal is taken as it is, with no name lookup.
    if (network::IpAddress::isValid(host, network::IpAddress::IPV4)) {
        address = network::IpAddress(host, network::IpAddress::IPV4);
        return true;
    }
    // AF_INET limits the lookup to IPv4. AI_PASSIVE only matters to getaddrinfo when the host is
    // null, which never happens here.
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_INET;
    addrinfo* results = nullptr;
    const int error = ::getaddrinfo(host.c_str(), nullptr, &hints, &results);
    // On failure getaddrinfo allocates no list, so this return needs no freeaddrinfo; the error
    // code becomes readable text through gai_strerror.
    if (error != 0) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Resolve of hostname % failed because '%'",
                textForLog(host), ::gai_strerror(error));
        return false;
    }
    bool found = false;
    // Every entry is walked, and entries without an IPv4 socket address are skipped, so the answer
    // is false when no entry converts.
    for (const addrinfo* result = results; result != nullptr; result = result->ai_next) {
        if (result->ai_family != AF_INET || result->ai_addr == nullptr)
            continue;
        // INET_ADDRSTRLEN holds the longest dotted quad plus its terminating zero.
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) != nullptr &&
            network::IpAddress::isValid(text, network::IpAddress::IPV4)) {
            // The last usable result wins.
            address = network::IpAddress(text, network::IpAddress::IPV4);
            found = true;
        }
    }
    ::freeaddrinfo(results);
    return found;
}

bool LoginStateMachine::isUsableAddress(const network::IpAddress& address)
{
    return address.getVersion() != network::IpAddress::UNDEFINED && address.toString() != "0.0.0.0";
}

bool LoginStateMachine::resolveServerAgain()
{
    // A usable cached address wins: a lookup only happens after the stored address has become
    // unusable.
    if (isUsableAddress(serverAddress_))
        return true;
    const std::string host = hostPart(originalServerName_);
    network::IpAddress address;
    // An unset hostResolver_ counts as a failed lookup rather than a crash.
    const bool resolved = hostResolver_ && hostResolver_(host, address);
    if (!resolved || !isUsableAddress(address)) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Server '%' could not be resolved!",
                textForLog(originalServerName_));
        return false;
    }
    serverAddress_ = address;
    KVO_LOG(getLogChannel(), logging::INFO, "Server '%' resolved to '%'.",
            textForLog(originalServerName_), serverAddress_.toString());
    // The REST API gets the same address, so token and REST calls go to the host that MQTT and RPC
    // use.
    if (restApi_)
        restApi_->setServerAddress(serverAddress_.toString());
    return true;
}

// ---- Token manager connect ----------------------------------------------------------------------

void LoginStateMachine::doTokenManagerConnect(const Event&)
{
    // Throws when stopping, so the connect below is never started then.
    refuseWhenStopping("Token manager connect");
    if (!connectTokenManager())
        raiseError();
}

// The steps run in order: resolve the server, fetch the server's CA certificate, revoke the old
// tokens, then the password grant. Each failure sets loginStatus_ before returning false.
bool LoginStateMachine::connectTokenManager()
{
    if (!resolveServerAgain()) {
        loginStatus_ = LoginStatus::KVO_LOGIN_FAILED;
        return false;
    }
    if (!restApi_->getInitApi()->getServerCaCertificate()) {
        loginStatus_ = LoginStatus::KVO_LOGIN_FAILED;
        return false;
    }
    // Tokens held from an earlier login are dropped first, so the grant below starts with no
    // leftover tokens.
    tokenManager_->revokeTokens(true);
    bool authorized = false;
    // Starts as a generic error, so an authorize call that leaves the result alone ends in the
    // unreachable branch and not in the credentials branch.
    TokenApi::GetTokenResult result = TokenApi::GITR_ERROR;
    tokenManager_->authorize(userName_, userName_, password_, authorized, result, nullptr);
    if (authorized)
        return true;
    if (result == TokenApi::GITR_AUTHENTICATION_FAILED) {
        // Only the gateway's own refusal of the credentials is a wrong password.
        KVO_LOG(getLogChannel(), logging::ERROR,
                "Authorization at the gateway refused the credentials: automatic login off.");
        switchAutoLoginOff();
        loginStatus_ = LoginStatus::KVO_LOGIN_CREDENTIALS_INVALID;
        return false;
    }
    // Anything else is no verdict on the credentials: the server is reported unreachable and
    // automatic login stays on. A TLS error leaves the stored CA certificate as it is.
    KVO_LOG(getLogChannel(), logging::ERROR,
            "Authorization at the gateway failed (%): login failed, automatic login kept.",
            tokenFailureText(result));
    loginStatus_ = LoginStatus::KVO_LOGIN_FAILED;
    return false;
}

// ---- MQTT login and the wait for the server -----------------------------------------------------

void LoginStateMachine::doMqttLogin(const Event&)
{
    refuseWhenStopping("MQTT login");
    // The connector refuses to connect while it still holds a client (connectJob checks this), so
    // any earlier connection goes first.
    disconnectMqtt();
    std::string deviceId;
    // true clears the connector's recorded subscriptions. raiseError throws, so the subscribe
    // below only runs after a successful connect.
    if (!connectMqtt(true, &deviceId))
        raiseError();
    const std::string topic = serverStateTopic();
    bool subscribed = false;
    // Marked temporary, so unsubscribeTemporaries also removes it. The handler runs on the
    // connector's executor thread, not on the caller's.
    mqttConnector_->subscribe(
        topic, serverStatePath(), true,
        [this](const rest_data_types::WildcardValues& values,
               const std::vector<unsigned char>& payload) { onServerState(values, payload); },
        subscribed);
    if (!subscribed) {
        KVO_LOG(getLogChannel(), logging::ERROR, "MQTT subscribe for topic '%' failed!", topic);
        loginStatus_ = LoginStatus::KVO_MQTT_LOGIN_FAILED;
        raiseError();
    }
    // Only reached when the subscribe worked, because raiseError throws.
    serverStateSubscribed_ = true;
    auto record = std::make_unique<MqttUpData>();
    *record->deviceId = deviceId;
    // The device ID is empty when the JWT couldn't be parsed; the event is still sent.
    eventAcceptor_->acceptEvent(event_bus::makeEvent(events::MQTT_UP, std::move(record)));
}

bool LoginStateMachine::connectMqtt(bool clearSubscriptions, std::string* deviceId)
{
    oauth::AccessToken token;
    TokenApi::GetTokenResult result = TokenApi::GITR_ERROR;
    // The token manager hands out the token from the grant in connectTokenManager; an empty token
    // means none could be had, and result then says why.
    tokenManager_->getAccessToken(token, result);
    const std::string& accessToken = token.get();
    if (accessToken.empty()) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Getting token failed!");
        // Only the gateway's refusal is one of the credentials; a gateway that did not answer,
        // or failed itself, may be restarting.
        tokenUnanswered_ =
            result == TokenApi::GITR_NOREPLY || result == TokenApi::GITR_SERVER_ERROR;
        loginStatus_ = result == TokenApi::GITR_AUTHENTICATION_FAILED
                           ? LoginStatus::KVO_LOGIN_CREDENTIALS_INVALID
                           : LoginStatus::KVO_LOGIN_FAILED;
        return false;
    }
    if (deviceId) {
        try {
            *deviceId = rest_client::Jwt(accessToken).getDeviceUuid();
            KVO_LOG(getLogChannel(), logging::DEBUG, "Got device ID '%' from JWT.",
                    textForLog(*deviceId));
        } catch (const std::exception& e) {
            KVO_LOG(getLogChannel(), logging::ERROR, "Parsing JWT failed: %", e.what());
            deviceId->clear();
        }
    }
    // The client ID joins the user name and the MAC address of eth0 with "_", so two devices of
    // one user connect under different IDs.
    const std::string clientName = userName_ + "_" + network::getMacAddress("eth0");
    KVO_LOG(getLogChannel(), logging::DEBUG, "client name: '%'", textForLog(clientName));
    KVO_LOG(getLogChannel(), logging::DEBUG, "user name: '%'", textForLog(userName_));
    std::optional<std::wstring> caFile;
    // With no CA file path the optional stays empty, and connectJob makes a plain connection
    // instead of TLS.
    if (!caFilePath_.empty())
        caFile = caFilePath_;
    bool connected = false;
    // The access token goes to the broker as the MQTT password.
    mqttConnector_->connect(serverAddress_.toString(), network::Port(mqttPort_), clientName,
                            userName_, accessToken, caFile, clearSubscriptions, connected);
    if (!connected) {
        KVO_LOG(getLogChannel(), logging::ERROR, "MQTT connect failed!");
        loginStatus_ = LoginStatus::KVO_MQTT_LOGIN_FAILED;
    }
    return connected;
}

// Example: a 500-character text prints longer than 200, so it is built again with a bound of 197,
// leaving room for "...".
std::string LoginStateMachine::textForLog(const std::string& text)
{
    // Escaped as by basic::forLog; a cut text ends in "..." within the bound.
    const std::string mark = "...";
    const std::string shown = basic::printable(text, MAX_LOGGED_TEXT);
    if (shown.size() <= MAX_LOGGED_TEXT)
        return shown;
    return basic::printable(text, MAX_LOGGED_TEXT - mark.size());
}

// Runs on the connector's executor thread through the topic tree's handler. The outer catches keep
// every exception from reaching that thread.
void LoginStateMachine::onServerState(const rest_data_types::WildcardValues&,
                                      const std::vector<unsigned char>& payload)
{
    try {
        const std::string text(payload.begin(), payload.end());
        system_rest::system::ServerState record;
        bool read = false;
        // Only json_utils exceptions count as an unreadable payload here; translation errors of
        // other types reach the outer catch.
        try {
            const auto document = json_utils::parse(text);
            dto::json::JsonToDtoTranslator translator;
            translator.translate(*document, record);
            read = true;
        } catch (const json_utils::Exception&) {
            // The line below names the payload's size; the next one quotes it.
        }
        // An unreadable payload gets an empty state, which falls through to the "NOT possible"
        // branch below.
        if (!read) {
            KVO_LOG(getLogChannel(), logging::ERROR,
                    "Server state payload (% bytes) is no server state record.", text.size());
            *record.state = "";
        }
        KVO_LOG(getLogChannel(), logging::INFO, "Server state changed. New state is '%'.",
                textForLog(text));
        const std::string& state = record.state->valueRef();
        // Only the exact text "ONLINE" allows the login; "UPDATING" notifies, and any other text
        // is only logged.
        if (state == "ONLINE") {
            KVO_LOG(getLogChannel(), logging::DEBUG, "Login is possible.");
            // (void): a machine that no longer runs has no login to start.
            (void)notifyLoginPossible();
        } else if (state == "UPDATING") {
            KVO_LOG(getLogChannel(), logging::DEBUG, "Server is updating.");
            // The update notice is only sent while the machine runs, and only when a notification
            // interface is set.
            ifRunning([this] {
                if (notificationInterface_)
                    notificationInterface_->notifyServerUpdateRunning();
            });
        } else {
            KVO_LOG(getLogChannel(), logging::DEBUG, "Login is NOT possible.");
        }
    } catch (const std::exception& e) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Handling the server state failed: %", e.what());
    } catch (...) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Handling the server state failed.");
    }
}

void LoginStateMachine::exitWaitingForPossibleLogin(const Event&)
{
    const std::string topic = serverStateTopic();
    bool unsubscribed = false;
    mqttConnector_->unsubscribe(topic, serverStatePath(), unsubscribed);
    // Refused or not, the connector has dropped the topic's handler.
    serverStateSubscribed_ = false;
    if (!unsubscribed)
        KVO_LOG(getLogChannel(), logging::WARN,
                "MQTT unsubscribe for topic '%' failed! Did subscribe or connect fail?", topic);
}

void LoginStateMachine::onServerOnlineTimeout(const Event&)
{
    // The wait for "ONLINE" ran out: reported as a general login failure, and only when not
    // silent.
    loginStatus_ = LoginStatus::KVO_LOGIN_FAILED;
    if (!silent_)
        notificationInterface_->notifyLogin(loginStatus_);
}

void LoginStateMachine::onMqttReloginWhileWaiting(const Event&)
{
    // An MQTT relogin while still waiting for the server is reported as an MQTT login failure.
    loginStatus_ = LoginStatus::KVO_MQTT_LOGIN_FAILED;
    if (!silent_)
        notificationInterface_->notifyLogin(loginStatus_);
}

// ---- RPC login
// ------------------------------------------------------------------------------------

void LoginStateMachine::doRpcLogin(const Event&)
{
    refuseWhenStopping("RPC login");
    // Short-circuit: the configuration is only requested after a successful RPC login.
    if (!rpcLogin(false) || !requestConfig())
        raiseError();
}

bool LoginStateMachine::rpcLogin(bool isRelogin)
{
    // Either the configuration or the user can force the login past the account-in-use check.
    const bool forced = ignoreAccountInUse_ || userIgnoreAccountInUse_;
    if (ignoreAccountInUse_)
        KVO_LOG(getLogChannel(), logging::INFO, "'ignoreAccountInUse' enabled via configuration.");
    // Plain HTTP to the resolved server address and the RPC port, with an empty path.
    const network::Url url(network::PROTOCOL_HTTP, serverAddress_, network::Port(serverPort_), "");
    KVO_LOG(getLogChannel(), logging::DEBUG, "Connecting to RPC server @ URL: '%'", url.toString());
    rpcInterface_->connect(url.toString());

    KVO_LOG(getLogChannel(), logging::DEBUG, "Check account status of: '%'", textForLog(userName_));
    Statuscode status;
    rpcInterface_->isAccountInUse(userName_, status);
    bool goOn = true;
    if (status == Statuscode::ACC_IN_USE)
        KVO_LOG(getLogChannel(), logging::WARN, "Account '%' is in use on another device!",
                textForLog(userName_));
    // When forced, neither ACC_IN_USE nor a failed check stops the login; the status is only
    // logged.
    if (forced) {
        KVO_LOG(getLogChannel(), logging::WARN, "Login for account '%' will be forced!",
                textForLog(userName_));
    } else if (status == Statuscode::ACC_IN_USE) {
        loginStatus_ = LoginStatus::KVO_ACCOUNT_IN_USE;
        switchAutoLoginOff();
        rpcInterface_->disconnect();
        goOn = false;
    } else if (status != Statuscode::OK) {
        KVO_LOG(getLogChannel(), logging::INFO, "Account in use check failed (error '%')!",
                status.value());
        loginStatus_ = LoginStatus::KVO_LOGIN_FAILED;
        rpcInterface_->disconnect();
        goOn = false;
    } else {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Trying to login.");
    }

    if (goOn) {
        // Reset so a status left over from the in-use check can't count as the login's answer.
        status = Statuscode();
        rpcInterface_->login(userName_, password_, client_data_types::IpDeviceType(clientType_),
                             status, true);
        switch (status.value()) {
        case Statuscode::OK:
            KVO_LOG(getLogChannel(), logging::DEBUG, "RPC login successful.");
            loginStatus_ = LoginStatus::KVO_OK;
            // A successful login ends silent mode, so later failures are reported again.
            silent_ = false;
            break;
        case Statuscode::INV_CLIENT_TYPE:
            KVO_LOG(getLogChannel(), logging::ERROR, "Login failed! Wrong client type.");
            loginStatus_ = LoginStatus::KVO_WRONG_CLIENT_TYPE;
            break;
        case Statuscode::INVLOGIN:
            KVO_LOG(getLogChannel(), logging::ERROR, "Login failed! RPC login invalid.");
            loginStatus_ = LoginStatus::KVO_LOGIN_CREDENTIALS_INVALID;
            break;
        case Statuscode::INVSIGNATURE:
            KVO_LOG(getLogChannel(), logging::ERROR, "Login failed! RPC signature invalid.");
            loginStatus_ = LoginStatus::KVO_LOGIN_CREDENTIALS_INVALID;
            break;
        default:
            KVO_LOG(getLogChannel(), logging::ERROR, "Login failed! RPC error '%'.",
                    status.value());
            loginStatus_ = LoginStatus::KVO_LOGIN_FAILED;
            rpcInterface_->disconnect();
            break;
        }
        // The three verdicts on client type or credentials switch automatic login off. The default
        // branch has already disconnected and keeps automatic login on.
        if (status == Statuscode::INV_CLIENT_TYPE || status == Statuscode::INVLOGIN ||
            status == Statuscode::INVSIGNATURE) {
            switchAutoLoginOff();
            rpcInterface_->disconnect();
        }
    }
    // Only a relogin reports its failure here; the first login reports through raiseError in
    // doRpcLogin.
    if (isRelogin && loginStatus_ != LoginStatus::KVO_OK && !silent_)
        notificationInterface_->notifyLogin(loginStatus_);
    return loginStatus_ == LoginStatus::KVO_OK;
}

bool LoginStateMachine::requestConfig()
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Requesting config data.");
    Statuscode status;
    // Fills clientCfgData_, which publishClientConfig, loginCallManager and doGetConfig read
    // afterwards. A failure logs the RPC session out again.
    rpcInterface_->reqConfig(clientCfgData_, status);
    if (status != Statuscode::OK) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Requesting config data failed!");
        loginStatus_ = LoginStatus::KVO_NO_CFG_DATA;
        rpcLogout();
        return false;
    }
    const auto& config = clientCfgData_;
    KVO_LOG(getLogChannel(), logging::INFO,
            "System features: DoorCall %, Observ %, ManualSnaps %, CTI %, ep uuid '%'",
            config.allowDoorDirectCall, config.allowObservation, config.manPictureStore,
            config.ctiMode, uuidText(config.endpointUuid));
    notificationInterface_->notifySystemFeature(config.allowDoorDirectCall, config.allowObservation,
                                                config.manPictureStore, config.ctiMode == 1);
    publishClientConfig();
    return true;
}

// Copies the RPC configuration into a CLIENT_CONFIG_CHANGED event: ports as their plain values,
// UUIDs as dashed text, ctiMode as a flag that is true only for 1, plus this client's version and
// build.
void LoginStateMachine::publishClientConfig()
{
    KVO_CHECK(eventAcceptor_ != nullptr, "No event acceptor set?");
    const auto& config = clientCfgData_;
    auto record = std::make_unique<ClientConfigChanged>();
    *record->sipAccount = config.account;
    *record->password = config.password;
    *record->callNumber = config.number;
    *record->displayName = config.name;
    *record->serverIp = config.ip;
    *record->port = config.port.value();
    *record->refresh = config.refresh;
    *record->ihConfigured = config.ihConfigured;
    *record->lastDoorNo = config.lastDoorNo;
    *record->manPictureStore = config.manPictureStore;
    *record->allowDoorDirectCall = config.allowDoorDirectCall;
    *record->allowObservation = config.allowObservation;
    *record->stunIp = config.stunIp;
    *record->stunPort = config.stunPort.value();
    *record->hwId = config.hwId;
    *record->dyndnsName = config.dyndnsname;
    *record->rpcPort = config.rpcPort.value();
    *record->sipExtern = config.sipExtern.value();
    *record->ctiMode = config.ctiMode == 1;
    *record->ctiPhoneEndpointId = uuidText(config.ctiPhoneEndpointId);
    *record->endpointUuid = uuidText(config.endpointUuid);
    *record->automationDisplayed = config.automationDisplayed;
    *record->automationUrl = config.automationUrl;
    *record->clientVersion = clientVersion_;
    *record->clientBuild = clientBuild_;
    eventAcceptor_->acceptEvent(
        event_bus::makeEvent(events::CLIENT_CONFIG_CHANGED, std::move(record)));
}

void LoginStateMachine::rpcLogout()
{
    KVO_LOG(getLogChannel(), logging::INFO, "RPC logout");
    Statuscode status;
    // The connection is closed whatever the logout answers.
    rpcInterface_->logout(status);
    if (status != Statuscode::OK)
        KVO_LOG(getLogChannel(), logging::ERROR, "RPC logout failed!");
    rpcInterface_->disconnect();
}

// ---- SIP account, configuration, logged in ------------------------------------------------------

void LoginStateMachine::doCallManagerLogin(const Event&)
{
    refuseWhenStopping("Call manager login");
    if (!loginCallManager())
        raiseError();
}

bool LoginStateMachine::loginCallManager()
{
    // A configuration the call manager refuses only logs a warning; the SIP login still goes
    // ahead.
    const auto& config = clientCfgData_;
    if (!callManager_->setCallConfiguration(config.ctiMode, config.ctiPhoneEndpointId,
                                            config.endpointUuid, config.allowDoorDirectCall,
                                            config.allowObservation, config.manPictureStore))
        KVO_LOG(getLogChannel(), logging::WARN, "The call manager did not take the configuration.");
    // The SIP stack counts the registration time in a signed number of seconds.
    if (config.refresh > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
        // Example: a refresh of 3600 passes; 2147483648 is one above the int32 maximum and fails
        // here before the cast below could wrap it.
        KVO_LOG(getLogChannel(), logging::ERROR,
                "Call manager login failed: registration time '%' is out of range!",
                config.refresh);
        loginStatus_ = LoginStatus::KVO_SIP_LOGIN_FAILED;
        return false;
    }
    bool loggedIn = false;
    // The SIP account serves as both user and authentication name, and the configured IP text is
    // read as IPv4.
    const bool ok = callManager_->login(config.account, config.account, config.password,
                                        network::IpAddress(config.ip, network::IpAddress::IPV4),
                                        config.port, static_cast<int>(config.refresh), loggedIn);
    if (!ok || !loggedIn) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Call manager login failed!");
        loginStatus_ = LoginStatus::KVO_SIP_LOGIN_FAILED;
        return false;
    }
    return true;
}

void LoginStateMachine::doGetConfig(const Event&)
{
    // Passes the endpoint UUID from the RPC configuration on as dashed text.
    onConfig(uuidText(clientCfgData_.endpointUuid));
}

void LoginStateMachine::enterLoggedIn(const Event&)
{
    // A successful login resets the attempt counter. The status reported is the one rpcLogin left,
    // KVO_OK on this path.
    lastLoginSuccessful_ = true;
    loginAttempts_ = 0;
    notificationInterface_->notifyLogin(loginStatus_);
    eventAcceptor_->acceptEvent(event_bus::makeEvent(events::LOGGED_IN));
}

void LoginStateMachine::doLoginError(const Event&)
{
    // A login broken by the stop is nothing to tell: the client goes.
    if (silent_ || stopping_)
        return;
    // An error must never be reported with an OK status, so such a status is turned into a generic
    // failure.
    if (loginStatus_ == LoginStatus::KVO_OK) {
        KVO_LOG(getLogChannel(), logging::EMERG, "doLoginError but login status ok!");
        loginStatus_ = LoginStatus::KVO_LOGIN_FAILED;
    }
    notificationInterface_->notifyLogin(loginStatus_);
}

void LoginStateMachine::raiseError()
{
    // The steps rely on this throw: code after a raiseError call never runs.
    throw state_machine::BehaviourError(makeEvent(ERROR_EVENT));
}

void LoginStateMachine::refuseWhenStopping(const char* step)
{
    // Throws with a failed status when stopping, so no login step begins during a stop.
    if (!stopping_)
        return;
    KVO_LOG(getLogChannel(), logging::INFO, "Stopping: '%' does not begin.", step);
    loginStatus_ = LoginStatus::KVO_LOGIN_FAILED;
    raiseError();
}

} // namespace core
} // namespace morl2_client
