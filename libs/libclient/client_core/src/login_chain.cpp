// Keeping a login alive and ending it: the relogins while logged in, the MQTT reconnect while
// waiting for a login, and the logout chain down to "Logged out".
#include <client_core/call_manager.h>
#include <client_core/client_log.h>
#include <client_core/login_state_machine.h>
#include <client_core/mqtt_connector.h>

namespace morl2_client {
namespace core {

// ---- relogins --------------------------------------------------------------------------------

void LoginStateMachine::doRpcRelogin(const Event&)
{
    refuseWhenStopping("RPC relogin");
    // The machine answers the waiting caller: true when this returns, false when it raises.
    // The relogin neither asks for the configuration nor checks the version again.
    if (!rpcLogin(true))
        raiseError();
}

void LoginStateMachine::onRpcReloginRefused(const Event&)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "RPC relogin refused: not logged in.");
}

void LoginStateMachine::doMqttRelogin(const Event&)
{
    refuseWhenStopping("MQTT relogin");
    // A client may still be connected: a retry that was due while a login connected, or a
    // loss reported for a connection that came back. Connecting over it breaks the
    // connector's contract, so it goes first; the recorded subscriptions stay.
    if (!hasServerAddress()) {
        // New login data named a server that does not resolve: nothing to reconnect to.
        KVO_LOG(getLogChannel(), logging::WARN, "MQTT reconnect skipped: no server address.");
        return;
    }
    disconnectMqtt();
    if (!connectMqtt(false, nullptr) || !resubscribeMqtt())
        raiseError();
}

void LoginStateMachine::onMqttReloginFailed(const Event&)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "MQTT reconnect failed: next try in % ms.",
            timings().mqttRetry.count());
}

bool LoginStateMachine::resubscribeMqtt()
{
    bool resubscribed = false;
    if (mqttConnector_)
        mqttConnector_->resubscribe(resubscribed);
    if (!resubscribed) {
        KVO_LOG(getLogChannel(), logging::ERROR, "MQTT resubscribe failed!");
        loginStatus_ = LoginStatus::KVO_MQTT_LOGIN_FAILED;
    }
    return resubscribed;
}

void LoginStateMachine::disconnectMqtt()
{
    if (!mqttConnector_)
        return;
    bool disconnected = false;
    mqttConnector_->disconnect(disconnected);
    if (!disconnected)
        KVO_LOG(getLogChannel(), logging::ERROR, "MQTT logout failed!");
}

// ---- logout chain ----------------------------------------------------------------------------

void LoginStateMachine::onLogout(const Event& event)
{
    const auto& logout = dynamic_cast<const LogoutEvent&>(event);
    if (logout.silent)
        silent_ = true;
    if (logout.stopAutoLogin)
        switchAutoLoginOff();
}

void LoginStateMachine::doCallManagerLogout(const Event&)
{
    // Starts the unregistration; the machine waits for its report, within a bound.
    if (!logoutCallManager())
        raiseError();
}

bool LoginStateMachine::logoutCallManager()
{
    KVO_LOG(getLogChannel(), logging::INFO, "SIP logout");
    bool success = false;
    const bool loggedOut = callManager_ != nullptr && callManager_->logout(success);
    if (!loggedOut)
        KVO_LOG(getLogChannel(), logging::WARN, "SIP logout failed!");
    return loggedOut;
}

void LoginStateMachine::doRpcLogout(const Event&)
{
    // The calls that the SIP logout ended stop their door video at the server through this
    // JSON-RPC login: it ends after them, or after the bound.
    if (callManager_ && !callManager_->waitForLoggedOutCalls(timings_.loggedOutCallsVideo))
        KVO_LOG(getLogChannel(), logging::WARN,
                "The calls ended by the logout did not stop their video within % ms.",
                timings_.loggedOutCallsVideo.count());
    rpcLogout();
}

void LoginStateMachine::doMqttLogout(const Event&)
{
    // The connection itself stays: the next MQTT login replaces it, stop closes it.
    bool unsubscribed = false;
    if (mqttConnector_)
        mqttConnector_->unsubscribeTemporaries(unsubscribed);
    if (!unsubscribed)
        KVO_LOG(getLogChannel(), logging::ERROR, "Unsubscribing MQTT temporaries failed!");
}

} // namespace core
} // namespace morl2_client
