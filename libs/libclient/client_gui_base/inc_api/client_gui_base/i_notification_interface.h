/*
 * Pairs with INotificationSink: managers call this interface, the GUI implements the sink, and a
 * queue between them turns each call here into the sink call of the matching name. Most operations
 * lead with a NotificationStatus that tells how the request went. notifyAudioVolumeSet carries a
 * SetAudioVolumeResult in its place. The call, video, call-start, activity, audio-mode and
 * last-door reports carry no status at all. Adding an operation here means adding its Impl twin to
 * the sink as well.
 */
#pragma once
// The gui_base managers' notifications to the GUI (call handling, audio, journal, phone book,
// IP cameras, door). Each operation copies its arguments, queues them for the GUI thread and
// returns at once: it never waits for the GUI and reports nothing back. Any thread may call
// any operation. On the GUI thread the sink operation of the same name with "Impl" appended
// runs (gui_base::INotificationSink).

#include <client_gui_base/gui_base_types.h>

#include <client_core/core_types.h>
#include <phone_data_types/phone_data_types.h>
#include <phonebook_data_types/phonebook_data_types.h>

#include <map>
#include <string>
#include <vector>

namespace morl2_client {
namespace gui_base {

class INotificationInterface
{
public:
    virtual ~INotificationInterface() = default;

