/*
 * Turns each call on the GUI-facing INotificationInterface into a deferred call on the sink. The
 * public method names the matching INotificationSink member, and `post` hands that member pointer
 * and the arguments to core::enqueueNotification on the enqueuer given at construction. The sink
 * runs the operation when the queue delivers the command, not inside these methods, so a manager's
 * worker can report a result without waiting for the GUI. Being a template over Sink, one such
 * class exists for each sink type, all with the same method list.
 */
#pragma once
// The gui_base notification interface over a notification queue: each operation packs the
// sink operation of its name ("Impl" appended) and copies of its arguments into one command,
// pushes it and returns. No state but the enqueuer, no lock, no check: it queues whenever it
// exists. `Sink` is the queue's sink type, derived from gui_base::INotificationSink.

#include <client_gui_base/i_notification_interface.h>
#include <client_gui_base/i_notification_sink.h>

#include <client_core/notification_command.h>

namespace morl2_client {
namespace gui_base {

// Every member pointer passed to `post` is taken from INotificationSink, and it applies to a Sink
// only through that base. That is why Sink has to derive from INotificationSink.
template <typename Sink>
class NotificationInterface : public INotificationInterface
{
public:
    // `enqueuer` is not owned and must outlive this object.
    explicit NotificationInterface(bsc::INotificationEnqueuer<Sink>* enqueuer)
        : enqueuer_(enqueuer)
    {
    }

