#pragma once
// The desktop command interface: the core, desktop_base and gui_base command interfaces over
// the desktop command sink, all three queueing on the same command executor. A call made
// through desktop::ICommandInterface lands in the part that implements it.
//
// The three parts are instantiated once, in client_interface_instances.cpp.

#include <orvy/command_sink.h>
#include <orvy/i_command_interface.h>

namespace morl2_client {
namespace desktop {

class CommandInterface : public virtual ICommandInterface,
                         public core::CommandInterface<CommandSink>,
                         public desktop_base::CommandInterface<CommandSink>,
                         public gui_base::CommandInterface<CommandSink>
{
public:
    // The executor is not owned and must outlive the interface.
    explicit CommandInterface(bsc::CommandExecutor<CommandSink>* executor);
    ~CommandInterface() override;
};

} // namespace desktop

extern template class core::CommandInterface<desktop::CommandSink>;
extern template class desktop_base::CommandInterface<desktop::CommandSink>;
extern template class gui_base::CommandInterface<desktop::CommandSink>;

} // namespace morl2_client
