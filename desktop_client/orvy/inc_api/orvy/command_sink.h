#pragma once
// The desktop client's command sink: the members that the commands of the desktop command
// interface call, one per command, each named like its operation. The core part hands its
// commands to the login manager and the server interface, the gui_base part to the managers
// of call handling and the client services; the desktop_base part has none.
//
// Threads: only the command executor's worker calls the members, one at a time. The sink
// keeps nothing but the manager provider, which is filled before that executor starts and
// emptied after it stops.

#include <orvy/desktop_base_command_sink.h>
#include <client_core/command_sink.h>
#include <client_gui_base/command_sink.h>

namespace morl2_client {
namespace desktop {

using GuiBaseCommandSink = gui_base::CommandSink;

class CommandSink : public core::CommandSink,
                    public desktop_base::CommandSink,
                    public GuiBaseCommandSink
{
public:
    // The provider is not owned and must outlive the sink; each part gets it.
    explicit CommandSink(bsc::ManagerProvider* managerProvider);
    ~CommandSink() override;
};

} // namespace desktop
} // namespace morl2_client
