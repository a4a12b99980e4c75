#pragma once
// The GUI's side of the desktop client in tests: a sink that keeps every notification as one
// text line (operation and arguments, passwords masked as '***'), and a "gui" thread that runs
// the notifications on it the way the Qt GUI does: notificationAvailable only wakes the gui
// thread, which pops ONE notification per callback and executes it on the sink.
//
// A line: "<sink operation>(<argument>, ...)", e.g.
//   notifyCallStateImpl('<id>', '100', CS_READY, INCOMING, KVO_DOOR_CALL, 'Door 1', '')
// Texts in quotes, enumerations by name, records in braces with every field, lists in
// brackets. Reading and waiting are thread-safe; every wait is bounded.

#include <orvy/notification_sink.h>

#include <client_basic/notification_queue.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvy_testing {

namespace desktop = morl2_client::desktop;
namespace core = morl2_client::core;
namespace gui_base = morl2_client::gui_base;

using Lines = std::vector<std::string>;

// Generous for a loaded machine; a wait returns as soon as its condition holds.
constexpr std::chrono::milliseconds DEFAULT_WAIT{30000};

// The text forms of notification arguments, as the sink writes them.
namespace text {
std::string of(const std::string& value);
std::string of(bool value);
std::string of(int value);
std::string of(unsigned value);
std::string of(phone_data_types::CallDirection::Value value);
std::string of(const core::LoginData& value); // password masked
std::string of(const core::ServerListItem& value);
std::string of(const core::ContactListItem& value);
std::string of(const core::CameraListItem& value);
std::string of(const core::ImageListItem& value);
std::string of(const core::ImageData& value);
std::string of(const phone_data_types::JournalEntry& value);
std::string of(const phonebook_data_types::PhonebookContact& value);
std::string of(const gui_base::IpCamera& value); // a password in the URL masked
std::string of(const gui_base::CallForwardingSettings& value);
std::string of(const gui_base::DndSettings& value);
std::string of(const std::map<unsigned, std::string>& ringtones);
// A URL with the password of its user part masked ("rtsp://user:***@host/...").
std::string maskedUrl(const std::string& url);
// "[a b c]"
template <typename T>
std::string of(const std::vector<T>& items)
{
    std::string out = "[";
    for (const auto& item : items)
        out += (out.size() > 1 ? " " : "") + of(item);
    return out + "]";
}
} // namespace text

class RecordingSink : public desktop::IdleNotificationSink
{
public:
    RecordingSink();
    ~RecordingSink() override;

    // Every line so far, in order.
    Lines lines() const;
    // The lines that begin with `head`.
    Lines linesStartingWith(const std::string& head) const;
    std::size_t count(const std::string& head) const;
    // Waits until `occurrence` lines beginning with `head` have come; the last of them, or
    // nothing after the limit.
    std::optional<std::string> waitFor(const std::string& head, std::size_t occurrence = 1,
                                       std::chrono::milliseconds limit = DEFAULT_WAIT) const;
    // Waits until the predicate holds for the lines (checked at each new line).
    bool waitUntil(const std::function<bool(const Lines&)>& predicate,
                   std::chrono::milliseconds limit = DEFAULT_WAIT) const;
    void clear();
    // Adds a line of the test's own (a marker between phases).
    void mark(const std::string& line) { add(line); }

    // ---- core
    void notifyLoginImpl(const core::LoginStatus& status) override;
    void notifyLogoutImpl(const core::NotificationStatus& status) override;
    void notifyClientVersionCheckImpl(const core::VersionCheckStatus& status,
                                      const std::string& systemVersion,
                                      const std::string& clientVersion,
                                      const std::string& requiredVersion) override;
    void notifySystemFeatureImpl(const bool& a, const bool& b, const bool& c,
                                 const bool& d) override;
    void notifyReqSavedLoginDataImpl(const core::NotificationStatus& status,
                                     const core::LoginData& data) override;
    void notifyWaitingForLoginImpl() override;
    void notifyLoginInProgressImpl(bool inProgress) override;
    void notifyServerUpdateRunningImpl() override;
    void notifyUpdateBackendMissingImpl() override;
    void notifyMinRequiredVersionNotInstalledImpl(const std::string& a, const int& b,
                                                  const std::string& c, const int& d) override;
    void notifySipStateImpl(const core::regState& state, const unsigned& code) override;
    void notifyServersImpl(const std::vector<core::ServerListItem>& servers) override;
    void notifyReqContactListImpl(const core::NotificationStatus& status,
                                  const std::vector<core::ContactListItem>& contacts) override;
    void notifyReqCamListImpl(const core::NotificationStatus& status,
                              const std::vector<core::CameraListItem>& cameras) override;
    void notifyReqImageListImpl(const core::NotificationStatus& status,
                                const std::vector<core::ImageListItem>& images) override;
    void notifyReqImageImpl(const core::NotificationStatus& status,
                            const core::ImageData& image) override;
    void notifyDelImageImpl(const core::NotificationStatus& status) override;
    void notifyVideoSnapshotImpl(const core::NotificationStatus& status) override;
    void notifyReqLicenseTextImpl(const core::NotificationStatus& status,
                                  const core::LicenseInformations& text) override;

