#pragma once
// Test support: the GUI's side of the door notifications. The gui_base notification interface
// over an enqueuer that hands each notification at once to a recording sink, on the thread
// that sent it; tests wait for a number of records, bounded by a generous limit.

#include "recording_text_sink.h"

#include <string>
#include <vector>

namespace gui_base_test {

// "door KVO_OK", "light KVO_FAILED", "last door 100"; the sending threads apart.
class DoorNotificationSink : public RecordingTextSink
{
public:
    using NotificationStatus = morl2_client::core::NotificationStatus;

    void notifyDoorOpenImpl(const NotificationStatus& status) override
    {
        record("door " + status.toString());
    }
    void notifyDoorLightImpl(const NotificationStatus& status) override
    {
        record("light " + status.toString());
    }
    void notifyLastDoorSetImpl(const phone_data_types::Extension& extension) override
    {
        record("last door " + extension.get());
    }
};

using DirectEnqueuer = DirectEnqueuerOf<DoorNotificationSink>;

} // namespace gui_base_test
