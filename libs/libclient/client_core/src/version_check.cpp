// Placeholder body, replaced as the version check is built.
#include <client_core/login_state_machine.h>

namespace morl2_client {
namespace desktop_base {

core::VersionCheckStatus LoginStateMachine::checkSystemVersion()
{
    return core::VersionCheckStatus::KVO_VERSION_CHECK_FAILED;
}

} // namespace desktop_base
} // namespace morl2_client