    // ---- gui_base: calls
    void notifyCallStateImpl(const core::CallId& id, const phone_data_types::Extension& extension,
                             core::CallState state, phone_data_types::CallDirection::Value direction,
                             core::CallType type, const core::CallPartnerDisplayName& name,
                             const std::string& contactId) override;
    void notifyCallIdChangedImpl(const core::CallId& from, const core::CallId& to) override;
    void notifyCallVideoStartImpl(const core::CallId& id, bool ok,
                                  const core::VideoStartFailedReason& reason) override;
    void notifyCallVideoStopImpl(const core::CallId& id) override;
    void notifyReqCallForwardingImpl(const core::NotificationStatus& status,
                                     const gui_base::CallForwardingSettings& settings) override;
    void notifyEnableCallForwardingImpl(const core::NotificationStatus& status) override;
    void notifyReenableCallForwardingImpl(const core::NotificationStatus& status) override;
    void notifyDisableCallForwardingImpl(const core::NotificationStatus& status) override;
    void notifyPutCallOnHoldImpl(const core::NotificationStatus& status,
                                 const core::CallId& id) override;
    void notifyRetrieveCallImpl(const core::NotificationStatus& status,
                                const core::CallId& id) override;
    void notifySetDndSettingsImpl(const core::NotificationStatus& status) override;
    void notifyReqDndSettingsImpl(const core::NotificationStatus& status,
                                  const gui_base::DndSettings& settings) override;
    void notifySetSelectedExtensionImpl(const core::NotificationStatus& status,
                                        const phone_data_types::Extension& extension) override;
    void notifyCallStartFailedImpl(const core::CallStartFailedReason& reason) override;
    void notifyCallActivityImpl(bool active) override;

    // ---- gui_base: audio
    void notifyAudioModeImpl(const gui_base::ClientAudioMode& mode) override;
    void notifyAudioRingtoneSetImpl(const core::NotificationStatus& status) override;
    void notifyAudioFilePlaybackImpl(const core::NotificationStatus& status) override;
    void notifyAudioMuteStateImpl(const core::NotificationStatus& status,
                                  const gui_base::AudioType& type, const bool& mute) override;
    void notifyAudioVolumeImpl(const core::NotificationStatus& status,
                               const gui_base::AudioType& type, const unsigned& volume) override;
    void notifyAudioVolumeSetImpl(const gui_base::SetAudioVolumeResult& result,
                                  const gui_base::AudioType& type, const unsigned& volume) override;
    void notifyAudioReqRingtoneListImpl(const core::NotificationStatus& status,
                                        const std::map<unsigned, std::string>& list) override;
    void notifyAudioSetRingtoneForStoreyCallImpl(const core::NotificationStatus& status,
                                                 const unsigned& index) override;
    void notifyAudioSetRingtoneForStandardCallImpl(const core::NotificationStatus& status,
                                                   const unsigned& index) override;
    void notifyAudioReqRingtoneForStandardCallImpl(const core::NotificationStatus& status,
                                                   const unsigned& index) override;
    void notifyAudioReqRingtoneForDoorCallImpl(const core::NotificationStatus& status,
                                               const unsigned& index) override;
    void notifyAudioSetRingtoneForDoorCallImpl(const core::NotificationStatus& status,
                                               const unsigned& index) override;
    void notifyAudioReqRingtoneForStoreyCallImpl(const core::NotificationStatus& status,
                                                 const unsigned& index) override;
    void notifyAudioSetMicMuteForCallImpl(const core::NotificationStatus& status,
                                          const core::CallId& id, const bool& mute) override;
    void notifyAudioReqMicMuteForCallImpl(const core::NotificationStatus& status,
                                          const core::CallId& id, const bool& mute) override;
    void notifyAudioSetOutputVolumeForCallImpl(const core::NotificationStatus& status,
                                               const unsigned& volume) override;
    void notifyAudioReqOutputVolumeForCallImpl(const core::NotificationStatus& status,
                                               const unsigned& volume) override;
    void notifySetAudioModeImpl(const core::NotificationStatus& status,
                                const gui_base::AudioMode& mode) override;
    void notifyReqAudioModeImpl(const core::NotificationStatus& status,
                                const gui_base::AudioMode& mode) override;

