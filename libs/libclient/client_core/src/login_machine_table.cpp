// The login machine's shape: its states with their deferral lists and behaviours, and its
// transitions in the order in which they are tried.

#include <client_core/client_log.h>
#include <client_core/login_state_machine.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace morl2_client {
namespace core {

using state_machine::COMPLETION;
using state_machine::StateMachine;
using state_machine::TransitionKind;
using state_machine::Vertex;

namespace {

// Looks a vertex up by name and throws std::logic_error naming it when absent, so a misspelt name
// in either table stops the build instead of giving a transition with no end.
Vertex& vertex(StateMachine& machine, const char* name)
{
    Vertex* found = machine.find(name);
    if (!found)
        throw std::logic_error(std::string("The login machine has no vertex '") + name + "'");
    return *found;
}

} // namespace

// The order of steps matters: every vertex has to exist before a transition names it. So the
// states come first, then "Final", then the composite "Pre-login check", and the transitions last.
void LoginStateMachine::buildStateMachine()
{
    using S = LoginStateMachine;
    using Check = bool (LoginStateMachine::*)(const Event&);
    // A null Step here means the state has no such behaviour; bind turns it into an empty
    // Behaviour.
    struct StateRow
    {
        const char* name;
        std::vector<EventId> deferred;
        Step entry;
        Step doBehaviour;
        Step exit;
    };
    // A null target makes the row internal: its behaviour runs and the active state is neither
    // left nor entered again.
    struct TransitionRow
    {
        std::vector<EventId> events;
        const char* source;
        const char* target; // null: internal
        Check guard;
        Step behaviour;
    };

    // The simple states of "Login region", in the order in which they are created.
    const std::vector<StateRow> states = {
        {"Ready", {LOGIN_DATA_EVENT, NO_EVENT}, nullptr, nullptr, nullptr},
        {"Waiting for initial login data", {NO_EVENT}, nullptr, nullptr, nullptr},
        {"Logged out", {NO_EVENT, MQTT_RELOGIN_EVENT}, nullptr, &S::doLoggedOut, nullptr},
        // Leaving it cancels a pending MQTT retry: none may reach a later state.
        {"Waiting for login", {}, &S::enterWaitingForLogin, nullptr, &S::leaveWaitingForLogin},
        {"MQTT relogin during wait for login", {LOGIN_DATA_EVENT}, nullptr, &S::doMqttRelogin,
         nullptr},
        {"Delay login", {MQTT_RELOGIN_EVENT}, nullptr, &S::doDelayLogin, nullptr},
        {"Starting login", {CANCEL_LOGIN_EVENT}, nullptr, &S::runStartingLogin, nullptr},
        {"Token manager connect", {CANCEL_LOGIN_EVENT}, nullptr, &S::doTokenManagerConnect,
         nullptr},
        {"MQTT login", {CANCEL_LOGIN_EVENT}, nullptr, &S::runMqttLogin, nullptr},
        {"Waiting for possible login", {}, nullptr, nullptr, &S::leaveWaitingForPossibleLogin},
        {"RPC login", {CANCEL_LOGIN_EVENT, MQTT_RELOGIN_EVENT}, nullptr, &S::doRpcLogin, nullptr},
        {"Call manager login", {RPC_RELOGIN_EVENT, MQTT_RELOGIN_EVENT}, nullptr,
         &S::doCallManagerLogin, nullptr},
        {"Get config",
         {RPC_RELOGIN_EVENT, MQTT_RELOGIN_EVENT, SIP_REGISTER_FAILED_EVENT,
          SIP_UNREGISTERED_EVENT, LOGOUT_EVENT},
         nullptr, &S::doGetConfig, nullptr},
        {"Logged in", {}, &S::runEnterLoggedIn, nullptr, nullptr},
        {"RPC relogin",
         {MQTT_RELOGIN_EVENT, SIP_REGISTER_FAILED_EVENT, SIP_UNREGISTERED_EVENT, LOGOUT_EVENT},
         nullptr, &S::runRpcRelogin, nullptr},
        {"MQTT relogin",
         {RPC_RELOGIN_EVENT, SIP_REGISTER_FAILED_EVENT, SIP_UNREGISTERED_EVENT, LOGOUT_EVENT},
         nullptr, &S::runMqttRelogin, nullptr},
        // Waits for the unregistration report at most for its bound.
        {"Call manager logout", {MQTT_RELOGIN_EVENT}, nullptr, &S::runCallManagerLogout,
         &S::leaveCallManagerLogout},
        {"MQTT logout", {MQTT_RELOGIN_EVENT}, nullptr, &S::doMqttLogout, nullptr},
        {"Token manager disconnect", {MQTT_RELOGIN_EVENT}, nullptr, nullptr, nullptr},
        {"RPC logout", {MQTT_RELOGIN_EVENT}, nullptr, &S::doRpcLogout, nullptr},
    };

    // Tried in this order; the root "Login" is the source of the last.
    const std::vector<TransitionRow> transitions = {
        {{COMPLETION}, "Initial", "Ready", nullptr, nullptr},
        {{START_EVENT}, "Ready", "Waiting for initial login data", nullptr, nullptr},
        {{LOGIN_DATA_EVENT}, "Waiting for initial login data", "Logged out", nullptr,
         &S::onLoginData},
        {{COMPLETION}, "Logged out", "Delay login", &S::guardLoggedOutToDelayLogin,
         &S::onLoginStarting},
        {{COMPLETION}, "Logged out", "Delay login", &S::guardLoggedOutToPreLoginCheck,
         &S::onLoginStarting},
        {{COMPLETION}, "Logged out", "Waiting for login", nullptr, nullptr},
        {{DELAY_EXPIRED_EVENT}, "Delay login", "Starting login", nullptr, nullptr},
        {{CANCEL_LOGIN_EVENT}, "Delay login", "Logged out", nullptr, &S::onCancelLogin},
        {{LOGIN_DATA_EVENT}, "Waiting for login", nullptr, nullptr, &S::onLoginData},
        {{MQTT_RELOGIN_EVENT}, "Waiting for login", "MQTT relogin during wait for login",
         &S::reconnectWhileWaiting, nullptr},
        {{LOGIN2_EVENT}, "Waiting for login", "Starting login", nullptr, &S::onLoginStarting},
        {{COMPLETION}, "MQTT relogin during wait for login", "Waiting for login", nullptr,
         nullptr},
        {{ERROR_EVENT}, "MQTT relogin during wait for login", "Waiting for login", nullptr,
         &S::runMqttReloginFailed},
        {{COMPLETION}, "Starting login", "Token manager connect", nullptr, nullptr},
        {{COMPLETION}, "Token manager connect", "MQTT login", nullptr, nullptr},
        {{ERROR_EVENT}, "Token manager connect", "Logged out", nullptr, &S::doLoginError},
        {{COMPLETION}, "MQTT login", "Waiting for possible login", nullptr, nullptr},
        {{ERROR_EVENT}, "MQTT login", "Token manager disconnect", nullptr, &S::doLoginError},
        {{LOGIN_POSSIBLE_EVENT}, "Waiting for possible login", "Pre-login check", nullptr,
         nullptr},
        {{SERVER_ONLINE_TIMEOUT_EVENT}, "Waiting for possible login", "MQTT logout", nullptr,
         &S::onServerOnlineTimeout},
        {{CANCEL_LOGIN_EVENT}, "Waiting for possible login", "MQTT logout", nullptr,
         &S::onCancelLogin},
        {{ERROR_EVENT}, "Waiting for possible login", "MQTT logout", nullptr, &S::doLoginError},
        {{MQTT_RELOGIN_EVENT}, "Waiting for possible login", "MQTT logout",
         &S::liveMqttRelogin, &S::onMqttReloginWhileWaiting},
        {{COMPLETION}, "Pre-login check", "RPC login", nullptr, nullptr},
        {{COMPLETION}, "RPC login", "Call manager login", nullptr, nullptr},
        {{ERROR_EVENT}, "RPC login", "Logged out", nullptr, &S::doLoginError},
        {{COMPLETION}, "Call manager login", "Get config", nullptr, nullptr},
        // No SIP account is left to log out: on with the JSON-RPC logout.
        {{ERROR_EVENT}, "Call manager login", "RPC logout", nullptr, &S::doLoginError},
        {{COMPLETION}, "Get config", "Logged in", nullptr, nullptr},
        {{RPC_RELOGIN_EVENT}, "Logged in", "RPC relogin", nullptr, nullptr},
        {{COMPLETION}, "RPC relogin", "Logged in", nullptr, nullptr},
        {{ERROR_EVENT}, "RPC relogin", "Call manager logout", nullptr, nullptr},
        {{MQTT_RELOGIN_EVENT}, "Logged in", "MQTT relogin", &S::liveMqttRelogin, nullptr},
        {{COMPLETION}, "MQTT relogin", "Logged in", nullptr, nullptr},
        {{ERROR_EVENT}, "MQTT relogin", "Call manager logout", nullptr, nullptr},
        // Raised by the relogin that gave up its wait for the server for a logout.
        {{LOGOUT_EVENT}, "MQTT relogin", "Call manager logout", nullptr, &S::runLogout},
        {{LOGOUT_EVENT}, "Logged in", "Call manager logout", nullptr, &S::runLogout},
        {{SIP_UNREGISTERED_EVENT, SIP_REGISTER_FAILED_EVENT}, "Logged in", "Call manager logout",
         nullptr, nullptr},
        {{SIP_UNREGISTERED_EVENT, SIP_REGISTER_FAILED_EVENT, ERROR_EVENT}, "Call manager logout",
         "RPC logout", nullptr, nullptr},
        {{UNREGISTRATION_TIMEOUT_EVENT}, "Call manager logout", "RPC logout", nullptr,
         &S::onUnregistrationTimeout},
        {{COMPLETION}, "RPC logout", "MQTT logout", nullptr, nullptr},
        {{COMPLETION}, "MQTT logout", "Token manager disconnect", nullptr, nullptr},
        {{COMPLETION}, "Token manager disconnect", "Logged out", nullptr, nullptr},
        // Internal: whatever state is active stays as it is, the relogin is answered false.
        {{RPC_RELOGIN_EVENT}, "Login", nullptr, nullptr, &S::refuseRpcRelogin},
        // Internal: a logout that no state takes is dropped, as before, and no longer pending.
        {{LOGOUT_EVENT}, "Login", nullptr, nullptr, &S::dropLogout},
    };

    // A state counts as raising when some row leaving it takes ERROR_EVENT. For example, "RPC
    // login" has such a row and yields true, while "Logged in" has none and yields false. Only the
    // do behaviour gets this flag; entry, exit and transition behaviours are bound with false.
    auto raisesError = [&](const char* state) {
        for (const TransitionRow& row : transitions)
            if (std::string(row.source) == state)
                for (EventId id : row.events)
                    if (id == ERROR_EVENT)
                        return true;
        return false;
    };
    // Each member pointer is wrapped in a lambda that calls it on this object and passed to
    // guarded together with the state's name. Transition behaviours are bound under their source
    // state's name.
    auto bind = [this](const char* name, Step step, bool raises) -> state_machine::Behaviour {
        if (!step)
            return {};
        return guarded(name, [this, step](const Event& e) { (this->*step)(e); }, raises);
    };
    // Rows without a guard get an empty Guard.
    auto bindGuard = [this](Check check) -> state_machine::Guard {
        if (!check)
            return {};
        return [this, check](const Event& e) { return (this->*check)(e); };
    };

    // The root is named "Login", which is the name that the last two transition rows look up as
    // their source.
    machine_ = std::make_unique<StateMachine>("Login");
    StateMachine& machine = *machine_;
    state_machine::Region& region = machine.addRegion(machine.root(), "Login region");
    // "Initial" is created before the states because the first transition row starts from it.
    machine.addInitial(region, "Initial");
    // States are added in table order, each with its own deferral list, and with its entry, do and
    // exit behaviours bound in that order.
    for (const StateRow& row : states)
        machine.addState(region, row.name,
                         {bind(row.name, row.entry, false),
                          bind(row.name, row.doBehaviour, raisesError(row.name)),
                          bind(row.name, row.exit, false)},
                         row.deferred);
    machine.addFinal(region, "Final");
    // This runs after the states because it needs the "Logged out" vertex, and before the
    // transitions because rows name "Pre-login check". Cancel and MQTT relogin events are deferred
    // while the check is active.
    addPreLoginCheck(machine, {CANCEL_LOGIN_EVENT, MQTT_RELOGIN_EVENT}, region,
                     vertex(machine, "Logged in"), vertex(machine, "Logged out"));
    // Rows are added in table order, which is the order in which they are tried. For example, from
    // "Logged out" the two guarded completions come before the unguarded one, so "Waiting for
    // login" is reached only when both guards are false.
    for (const TransitionRow& row : transitions)
        machine.addTransition(row.events, vertex(machine, row.source),
                              row.target ? &vertex(machine, row.target) : nullptr,
                              bindGuard(row.guard), bind(row.source, row.behaviour, false),
                              row.target ? TransitionKind::External : TransitionKind::Internal);
}

} // namespace core

