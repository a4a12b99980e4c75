#pragma once
// The GUI's application object, the one public class of the GUI library. The executable
// makes exactly one, before it opens the settings; it is at once
// - the process's QApplication, whose event loop the executable runs;
// - the notification-queue callback of the client interface: every push of a notification
//   becomes one queued signal, and on the GUI thread each signal pops and runs exactly one
//   notification, so handlers run one at a time and in push order;
// - the client's notification sink: the handlers that the GUI acts on or logs override the
//   idle defaults, the others keep them.
//
// Calling order: construct; create the client interface with this object as its callback and
// start it; setClientInterface; init; showErrorMsg or showStartError as needed; exec. When the client has to go,
// releaseClientInterface after stopping it and before destroying it; destroy this object last.
//
// Threads: notificationAvailable may be called from any thread; everything else runs on the
// GUI thread (the thread that made the object).

#include <VAdid/vadid_export.h>

#include <orvy/notification_sink.h>

#include <client_basic/notification_queue.h>

#include <QApplication>

#include <cstdint>
#include <string>

namespace morl2_client {
namespace desktop {
class ClientInterface;
}
} // namespace morl2_client

namespace dc_gui {

// The start-up error that the executable asks the GUI to show.
struct VADID_EXPORT VAdidErrorMsg
{
    enum Value : std::uint32_t {
        KVO_ERROR_MSG_UNSPECIFIED = 0,
        KVO_ERROR_MSG_SIP_PORT_IN_USE = 1,
        KVO_ERROR_MSG_NO_AUDIO_DEVICE = 2,
    };

    constexpr VAdidErrorMsg(Value value = KVO_ERROR_MSG_UNSPECIFIED)
        : value(value)
    {
    }
    // Any number, also one outside the table (its text is then "_ENUM_MACRO_FAILURE_").
    explicit constexpr VAdidErrorMsg(std::uint32_t raw)
        : value(static_cast<Value>(raw))
    {
    }
    constexpr operator Value() const { return value; }

    // The enumerator's name.
    std::string toString() const;