    // ---- gui_base: journal, phone book, IP cameras, door
    void notifyReqJournalEntryListImpl(const core::NotificationStatus& status,
                                       const std::vector<phone_data_types::JournalEntry>& list) override;
    void notifyDeleteJournalImpl(const core::NotificationStatus& status) override;
    void notifyDeleteJournalEntryImpl(const core::NotificationStatus& status,
                                      const phone_data_types::JournalEntryId& id) override;
    void notifyReqImageForJournalEntryImpl(const core::NotificationStatus& status,
                                           const core::ImageId& id) override;
    void notifyReqPhoneBookContactListImpl(
        const core::NotificationStatus& status,
        const std::vector<phonebook_data_types::PhonebookContact>& list) override;
    void notifyAddPhoneBookContactImpl(const core::NotificationStatus& status,
                                       const phonebook_data_types::PhonebookContact& c) override;
    void notifySetPhoneBookContactImpl(const core::NotificationStatus& status,
                                       const phonebook_data_types::PhonebookContact& c) override;
    void notifyDeletePhoneBookContactImpl(const core::NotificationStatus& status) override;
    void notifyReqPhoneBookContactByCallnumberImpl(
        const core::NotificationStatus& status,
        const phonebook_data_types::PhonebookContact& c) override;
    void notifyReqIpCameraListImpl(const core::NotificationStatus& status,
                                   const std::vector<gui_base::IpCamera>& list) override;
    void notifyAddIpCameraImpl(const core::NotificationStatus& status,
                               const gui_base::IpCamera& camera) override;
    void notifySetIpCameraImpl(const core::NotificationStatus& status) override;
    void notifyDeleteIpCameraImpl(const core::NotificationStatus& status,
                                  const unsigned& id) override;
    void notifyVideoStartIpCameraObservationImpl(const core::NotificationStatus& status) override;
    void notifyVideoStopIpCameraObservationImpl(const core::NotificationStatus& status) override;
    void notifyDoorOpenImpl(const core::NotificationStatus& status) override;
    void notifyDoorLightImpl(const core::NotificationStatus& status) override;
    void notifyLastDoorSetImpl(const phone_data_types::Extension& extension) override;

private:
    void add(std::string line);

    mutable std::mutex mutex_;
    mutable std::condition_variable added_;
    Lines lines_;
};

// The GUI's thread: the notification queue's callback of a client interface, and the thread
// on which the client is started, stopped and destroyed, as the program's GUI thread does.
// notificationAvailable (from any thread) only counts and wakes it; between jobs it pops ONE
// notification per callback from the dequeuer that `source` gives and executes it on the sink.
// When `source` gives none (the client stopped, releasing its queue unrun) the callbacks
// announced are dropped.
class GuiThread : public morl2_client::bsc::INotificationQueueCallback
{
public:
    using Dequeuer = morl2_client::bsc::INotificationDequeuer<desktop::IdleNotificationSink>;
    // Called on the gui thread only: the running client's dequeuer, or null.
    using DequeuerSource = std::function<Dequeuer*()>;

    GuiThread(desktop::IdleNotificationSink& sink, DequeuerSource source);
    // Ends the thread after the job under way.
    ~GuiThread() override;
    GuiThread(const GuiThread&) = delete;
    GuiThread& operator=(const GuiThread&) = delete;

    // Runs `job` on the gui thread (after the notifications announced before it) and waits for
    // it; what it throws is thrown here. False when it did not end within the limit (it
    // finishes later on its own).
    bool call(const std::function<void()>& job,
              std::chrono::milliseconds limit = std::chrono::seconds(120));

    // From any thread: one more notification is queued.
    void notificationAvailable() override;

    // Until every callback announced so far is served or dropped (bounded).
    bool waitIdle(std::chrono::milliseconds limit = DEFAULT_WAIT) const;
    std::size_t executed() const;
    std::size_t dropped() const;
    // The gui thread's system id.
    long threadId() const;

private:
    struct Job;
    void run();

    desktop::IdleNotificationSink& sink_;
    const DequeuerSource source_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::shared_ptr<Job>> jobs_;
    std::size_t announced_ = 0;
    std::size_t served_ = 0;
    std::size_t executed_ = 0;
    std::size_t dropped_ = 0;
    bool ending_ = false;
    long tid_ = 0;
    std::thread thread_;
};

} // namespace orvy_testing