namespace desktop_base {

using state_machine::COMPLETION;
using state_machine::Vertex;

// Builds "Pre-login check" as a composite state with its own region. It runs initial, then "Check
// system version", then either its final vertex or "Logged out". It returns the composite, whose
// completion the table then leads on to "RPC login".
state_machine::Vertex& LoginStateMachine::addPreLoginCheck(state_machine::StateMachine& machine,
                                                           std::vector<EventId> deferred,
                                                           state_machine::Region& region,
                                                           state_machine::Vertex& /*loggedIn*/,
                                                           state_machine::Vertex& loggedOut)
{
    Vertex& check = machine.addCompositeState(region, "Pre-login check", std::move(deferred));
    state_machine::Region& inner = machine.addRegion(check, "Pre-login check region");
    Vertex& initial = machine.addInitial(inner, "Pre-login check initial");
    // A check that throws counts as refused.
    auto runCheck = [this](const Event&) {
        // Set to false before the check so that a throw from checkSystemVersion cannot leave a
        // true from an earlier run, which would let the guard below pass.
        versionCheckOk_ = false;
        versionCheckOk_ = checkSystemVersion() == core::VersionCheckStatus::KVO_VERSION_OK;
    };
    Vertex& version = machine.addState(
        inner, "Check system version", {{}, guarded("Check system version", runCheck, false), {}});
    Vertex& final = machine.addFinal(inner, "Pre-login check final");
    machine.addTransition(COMPLETION, initial, version);
    // This guarded row is added before the unguarded one and is tried first, so the check's final
    // vertex is reached only while versionCheckOk_ is true.
    machine.addTransition(COMPLETION, version, final,
                          [this](const Event&) { return versionCheckOk_; });
    // When the flag is false, this row leaves the composite straight for "Logged out", and
    // doLoginError runs on the way.
    machine.addTransition(COMPLETION, version, loggedOut, {},
                          guarded("Check system version",
                                  [this](const Event& e) { doLoginError(e); }, false));
    return check;
}

} // namespace desktop_base
} // namespace morl2_client
