#pragma once
// The login machine's shape: its events, states with their deferral lists, and its
// transitions in the order in which they are tried. The steps behind the behaviours and
// guards come from an ILoginSteps, so the same table drives the real machine and the tests.

#include <state_machine/state_machine.h>

namespace login_machine {

using state_machine::Event;
using state_machine::EventId;

constexpr EventId UNUSED_EVENT = 1; // carried by no event; only in three deferral lists
constexpr EventId LOGOUT_EVENT = 2;
constexpr EventId RPC_RELOGIN_EVENT = 3;
constexpr EventId MQTT_RELOGIN_EVENT = 4;
constexpr EventId SIP_REGISTERED_EVENT = 5;
constexpr EventId SIP_REGISTER_FAILED_EVENT = 6;
constexpr EventId SIP_UNREGISTERED_EVENT = 7;
constexpr EventId ERROR_EVENT = 8;
constexpr EventId START_EVENT = 9;
constexpr EventId LOGIN_DATA_EVENT = 10;
constexpr EventId DELAY_EXPIRED_EVENT = 11;
constexpr EventId LOGIN2_EVENT = 12;
constexpr EventId LOGIN_POSSIBLE_EVENT = 13;
constexpr EventId SERVER_ONLINE_TIMEOUT_EVENT = 14;
constexpr EventId CANCEL_LOGIN_EVENT = 15;

// The behaviours and guards of the login machine, all run on the machine's thread.
class ILoginSteps
{
public:
    virtual ~ILoginSteps() = default;

    // States
    virtual void doLoggedOut(const Event& event) = 0;
    virtual void enterWaitingForLogin(const Event& event) = 0;
    virtual void doMqttRelogin(const Event& event) = 0;
    virtual void doDelayLogin(const Event& event) = 0;
    virtual void doStartingLogin(const Event& event) = 0;
    virtual void doTokenManagerConnect(const Event& event) = 0;
    virtual void doMqttLogin(const Event& event) = 0;
    virtual void exitWaitingForPossibleLogin(const Event& event) = 0;
    virtual void doCheckSystemVersion(const Event& event) = 0;
    virtual void doRpcLogin(const Event& event) = 0;
    virtual void doCallManagerLogin(const Event& event) = 0;
    virtual void doGetConfig(const Event& event) = 0;
    virtual void enterLoggedIn(const Event& event) = 0;
    virtual void doRpcRelogin(const Event& event) = 0;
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

    // Guards
    virtual bool guardLoggedOutToDelayLogin(const Event& event) = 0;
    virtual bool guardLoggedOutToPreLoginCheck(const Event& event) = 0;
    virtual bool versionCheckOk(const Event& event) = 0;
};

// Builds the machine's structure into `machine` (an empty machine named "Login"): the root's
// deep history "root history", the region "Login region" with its states, the composite
// "Pre-login check" with the version check, and the transitions. Returns the number of
// defects the structure check found.
int buildLoginMachine(state_machine::StateMachine& machine, ILoginSteps& steps);

} // namespace login_machine