    // state, direction and callType pass by value and the rest by const reference; either way the
    // caller's objects need only live until this returns, since the operation has copied them by
    // then.
    virtual void
    notifyCallState(const core::CallId& callId, const phone_data_types::Extension& remoteExtension,
                    core::CallState state, phone_data_types::CallDirection::Value direction,
                    core::CallType callType, const core::CallPartnerDisplayName& displayName,
                    const std::string& contactId) = 0;
    // From here on, whatever the GUI holds under oldCallId belongs to newCallId, as
    // ICallStatus::callIdChanged reports for an outgoing call that got its real id.
    virtual void notifyCallIdChanged(const core::CallId& oldCallId,
                                     const core::CallId& newCallId) = 0;
    // ok and reason come together in every case; the signature has no form without a reason.
    virtual void notifyCallVideoStart(const core::CallId& callId, bool ok,
                                      const core::VideoStartFailedReason& reason) = 0;
    virtual void notifyCallVideoStop(const core::CallId& callId) = 0;
    // The Req form carries the settings: the target extension and the enabled flag. The enable,
    // reenable and disable forms that follow carry only the status.
    virtual void notifyReqCallForwarding(const core::NotificationStatus& status,
                                         const CallForwardingSettings& settings) = 0;
    virtual void notifyEnableCallForwarding(const core::NotificationStatus& status) = 0;
    virtual void notifyReenableCallForwarding(const core::NotificationStatus& status) = 0;
    virtual void notifyDisableCallForwarding(const core::NotificationStatus& status) = 0;
    virtual void notifyPutCallOnHold(const core::NotificationStatus& status,
                                     const core::CallId& callId) = 0;
    virtual void notifyRetrieveCall(const core::NotificationStatus& status,
                                    const core::CallId& callId) = 0;
    // Set carries only the outcome; the Req form below carries the DndSettings, whose single flag
    // defaults to false.
    virtual void notifySetDndSettings(const core::NotificationStatus& status) = 0;
    virtual void notifyReqDndSettings(const core::NotificationStatus& status,
                                      const DndSettings& settings) = 0;
    virtual void notifySetSelectedExtension(const core::NotificationStatus& status,
                                            const phone_data_types::Extension& extension) = 0;
    // No status and no call id: the reason alone says why a call could not start.
    virtual void notifyCallStartFailed(const core::CallStartFailedReason& reason) = 0;
    // A single flag with no call id: it speaks of the calls together, not of one.
    virtual void notifyCallActivity(bool callsInProgress) = 0;
    // ClientAudioMode is what the PC can do with audio (both ways, input only, output only, none).
    // It differs from the wall or table AudioMode of notifySetAudioMode and notifyReqAudioMode.
    virtual void notifyAudioMode(const ClientAudioMode& mode) = 0;
    virtual void notifyAudioRingtoneSet(const core::NotificationStatus& status) = 0;
    virtual void notifyAudioFilePlayback(const core::NotificationStatus& status) = 0;
    // mute and volume are scalars but come by const reference, like every scalar of the audio
    // reports; nothing is written back through them.
    virtual void notifyAudioMuteState(const core::NotificationStatus& status, const AudioType& type,
                                      const bool& mute) = 0;
    virtual void notifyAudioVolume(const core::NotificationStatus& status, const AudioType& type,
                                   const unsigned& volume) = 0;
    // SetAudioVolumeResult stands in place of a status: KVO_VOLUME_OUT_OF_RANGE and
    // KVO_INTERNAL_ERROR are its two failing values, and volume comes with every result.
    virtual void notifyAudioVolumeSet(const SetAudioVolumeResult& result, const AudioType& type,
                                      const unsigned& volume) = 0;
    // ringtones maps a number to a name; std::map hands them over in ascending number order.
    virtual void notifyAudioReqRingtoneList(const core::NotificationStatus& status,
                                            const std::map<unsigned, std::string>& ringtones) = 0;
    // The six ringtone reports pair a Req with a Set form for door, standard and storey calls,
    // each carrying one ringtone number.
    virtual void notifyAudioReqRingtoneForDoorCall(const core::NotificationStatus& status,
                                                   const unsigned& ringtone) = 0;
    virtual void notifyAudioSetRingtoneForDoorCall(const core::NotificationStatus& status,
                                                   const unsigned& ringtone) = 0;
    virtual void notifyAudioReqRingtoneForStandardCall(const core::NotificationStatus& status,
                                                       const unsigned& ringtone) = 0;
    virtual void notifyAudioSetRingtoneForStandardCall(const core::NotificationStatus& status,
                                                       const unsigned& ringtone) = 0;
    virtual void notifyAudioReqRingtoneForStoreyCall(const core::NotificationStatus& status,
                                                     const unsigned& ringtone) = 0;
    virtual void notifyAudioSetRingtoneForStoreyCall(const core::NotificationStatus& status,
                                                     const unsigned& ringtone) = 0;
    // Set reports a change of the call's microphone mute. Req is the report that
    // ICallAudio::reqMicMuteForCall asks for. Both name the call.
    virtual void notifyAudioSetMicMuteForCall(const core::NotificationStatus& status,
                                              const core::CallId& callId, const bool& mute) = 0;
    virtual void notifyAudioReqMicMuteForCall(const core::NotificationStatus& status,
                                              const core::CallId& callId, const bool& mute) = 0;
    // Unlike notifyAudioVolume, these carry neither an AudioType nor a call id.
    virtual void notifyAudioSetOutputVolumeForCall(const core::NotificationStatus& status,
                                                   const unsigned& volume) = 0;
    virtual void notifyAudioReqOutputVolumeForCall(const core::NotificationStatus& status,
                                                   const unsigned& volume) = 0;
    // AudioMode here is WALL or TABLE, how the PC stands.
    virtual void notifySetAudioMode(const core::NotificationStatus& status,
                                    const AudioMode& mode) = 0;
    virtual void notifyReqAudioMode(const core::NotificationStatus& status,
                                    const AudioMode& mode) = 0;
    // The journal arrives whole, in one vector, not entry by entry.
    virtual void
    notifyReqJournalEntryList(const core::NotificationStatus& status,
                              const std::vector<phone_data_types::JournalEntry>& journal) = 0;
    virtual void notifyDeleteJournal(const core::NotificationStatus& status) = 0;
    // entryId names the removed entry, unlike notifyDeleteJournal, which carries only the status.
    virtual void notifyDeleteJournalEntry(const core::NotificationStatus& status,
                                          const phone_data_types::JournalEntryId& entryId) = 0;
    virtual void notifyReqImageForJournalEntry(const core::NotificationStatus& status,
                                               const core::ImageId& imageId) = 0;
    virtual void notifyReqPhoneBookContactList(
        const core::NotificationStatus& status,
        const std::vector<phonebook_data_types::PhonebookContact>& contacts) = 0;
    virtual void
    notifyAddPhoneBookContact(const core::NotificationStatus& status,
                              const phonebook_data_types::PhonebookContact& contact) = 0;
    virtual void
    notifySetPhoneBookContact(const core::NotificationStatus& status,
                              const phonebook_data_types::PhonebookContact& contact) = 0;
    // Only the status: this report alone does not tell the GUI which contact went.
    virtual void notifyDeletePhoneBookContact(const core::NotificationStatus& status) = 0;
    // The answer to IPhoneBookManager::reqPhoneBookContactByCallnumber.
    virtual void notifyReqPhoneBookContactByCallnumber(
        const core::NotificationStatus& status,
        const phonebook_data_types::PhonebookContact& contact) = 0;
    virtual void notifyReqIpCameraList(const core::NotificationStatus& status,
                                       const std::vector<IpCamera>& cameras) = 0;
    // Add carries the new camera with its id; Set carries only the status; Delete carries the id
    // alone, an IpCamera::id.
    virtual void notifyAddIpCamera(const core::NotificationStatus& status,
                                   const IpCamera& camera) = 0;
    virtual void notifySetIpCamera(const core::NotificationStatus& status) = 0;
    virtual void notifyDeleteIpCamera(const core::NotificationStatus& status,
                                      const unsigned& cameraId) = 0;
    virtual void notifyVideoStartIpCameraObservation(const core::NotificationStatus& status) = 0;
    virtual void notifyVideoStopIpCameraObservation(const core::NotificationStatus& status) = 0;
    // The door reports carry only the status, while notifyLastDoorSet carries the extension alone,
    // with no status.
    virtual void notifyDoorOpen(const core::NotificationStatus& status) = 0;
    virtual void notifyDoorLight(const core::NotificationStatus& status) = 0;
    virtual void notifyLastDoorSet(const phone_data_types::Extension& extension) = 0;
};

} // namespace gui_base
} // namespace morl2_client
