#pragma once
// The command interface as the GUI holds it: the core, desktop_base and gui_base command
// interfaces joined, each once. Every operation queues one command and returns at once; see
// client_core/command_interface.h and client_gui_base/command_interface.h.

#include <orvy/desktop_base_command_interface.h>

#include <client_core/command_interface.h>
#include <client_gui_base/command_interface.h>

namespace morl2_client {
namespace desktop {

class ICommandInterface : public virtual core::ICommandInterface,
                          public virtual desktop_base::ICommandInterface,
                          public virtual gui_base::ICommandInterface
{
public:
    ~ICommandInterface() override = default;
};

} // namespace desktop
} // namespace morl2_client
