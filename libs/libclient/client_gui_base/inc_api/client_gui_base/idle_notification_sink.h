/*
 * Gives every INotificationSink operation a default body, so a sink derived from it needs to
 * override only the notifications it acts on. Every other notification falls back to the tracing
 * default declared here. The class has no data members, so a derived sink adds no
 * construction-order or locking concerns by inheriting it.
 */
#pragma once
// The gui_base notification sink that every real sink derives from: each operation writes one
// TRACE line of "CLT_LIB" saying that the notification arrived and is ignored, and returns;
// notifyCallActivityImpl writes nothing. Stateless; any thread may call it.

#include <client_gui_base/i_notification_sink.h>

namespace morl2_client {
namespace gui_base {

// INotificationSink is inherited virtually. A sink that also reaches INotificationSink through
// another base keeps a single INotificationSink subobject. These defaults and its own overrides
// then fill the same virtual functions, and a call through any INotificationSink pointer is
// unambiguous.
class IdleNotificationSink : public virtual INotificationSink
{
public:
    // Overrides the base's virtual destructor, so deleting a derived sink through an
    // INotificationSink pointer runs the derived destructor first.
    ~IdleNotificationSink() override;

    // Each parameter list must match INotificationSink's exactly, because `override` turns any
    // difference in type, const or reference into a compile error. A signature change therefore
    // has to be made in the interface, here and in NotificationInterface's member-pointer posts
    // together.
    void notifyCallStateImpl(const core::CallId& callId,
                             const phone_data_types::Extension& remoteExtension,
                             core::CallState state,
                             phone_data_types::CallDirection::Value direction,
                             core::CallType callType,
                             const core::CallPartnerDisplayName& displayName,
                             const std::string& contactId) override;
    void notifyCallIdChangedImpl(const core::CallId& oldCallId,
                                 const core::CallId& newCallId) override;
    // Carries the outcome as `ok` plus a reason rather than a NotificationStatus, so a failed
    // video start reaches the sink together with its cause.
    void notifyCallVideoStartImpl(const core::CallId& callId, bool ok,
                                  const core::VideoStartFailedReason& reason) override;
    void notifyCallVideoStopImpl(const core::CallId& callId) override;
    void notifyReqCallForwardingImpl(const core::NotificationStatus& status,
                                     const CallForwardingSettings& settings) override;
    void notifyEnableCallForwardingImpl(const core::NotificationStatus& status) override;
    void notifyReenableCallForwardingImpl(const core::NotificationStatus& status) override;
    void notifyDisableCallForwardingImpl(const core::NotificationStatus& status) override;
    void notifyPutCallOnHoldImpl(const core::NotificationStatus& status,
                                 const core::CallId& callId) override;
    void notifyRetrieveCallImpl(const core::NotificationStatus& status,
                                const core::CallId& callId) override;
    void notifySetDndSettingsImpl(const core::NotificationStatus& status) override;
    void notifyReqDndSettingsImpl(const core::NotificationStatus& status,
                                  const DndSettings& settings) override;
    void notifySetSelectedExtensionImpl(const core::NotificationStatus& status,
                                        const phone_data_types::Extension& extension) override;
    void notifyCallStartFailedImpl(const core::CallStartFailedReason& reason) override;
    void notifyCallActivityImpl(bool callsInProgress) override;
    void notifyAudioModeImpl(const ClientAudioMode& mode) override;
    void notifyAudioRingtoneSetImpl(const core::NotificationStatus& status) override;
    void notifyAudioFilePlaybackImpl(const core::NotificationStatus& status) override;
    // Scalars such as `mute` and `volume` come by const reference because the interface declares
    // them that way. Writing them by value here would declare a new function instead of an
    // override, and `override` would reject it.
    void notifyAudioMuteStateImpl(const core::NotificationStatus& status, const AudioType& type,
                                  const bool& mute) override;
    void notifyAudioVolumeImpl(const core::NotificationStatus& status, const AudioType& type,
                               const unsigned& volume) override;
    // The only answer here that reports its outcome as a SetAudioVolumeResult instead of a
    // NotificationStatus. It still carries the type and volume that the set was for.
    void notifyAudioVolumeSetImpl(const SetAudioVolumeResult& result, const AudioType& type,
                                  const unsigned& volume) override;
    void notifyAudioReqRingtoneListImpl(const core::NotificationStatus& status,
                                        const std::map<unsigned, std::string>& ringtones) override;
    void notifyAudioSetRingtoneForStoreyCallImpl(const core::NotificationStatus& status,
                                                 const unsigned& ringtone) override;
    void notifyAudioSetRingtoneForStandardCallImpl(const core::NotificationStatus& status,
                                                   const unsigned& ringtone) override;
    void notifyAudioReqRingtoneForStandardCallImpl(const core::NotificationStatus& status,
                                                   const unsigned& ringtone) override;
    // The door, standard and storey ringtone answers share one signature (a status and an unsigned
    // ringtone). Only the name of the override tells a set answer from a request answer, so a
    // derived sink must override the exact one it means.
    void notifyAudioReqRingtoneForDoorCallImpl(const core::NotificationStatus& status,
                                               const unsigned& ringtone) override;
    void notifyAudioSetRingtoneForDoorCallImpl(const core::NotificationStatus& status,
                                               const unsigned& ringtone) override;
    void notifyAudioReqRingtoneForStoreyCallImpl(const core::NotificationStatus& status,
                                                 const unsigned& ringtone) override;
    void notifyAudioSetMicMuteForCallImpl(const core::NotificationStatus& status,
                                          const core::CallId& callId, const bool& mute) override;
    void notifyAudioReqMicMuteForCallImpl(const core::NotificationStatus& status,
                                          const core::CallId& callId, const bool& mute) override;
    void notifyAudioSetOutputVolumeForCallImpl(const core::NotificationStatus& status,
                                               const unsigned& volume) override;
    void notifyAudioReqOutputVolumeForCallImpl(const core::NotificationStatus& status,
                                               const unsigned& volume) override;
    void notifySetAudioModeImpl(const core::NotificationStatus& status,
                                const AudioMode& mode) override;
    void notifyReqAudioModeImpl(const core::NotificationStatus& status,
                                const AudioMode& mode) override;
    // The whole journal arrives as one vector. A sink that does not override this only traces the
    // arrival and discards the list.
    void notifyReqJournalEntryListImpl(
        const core::NotificationStatus& status,
        const std::vector<phone_data_types::JournalEntry>& journal) override;
    void notifyDeleteJournalImpl(const core::NotificationStatus& status) override;
    void notifyDeleteJournalEntryImpl(const core::NotificationStatus& status,
                                      const phone_data_types::JournalEntryId& entryId) override;
    void notifyReqImageForJournalEntryImpl(const core::NotificationStatus& status,
                                           const core::ImageId& imageId) override;
    void notifyReqPhoneBookContactListImpl(
        const core::NotificationStatus& status,
        const std::vector<phonebook_data_types::PhonebookContact>& contacts) override;
    void
    notifyAddPhoneBookContactImpl(const core::NotificationStatus& status,
                                  const phonebook_data_types::PhonebookContact& contact) override;
    void
    notifySetPhoneBookContactImpl(const core::NotificationStatus& status,
                                  const phonebook_data_types::PhonebookContact& contact) override;
    void notifyDeletePhoneBookContactImpl(const core::NotificationStatus& status) override;
    void notifyReqPhoneBookContactByCallnumberImpl(
        const core::NotificationStatus& status,
        const phonebook_data_types::PhonebookContact& contact) override;
    void notifyReqIpCameraListImpl(const core::NotificationStatus& status,
                                   const std::vector<IpCamera>& cameras) override;
    void notifyAddIpCameraImpl(const core::NotificationStatus& status,
                               const IpCamera& camera) override;
    void notifySetIpCameraImpl(const core::NotificationStatus& status) override;
    void notifyDeleteIpCameraImpl(const core::NotificationStatus& status,
                                  const unsigned& cameraId) override;
    // The observation start and stop answers carry only a status, since the IP camera manager only
    // acknowledges them and the GUI plays the stream itself.
    void notifyVideoStartIpCameraObservationImpl(const core::NotificationStatus& status) override;
    void notifyVideoStopIpCameraObservationImpl(const core::NotificationStatus& status) override;
    void notifyDoorOpenImpl(const core::NotificationStatus& status) override;
    void notifyDoorLightImpl(const core::NotificationStatus& status) override;
    // Unlike its neighbours it carries no status: it reports the last door that the I/O manager
    // keeps, not the answer to a request.
    void notifyLastDoorSetImpl(const phone_data_types::Extension& extension) override;
};

} // namespace gui_base
} // namespace morl2_client
