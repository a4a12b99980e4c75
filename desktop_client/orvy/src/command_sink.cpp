/*
 * Constructs the desktop_base sink, which keeps the manager provider, and the desktop sink, which
 * passes that same provider to each of its three base sinks.
 */
#include <orvy/command_sink.h>

namespace morl2_client {
namespace desktop_base {

CommandSink::CommandSink(bsc::ManagerProvider* managerProvider)
    : managerProvider_(managerProvider)
{
}

CommandSink::~CommandSink() = default;

} // namespace desktop_base

namespace desktop {

CommandSink::CommandSink(bsc::ManagerProvider* managerProvider)
    : core::CommandSink(managerProvider)
    , desktop_base::CommandSink(managerProvider)
    , GuiBaseCommandSink(managerProvider)
{
}

CommandSink::~CommandSink() = default;

} // namespace desktop
} // namespace morl2_client
