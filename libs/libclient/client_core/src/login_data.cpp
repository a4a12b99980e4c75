// Placeholder bodies, replaced as the steps are built.
#include <client_core/login_state_machine.h>

#include <stdexcept>

namespace morl2_client {
namespace core {

void LoginStateMachine::doLoggedOut(const Event&)
{
    throw std::logic_error("doLoggedOut: not built");
}

void LoginStateMachine::enterWaitingForLogin(const Event&)
{
    throw std::logic_error("enterWaitingForLogin: not built");
}

void LoginStateMachine::doDelayLogin(const Event&)
{
    throw std::logic_error("doDelayLogin: not built");
}

void LoginStateMachine::doStartingLogin(const Event&)
{
    throw std::logic_error("doStartingLogin: not built");
}

void LoginStateMachine::onLoginData(const Event&)
{
    throw std::logic_error("onLoginData: not built");
}

void LoginStateMachine::onLoginStarting(const Event&)
{
    throw std::logic_error("onLoginStarting: not built");
}

void LoginStateMachine::onCancelLogin(const Event&)
{
    throw std::logic_error("onCancelLogin: not built");
}

} // namespace core
} // namespace morl2_client
