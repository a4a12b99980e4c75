/*
 * Builds the desktop command interface by handing the one executor to each of its three bases:
 * core, desktop_base, then gui_base.
 */
#include <orvy/command_interface.h>

namespace morl2_client {
namespace desktop {

CommandInterface::CommandInterface(bsc::CommandExecutor<CommandSink>* executor)
    : core::CommandInterface<CommandSink>(executor)
    , desktop_base::CommandInterface<CommandSink>(executor)
    , gui_base::CommandInterface<CommandSink>(executor)
{
}

CommandInterface::~CommandInterface() = default;

} // namespace desktop
} // namespace morl2_client
