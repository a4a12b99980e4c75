#pragma once
// The steps of the login state machine: the behaviours its table binds to its states and
// transitions. All run on the machine's thread, one at a time.
//
// A do behaviour that fails sets `loginStatus_` and throws state_machine::BehaviourError with
// an ErrorEvent (only where the state has an ErrorEvent transition); any other exception that
// leaves a step is caught by the machine, logged at ERROR, and counts as KVO_INTERNAL_ERROR.
// The machine itself keeps the timers of the table, answers relogin requests and checks
// the guards of "Logged out"; the steps change the data the guards read.

#include <client_core/core_types.h>

#include <state_machine/state_machine.h>

namespace morl2_client {
namespace core {

class ILoginSteps
{
public:
    using Event = state_machine::Event;

    virtual ~ILoginSteps() = default;

    // States
    virtual void doLoggedOut(const Event& event) = 0;
    virtual void enterWaitingForLogin(const Event& event) = 0;
    virtual void doMqttRelogin(const Event& event) = 0;
    // Computes the delay and starts it (LoginStateMachine::startLoginDelay).
    virtual void doDelayLogin(const Event& event) = 0;
    virtual void doStartingLogin(const Event& event) = 0;
    virtual void doTokenManagerConnect(const Event& event) = 0;
    // Returns normally once the server-state topic is subscribed; the machine then waits
    // for the server.
    virtual void doMqttLogin(const Event& event) = 0;
    virtual void exitWaitingForPossibleLogin(const Event& event) = 0;
    virtual void doRpcLogin(const Event& event) = 0;
    virtual void doCallManagerLogin(const Event& event) = 0;
    virtual void doGetConfig(const Event& event) = 0;
    virtual void enterLoggedIn(const Event& event) = 0;
    // Returns normally when the client is logged in again (the relogin is answered true).
    virtual void doRpcRelogin(const Event& event) = 0;
    // Starts the SIP unregistration; the machine waits for its report, within a bound.
    virtual void doCallManagerLogout(const Event& event) = 0;
    virtual void doMqttLogout(const Event& event) = 0;
    virtual void doRpcLogout(const Event& event) = 0;

    // Transitions
    virtual void onLoginData(const Event& event) = 0;
    virtual void onLoginStarting(const Event& event) = 0;
    virtual void onCancelLogin(const Event& event) = 0;
    virtual void onMqttReloginFailed(const Event& event) = 0;
    virtual void doLoginError(const Event& event) = 0;
    virtual void onServerOnlineTimeout(const Event& event) = 0;
    virtual void onMqttReloginWhileWaiting(const Event& event) = 0;
    virtual void onLogout(const Event& event) = 0;
    virtual void onRpcReloginRefused(const Event& event) = 0;

    // The version check inside "Pre-login check" (desktop machine).
    [[nodiscard]] virtual VersionCheckStatus checkSystemVersion() = 0;

    // Called by stop once the machine has halted: closes the MQTT connection.
    virtual void disconnectMqtt() = 0;
};

} // namespace core
} // namespace morl2_client
