#pragma once
// The desktop client's notification sink: the core, desktop_base and gui_base sink interfaces
// joined as virtual bases, so that each exists once in a sink object, and the idle sink that
// logs and ignores every notification. The GUI's sink derives from IdleNotificationSink and
// overrides what it handles; the notification queue and its commands are typed on
// IdleNotificationSink, and a command's bound operation, called on the GUI's sink, runs the
// GUI's override where there is one and the idle default otherwise.

#include <orvy/desktop_base_notification.h>

#include <client_core/i_notification_sink.h>
#include <client_core/idle_notification_sink.h>
#include <client_gui_base/i_notification_sink.h>
#include <client_gui_base/idle_notification_sink.h>

namespace morl2_client {
namespace desktop {

class INotificationSink : public virtual core::INotificationSink,
                          public virtual desktop_base::INotificationSink,
                          public virtual gui_base::INotificationSink
{
public:
    ~INotificationSink() override;
};

class IdleNotificationSink : public INotificationSink,
                             public core::IdleNotificationSink,
                             public desktop_base::IdleNotificationSink,
                             public gui_base::IdleNotificationSink
{
public:
    ~IdleNotificationSink() override;
};

} // namespace desktop
} // namespace morl2_client
