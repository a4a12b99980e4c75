/*
 * Records each delivered command as one "name(arguments)" line, or throws while refusing; take()
 * hands the recorded lines over and leaves the record empty.
 */
#include "recording_command_port.h"

#include <client_basic/stateful.h>

namespace vadid_test {

std::vector<std::string> RecordingCommandPort::take()
{
    std::vector<std::string> out;
    out.swap(lines_);
    return out;
}

void RecordingCommandPort::deliver(const Command& command)
{
    if (refusing_)
        throw morl2_client::bsc::Exception("Cannot enqueue command: Not running!");
    lines_.push_back(std::string(command.name) + "(" + command.arguments + ")");
}

} // namespace vadid_test
