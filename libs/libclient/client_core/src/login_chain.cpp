// Placeholder bodies, replaced as the steps are built.
#include <client_core/login_state_machine.h>

#include <stdexcept>

namespace morl2_client {
namespace core {

void LoginStateMachine::doMqttRelogin(const Event&)
{
    throw std::logic_error("doMqttRelogin: not built");
}

void LoginStateMachine::doRpcRelogin(const Event&)
{
    throw std::logic_error("doRpcRelogin: not built");
}

void LoginStateMachine::doCallManagerLogout(const Event&)
{
    throw std::logic_error("doCallManagerLogout: not built");
}

void LoginStateMachine::doMqttLogout(const Event&)
{
    throw std::logic_error("doMqttLogout: not built");
}

void LoginStateMachine::doRpcLogout(const Event&)
{
    throw std::logic_error("doRpcLogout: not built");
}

void LoginStateMachine::onMqttReloginFailed(const Event&)
{
    throw std::logic_error("onMqttReloginFailed: not built");
}

void LoginStateMachine::onLogout(const Event&)
{
    throw std::logic_error("onLogout: not built");
}

void LoginStateMachine::onRpcReloginRefused(const Event&)
{
    throw std::logic_error("onRpcReloginRefused: not built");
}

void LoginStateMachine::disconnectMqtt() {}

} // namespace core
} // namespace morl2_client
