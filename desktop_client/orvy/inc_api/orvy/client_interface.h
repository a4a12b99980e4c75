#pragma once
// The desktop client interface: the client-interface base over the desktop command and
// notification interfaces, driving the client core's environment and the gui_base environment
// of call handling and the client services.
//
// - create: the core environment is built from a copy of the configuration ("Orvy"), then the
//   gui_base environment with the core's manager provider and the call limits 1 and 0.
// - start: the core environment (media engine, event bus, ...), then the gui_base managers with
//   the core's getters (no configuration store), then the core's login with the core part of the
//   notification interface and the gui_base call manager as call manager and only media
//   observer.
// - stop: the core's login manager first, whose last act, the logout, unregisters the SIP
//   account through the gui_base call manager; then the gui_base environment (its managers
//   leave the event bus, which the core then halts, and stop using the media engine, which the
//   core then releases), then the rest of the core environment.
// - destroy: the gui_base environment, then the core environment.
// A start that fails (the media engine's kvoMedia::initFailed, such as 1006 for a SIP port in
// use) leaves nothing running and the object stopped; the exception goes on to the caller.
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
namespace gui_base {
class Environment;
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

    // The environments from start until stop, null otherwise; on the thread that calls start
    // and stop (for tests and diagnostics: what the managers and the media engine hold).
    core::ClientEnvironment* coreEnvironment() const { return clientEnvironment_.get(); }
    gui_base::Environment* guiBaseEnvironment() const { return guiBaseEnvironment_.get(); }

protected:
    bsc::ManagerProvider* createEnvironment() override;
    void startEnvironment() override;
    void stopEnvironment() override;
    void onStarted() override;
    void onStopping() override;
    void destroyEnvironment() override;

private:
    // The environments keep a reference to the configuration: the copy outlives them.
    core::ClientConfiguration configuration_;
    std::unique_ptr<core::ClientEnvironment> clientEnvironment_;
    // Declared after the core environment: destroyed before it.
    std::unique_ptr<gui_base::Environment> guiBaseEnvironment_;
};

} // namespace desktop

extern template class bsc::CommandExecutor<desktop::CommandSink>;
extern template class bsc::NotificationQueue<desktop::IdleNotificationSink>;
extern template class bsc::NotificationQueueContainer<desktop::IdleNotificationSink>;
extern template class bsc::ClientInterfaceBase<
    desktop::CommandInterface, desktop::CommandSink,
    desktop::NotificationInterface<desktop::IdleNotificationSink>, desktop::IdleNotificationSink>;

} // namespace morl2_client
