#include "login_machine_table.h"

#include <string>
#include <vector>

namespace login_machine {

using state_machine::COMPLETION;
using state_machine::StateMachine;
using state_machine::TransitionKind;
using state_machine::Vertex;

namespace {

using Step = void (ILoginSteps::*)(const Event&);
using Check = bool (ILoginSteps::*)(const Event&);

struct StateRow
{
    const char* name;
    std::vector<EventId> deferred;
    Step entry;
    Step doBehaviour;
    Step exit;
};

struct TransitionRow
{
    std::vector<EventId> events;
    const char* source;
    const char* target;
    Check guard;
    Step behaviour;
    TransitionKind kind;
};

constexpr TransitionKind EXTERNAL = TransitionKind::External;
constexpr TransitionKind INTERNAL = TransitionKind::Internal;
using S = ILoginSteps;

// The simple states of "Login region", in the order in which they are created.
const std::vector<StateRow>& states()
{
    static const std::vector<StateRow> rows = {
        {"Ready", {LOGIN_DATA_EVENT, UNUSED_EVENT}, nullptr, nullptr, nullptr},
        {"Waiting for initial login data", {UNUSED_EVENT}, nullptr, nullptr, nullptr},
        {"Logged out", {UNUSED_EVENT, MQTT_RELOGIN_EVENT}, nullptr, &S::doLoggedOut, nullptr},
        {"Waiting for login", {}, &S::enterWaitingForLogin, nullptr, nullptr},
        {"MQTT relogin during wait for login", {LOGIN_DATA_EVENT}, nullptr, &S::doMqttRelogin,
         nullptr},
        {"Delay login", {MQTT_RELOGIN_EVENT}, nullptr, &S::doDelayLogin, nullptr},
        {"Starting login", {CANCEL_LOGIN_EVENT}, nullptr, &S::doStartingLogin, nullptr},
        {"Token manager connect", {CANCEL_LOGIN_EVENT}, nullptr, &S::doTokenManagerConnect,
         nullptr},
        {"MQTT login", {CANCEL_LOGIN_EVENT}, nullptr, &S::doMqttLogin, nullptr},
        {"Waiting for possible login", {}, nullptr, nullptr, &S::exitWaitingForPossibleLogin},
        {"RPC login", {CANCEL_LOGIN_EVENT, MQTT_RELOGIN_EVENT}, nullptr, &S::doRpcLogin, nullptr},
        {"Call manager login", {RPC_RELOGIN_EVENT, MQTT_RELOGIN_EVENT}, nullptr,
         &S::doCallManagerLogin, nullptr},
        {"Get config",
         {RPC_RELOGIN_EVENT, MQTT_RELOGIN_EVENT, SIP_REGISTER_FAILED_EVENT,
          SIP_UNREGISTERED_EVENT, LOGOUT_EVENT},
         nullptr, &S::doGetConfig, nullptr},
        {"Logged in", {}, &S::enterLoggedIn, nullptr, nullptr},
        {"RPC relogin",
         {MQTT_RELOGIN_EVENT, SIP_REGISTER_FAILED_EVENT, SIP_UNREGISTERED_EVENT, LOGOUT_EVENT},
         nullptr, &S::doRpcRelogin, nullptr},
        {"MQTT relogin",
         {RPC_RELOGIN_EVENT, SIP_REGISTER_FAILED_EVENT, SIP_UNREGISTERED_EVENT, LOGOUT_EVENT},
         nullptr, &S::doMqttRelogin, nullptr},
        {"Call manager logout", {MQTT_RELOGIN_EVENT}, nullptr, &S::doCallManagerLogout, nullptr},
        {"MQTT logout", {MQTT_RELOGIN_EVENT}, nullptr, &S::doMqttLogout, nullptr},
        {"Token manager disconnect", {MQTT_RELOGIN_EVENT}, nullptr, nullptr, nullptr},
        {"RPC logout", {MQTT_RELOGIN_EVENT}, nullptr, &S::doRpcLogout, nullptr},
    };
    return rows;
}

// The 41 transitions, tried in this order; the root's "Login" is the source of the last.
const std::vector<TransitionRow>& transitions()
{
    static const std::vector<TransitionRow> rows = {
        {{COMPLETION}, "Initial", "Ready", nullptr, nullptr, EXTERNAL},
        {{START_EVENT}, "Ready", "Waiting for initial login data", nullptr, nullptr, EXTERNAL},
        {{LOGIN_DATA_EVENT}, "Waiting for initial login data", "Logged out", nullptr,
         &S::onLoginData, EXTERNAL},
        {{COMPLETION}, "Logged out", "Delay login", &S::guardLoggedOutToDelayLogin,
         &S::onLoginStarting, EXTERNAL},
        {{COMPLETION}, "Logged out", "Delay login", &S::guardLoggedOutToPreLoginCheck,
         &S::onLoginStarting, EXTERNAL},
        {{COMPLETION}, "Logged out", "Waiting for login", nullptr, nullptr, EXTERNAL},
        {{DELAY_EXPIRED_EVENT}, "Delay login", "Starting login", nullptr, nullptr, EXTERNAL},
        {{CANCEL_LOGIN_EVENT}, "Delay login", "Logged out", nullptr, &S::onCancelLogin, EXTERNAL},
        {{LOGIN_DATA_EVENT}, "Waiting for login", "Waiting for login", nullptr, &S::onLoginData,
         INTERNAL},
        {{MQTT_RELOGIN_EVENT}, "Waiting for login", "MQTT relogin during wait for login", nullptr,
         nullptr, EXTERNAL},
        {{LOGIN2_EVENT}, "Waiting for login", "Starting login", nullptr, &S::onLoginStarting,
         EXTERNAL},
        {{COMPLETION}, "MQTT relogin during wait for login", "Waiting for login", nullptr, nullptr,
         EXTERNAL},
        {{ERROR_EVENT}, "MQTT relogin during wait for login", "Waiting for login", nullptr,
         &S::onMqttReloginFailed, EXTERNAL},
        {{COMPLETION}, "Starting login", "Token manager connect", nullptr, nullptr, EXTERNAL},
        {{COMPLETION}, "Token manager connect", "MQTT login", nullptr, nullptr, EXTERNAL},
        {{ERROR_EVENT}, "Token manager connect", "Logged out", nullptr, &S::doLoginError,
         EXTERNAL},
        {{COMPLETION}, "MQTT login", "Waiting for possible login", nullptr, nullptr, EXTERNAL},
        {{ERROR_EVENT}, "MQTT login", "Token manager disconnect", nullptr, &S::doLoginError,
         EXTERNAL},
        {{LOGIN_POSSIBLE_EVENT}, "Waiting for possible login", "Pre-login check", nullptr,
         nullptr, EXTERNAL},
        {{SERVER_ONLINE_TIMEOUT_EVENT}, "Waiting for possible login", "MQTT logout", nullptr,
         &S::onServerOnlineTimeout, EXTERNAL},
        {{CANCEL_LOGIN_EVENT}, "Waiting for possible login", "MQTT logout", nullptr,
         &S::onCancelLogin, EXTERNAL},
        {{ERROR_EVENT}, "Waiting for possible login", "MQTT logout", nullptr, &S::doLoginError,
         EXTERNAL},
        {{MQTT_RELOGIN_EVENT}, "Waiting for possible login", "MQTT logout", nullptr,
         &S::onMqttReloginWhileWaiting, EXTERNAL},
        {{COMPLETION}, "Pre-login check", "RPC login", nullptr, nullptr, EXTERNAL},
        {{COMPLETION}, "RPC login", "Call manager login", nullptr, nullptr, EXTERNAL},
        {{ERROR_EVENT}, "RPC login", "Logged out", nullptr, &S::doLoginError, EXTERNAL},
        {{COMPLETION}, "Call manager login", "Get config", nullptr, nullptr, EXTERNAL},
        {{COMPLETION}, "Get config", "Logged in", nullptr, nullptr, EXTERNAL},
        {{RPC_RELOGIN_EVENT}, "Logged in", "RPC relogin", nullptr, nullptr, EXTERNAL},
        {{COMPLETION}, "RPC relogin", "Logged in", nullptr, nullptr, EXTERNAL},
        {{ERROR_EVENT}, "RPC relogin", "Call manager logout", nullptr, nullptr, EXTERNAL},
        {{MQTT_RELOGIN_EVENT}, "Logged in", "MQTT relogin", nullptr, nullptr, EXTERNAL},
        {{COMPLETION}, "MQTT relogin", "Logged in", nullptr, nullptr, EXTERNAL},
        {{ERROR_EVENT}, "MQTT relogin", "Call manager logout", nullptr, nullptr, EXTERNAL},
        {{LOGOUT_EVENT}, "Logged in", "Call manager logout", nullptr, &S::onLogout, EXTERNAL},
        {{SIP_UNREGISTERED_EVENT, SIP_REGISTER_FAILED_EVENT}, "Logged in", "Call manager logout",
         nullptr, nullptr, EXTERNAL},
        {{SIP_UNREGISTERED_EVENT, SIP_REGISTER_FAILED_EVENT, ERROR_EVENT}, "Call manager logout",
         "RPC logout", nullptr, nullptr, EXTERNAL},
        {{COMPLETION}, "RPC logout", "MQTT logout", nullptr, nullptr, EXTERNAL},
        {{COMPLETION}, "MQTT logout", "Token manager disconnect", nullptr, nullptr, EXTERNAL},
        {{COMPLETION}, "Token manager disconnect", "Logged out", nullptr, nullptr, EXTERNAL},
        {{RPC_RELOGIN_EVENT}, "Login", "root history", nullptr, &S::onRpcReloginRefused,
         EXTERNAL},
    };
    return rows;
}

state_machine::Behaviour bind(ILoginSteps& steps, Step step)
{
    if (!step)
        return {};
    return [&steps, step](const Event& event) { (steps.*step)(event); };
}

state_machine::Guard bind(ILoginSteps& steps, Check check)
{
    if (!check)
        return {};
    return [&steps, check](const Event& event) { return (steps.*check)(event); };
}

Vertex& vertex(StateMachine& machine, const char* name)
{
    Vertex* found = machine.find(name);
    if (!found)
        throw std::logic_error(std::string("The login machine has no vertex '") + name + "'");
    return *found;
}

// The composite "Pre-login check": the version check, then on to "RPC login" through the
// composite's completion, or to "Logged out".
void addPreLoginCheck(StateMachine& machine, ILoginSteps& steps, state_machine::Region& region)
{
    Vertex& check = machine.addCompositeState(region, "Pre-login check",
                                              {CANCEL_LOGIN_EVENT, MQTT_RELOGIN_EVENT});
    state_machine::Region& inner = machine.addRegion(check, "Pre-login check region");
    Vertex& initial = machine.addInitial(inner, "Pre-login check initial");
    Vertex& version = machine.addState(
        inner, "Check system version", {{}, bind(steps, &S::doCheckSystemVersion), {}});
    Vertex& final = machine.addFinal(inner, "Pre-login check final");
    machine.addTransition(COMPLETION, initial, version);
    machine.addTransition(COMPLETION, version, final, bind(steps, &S::versionCheckOk));
    machine.addTransition(COMPLETION, version, vertex(machine, "Logged out"), {},
                          bind(steps, &S::doLoginError));
}

} // namespace

int buildLoginMachine(StateMachine& machine, ILoginSteps& steps)
{
    machine.addDeepHistory(machine.root(), "root history");
    state_machine::Region& region = machine.addRegion(machine.root(), "Login region");
    machine.addInitial(region, "Initial");
    for (const StateRow& row : states())
        machine.addState(region, row.name,
                         {bind(steps, row.entry), bind(steps, row.doBehaviour),
                          bind(steps, row.exit)},
                         row.deferred);
    machine.addFinal(region, "Final");
    addPreLoginCheck(machine, steps, region);
    for (const TransitionRow& row : transitions())
        machine.addTransition(row.events, vertex(machine, row.source),
                              row.kind == INTERNAL ? nullptr : &vertex(machine, row.target),
                              bind(steps, row.guard), bind(steps, row.behaviour), row.kind);
    return machine.checkStructure();
}

} // namespace login_machine
