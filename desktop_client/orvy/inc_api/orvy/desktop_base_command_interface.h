#pragma once
// The desktop client's own commands: there are none. The part exists so that the desktop
// command interface joins core, desktop_base and gui_base like every other interface of the
// client.

#include <client_basic/command_executor.h>

namespace morl2_client {
namespace desktop_base {

class ICommandInterface
{
public:
    virtual ~ICommandInterface() = default;
};

// The executor is not owned and must outlive the interface.
template <typename Sink>
class CommandInterface : public virtual ICommandInterface
{
public:
    explicit CommandInterface(bsc::CommandExecutor<Sink>* executor)
        : executor_(executor)
    {
    }

private:
    [[maybe_unused]] bsc::CommandExecutor<Sink>* executor_;
};

} // namespace desktop_base
} // namespace morl2_client
