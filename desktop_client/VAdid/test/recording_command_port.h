#pragma once
// A command port for tests: records each command as "name(arguments)" instead of sending it
// (texts in double quotes, the password as ***), or refuses every command as a stopped
// client does.

#include <VAdid/command_port.h>

#include <string>
#include <vector>

namespace vadid_test {

class RecordingCommandPort : public CCommandPort
{
public:
    // The commands sent so far, in order.
    const std::vector<std::string>& lines() const { return lines_; }
    // The commands sent so far; forgets them.
    std::vector<std::string> take();
    // True: every later command is refused with the stopped client's text.
    void setRefusing(bool refusing) { refusing_ = refusing; }

protected:
    void deliver(const Command& command) override;

private:
    std::vector<std::string> lines_;
    bool refusing_ = false;
};

} // namespace vadid_test
