// The templates of the desktop client interface, instantiated once for the whole program; the
// headers declare them `extern template`, so that the users of the client interface do not
// compile them again.

#include <orvy/client_interface.h>
#include <orvy/command_interface.h>
#include <orvy/notification_interface.h>

namespace morl2_client {

template class core::CommandInterface<desktop::CommandSink>;
template class desktop_base::CommandInterface<desktop::CommandSink>;
template class gui_base::CommandInterface<desktop::CommandSink>;

template class core::NotificationInterface<desktop::IdleNotificationSink>;
template class desktop_base::NotificationInterface<desktop::IdleNotificationSink>;
template class gui_base::NotificationInterface<desktop::IdleNotificationSink>;
template class desktop::NotificationInterface<desktop::IdleNotificationSink>;

template class bsc::CommandExecutor<desktop::CommandSink>;
template class bsc::NotificationQueue<desktop::IdleNotificationSink>;
template class bsc::NotificationQueueContainer<desktop::IdleNotificationSink>;
template class bsc::ClientInterfaceBase<
    desktop::CommandInterface, desktop::CommandSink,
    desktop::NotificationInterface<desktop::IdleNotificationSink>, desktop::IdleNotificationSink>;

} // namespace morl2_client
