// Placeholder bodies, replaced as the steps are built.
#include <client_core/login_state_machine.h>

#include <stdexcept>

namespace morl2_client {
namespace core {

void LoginStateMachine::doTokenManagerConnect(const Event&)
{
    throw std::logic_error("doTokenManagerConnect: not built");
}

void LoginStateMachine::doMqttLogin(const Event&)
{
    throw std::logic_error("doMqttLogin: not built");
}

void LoginStateMachine::exitWaitingForPossibleLogin(const Event&)
{
    throw std::logic_error("exitWaitingForPossibleLogin: not built");
}

void LoginStateMachine::doRpcLogin(const Event&)
{
    throw std::logic_error("doRpcLogin: not built");
}

void LoginStateMachine::doCallManagerLogin(const Event&)
{
    throw std::logic_error("doCallManagerLogin: not built");
}

void LoginStateMachine::doGetConfig(const Event&)
{
    throw std::logic_error("doGetConfig: not built");
}

void LoginStateMachine::enterLoggedIn(const Event&)
{
    throw std::logic_error("enterLoggedIn: not built");
}

void LoginStateMachine::doLoginError(const Event&)
{
    throw std::logic_error("doLoginError: not built");
}

void LoginStateMachine::onServerOnlineTimeout(const Event&)
{
    throw std::logic_error("onServerOnlineTimeout: not built");
}

void LoginStateMachine::onMqttReloginWhileWaiting(const Event&)
{
    throw std::logic_error("onMqttReloginWhileWaiting: not built");
}

} // namespace core
} // namespace morl2_client
