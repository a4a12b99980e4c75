#pragma once
// The desktop_base part of the desktop client's notifications. The desktop client adds no
// notification of its own to the core and gui_base ones, so each of these declares none; they
// keep the three-part shape (core, desktop_base, gui_base) that the desktop client joins.

#include <client_basic/notification_queue.h>

namespace morl2_client {
namespace desktop_base {

class INotificationInterface
{
public:
    virtual ~INotificationInterface() = default;
};

class INotificationSink
{
public:
    virtual ~INotificationSink() = default;
};

template <typename Sink>
class NotificationInterface : public INotificationInterface
{
public:
    // `enqueuer` is not owned and must outlive this object.
    explicit NotificationInterface(bsc::INotificationEnqueuer<Sink>* enqueuer)
        : enqueuer_(enqueuer)
    {
    }

private:
    bsc::INotificationEnqueuer<Sink>* enqueuer_;
};

class IdleNotificationSink : public virtual INotificationSink
{
public:
    ~IdleNotificationSink() override;
};

} // namespace desktop_base
} // namespace morl2_client
