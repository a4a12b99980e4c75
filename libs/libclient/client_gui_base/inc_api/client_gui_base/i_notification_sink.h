/*
 * The receiving half of INotificationInterface. Every operation here is pure virtual and takes the
 * parameters of its interface namesake, so the queue between them can forward each argument
 * unchanged. A handler returns nothing and has no channel back to the manager that sent the
 * notification. Arguments arrive as references, so a handler that keeps a value past its return
 * must copy it.
 */
#pragma once
// What the GUI does with the gui_base notifications: each operation of
// gui_base::INotificationInterface runs the operation of its own name with "Impl" appended,
// on the GUI thread, with copies of the arguments. Derive from IdleNotificationSink, which
// logs and ignores every notification, and override what the GUI handles.
//
// The six ringtone operations stand in another order than in the notification interface;
// a notification reaches its operation by name, never by position.

#include <client_gui_base/gui_base_types.h>

#include <client_core/core_types.h>
#include <phone_data_types/phone_data_types.h>
#include <phonebook_data_types/phonebook_data_types.h>

#include <map>
#include <string>
#include <vector>

namespace morl2_client {
namespace gui_base {

class INotificationSink
{
public:
    virtual ~INotificationSink() = default;

    // state, direction and callType come by value; displayName and contactId arrive beside the raw
    // remoteExtension.
    virtual void notifyCallStateImpl(const core::CallId& callId,
                                     const phone_data_types::Extension& remoteExtension,
                                     core::CallState state,
                                     phone_data_types::CallDirection::Value direction,
                                     core::CallType callType,
                                     const core::CallPartnerDisplayName& displayName,
                                     const std::string& contactId) = 0;
    // Whatever the GUI stores under oldCallId belongs to newCallId from here on.
    virtual void notifyCallIdChangedImpl(const core::CallId& oldCallId,
                                         const core::CallId& newCallId) = 0;
    // ok and reason come in every case; the handler chooses by ok.
    virtual void notifyCallVideoStartImpl(const core::CallId& callId, bool ok,
                                          const core::VideoStartFailedReason& reason) = 0;
    virtual void notifyCallVideoStopImpl(const core::CallId& callId) = 0;
    // settings.targetExtension may be empty, as it is in a default-built CallForwardingSettings.
    virtual void notifyReqCallForwardingImpl(const core::NotificationStatus& status,
                                             const CallForwardingSettings& settings) = 0;
    // Enable, reenable and disable carry only the status, so the shown forwarding settings change
    // only through notifyReqCallForwardingImpl, the one report that carries them.
    virtual void notifyEnableCallForwardingImpl(const core::NotificationStatus& status) = 0;
    virtual void notifyReenableCallForwardingImpl(const core::NotificationStatus& status) = 0;
    virtual void notifyDisableCallForwardingImpl(const core::NotificationStatus& status) = 0;
    virtual void notifyPutCallOnHoldImpl(const core::NotificationStatus& status,
                                         const core::CallId& callId) = 0;
    virtual void notifyRetrieveCallImpl(const core::NotificationStatus& status,
                                        const core::CallId& callId) = 0;
    // Likewise, DndSettings reach the GUI only through notifyReqDndSettingsImpl.
    virtual void notifySetDndSettingsImpl(const core::NotificationStatus& status) = 0;
    virtual void notifyReqDndSettingsImpl(const core::NotificationStatus& status,
                                          const DndSettings& settings) = 0;
    virtual void notifySetSelectedExtensionImpl(const core::NotificationStatus& status,
                                                const phone_data_types::Extension& extension) = 0;
    // No status and no call id: the reason alone.
    virtual void notifyCallStartFailedImpl(const core::CallStartFailedReason& reason) = 0;
    virtual void notifyCallActivityImpl(bool callsInProgress) = 0;
    // This is what the PC's audio can do, not the wall or table AudioMode of
    // notifySetAudioModeImpl and notifyReqAudioModeImpl; mode.toString gives the enumerator's
    // name.
    virtual void notifyAudioModeImpl(const ClientAudioMode& mode) = 0;
    virtual void notifyAudioRingtoneSetImpl(const core::NotificationStatus& status) = 0;
    virtual void notifyAudioFilePlaybackImpl(const core::NotificationStatus& status) = 0;
    // type can hold any number, and AudioType::toString turns one outside the table into
    // "_ENUM_MACRO_FAILURE_", so a handler that switches on it needs a default case.
    virtual void notifyAudioMuteStateImpl(const core::NotificationStatus& status,
                                          const AudioType& type, const bool& mute) = 0;
    virtual void notifyAudioVolumeImpl(const core::NotificationStatus& status,
                                       const AudioType& type, const unsigned& volume) = 0;
    // result stands where the other audio reports have a status, with KVO_OK as its success value;
    // volume comes with every result.
    virtual void notifyAudioVolumeSetImpl(const SetAudioVolumeResult& result, const AudioType& type,
                                          const unsigned& volume) = 0;
    // Keys arrive in ascending order, which is std::map's own; an empty map means a list with no
    // ringtones.
    virtual void
    notifyAudioReqRingtoneListImpl(const core::NotificationStatus& status,
                                   const std::map<unsigned, std::string>& ringtones) = 0;
    // The Set form for storey calls opens this group and its Req partner closes it; each handler
    // is matched to its notification by name, so this order carries no meaning.
    virtual void notifyAudioSetRingtoneForStoreyCallImpl(const core::NotificationStatus& status,
                                                         const unsigned& ringtone) = 0;
    virtual void notifyAudioSetRingtoneForStandardCallImpl(const core::NotificationStatus& status,
                                                           const unsigned& ringtone) = 0;
    virtual void notifyAudioReqRingtoneForStandardCallImpl(const core::NotificationStatus& status,
                                                           const unsigned& ringtone) = 0;
    virtual void notifyAudioReqRingtoneForDoorCallImpl(const core::NotificationStatus& status,
                                                       const unsigned& ringtone) = 0;
    virtual void notifyAudioSetRingtoneForDoorCallImpl(const core::NotificationStatus& status,
                                                       const unsigned& ringtone) = 0;
    virtual void notifyAudioReqRingtoneForStoreyCallImpl(const core::NotificationStatus& status,
                                                         const unsigned& ringtone) = 0;
    // Both mute forms name the call, so a GUI showing several calls updates only the one with
    // callId.
    virtual void notifyAudioSetMicMuteForCallImpl(const core::NotificationStatus& status,
                                                  const core::CallId& callId, const bool& mute) = 0;
    virtual void notifyAudioReqMicMuteForCallImpl(const core::NotificationStatus& status,
                                                  const core::CallId& callId, const bool& mute) = 0;
    // The call's output volume, with neither an AudioType nor a call id.
    virtual void notifyAudioSetOutputVolumeForCallImpl(const core::NotificationStatus& status,
                                                       const unsigned& volume) = 0;
    virtual void notifyAudioReqOutputVolumeForCallImpl(const core::NotificationStatus& status,
                                                       const unsigned& volume) = 0;
    // AudioMode here is WALL or TABLE.
    virtual void notifySetAudioModeImpl(const core::NotificationStatus& status,
                                        const AudioMode& mode) = 0;
    virtual void notifyReqAudioModeImpl(const core::NotificationStatus& status,
                                        const AudioMode& mode) = 0;
    // The journal arrives in one vector, not entry by entry.
    virtual void
    notifyReqJournalEntryListImpl(const core::NotificationStatus& status,
                                  const std::vector<phone_data_types::JournalEntry>& journal) = 0;
    virtual void notifyDeleteJournalImpl(const core::NotificationStatus& status) = 0;
    // entryId tells which entry went; notifyDeleteJournalImpl carries no such id.
    virtual void notifyDeleteJournalEntryImpl(const core::NotificationStatus& status,
                                              const phone_data_types::JournalEntryId& entryId) = 0;
    // Only the image's id comes with the status; the image data is not among the arguments.
    virtual void notifyReqImageForJournalEntryImpl(const core::NotificationStatus& status,
                                                   const core::ImageId& imageId) = 0;
    virtual void notifyReqPhoneBookContactListImpl(
        const core::NotificationStatus& status,
        const std::vector<phonebook_data_types::PhonebookContact>& contacts) = 0;
    virtual void
    notifyAddPhoneBookContactImpl(const core::NotificationStatus& status,
                                  const phonebook_data_types::PhonebookContact& contact) = 0;
    virtual void
    notifySetPhoneBookContactImpl(const core::NotificationStatus& status,
                                  const phonebook_data_types::PhonebookContact& contact) = 0;
    // Only the status: which contact went is not among the arguments.
    virtual void notifyDeletePhoneBookContactImpl(const core::NotificationStatus& status) = 0;
    // What IPhoneBookManager::reqPhoneBookContactByCallnumber asked for.
    virtual void notifyReqPhoneBookContactByCallnumberImpl(
        const core::NotificationStatus& status,
        const phonebook_data_types::PhonebookContact& contact) = 0;
    // cameras is the full list; each IpCamera carries an id, a name and a url.
    virtual void notifyReqIpCameraListImpl(const core::NotificationStatus& status,
                                           const std::vector<IpCamera>& cameras) = 0;
    virtual void notifyAddIpCameraImpl(const core::NotificationStatus& status,
                                       const IpCamera& camera) = 0;
    virtual void notifySetIpCameraImpl(const core::NotificationStatus& status) = 0;
    // cameraId is an IpCamera::id; the Set report above carries no camera at all.
    virtual void notifyDeleteIpCameraImpl(const core::NotificationStatus& status,
                                          const unsigned& cameraId) = 0;
    // The two observation reports carry only the status, like the door reports below.
    virtual void
    notifyVideoStartIpCameraObservationImpl(const core::NotificationStatus& status) = 0;
    virtual void notifyVideoStopIpCameraObservationImpl(const core::NotificationStatus& status) = 0;
    virtual void notifyDoorOpenImpl(const core::NotificationStatus& status) = 0;
    virtual void notifyDoorLightImpl(const core::NotificationStatus& status) = 0;
    // No status: only the extension of the last door.
    virtual void notifyLastDoorSetImpl(const phone_data_types::Extension& extension) = 0;
};

} // namespace gui_base
} // namespace morl2_client
