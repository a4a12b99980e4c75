// The desktop client's notification sink interfaces and idle sinks.
#include <orvy/notification_sink.h>

namespace morl2_client {

desktop_base::IdleNotificationSink::~IdleNotificationSink() = default;

desktop::INotificationSink::~INotificationSink() = default;
desktop::IdleNotificationSink::~IdleNotificationSink() = default;

} // namespace morl2_client
