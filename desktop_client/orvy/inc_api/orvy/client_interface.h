#pragma once
// The desktop client interface: the client-interface base over the desktop command and
// notification interfaces, driving the client core's environment. Its start builds the core
// environment from a copy of the configuration ("Orvy") and starts it; its stop stops it and
// destroys it (de-initialised, then deleted). A start that fails (the media engine's
// kvoMedia::initFailed, such as 1006 for a SIP port in use) leaves nothing running and the
// object stopped; the exception goes on to the caller.
//
// Threads: main owns the object and calls start, stop and the destructor on the GUI thread,
// the thread that the core environment registers with the media library.

#include <orvy/command_interface.h>
#include <orvy/command_sink.h>
#include <orvy/notification_interface.h>
#include <orvy/notification_sink.h>

#include <client_basic/client_interface_base.h>
#include <client_core/client_configuration.h>

#include <memory>

namespace morl2_client {
namespace core {
class ClientEnvironment;
}
namespace desktop {

using ClientInterfaceBase =
    bsc::ClientInterfaceBase<CommandInterface, CommandSink,
                             NotificationInterface<IdleNotificationSink>, IdleNotificationSink>;

class ClientInterface : public ClientInterfaceBase
{
public:
    // `callback` (the GUI object) is not owned and must outlive this object. No environment
    // is made before start.
    ClientInterface(bsc::INotificationQueueCallback* callback,
                    const core::ClientConfiguration& configuration);
    ~ClientInterface() override;

protected:
    bsc::ManagerProvider* createEnvironment() override;
    void startEnvironment() override;
    void stopEnvironment() override;
    void onStarted() override;
    void onStopping() override;
    void destroyEnvironment() override;

private:
    // The environment keeps a reference to the configuration: the copy outlives it.
    core::ClientConfiguration configuration_;
    std::unique_ptr<core::ClientEnvironment> clientEnvironment_;
};

} // namespace desktop

extern template class bsc::CommandExecutor<desktop::CommandSink>;
extern template class bsc::NotificationQueue<desktop::IdleNotificationSink>;
extern template class bsc::NotificationQueueContainer<desktop::IdleNotificationSink>;
extern template class bsc::ClientInterfaceBase<
    desktop::CommandInterface, desktop::CommandSink,
    desktop::NotificationInterface<desktop::IdleNotificationSink>, desktop::IdleNotificationSink>;

} // namespace morl2_client
