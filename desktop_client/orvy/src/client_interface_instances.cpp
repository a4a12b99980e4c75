// The one instantiation of the desktop client interface's templates; their headers declare
// them extern, so that the users of the client interface do not compile them again.
#include <orvy/notification_interface.h>

template class morl2_client::core::NotificationInterface<
    morl2_client::desktop::IdleNotificationSink>;
template class morl2_client::desktop_base::NotificationInterface<
    morl2_client::desktop::IdleNotificationSink>;
template class morl2_client::gui_base::NotificationInterface<
    morl2_client::desktop::IdleNotificationSink>;
template class morl2_client::desktop::NotificationInterface<
    morl2_client::desktop::IdleNotificationSink>;
