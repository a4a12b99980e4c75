#pragma once
// The desktop client's notification object: the core, desktop_base and gui_base notification
// interfaces in one object over one enqueuer (the client interface's notification queue
// container). There is no joined notification interface: the notifying components hold the
// core or the gui_base part. Instantiated once, over desktop::IdleNotificationSink, in the
// client interface's library.

#include <orvy/desktop_base_notification.h>
#include <orvy/notification_sink.h>

#include <client_core/notification_interface.h>
#include <client_gui_base/notification_interface.h>

namespace morl2_client {
namespace desktop {

template <typename Sink>
class NotificationInterface : public core::NotificationInterface<Sink>,
                              public desktop_base::NotificationInterface<Sink>,
                              public gui_base::NotificationInterface<Sink>
{
public:
    // `enqueuer` is not owned and must outlive this object.
    explicit NotificationInterface(bsc::INotificationEnqueuer<Sink>* enqueuer)
        : core::NotificationInterface<Sink>(enqueuer)
        , desktop_base::NotificationInterface<Sink>(enqueuer)
        , gui_base::NotificationInterface<Sink>(enqueuer)
    {
    }
    ~NotificationInterface() override = default;
};

} // namespace desktop
} // namespace morl2_client

extern template class morl2_client::core::NotificationInterface<
    morl2_client::desktop::IdleNotificationSink>;
extern template class morl2_client::desktop_base::NotificationInterface<
    morl2_client::desktop::IdleNotificationSink>;
extern template class morl2_client::gui_base::NotificationInterface<
    morl2_client::desktop::IdleNotificationSink>;
extern template class morl2_client::desktop::NotificationInterface<
    morl2_client::desktop::IdleNotificationSink>;
