#pragma once
// The desktop client's own part of the command sink: it has no commands and only keeps the
// manager provider for the desktop client's own managers.

namespace morl2_client {
namespace bsc {
class ManagerProvider;
} // namespace bsc
namespace desktop_base {

class CommandSink
{
public:
    // The provider is not owned and must outlive the sink.
    explicit CommandSink(bsc::ManagerProvider* managerProvider);
    virtual ~CommandSink();
    CommandSink(const CommandSink&) = delete;
    CommandSink& operator=(const CommandSink&) = delete;

private:
    bsc::ManagerProvider* managerProvider_;
};

} // namespace desktop_base
} // namespace morl2_client
