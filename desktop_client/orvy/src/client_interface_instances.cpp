// The one instantiation of the desktop client interface's templates; their headers declare
// them extern, so that the users of the client interface do not compile them again.

#include <orvy/command_interface.h>
#include <orvy/notification_interface.h>

namespace morl2_client {

template class core::CommandInterface<desktop::CommandSink>;
template class desktop_base::CommandInterface<desktop::CommandSink>;
template class gui_base::CommandInterface<desktop::CommandSink>;

} // namespace morl2_client

template class morl2_client::core::NotificationInterface<
    morl2_client::desktop::IdleNotificationSink>;
template class morl2_client::desktop_base::NotificationInterface<
    morl2_client::desktop::IdleNotificationSink>;
template class morl2_client::gui_base::NotificationInterface<
    morl2_client::desktop::IdleNotificationSink>;
template class morl2_client::desktop::NotificationInterface<
    morl2_client::desktop::IdleNotificationSink>;
