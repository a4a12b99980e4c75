/*
 * Accepts every notification of the client core and GUI base notification interface and acts on
 * none of them. Each handler writes at most one TRACE line through IDLE_TRACE and returns. No
 * handler stores, forwards or answers anything, so the handlers share no state and any order or
 * number of calls gives the same result.
 */
#include <client_gui_base/idle_notification_sink.h>

#include <client_basic/client_log.h>

namespace morl2_client {
namespace gui_base {

// Every handler logs at TRACE level, so with the log channel set coarser than TRACE the sink
// prints nothing.
#define IDLE_TRACE(...) KVO_LOG(getLogChannel(), logging::TRACE, __VA_ARGS__)

IdleNotificationSink::~IdleNotificationSink() = default;

// Of the call data only the new state is printed. The id, extension, direction, type, display name
// and contact id are unnamed and never read.
void IdleNotificationSink::notifyCallStateImpl(const core::CallId&,
                                               const phone_data_types::Extension&,
                                               core::CallState state,
                                               phone_data_types::CallDirection::Value,
                                               core::CallType, const core::CallPartnerDisplayName&,
                                               const std::string&)
{
    IDLE_TRACE("CallState-Notification received (%)! Ignoring notification...", state);
}
// Both the old and the new call id are left unread, so the line shows only that some id changed.
void IdleNotificationSink::notifyCallIdChangedImpl(const core::CallId&, const core::CallId&)
{
    IDLE_TRACE("CallIdChanged-Notification received! Ignoring notification...");
}
// Neither the success flag nor the failure reason is printed, so a failed video start gives the
// same line as a successful one.
void IdleNotificationSink::notifyCallVideoStartImpl(const core::CallId&, bool,
                                                    const core::VideoStartFailedReason&)
{
    IDLE_TRACE("CallVideoStart-Notification received! Ignoring notification...");
}
void IdleNotificationSink::notifyCallVideoStopImpl(const core::CallId&)
{
    IDLE_TRACE("CallVideoStop-Notification received! Ignoring notification...");
}
// Only the status is printed; the returned target extension and enabled flag are discarded.
void IdleNotificationSink::notifyReqCallForwardingImpl(const core::NotificationStatus& status,
                                                       const CallForwardingSettings&)
{
    IDLE_TRACE("ReqCallForwarding-Notification received (%)! Ignoring notification...", status);
}
void IdleNotificationSink::notifyEnableCallForwardingImpl(const core::NotificationStatus& status)
{
    IDLE_TRACE("EnableCallForwarding-Notification received (%)! Ignoring notification...", status);
}
void IdleNotificationSink::notifyReenableCallForwardingImpl(const core::NotificationStatus& status)
{
    IDLE_TRACE("ReenableCallForwarding-Notification received (%)! Ignoring notification...",
               status);
}
void IdleNotificationSink::notifyDisableCallForwardingImpl(const core::NotificationStatus& status)
{
    IDLE_TRACE("DisableCallForwarding-Notification received (%)! Ignoring notification...", status);
}
// The call id of a hold or retrieve reply is not logged, so these lines cannot be tied to one
// call.
void IdleNotificationSink::notifyPutCallOnHoldImpl(const core::NotificationStatus& status,
                                                   const core::CallId&)
{
    IDLE_TRACE("PutCallOnHold-Notification received (%)! Ignoring notification...", status);
}
void IdleNotificationSink::notifyRetrieveCallImpl(const core::NotificationStatus& status,
                                                  const core::CallId&)
{
    IDLE_TRACE("RetrieveCall-Notification received (%)! Ignoring notification...", status);
}
void IdleNotificationSink::notifySetDndSettingsImpl(const core::NotificationStatus& status)
{
    IDLE_TRACE("SetDndSettings-Notification received (%)! Ignoring notification...", status);
}
void IdleNotificationSink::notifyReqDndSettingsImpl(const core::NotificationStatus& status,
                                                    const DndSettings&)
{
    IDLE_TRACE("ReqDndSettings-Notification received (%)! Ignoring notification...", status);
}
// The selected extension is dropped, and only the status appears.
void IdleNotificationSink::notifySetSelectedExtensionImpl(const core::NotificationStatus& status,
                                                          const phone_data_types::Extension&)
{
    IDLE_TRACE("SetSelectedExtension Notification received (%)! Ignoring notification...", status);
}
// This notification carries no status, so the failure reason itself is printed.
void IdleNotificationSink::notifyCallStartFailedImpl(const core::CallStartFailedReason& reason)
{
    IDLE_TRACE("reason Notification received (%)! Ignoring notification...", reason);
}
// Sent on every change of the call-activity flag; not worth a line.
void IdleNotificationSink::notifyCallActivityImpl(bool) {}
// The current audio mode arrives with no status and is not printed, so this line names only the
// notification.
void IdleNotificationSink::notifyAudioModeImpl(const ClientAudioMode&)
{
    IDLE_TRACE("AudioMode-Notification received! Ignoring notification...");
}
void IdleNotificationSink::notifyAudioRingtoneSetImpl(const core::NotificationStatus& status)
{
    IDLE_TRACE("AudioRingtoneSet-Notification received (%)! Ignoring notification...", status);
}
void IdleNotificationSink::notifyAudioFilePlaybackImpl(const core::NotificationStatus& status)
{
    IDLE_TRACE("AudioFilePlayback-Notification received (%)! Ignoring notification...", status);
}
// The audio type, mute flag and volume are taken by const reference and dropped, and only the
// status is printed.
void IdleNotificationSink::notifyAudioMuteStateImpl(const core::NotificationStatus& status,
                                                    const AudioType&, const bool&)
{
    IDLE_TRACE("AudioMuteState-Notification received (%)! Ignoring notification...", status);
}
void IdleNotificationSink::notifyAudioVolumeImpl(const core::NotificationStatus& status,
                                                 const AudioType&, const unsigned&)
{
    IDLE_TRACE("AudioVolume-Notification received (%)! Ignoring notification...", status);
}
// The set-volume reply has no status; its SetAudioVolumeResult is printed in its place.
void IdleNotificationSink::notifyAudioVolumeSetImpl(const SetAudioVolumeResult& result,
                                                    const AudioType&, const unsigned&)
{
    IDLE_TRACE("AudioVolumeSet-Notification received (%)! Ignoring notification...", result);
}
// The ringtone list is not printed, so the line stays short however many ringtones the map holds.
void IdleNotificationSink::notifyAudioReqRingtoneListImpl(const core::NotificationStatus& status,
                                                          const std::map<unsigned, std::string>&)
{
    IDLE_TRACE("AudioReqRingtoneList-Notification received (%)! Ignoring notification...", status);
}
// The ringtone number for storey, standard and door calls is dropped in each set and request
// reply; only the status is printed.
void IdleNotificationSink::notifyAudioSetRingtoneForStoreyCallImpl(
    const core::NotificationStatus& status, const unsigned&)
{
    IDLE_TRACE("AudioSetRingtoneForStoreyCall-Notification received (%)! Ignoring notification...",
               status);
}
void IdleNotificationSink::notifyAudioSetRingtoneForStandardCallImpl(
    const core::NotificationStatus& status, const unsigned&)
{
    IDLE_TRACE(
        "AudioSetRingtoneForStandardCall-Notification received (%)! Ignoring notification...",
        status);
}
void IdleNotificationSink::notifyAudioReqRingtoneForStandardCallImpl(
    const core::NotificationStatus& status, const unsigned&)
{
    IDLE_TRACE(
        "AudioReqRingtoneForStandardsCall-Notification received (%)! Ignoring notification...",
        status);
}
void IdleNotificationSink::notifyAudioReqRingtoneForDoorCallImpl(
    const core::NotificationStatus& status, const unsigned&)
{
    IDLE_TRACE("AudioReqRingtoneForDoorCall-Notification received (%)! Ignoring notification...",
               status);
}
void IdleNotificationSink::notifyAudioSetRingtoneForDoorCallImpl(
    const core::NotificationStatus& status, const unsigned&)
{
    IDLE_TRACE("AudioSetRingtoneForDoorCall-Notification received (%)! Ignoring notification...",
               status);
}
void IdleNotificationSink::notifyAudioReqRingtoneForStoreyCallImpl(
    const core::NotificationStatus& status, const unsigned&)
{
    IDLE_TRACE("AudioReqRingtoneForStoreyCall-Notification received (%)! Ignoring notification...",
               status);
}
// For the per-call mic mute and output volume replies, the call id, flag and volume are all
// unused.
void IdleNotificationSink::notifyAudioSetMicMuteForCallImpl(const core::NotificationStatus& status,
                                                            const core::CallId&, const bool&)
{
    IDLE_TRACE(
        "notifyAudioSetMicMuteForCallImpl-Notification received (%)! Ignoring notification...",
        status);
}
void IdleNotificationSink::notifyAudioReqMicMuteForCallImpl(const core::NotificationStatus& status,
                                                            const core::CallId&, const bool&)
{
    IDLE_TRACE(
        "notifyAudioReqMicMuteForCallImpl-Notification received (%)! Ignoring notification...",
        status);
}
void IdleNotificationSink::notifyAudioSetOutputVolumeForCallImpl(
    const core::NotificationStatus& status, const unsigned&)
{
    IDLE_TRACE(
        "notifyAudioSetOutputVolumeForCallImpl-Notification received (%)! Ignoring notification...",
        status);
}
void IdleNotificationSink::notifyAudioReqOutputVolumeForCallImpl(
    const core::NotificationStatus& status, const unsigned&)
{
    IDLE_TRACE(
        "notifyAudioReqOutputVolumeForCallImpl-Notification received (%)! Ignoring notification...",
        status);
}
// Both audio-mode replies log only the method name, with neither status nor mode.
void IdleNotificationSink::notifySetAudioModeImpl(const core::NotificationStatus&, const AudioMode&)
{
    IDLE_TRACE("notifySetAudioModeImpl");
}
void IdleNotificationSink::notifyReqAudioModeImpl(const core::NotificationStatus&, const AudioMode&)
{
    IDLE_TRACE("notifyReqAudioModeImpl");
}
// Journal entries, phone book contacts and camera lists are discarded unprinted, so these lines
// never grow with the size of a list.
void IdleNotificationSink::notifyReqJournalEntryListImpl(
    const core::NotificationStatus& status, const std::vector<phone_data_types::JournalEntry>&)
{
    IDLE_TRACE("ReqJournalEntryList-Notification received (%)! Ignoring notification...", status);
}
void IdleNotificationSink::notifyDeleteJournalImpl(const core::NotificationStatus& status)
{
    IDLE_TRACE("DeleteJournal-Notification received (%)! Ignoring notification...", status);
}
void IdleNotificationSink::notifyDeleteJournalEntryImpl(const core::NotificationStatus& status,
                                                        const phone_data_types::JournalEntryId&)
{
    IDLE_TRACE("DeleteJournalEntry-Notification received (%)! Ignoring notification...", status);
}
// The image id is dropped along with the rest of the payload.
void IdleNotificationSink::notifyReqImageForJournalEntryImpl(const core::NotificationStatus& status,
                                                             const core::ImageId&)
{
    IDLE_TRACE("ReqImageForJournalEntry-Notification received (%)! Ignoring notification...",
               status);
}
void IdleNotificationSink::notifyReqPhoneBookContactListImpl(
    const core::NotificationStatus& status,
    const std::vector<phonebook_data_types::PhonebookContact>&)
{
    IDLE_TRACE("ReqPhoneBookContactList-Notification received (%)! Ignoring notification...",
               status);
}
void IdleNotificationSink::notifyAddPhoneBookContactImpl(
    const core::NotificationStatus& status, const phonebook_data_types::PhonebookContact&)
{
    IDLE_TRACE("AddPhoneBookContact-Notification received (%)! Ignoring notification...", status);
}
void IdleNotificationSink::notifySetPhoneBookContactImpl(
    const core::NotificationStatus& status, const phonebook_data_types::PhonebookContact&)
{
    IDLE_TRACE("SetPhoneBookContact-Notification received (%)! Ignoring notification...", status);
}
void IdleNotificationSink::notifyDeletePhoneBookContactImpl(const core::NotificationStatus& status)
{
    IDLE_TRACE("DeletePhoneBookContact-Notification received (%)! Ignoring notification...",
               status);
}
void IdleNotificationSink::notifyReqPhoneBookContactByCallnumberImpl(
    const core::NotificationStatus& status, const phonebook_data_types::PhonebookContact&)
{
    IDLE_TRACE(
        "ReqPhoneBookContactByCallnumber-Notification received (%)! Ignoring notification...",
        status);
}
void IdleNotificationSink::notifyReqIpCameraListImpl(const core::NotificationStatus& status,
                                                     const std::vector<IpCamera>&)
{
    IDLE_TRACE("ReqIpCameraList-Notification received (%)! Ignoring notification...", status);
}
void IdleNotificationSink::notifyAddIpCameraImpl(const core::NotificationStatus& status,
                                                 const IpCamera&)
{
    IDLE_TRACE("AddIpCamera-Notification received (%)! Ignoring notification...", status);
}
void IdleNotificationSink::notifySetIpCameraImpl(const core::NotificationStatus& status)
{
    IDLE_TRACE("SetIpCamera-Notification received (%)! Ignoring notification...", status);
}
// The number of the deleted camera is not logged.
void IdleNotificationSink::notifyDeleteIpCameraImpl(const core::NotificationStatus& status,
                                                    const unsigned&)
{
    IDLE_TRACE("DeleteIpCamera-Notification received (%)! Ignoring notification...", status);
}
// Observation start and stop replies report their status only.
void IdleNotificationSink::notifyVideoStartIpCameraObservationImpl(
    const core::NotificationStatus& status)
{
    IDLE_TRACE("VideoStartIpCameraObservation-Notification received (%)! Ignoring notification...",
               status);
}
void IdleNotificationSink::notifyVideoStopIpCameraObservationImpl(
    const core::NotificationStatus& status)
{
    IDLE_TRACE("VideoStopIpCameraObservation-Notification received (%)! Ignoring notification...",
               status);
}
// The door open and door light replies report their status only.
void IdleNotificationSink::notifyDoorOpenImpl(const core::NotificationStatus& status)
{
    IDLE_TRACE("DoorOpen-Notification received (%)! Ignoring notification...", status);
}
void IdleNotificationSink::notifyDoorLightImpl(const core::NotificationStatus& status)
{
    IDLE_TRACE("DoorLight-Notification received (%)! Ignoring notification...", status);
}
// This notification has no status, so the door extension itself is printed.
void IdleNotificationSink::notifyLastDoorSetImpl(const phone_data_types::Extension& extension)
{
    IDLE_TRACE("Last door set-Notification received (%)! Ignoring notification...", extension);
}

} // namespace gui_base
} // namespace morl2_client