    // Worked case: notifyCallState(id, ext, state, dir, type, name, contactId) posts
    // &INotificationSink::notifyCallStateImpl with the same seven values. The sink's override
    // later receives the command's copies, not the caller's objects, so the caller may reuse or
    // destroy them as soon as this returns.
    void notifyCallState(const core::CallId& callId,
                         const phone_data_types::Extension& remoteExtension, core::CallState state,
                         phone_data_types::CallDirection::Value direction, core::CallType callType,
                         const core::CallPartnerDisplayName& displayName,
                         const std::string& contactId) override
    {
        post(&INotificationSink::notifyCallStateImpl, callId, remoteExtension, state, direction,
             callType, displayName, contactId);
    }
    void notifyCallIdChanged(const core::CallId& oldCallId, const core::CallId& newCallId) override
    {
        post(&INotificationSink::notifyCallIdChangedImpl, oldCallId, newCallId);
    }
    // The reason is posted even when `ok` is true, so the sink has to decide from `ok` whether the
    // reason means anything.
    void notifyCallVideoStart(const core::CallId& callId, bool ok,
                              const core::VideoStartFailedReason& reason) override
    {
        post(&INotificationSink::notifyCallVideoStartImpl, callId, ok, reason);
    }
    void notifyCallVideoStop(const core::CallId& callId) override
    {
        post(&INotificationSink::notifyCallVideoStopImpl, callId);
    }
    void notifyReqCallForwarding(const core::NotificationStatus& status,
                                 const CallForwardingSettings& settings) override
    {
        post(&INotificationSink::notifyReqCallForwardingImpl, status, settings);
    }
    void notifyEnableCallForwarding(const core::NotificationStatus& status) override
    {
        post(&INotificationSink::notifyEnableCallForwardingImpl, status);
    }
    void notifyReenableCallForwarding(const core::NotificationStatus& status) override
    {
        post(&INotificationSink::notifyReenableCallForwardingImpl, status);
    }
    void notifyDisableCallForwarding(const core::NotificationStatus& status) override
    {
        post(&INotificationSink::notifyDisableCallForwardingImpl, status);
    }
    void notifyPutCallOnHold(const core::NotificationStatus& status,
                             const core::CallId& callId) override
    {
        post(&INotificationSink::notifyPutCallOnHoldImpl, status, callId);
    }
    void notifyRetrieveCall(const core::NotificationStatus& status,
                            const core::CallId& callId) override
    {
        post(&INotificationSink::notifyRetrieveCallImpl, status, callId);
    }
    void notifySetDndSettings(const core::NotificationStatus& status) override
    {
        post(&INotificationSink::notifySetDndSettingsImpl, status);
    }
    void notifyReqDndSettings(const core::NotificationStatus& status,
                              const DndSettings& settings) override
    {
        post(&INotificationSink::notifyReqDndSettingsImpl, status, settings);
    }
    void notifySetSelectedExtension(const core::NotificationStatus& status,
                                    const phone_data_types::Extension& extension) override
    {
        post(&INotificationSink::notifySetSelectedExtensionImpl, status, extension);
    }
    void notifyCallStartFailed(const core::CallStartFailedReason& reason) override
    {
        post(&INotificationSink::notifyCallStartFailedImpl, reason);
    }
    // `callsInProgress` arrives by value yet reaches `post` by const reference. What the sink
    // later reads is the copy inside the command, not this parameter.
    void notifyCallActivity(bool callsInProgress) override
    {
        post(&INotificationSink::notifyCallActivityImpl, callsInProgress);
    }
    void notifyAudioMode(const ClientAudioMode& mode) override
    {
        post(&INotificationSink::notifyAudioModeImpl, mode);
    }
    void notifyAudioRingtoneSet(const core::NotificationStatus& status) override
    {
        post(&INotificationSink::notifyAudioRingtoneSetImpl, status);
    }
    void notifyAudioFilePlayback(const core::NotificationStatus& status) override
    {
        post(&INotificationSink::notifyAudioFilePlaybackImpl, status);
    }
    void notifyAudioMuteState(const core::NotificationStatus& status, const AudioType& type,
                              const bool& mute) override
    {
        post(&INotificationSink::notifyAudioMuteStateImpl, status, type, mute);
    }
    void notifyAudioVolume(const core::NotificationStatus& status, const AudioType& type,
                           const unsigned& volume) override
    {
        post(&INotificationSink::notifyAudioVolumeImpl, status, type, volume);
    }
    void notifyAudioVolumeSet(const SetAudioVolumeResult& result, const AudioType& type,
                              const unsigned& volume) override
    {
        post(&INotificationSink::notifyAudioVolumeSetImpl, result, type, volume);
    }
    void notifyAudioReqRingtoneList(const core::NotificationStatus& status,
                                    const std::map<unsigned, std::string>& ringtones) override
    {
        post(&INotificationSink::notifyAudioReqRingtoneListImpl, status, ringtones);
    }
    // The Req and Set ringtone methods share a signature, so swapping the Impl member named in any
    // pair would still compile and deliver the answer to the wrong sink operation. Each method
    // must name the member with its own name plus "Impl".
    void notifyAudioReqRingtoneForDoorCall(const core::NotificationStatus& status,
                                           const unsigned& ringtone) override
    {
        post(&INotificationSink::notifyAudioReqRingtoneForDoorCallImpl, status, ringtone);
    }
    void notifyAudioSetRingtoneForDoorCall(const core::NotificationStatus& status,
                                           const unsigned& ringtone) override
    {
        post(&INotificationSink::notifyAudioSetRingtoneForDoorCallImpl, status, ringtone);
    }
    void notifyAudioReqRingtoneForStandardCall(const core::NotificationStatus& status,
                                               const unsigned& ringtone) override
    {
        post(&INotificationSink::notifyAudioReqRingtoneForStandardCallImpl, status, ringtone);
    }
    void notifyAudioSetRingtoneForStandardCall(const core::NotificationStatus& status,
                                               const unsigned& ringtone) override
    {
        post(&INotificationSink::notifyAudioSetRingtoneForStandardCallImpl, status, ringtone);
    }
    void notifyAudioReqRingtoneForStoreyCall(const core::NotificationStatus& status,
                                             const unsigned& ringtone) override
    {
        post(&INotificationSink::notifyAudioReqRingtoneForStoreyCallImpl, status, ringtone);
    }
    void notifyAudioSetRingtoneForStoreyCall(const core::NotificationStatus& status,
                                             const unsigned& ringtone) override
    {
        post(&INotificationSink::notifyAudioSetRingtoneForStoreyCallImpl, status, ringtone);
    }
    // As with the ringtones, the mic-mute set and request posts differ only in the member they
    // name, and the compiler cannot catch a crossed pair.
    void notifyAudioSetMicMuteForCall(const core::NotificationStatus& status,
                                      const core::CallId& callId, const bool& mute) override
    {
        post(&INotificationSink::notifyAudioSetMicMuteForCallImpl, status, callId, mute);
    }
    void notifyAudioReqMicMuteForCall(const core::NotificationStatus& status,
                                      const core::CallId& callId, const bool& mute) override
    {
        post(&INotificationSink::notifyAudioReqMicMuteForCallImpl, status, callId, mute);
    }
    void notifyAudioSetOutputVolumeForCall(const core::NotificationStatus& status,
                                           const unsigned& volume) override
    {
        post(&INotificationSink::notifyAudioSetOutputVolumeForCallImpl, status, volume);
    }
    void notifyAudioReqOutputVolumeForCall(const core::NotificationStatus& status,
                                           const unsigned& volume) override
    {
        post(&INotificationSink::notifyAudioReqOutputVolumeForCallImpl, status, volume);
    }
    void notifySetAudioMode(const core::NotificationStatus& status, const AudioMode& mode) override
    {
        post(&INotificationSink::notifySetAudioModeImpl, status, mode);
    }
    void notifyReqAudioMode(const core::NotificationStatus& status, const AudioMode& mode) override
    {
        post(&INotificationSink::notifyReqAudioModeImpl, status, mode);
    }
    // The whole journal vector is copied into the command, so the cost grows with the journal's
    // length, while the caller's vector is free to change once this returns.
    void
    notifyReqJournalEntryList(const core::NotificationStatus& status,
                              const std::vector<phone_data_types::JournalEntry>& journal) override
    {
        post(&INotificationSink::notifyReqJournalEntryListImpl, status, journal);
    }
    void notifyDeleteJournal(const core::NotificationStatus& status) override
    {
        post(&INotificationSink::notifyDeleteJournalImpl, status);
    }
    void notifyDeleteJournalEntry(const core::NotificationStatus& status,
                                  const phone_data_types::JournalEntryId& entryId) override
    {
        post(&INotificationSink::notifyDeleteJournalEntryImpl, status, entryId);
    }
    void notifyReqImageForJournalEntry(const core::NotificationStatus& status,
                                       const core::ImageId& imageId) override
    {
        post(&INotificationSink::notifyReqImageForJournalEntryImpl, status, imageId);
    }
    void notifyReqPhoneBookContactList(
        const core::NotificationStatus& status,
        const std::vector<phonebook_data_types::PhonebookContact>& contacts) override
    {
        post(&INotificationSink::notifyReqPhoneBookContactListImpl, status, contacts);
    }
    void notifyAddPhoneBookContact(const core::NotificationStatus& status,
                                   const phonebook_data_types::PhonebookContact& contact) override
    {
        post(&INotificationSink::notifyAddPhoneBookContactImpl, status, contact);
    }
    void notifySetPhoneBookContact(const core::NotificationStatus& status,
                                   const phonebook_data_types::PhonebookContact& contact) override
    {
        post(&INotificationSink::notifySetPhoneBookContactImpl, status, contact);
    }
    void notifyDeletePhoneBookContact(const core::NotificationStatus& status) override
    {
        post(&INotificationSink::notifyDeletePhoneBookContactImpl, status);
    }
    void notifyReqPhoneBookContactByCallnumber(
        const core::NotificationStatus& status,
        const phonebook_data_types::PhonebookContact& contact) override
    {
        post(&INotificationSink::notifyReqPhoneBookContactByCallnumberImpl, status, contact);
    }
    void notifyReqIpCameraList(const core::NotificationStatus& status,
                               const std::vector<IpCamera>& cameras) override
    {
        // The camera list is copied into the command the same way, so the IP camera manager's
        // worker can keep editing its own list after posting.
        post(&INotificationSink::notifyReqIpCameraListImpl, status, cameras);
    }
    void notifyAddIpCamera(const core::NotificationStatus& status, const IpCamera& camera) override
    {
        post(&INotificationSink::notifyAddIpCameraImpl, status, camera);
    }
    void notifySetIpCamera(const core::NotificationStatus& status) override
    {
        post(&INotificationSink::notifySetIpCameraImpl, status);
    }
    void notifyDeleteIpCamera(const core::NotificationStatus& status,
                              const unsigned& cameraId) override
    {
        post(&INotificationSink::notifyDeleteIpCameraImpl, status, cameraId);
    }
    void notifyVideoStartIpCameraObservation(const core::NotificationStatus& status) override
    {
        post(&INotificationSink::notifyVideoStartIpCameraObservationImpl, status);
    }
    void notifyVideoStopIpCameraObservation(const core::NotificationStatus& status) override
    {
        post(&INotificationSink::notifyVideoStopIpCameraObservationImpl, status);
    }
    void notifyDoorOpen(const core::NotificationStatus& status) override
    {
        post(&INotificationSink::notifyDoorOpenImpl, status);
    }
    void notifyDoorLight(const core::NotificationStatus& status) override
    {
        post(&INotificationSink::notifyDoorLightImpl, status);
    }
    // No status accompanies this one: the last door is pushed as a plain extension whenever the
    // I/O manager announces it.
    void notifyLastDoorSet(const phone_data_types::Extension& extension) override
    {
        post(&INotificationSink::notifyLastDoorSetImpl, extension);
    }

private:
    // Method and Args are deduced at each call, so the public methods need no explicit template
    // arguments. Args bind by const reference, so `post` itself copies nothing and leaves the
    // packing to enqueueNotification.
    template <typename Method, typename... Args>
    void post(Method method, const Args&... args)
    {
        // Every public method funnels through this one line, so a change to how notifications are
        // queued is made here alone.
        core::enqueueNotification(*enqueuer_, method, args...);
    }

    // Set once in the constructor and never reassigned or owned. The methods read no mutable
    // member of this object and take no lock of their own.
    bsc::INotificationEnqueuer<Sink>* enqueuer_;
};

} // namespace gui_base
} // namespace morl2_client
