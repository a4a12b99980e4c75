#pragma once
// Test support: the GUI's side of the journal and IP-camera notifications. The gui_base
// notification interface over an enqueuer that hands each notification at once to a recording
// sink, on the thread that sent it; each becomes one text record. Tests wait for a number of
// records, bounded by a generous limit.
//
// Records: "journal KVO_OK [j1 'Door Front' c1 image, j2 '' - -]" (id, display name, contact
// id or "-", "image" or "-"), "delete journal KVO_OK", "delete entry KVO_FAILED j1",
// "image KVO_OK 7", "cameras KVO_OK [0 a rtsp://x, ...]", "add KVO_OK 0 a rtsp://x",
// "set KVO_OK", "delete camera KVO_FAILED 4", "start KVO_OK", "stop KVO_OK".

#include "recording_text_sink.h"

#include <string>
#include <vector>

namespace gui_base_test {

class ServicesNotificationSink : public RecordingTextSink
{
public:
    using NotificationStatus = morl2_client::core::NotificationStatus;
    using IpCamera = morl2_client::gui_base::IpCamera;

    void notifyReqJournalEntryListImpl(
        const NotificationStatus& status,
        const std::vector<phone_data_types::JournalEntry>& journal) override
    {
        std::string text = "journal " + status.toString() + " [";
        for (std::size_t i = 0; i < journal.size(); ++i) {
            const auto& e = journal[i];
            text += (i ? ", " : "") + e.id + " '" + e.displayName + "' " +
                    (e.contactId.empty() ? "-" : e.contactId) + " " + (e.hasImage ? "image" : "-");
        }
        record(text + "]");
    }
    void notifyDeleteJournalImpl(const NotificationStatus& status) override
    {
        record("delete journal " + status.toString());
    }
    void notifyDeleteJournalEntryImpl(const NotificationStatus& status,
                                      const phone_data_types::JournalEntryId& entryId) override
    {
        record("delete entry " + status.toString() + " " + entryId.get());
    }
    void notifyReqImageForJournalEntryImpl(const NotificationStatus& status,
                                           const morl2_client::core::ImageId& imageId) override
    {
        record("image " + status.toString() + " " + imageId.get());
    }
    void notifyReqIpCameraListImpl(const NotificationStatus& status,
                                   const std::vector<IpCamera>& cameras) override
    {
        std::string text = "cameras " + status.toString() + " [";
        for (std::size_t i = 0; i < cameras.size(); ++i)
            text += (i ? ", " : "") + camera(cameras[i]);
        record(text + "]");
    }
    void notifyAddIpCameraImpl(const NotificationStatus& status, const IpCamera& c) override
    {
        record("add " + status.toString() + " " + camera(c));
    }
    void notifySetIpCameraImpl(const NotificationStatus& status) override
    {
        record("set " + status.toString());
    }
    void notifyDeleteIpCameraImpl(const NotificationStatus& status, const unsigned& id) override
    {
        record("delete camera " + status.toString() + " " + std::to_string(id));
    }
    void notifyVideoStartIpCameraObservationImpl(const NotificationStatus& status) override
    {
        record("start " + status.toString());
    }
    void notifyVideoStopIpCameraObservationImpl(const NotificationStatus& status) override
    {
        record("stop " + status.toString());
    }

private:
    static std::string camera(const IpCamera& c)
    {
        return std::to_string(c.id) + " " + c.name + " " + c.url;
    }
};

using ServicesEnqueuer = DirectEnqueuerOf<ServicesNotificationSink>;

} // namespace gui_base_test
