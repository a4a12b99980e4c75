// The GUI's notification handlers: what the application object does with each notification
// of the client, on the GUI thread. A handler that acts writes its line first and then hands
// the values to the back end; a handler that only logs writes "<operation> - " and drops its
// arguments, status included. Notifications not named here keep the idle defaults.

#include <VAdid/vadid_notification_sink.h>

#include "backend.h"
#include "door_image.h"
#include "log_channel.h"

#include <basic/printable.h>

#include <QImage>
#include <QString>

namespace dc_gui {

namespace core = morl2_client::core;
namespace gui_base = morl2_client::gui_base;

namespace {

// Texts from the server go into a line at most this long, control characters escaped.
constexpr std::size_t MAX_TEXT = 200;

// Every string that comes from the server passes through here before it is formatted into a log
// line; the result is only for logging and is never handed to the back end.
std::string safe(const std::string& text)
{
    return basic::printable(text, MAX_TEXT);
}

// Spells out a call direction for the log; the call-state handler uses it in place of the raw enum
// value.
std::string directionText(phone_data_types::CallDirection::Value direction)
{
    switch (direction) {
    case phone_data_types::CallDirection::INCOMING:
        return "INCOMING";
    case phone_data_types::CallDirection::OUTGOING:
        return "OUTGOING";
    }
    // A value matching neither case leaves the switch and gets this fixed text, so every path
    // returns a string.
    return "_ENUM_MACRO_FAILURE_";
}

// The single "%" takes the operation name, so the line is the name followed by the separator and
// nothing else.
void logOnly(const char* operation)
{
    KVO_LOG(getLogChannel(), logging::INFO, "% - ", operation);
}

// The back end exists from init on; a notification before it is a fault of the caller.
CBackend& backend()
{
    // Each acting handler fetches the instance anew through here instead of holding a pointer, and
    // the check below runs before any dereference.
    CBackend* backend = CBackend::instance();
    KVO_CHECK_VALID_POINTER(backend, "No back end: notification before init!");
    return *backend;
}

} // namespace

// ---- client core --------------------------------------------------------------------------

void VAdidNotificationSink::notifyLoginImpl(const core::LoginStatus& status)
{
    KVO_LOG(getLogChannel(), logging::INFO, "% - LoginNotification state: %", "notifyLoginImpl",
            status);
    // The core status is not passed as it is: toRPCLoginStatus maps it to the back end's own login
    // enum.
    backend().notifyRPCLoginStatusChanged(CBackend::toRPCLoginStatus(status));
}

// The status parameter is unnamed: success and failure take the same path below.
void VAdidNotificationSink::notifyLogoutImpl(const core::NotificationStatus&)
{
    KVO_LOG(getLogChannel(), logging::INFO, "% - LogoutNotification", "notifyLogoutImpl");
    // A failed logout leaves the client logged out all the same.
    backend().notifyRPCLoginStatusChanged(CBackend::RPCLoginLoggedOut);
    // Cleared only after the logged-out status is set, so once the flag drops the back end already
    // reports the client logged out.
    backend().setLogoutInProgress(false);
}

void VAdidNotificationSink::notifyClientVersionCheckImpl(const core::VersionCheckStatus& status,
                                                         const std::string& systemVersion,
                                                         const std::string& clientVersion,
                                                         const std::string& requiredVersion)
{
    // Only the status and the required version are written; the system and client versions reach
    // the back end unlogged.
    KVO_LOG(getLogChannel(), logging::INFO, "state %, required version %", status,
            safe(requiredVersion));
    // Fetched once and reused for the three setters and the signal.
    CBackend& b = backend();
    b.setClientVersion(QString::fromStdString(clientVersion));
    b.setSystemVersion(QString::fromStdString(systemVersion));
    b.setRequiredClientVersion(QString::fromStdString(requiredVersion));
    // The signal follows the three setters, so a receiver that reads the versions sees the new
    // values; the status goes through toClientVersionCheckStatusType first.
    emit b.clientVersionCheckTypeChanged(CBackend::toClientVersionCheckStatusType(status));
}

// The parameter order differs from the setter order below: each flag goes to the setter of its own
// name, e.g. observationAllowed, the second argument, is set third.
void VAdidNotificationSink::notifySystemFeatureImpl(const bool& doorCallAllowed,
                                                    const bool& observationAllowed,
                                                    const bool& manualSnapshotAllowed,
                                                    const bool& ctiMode)
{
    // No flag value is written to the log.
    logOnly("notifySystemFeatureImpl");
    CBackend& b = backend();
    b.setAllowDoorDirectCall(doorCallAllowed);
    b.setAllowManualSnapshot(manualSnapshotAllowed);
    b.setAllowObservation(observationAllowed);
    b.setCtiMode(ctiMode);
}

// The login data carry the password: nothing of them is written.
void VAdidNotificationSink::notifyReqSavedLoginDataImpl(const core::NotificationStatus&,
                                                        const core::LoginData&)
{
    // Neither the status nor the login data go any further than this line.
    logOnly("notifyReqSavedLoginDataImpl");
}

void VAdidNotificationSink::notifyWaitingForLoginImpl()
{
    // The operation name fills the "%" and the same name follows as literal text, so it appears
    // twice in the line.
    KVO_LOG(getLogChannel(), logging::INFO, "% - notifyWaitingForLoginImpl",
            "notifyWaitingForLoginImpl");
    // This notification only clears the login-in-progress flag; no login status is sent to the
    // back end here.
    backend().setLoginInProgress(false);
}

// The GUI shows no registration state: the line is all.
void VAdidNotificationSink::notifySipStateImpl(const core::regState& state, const unsigned&)
{
    // The unnamed second argument appears neither in the line nor anywhere else.
    KVO_LOG(getLogChannel(), logging::INFO, "% - state: %", "notifySipStateImpl", state);
}

// There is no status argument: the list, empty or not, goes to the back end as received.
void VAdidNotificationSink::notifyServersImpl(const std::vector<core::ServerListItem>& servers)
{
    KVO_LOG(getLogChannel(), logging::INFO, "% - notify: Servers", "notifyServersImpl");
    backend().setServerList(servers);
}

// A failed list request leaves the model as it was.
void VAdidNotificationSink::notifyReqContactListImpl(
    const core::NotificationStatus& status, const std::vector<core::ContactListItem>& contacts)
{
    // The line is written before the status test, so a failed request is logged too, though
    // without its status.
    logOnly("notifyReqContactListImpl");
    // Only KVO_OK passes; every other status value counts as failure here, whatever its kind.
    if (status == core::NotificationStatus::KVO_OK)
        backend().setContactList(contacts);
}

void VAdidNotificationSink::notifyReqCamListImpl(const core::NotificationStatus& status,
                                                 const std::vector<core::CameraListItem>& cameras)
{
    logOnly("notifyReqCamListImpl");
    // Same rule as the contact list: the cameras reach the back end on KVO_OK only.
    if (status == core::NotificationStatus::KVO_OK)
        backend().setCameraList(cameras);
}

void VAdidNotificationSink::notifyReqImageListImpl(const core::NotificationStatus& status,
                                                   const std::vector<core::ImageListItem>& images)
{
    logOnly("notifyReqImageListImpl");
    // The image list follows the same KVO_OK-only rule; it is passed whole, without a check of its
    // entries.
    if (status == core::NotificationStatus::KVO_OK)
        backend().setImageList(images);
}

// Exactly one image per notification, null when the request failed or the data are no image
// within the limits: the oldest waiting image request gets it.
void VAdidNotificationSink::notifyReqImageImpl(const core::NotificationStatus& status,
                                               const core::ImageData& image)
{
    logOnly("notifyReqImageImpl");
    // On a status other than KVO_OK the content is never decoded; a default QImage is the null
    // image the back end then receives.
    const QImage decoded =
        status == core::NotificationStatus::KVO_OK ? decodeDoorImage(image.content) : QImage();
    // Called on every outcome: a failure also answers one waiting request, so the next image still
    // goes to the request after it.
    backend().deliverRequestedImage(decoded);
}

// Deleting an image and taking a video snapshot report only a status, and neither status reaches
// the back end.
void VAdidNotificationSink::notifyDelImageImpl(const core::NotificationStatus&)
{
    logOnly("notifyDelImageImpl");
}

void VAdidNotificationSink::notifyVideoSnapshotImpl(const core::NotificationStatus&)
{
    logOnly("notifyVideoSnapshotImpl");
}

// ---- call handling and client services ----------------------------------------------------

void VAdidNotificationSink::notifyCallStateImpl(const core::CallId& callId,
                                                const phone_data_types::Extension& remoteExtension,
                                                core::CallState state,
                                                phone_data_types::CallDirection::Value direction,
                                                core::CallType callType,
                                                const core::CallPartnerDisplayName& displayName,
                                                const std::string& contactId)
{
    // Eight placeholders: the operation, the call id, the remote extension, the state, the
    // direction as text, the received call type, the display name and the contact id; the contact
    // id is logged but not passed on.
    KVO_LOG(getLogChannel(), logging::INFO, "% - % % % % %, % %", "notifyCallStateImpl",
            safe(callId.get()), safe(remoteExtension.get()), state, directionText(direction),
            callType, safe(displayName.get()), safe(contactId));
    // A call the user places at a standard station is shown as a door call.
    core::CallType shownType = callType;
    // E.g. OUTGOING with KVO_STANDARD_CALL becomes KVO_DOOR_DIRECT_CALL; INCOMING with
    // KVO_STANDARD_CALL, and OUTGOING with any other type, keep the type received.
    if (direction == phone_data_types::CallDirection::OUTGOING &&
        callType == core::CallType::KVO_STANDARD_CALL)
        shownType = core::CallType::KVO_DOOR_DIRECT_CALL;
    // Every enum is converted by its CBackend to* function, and the type is the remapped one, so
    // the log line may show a different call type than the back end gets.
    backend().notifyCallInfoUpdate(callId.get(), remoteExtension.get(),
                                   CBackend::toCallState(state),
                                   CBackend::toCallDirection(direction),
                                   CBackend::toCallType(shownType), displayName.get());
}

void VAdidNotificationSink::notifyCallIdChangedImpl(const core::CallId& oldCallId,
                                                    const core::CallId& newCallId)
{
    // Both ids are logged, so lines written before and after the change can be matched to one
    // call.
    KVO_LOG(getLogChannel(), logging::INFO, "% - % %", "notifyCallIdChangedImpl",
            safe(oldCallId.get()), safe(newCallId.get()));
    backend().changeCallId(oldCallId.get(), newCallId.get());
}

// The failure reason is unnamed and dropped; ok alone becomes the call's video state.
void VAdidNotificationSink::notifyCallVideoStartImpl(const core::CallId& callId, bool ok,
                                                     const core::VideoStartFailedReason&)
{
    KVO_LOG(getLogChannel(), logging::INFO, "% - % success:%", "notifyCallVideoStartImpl",
            safe(callId.get()), ok);
    backend().setCallVideoState(callId.get(), ok);
}

void VAdidNotificationSink::notifyCallVideoStopImpl(const core::CallId& callId)
{
    KVO_LOG(getLogChannel(), logging::INFO, "% - %", "notifyCallVideoStopImpl",
            safe(callId.get()));
    // Stopping sets the same state a failed start does, so the back end cannot tell the two apart.
    backend().setCallVideoState(callId.get(), false);
}

// The call forwarding settings and all four forwarding results are logged by name only; the
// settings object is never read.
void VAdidNotificationSink::notifyReqCallForwardingImpl(const core::NotificationStatus&,
                                                        const gui_base::CallForwardingSettings&)
{
    logOnly("notifyReqCallForwardingImpl");
}

void VAdidNotificationSink::notifyEnableCallForwardingImpl(const core::NotificationStatus&)
{
    logOnly("notifyEnableCallForwardingImpl");
}

void VAdidNotificationSink::notifyReenableCallForwardingImpl(const core::NotificationStatus&)
{
    logOnly("notifyReenableCallForwardingImpl");
}

void VAdidNotificationSink::notifyDisableCallForwardingImpl(const core::NotificationStatus&)
{
    logOnly("notifyDisableCallForwardingImpl");
}

// Hold and retrieve results, and the call ids they carry, stay out of both the log and the back
// end.
void VAdidNotificationSink::notifyPutCallOnHoldImpl(const core::NotificationStatus&,
                                                    const core::CallId&)
{
    logOnly("notifyPutCallOnHoldImpl");
}

void VAdidNotificationSink::notifyRetrieveCallImpl(const core::NotificationStatus&,
                                                   const core::CallId&)
{
    logOnly("notifyRetrieveCallImpl");
}

// Do-not-disturb results and settings are dropped likewise.
void VAdidNotificationSink::notifySetDndSettingsImpl(const core::NotificationStatus&)
{
    logOnly("notifySetDndSettingsImpl");
}

void VAdidNotificationSink::notifyReqDndSettingsImpl(const core::NotificationStatus&,
                                                     const gui_base::DndSettings&)
{
    logOnly("notifyReqDndSettingsImpl");
}

void VAdidNotificationSink::notifyAudioModeImpl(const gui_base::ClientAudioMode& mode)
{
    logOnly("notifyAudioModeImpl");
    // The mode's value goes to the back end as a plain int through static_cast; the log line does
    // not show it.
    backend().setAudioMode(static_cast<int>(mode.value));
}

// Ringtone, playback, mute and volume results below are logged by name only; their audio type and
// number arguments are unnamed and unused.
void VAdidNotificationSink::notifyAudioRingtoneSetImpl(const core::NotificationStatus&)
{
    logOnly("notifyAudioRingtoneSetImpl");
}

void VAdidNotificationSink::notifyAudioFilePlaybackImpl(const core::NotificationStatus&)
{
    logOnly("notifyAudioFilePlaybackImpl");
}

void VAdidNotificationSink::notifyAudioMuteStateImpl(const core::NotificationStatus&,
                                                     const gui_base::AudioType&, const bool&)
{
    logOnly("notifyAudioMuteStateImpl");
}

void VAdidNotificationSink::notifyAudioVolumeImpl(const core::NotificationStatus&,
                                                  const gui_base::AudioType&, const unsigned&)
{
    logOnly("notifyAudioVolumeImpl");
}

// This one carries a SetAudioVolumeResult instead of a NotificationStatus, but is handled the same
// way.
void VAdidNotificationSink::notifyAudioVolumeSetImpl(const gui_base::SetAudioVolumeResult&,
                                                     const gui_base::AudioType&, const unsigned&)
{
    logOnly("notifyAudioVolumeSetImpl");
}

void VAdidNotificationSink::notifyAudioReqRingtoneListImpl(const core::NotificationStatus&,
                                                           const std::map<unsigned, std::string>&)
{
    logOnly("notifyAudioReqRingtoneListImpl");
}

void VAdidNotificationSink::notifyAudioSetRingtoneForStoreyCallImpl(
    const core::NotificationStatus&, const unsigned&)
{
    logOnly("notifyAudioSetRingtoneForStoreyCallImpl");
}

void VAdidNotificationSink::notifyAudioSetRingtoneForStandardCallImpl(
    const core::NotificationStatus&, const unsigned&)
{
    logOnly("notifyAudioSetRingtoneForStandardCallImpl");
}

void VAdidNotificationSink::notifyAudioReqRingtoneForStandardCallImpl(
    const core::NotificationStatus&, const unsigned&)
{
    logOnly("notifyAudioReqRingtoneForStandardCallImpl");
}

void VAdidNotificationSink::notifyAudioReqRingtoneForDoorCallImpl(const core::NotificationStatus&,
                                                                  const unsigned&)
{
    logOnly("notifyAudioReqRingtoneForDoorCallImpl");
}

void VAdidNotificationSink::notifyAudioSetRingtoneForDoorCallImpl(const core::NotificationStatus&,
                                                                  const unsigned&)
{
    logOnly("notifyAudioSetRingtoneForDoorCallImpl");
}

void VAdidNotificationSink::notifyAudioReqRingtoneForStoreyCallImpl(
    const core::NotificationStatus&, const unsigned&)
{
    logOnly("notifyAudioReqRingtoneForStoreyCallImpl");
}

// Journal lists, deletions and journal images are logged by name only; no entry or id is read.
void VAdidNotificationSink::notifyReqJournalEntryListImpl(
    const core::NotificationStatus&, const std::vector<phone_data_types::JournalEntry>&)
{
    logOnly("notifyReqJournalEntryListImpl");
}

void VAdidNotificationSink::notifyDeleteJournalImpl(const core::NotificationStatus&)
{
    logOnly("notifyDeleteJournalImpl");
}

void VAdidNotificationSink::notifyDeleteJournalEntryImpl(const core::NotificationStatus&,
                                                         const phone_data_types::JournalEntryId&)
{
    logOnly("notifyDeleteJournalEntryImpl");
}

void VAdidNotificationSink::notifyReqImageForJournalEntryImpl(const core::NotificationStatus&,
                                                              const core::ImageId&)
{
    logOnly("notifyReqImageForJournalEntryImpl");
}

// The phone book results, contacts included, never reach the back end.
void VAdidNotificationSink::notifyReqPhoneBookContactListImpl(
    const core::NotificationStatus&, const std::vector<phonebook_data_types::PhonebookContact>&)
{
    logOnly("notifyReqPhoneBookContactListImpl");
}

void VAdidNotificationSink::notifyAddPhoneBookContactImpl(
    const core::NotificationStatus&, const phonebook_data_types::PhonebookContact&)
{
    logOnly("notifyAddPhoneBookContactImpl");
}

void VAdidNotificationSink::notifySetPhoneBookContactImpl(
    const core::NotificationStatus&, const phonebook_data_types::PhonebookContact&)
{
    logOnly("notifySetPhoneBookContactImpl");
}

void VAdidNotificationSink::notifyDeletePhoneBookContactImpl(const core::NotificationStatus&)
{
    logOnly("notifyDeletePhoneBookContactImpl");
}

void VAdidNotificationSink::notifyReqPhoneBookContactByCallnumberImpl(
    const core::NotificationStatus&, const phonebook_data_types::PhonebookContact&)
{
    logOnly("notifyReqPhoneBookContactByCallnumberImpl");
}

// IP camera lists and edits are dropped the same way, the camera objects and ids unread.
void VAdidNotificationSink::notifyReqIpCameraListImpl(const core::NotificationStatus&,
                                                      const std::vector<gui_base::IpCamera>&)
{
    logOnly("notifyReqIpCameraListImpl");
}

void VAdidNotificationSink::notifyAddIpCameraImpl(const core::NotificationStatus&,
                                                  const gui_base::IpCamera&)
{
    logOnly("notifyAddIpCameraImpl");
}

void VAdidNotificationSink::notifySetIpCameraImpl(const core::NotificationStatus&)
{
    logOnly("notifySetIpCameraImpl");
}

void VAdidNotificationSink::notifyDeleteIpCameraImpl(const core::NotificationStatus&,
                                                     const unsigned&)
{
    logOnly("notifyDeleteIpCameraImpl");
}

// Starting and stopping IP camera observation report a status only, which is dropped.
void VAdidNotificationSink::notifyVideoStartIpCameraObservationImpl(const core::NotificationStatus&)
{
    logOnly("notifyVideoStartIpCameraObservationImpl");
}

void VAdidNotificationSink::notifyVideoStopIpCameraObservationImpl(const core::NotificationStatus&)
{
    logOnly("notifyVideoStopIpCameraObservationImpl");
}

// Door opening and door light results go no further than the log.
void VAdidNotificationSink::notifyDoorOpenImpl(const core::NotificationStatus&)
{
    logOnly("notifyDoorOpenImpl");
}

void VAdidNotificationSink::notifyDoorLightImpl(const core::NotificationStatus&)
{
    logOnly("notifyDoorLightImpl");
}

void VAdidNotificationSink::notifyLastDoorSetImpl(const phone_data_types::Extension& extension)
{
    KVO_LOG(getLogChannel(), logging::INFO, "% - %", "notifyLastDoorSetImpl",
            safe(extension.get()));
    // Any non-empty extension turns the last-call option on and an empty one turns it off; the
    // extension itself is not passed on.
    backend().setLastCallAvailable(!extension.get().empty());
}

} // namespace dc_gui