    Value value;
};

class VADID_EXPORT VAdidNotificationSink : public QApplication,
                                           public morl2_client::bsc::INotificationQueueCallback,
                                           public morl2_client::desktop::IdleNotificationSink
{
    Q_OBJECT

public:
    VAdidNotificationSink(int& argc, char** argv);
    // Deletes the UI engine, then the back end.
    ~VAdidNotificationSink() override;

    // Not owned; the client interface must stay until releaseClientInterface or the end of
    // this object.
    void setClientInterface(morl2_client::desktop::ClientInterface& clientInterface);
    // Detaches the back end's command port and forgets the client interface: later commands
    // of windows that close are refused, notifications still posted are dropped. Call it
    // after stopping the client interface and before destroying it.
    void releaseClientInterface();
    // Creates the back end, the UI engine and its video sinks and sets the quit policy. Ends
    // the process (a failed check) without a client interface.
    void init();
    // Asks the QML to show a start-up error; after init.
    void showErrorMsg(VAdidErrorMsg kind);
    // Asks the QML to show the error of a client that did not start, with what failed (shown
    // under the message of the unspecified kind); confirming it ends the program. After init.
    void showStartError(VAdidErrorMsg kind, const std::string& failure);

    // Whether closing the last window ends the event loop: only without a tray icon, and a
    // tray icon counts only where the desktop has a tray.
    static bool quitOnLastWindowClosedFor(bool showIconInNotificationArea, bool trayAvailable);

    // ---- notification handlers (GUI thread)
    // client core
    void notifyLoginImpl(const morl2_client::core::LoginStatus& status) override;
    void notifyLogoutImpl(const morl2_client::core::NotificationStatus& status) override;
    void notifyClientVersionCheckImpl(const morl2_client::core::VersionCheckStatus& status,
                                      const std::string& systemVersion,
                                      const std::string& clientVersion,
                                      const std::string& requiredVersion) override;
    void notifySystemFeatureImpl(const bool& doorCallAllowed, const bool& observationAllowed,
                                 const bool& manualSnapshotAllowed, const bool& ctiMode) override;
    void notifyReqSavedLoginDataImpl(const morl2_client::core::NotificationStatus& status,
                                     const morl2_client::core::LoginData& loginData) override;
    void notifyWaitingForLoginImpl() override;
    void notifySipStateImpl(const morl2_client::core::regState& state,
                            const unsigned& statusCode) override;
    void notifyServersImpl(const std::vector<morl2_client::core::ServerListItem>& servers) override;
    void notifyReqContactListImpl(
        const morl2_client::core::NotificationStatus& status,
        const std::vector<morl2_client::core::ContactListItem>& contacts) override;
    void
    notifyReqCamListImpl(const morl2_client::core::NotificationStatus& status,
                         const std::vector<morl2_client::core::CameraListItem>& cameras) override;
    void
    notifyReqImageListImpl(const morl2_client::core::NotificationStatus& status,
                           const std::vector<morl2_client::core::ImageListItem>& images) override;
    void notifyReqImageImpl(const morl2_client::core::NotificationStatus& status,
                            const morl2_client::core::ImageData& image) override;
    void notifyDelImageImpl(const morl2_client::core::NotificationStatus& status) override;
    void notifyVideoSnapshotImpl(const morl2_client::core::NotificationStatus& status) override;

    // call handling and client services
    void notifyCallStateImpl(const morl2_client::core::CallId& callId,
                             const phone_data_types::Extension& remoteExtension,
                             morl2_client::core::CallState state,
                             phone_data_types::CallDirection::Value direction,
                             morl2_client::core::CallType callType,
                             const morl2_client::core::CallPartnerDisplayName& displayName,
                             const std::string& contactId) override;
    void notifyCallIdChangedImpl(const morl2_client::core::CallId& oldCallId,
                                 const morl2_client::core::CallId& newCallId) override;
    void notifyCallVideoStartImpl(const morl2_client::core::CallId& callId, bool ok,
                                  const morl2_client::core::VideoStartFailedReason& reason) override;
    void notifyCallVideoStopImpl(const morl2_client::core::CallId& callId) override;
    void notifyReqCallForwardingImpl(
        const morl2_client::core::NotificationStatus& status,
        const morl2_client::gui_base::CallForwardingSettings& settings) override;
    void
    notifyEnableCallForwardingImpl(const morl2_client::core::NotificationStatus& status) override;
    void
    notifyReenableCallForwardingImpl(const morl2_client::core::NotificationStatus& status) override;
    void
    notifyDisableCallForwardingImpl(const morl2_client::core::NotificationStatus& status) override;
    void notifyPutCallOnHoldImpl(const morl2_client::core::NotificationStatus& status,
                                 const morl2_client::core::CallId& callId) override;
    void notifyRetrieveCallImpl(const morl2_client::core::NotificationStatus& status,
                                const morl2_client::core::CallId& callId) override;
    void notifySetDndSettingsImpl(const morl2_client::core::NotificationStatus& status) override;
    void notifyReqDndSettingsImpl(const morl2_client::core::NotificationStatus& status,
                                  const morl2_client::gui_base::DndSettings& settings) override;
    void notifyAudioModeImpl(const morl2_client::gui_base::ClientAudioMode& mode) override;
    void notifyAudioRingtoneSetImpl(const morl2_client::core::NotificationStatus& status) override;
    void
    notifyAudioFilePlaybackImpl(const morl2_client::core::NotificationStatus& status) override;
    void notifyAudioMuteStateImpl(const morl2_client::core::NotificationStatus& status,
                                  const morl2_client::gui_base::AudioType& type,
                                  const bool& mute) override;
    void notifyAudioVolumeImpl(const morl2_client::core::NotificationStatus& status,
                               const morl2_client::gui_base::AudioType& type,
                               const unsigned& volume) override;
    void notifyAudioVolumeSetImpl(const morl2_client::gui_base::SetAudioVolumeResult& result,
                                  const morl2_client::gui_base::AudioType& type,
                                  const unsigned& volume) override;
    void
    notifyAudioReqRingtoneListImpl(const morl2_client::core::NotificationStatus& status,
                                   const std::map<unsigned, std::string>& ringtones) override;
    void
    notifyAudioSetRingtoneForStoreyCallImpl(const morl2_client::core::NotificationStatus& status,
                                            const unsigned& ringtone) override;
    void
    notifyAudioSetRingtoneForStandardCallImpl(const morl2_client::core::NotificationStatus& status,
                                              const unsigned& ringtone) override;
    void
    notifyAudioReqRingtoneForStandardCallImpl(const morl2_client::core::NotificationStatus& status,
                                              const unsigned& ringtone) override;
    void
    notifyAudioReqRingtoneForDoorCallImpl(const morl2_client::core::NotificationStatus& status,
                                          const unsigned& ringtone) override;
    void
    notifyAudioSetRingtoneForDoorCallImpl(const morl2_client::core::NotificationStatus& status,
                                          const unsigned& ringtone) override;
    void
    notifyAudioReqRingtoneForStoreyCallImpl(const morl2_client::core::NotificationStatus& status,
                                            const unsigned& ringtone) override;
    void notifyReqJournalEntryListImpl(
        const morl2_client::core::NotificationStatus& status,
        const std::vector<phone_data_types::JournalEntry>& journal) override;
    void notifyDeleteJournalImpl(const morl2_client::core::NotificationStatus& status) override;
    void notifyDeleteJournalEntryImpl(const morl2_client::core::NotificationStatus& status,
                                      const phone_data_types::JournalEntryId& entryId) override;
    void notifyReqImageForJournalEntryImpl(const morl2_client::core::NotificationStatus& status,
                                           const morl2_client::core::ImageId& imageId) override;
    void notifyReqPhoneBookContactListImpl(
        const morl2_client::core::NotificationStatus& status,
        const std::vector<phonebook_data_types::PhonebookContact>& contacts) override;
    void
    notifyAddPhoneBookContactImpl(const morl2_client::core::NotificationStatus& status,
                                  const phonebook_data_types::PhonebookContact& contact) override;
    void
    notifySetPhoneBookContactImpl(const morl2_client::core::NotificationStatus& status,
                                  const phonebook_data_types::PhonebookContact& contact) override;
    void
    notifyDeletePhoneBookContactImpl(const morl2_client::core::NotificationStatus& status) override;
    void notifyReqPhoneBookContactByCallnumberImpl(
        const morl2_client::core::NotificationStatus& status,
        const phonebook_data_types::PhonebookContact& contact) override;
    void notifyReqIpCameraListImpl(
        const morl2_client::core::NotificationStatus& status,
        const std::vector<morl2_client::gui_base::IpCamera>& cameras) override;
    void notifyAddIpCameraImpl(const morl2_client::core::NotificationStatus& status,
                               const morl2_client::gui_base::IpCamera& camera) override;
    void notifySetIpCameraImpl(const morl2_client::core::NotificationStatus& status) override;
    void notifyDeleteIpCameraImpl(const morl2_client::core::NotificationStatus& status,
                                  const unsigned& cameraId) override;
    void notifyVideoStartIpCameraObservationImpl(
        const morl2_client::core::NotificationStatus& status) override;
    void notifyVideoStopIpCameraObservationImpl(
        const morl2_client::core::NotificationStatus& status) override;
    void notifyDoorOpenImpl(const morl2_client::core::NotificationStatus& status) override;
    void notifyDoorLightImpl(const morl2_client::core::NotificationStatus& status) override;
    void notifyLastDoorSetImpl(const phone_data_types::Extension& extension) override;

public slots:
    void onShowMainWindow();

signals:
    // Once per notification made available.
    void backendNotification();

private slots:
    void onBackendNotification();
    void updateQuitOnLastWindowClosed();

private:
    void notificationAvailable() override;

    morl2_client::desktop::ClientInterface* clientInterface_ = nullptr;
    // Set by releaseClientInterface: notifications still posted are expected, not a fault.
    bool released_ = false;
    // Set when the event loop has ended: the client is shutting down, nothing more is handled.
    bool loopEnded_ = false;
};

} // namespace dc_gui
