#pragma once
// The one owner of the client's calls: it admits incoming SIP calls (or forwards or rejects
// them), creates the call of the right kind, places it (active, in the background, hidden),
// turns the media layer's reports and the phone service's CTI messages into events of the
// calls, carries out the user's call commands, decides the last door and removes a call once
// it has ended.
//
// Threads and waits:
// - Every public operation and every report (media callbacks, bus events, the calls'
//   ICallStatus reports, CTI messages) copies its arguments into a job on the worker
//   "Call Manager" (shared with the core part) and returns; only callSelectedExtension waits
//   for its job. All members are touched on the worker only.
// - Jobs wait for: the phone book's look-ups, the media facade, the storey ringtone's start;
//   the server's contact look-up at most `lookupBound`, after which it counts as not found.
//   None of them calls back into the manager.
// - A media report or CTI message for a call id that no call has (yet) is parked for at most
//   `parkTime` (at most `parkCapacity` of them) and replayed in arrival order before a later
//   report for that id, or when a call reports that id as its new one. A parking timer
//   thread only queues the expiry on the worker.
// - The ids of the incoming calls it turned away (rejected, forwarded, or whose call did not
//   start) are kept until the media layer reports their end (at most 64, the oldest
//   forgotten first): their reports are dropped at DEBUG and never parked.
// - stop() ends the worker; its end disconnects every call and stops each with a bounded
//   drain, so that a call still hangs up.

#include <client_gui_base/call.h>
#include <client_gui_base/gui_base_types.h>
#include <client_gui_base/i_call_audio.h>
#include <client_gui_base/i_call_status.h>
#include <client_gui_base/i_notification_interface.h>
#include <client_gui_base/i_phone_book_manager.h>
#include <client_gui_base/i_screen_wake.h>
#include <client_gui_base/i_video_manager.h>

#include <client_core/call_manager.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace execution {
class DelayedExecutorNg;
}

namespace morl2_client {
namespace core {
class INotificationInterface;
}
namespace gui_base {

// What the product fixes and tests shorten or replace.
struct CallManagerKnobs
{
    // The fixed delays of every call the manager creates.
    CallTimings callTimings;
    // How long a look-up of the server's contacts may take before it counts as not found.
    std::chrono::milliseconds lookupBound{1000};
    // How long, and how many, reports for an unknown call id are kept.
    std::chrono::milliseconds parkTime{5000};
    std::size_t parkCapacity = 16;
    // Null: the desktop's screen savers over the session bus.
    IScreenWake* screenWake = nullptr;
    // The core part's pause after un-registering the SIP account.
    std::chrono::milliseconds unregisterSettle{1000};
};

class CallManager : public core::CallManager, public ICallStatus
{
public:
    using Knobs = CallManagerKnobs;

    CallManager(bool autoAnswer, std::int64_t talkTimeoutMs, unsigned maxVisibleCalls,
                unsigned maxInvisibleCalls, const Knobs& knobs = Knobs());
    // The manager must be stopped (or never started).
    ~CallManager() override;

    // Stores the collaborators (not owned; they outlive stop), starts the worker and registers
    // at the bus for "phonebook loaded successfully" and "storey call".
    void start(kvoMedia::IKvoMedia& media, core::IServerRequests* serverInterface,
               IVideoManager& videoManager, ICallAudio& audio, core::IMqttConnector& mqttConnector,
               event_bus::IEventAcceptor& eventAcceptor,
               event_bus::IEventConsumerManager& eventConsumerManager, IPhoneBookManager& phoneBook,
               core::INotificationInterface& coreNotifications,
               INotificationInterface& guiNotifications);
    // Ends the worker (which clears every call) and waits for it. Nothing when not running.
    void stop();

    // ---- user commands (queued)
    void startCall(const core::CallId& callId, const phone_data_types::Extension& extension);
    void acceptCall(const core::CallId& callId);
    void acceptActiveCall();
    void endCall(const core::CallId& callId);
    void endActiveCall();
    void setCallVideoSink(void* videoSink);
    void setObservationVideoSink(void* videoSink);
    void startCameraObservation(const core::CallId& callId,
                                const phone_data_types::Extension& extension);
    void takeSnapshot(const phone_data_types::Extension& extension);
    void reqCallForwarding();
    void enableCallForwarding(const phone_data_types::Extension& extension);
    void reenableCallForwarding();
    void disableCallForwarding();
    void putCallOnHold(const core::CallId& callId, bool selectNext);
    void retrieveCall(const core::CallId& callId);
    void setDndSettings(const DndSettings& settings);
    void reqDndSettings();
    void toggleActionForActiveCall();
    void setSelectedExtension(const phone_data_types::Extension& extension);
    // Waits for its job; `result` false when the worker refused it.
    void callSelectedExtension(bool& result);
    void sendDtmf(char digit);
    void putCallToForeground(const core::CallId& callId);

    // How many calls and parked reports the manager holds, in each of its lists: read on the
    // worker (waited for) while it runs, directly after stop(). Not while stop() runs.
    struct Holdings
    {
        std::size_t calls = 0;
        std::size_t visible = 0;
        std::size_t background = 0;
        std::size_t invisible = 0;
        std::size_t observations = 0;
        std::size_t parked = 0;
        std::size_t turnedAway = 0;
        bool active = false;
        bool storey = false;
    };
    Holdings holdings();

    // Waits, at most `bound`, until the calls that the last SIP logout ended have no video at
    // the video manager any more (its stop reached the server). Not on the worker thread.
    bool waitForLoggedOutCalls(std::chrono::milliseconds bound) override;

    // ---- media callbacks (queued)
    void onIncomingCall(const kvoMedia::KvoCall& call) override;
    void onCallStateChanged(const kvoMedia::KvoCall& call) override;
    void onAudioDeviceReselectFailed() override;

    // ---- ICallStatus (queued)
    void callConnectedEntered(const core::CallId& callId) override;
    void callConnectedExited(const core::CallId& callId) override;
    void callEnded(const core::CallId& callId) override;
    void callStateChanged(const core::CallId& callId, const core::CallState& state) override;
    void callIdChanged(const core::CallId& oldCallId, const core::CallId& newCallId) override;

    // The bus events this manager consumes.
    static const char* const STOREY_CALL_EVENT;          // "storey call"
    static const char* const PHONEBOOK_LOADED_EVENT;     // "phonebook loaded successfully"
    static const char* const AUDIO_RESELECT_FAILED_EVENT; // "audio device reselect failed"

protected:
    // Runs a call's machine, on the worker. A throw ends the call before anyone heard of it
    // (ERROR): its caller is turned away, a start is refused.
    virtual void runCall(Call& call);

    // Hooks of the core part, on the worker.
    void handleEvent(const event_bus::EventPtr& event) override;
    void onExecutorThreadEnd() override;
    void onSipLogout() override;
    bool onSipLoggedIn() override;

private:
    using CallList = std::list<std::unique_ptr<CallWithState>>;
    using CallPosition = CallList::iterator;

    // A report for a call id that no call had when it arrived.
    struct ParkedReport
    {
        std::string callId;
        std::chrono::steady_clock::time_point expiry;
        std::function<void()> replay;
        // Logged at ERROR with the call id when it expires unreplayed.
        const char* expiredFormat;
    };

    // Queues a job; a refusal is logged by the executor and the job dropped.
    void post(std::function<void()> job);

    // ---- admission, placement, media states (call_manager.cpp)
    void admitIncomingCall(const kvoMedia::KvoCall& call);
    bool forwardCall(const std::string& callId, const std::string& remoteExtension);
    void placeIncomingCall(Call& call, bool storeyCall, std::int32_t mediaCallType);
    // The new call rings as the active call, or waits in the background (with the waiting tone
    // while a call is connected, else a storey call's own ringtone).
    void activateOrWaitInBackground(Call& call, core::CallType callType, bool storeyCall);
    void admitBusStoreyCall();
    std::string drawStoreyCallId() const;
    void onMediaState(const kvoMedia::KvoCall& call);
    void applyMediaState(const kvoMedia::KvoCall& call);
    void onCallConnectedEntered(const core::CallId& callId);
    void onCallConnectedExited(const core::CallId& callId);
    void onCallEnded(const core::CallId& callId);
    void storeCallState(const core::CallId& callId, const core::CallState& state);
    void onCallIdChanged(const core::CallId& oldCallId, const core::CallId& newCallId);

    // ---- calls turned away (call_manager.cpp)
    // Hangs up an incoming call at the media layer and remembers it.
    void turnAway(const std::string& callId);
    void rememberTurnedAway(const std::string& callId);
    // True when `callId` was turned away: the report is dropped, and an `end` forgets the id.
    bool dropReportOfTurnedAway(const std::string& callId, bool end);

    // ---- parking (call_manager.cpp)
    void park(const std::string& callId, std::function<void()> replay, const char* expiredFormat);
    void replayParked(const std::string& callId);
    void expireParked();

    // ---- internal operations (call_manager.cpp)
    CallPosition findCall(const std::string& callId);
    core::CallState storedCallState(const std::string& callId);
    core::CallState activeCallState();
    std::string lookupDisplayName(const std::string& extension, bool* foundInServerContacts);
    std::string lookupContactId(const std::string& extension);
    Call* createSipCall(const std::string& callId, const std::string& extension,
                        phone_data_types::CallDirection::Value direction, core::CallType callType,
                        const std::string& displayName, const std::string& contactId);
    Call* createCtiCall(const std::string& callId, const std::string& extension,
                        phone_data_types::CallDirection::Value direction, core::CallType callType,
                        const std::string& displayName, const std::string& contactId);
    Call* createObservation(const std::string& callId, const std::string& extension,
                            const std::string& displayName, const std::string& contactId);
    Call* createStoreyCall(const std::string& callId, const std::string& extension,
                           const std::string& displayName, const std::string& contactId,
                           bool mediaCall);
    // The running call, or null when its machine did not start (the call is gone).
    Call* addCall(std::unique_ptr<Call> call);
    void removeCall(CallPosition position);
    void setActiveCall();
    void makeActive(Call* call);
    void updateCallActivity();
    void publishCallState(const std::string& callId, const std::string& remoteExtension,
                          core::CallState state, phone_data_types::CallDirection::Value direction,
                          core::CallType callType, const std::string& displayName,
                          const std::string& contactId);
    void endEnergySaving();
    void disconnectAllCalls();
    void disconnectAllObservations();
    void playWaitingTone(core::CallType callType);
    void setLastCallPartner(const std::string& extension);
    std::string registrarHost() const;
    static void removeFrom(std::list<Call*>& list, const Call* call);

    // ---- operations (call_manager_operations.cpp)
    bool checkCallStartPossible(const std::string& extension);
    void startSipCall(const std::string& callId, const std::string& extension);
    void startCtiCall(const std::string& callId, const std::string& extension);
    void publishRefusedStart(const std::string& callId, const std::string& extension,
                             core::CallType callType);
    void doAcceptCall(const std::string& callId);
    void doAcceptActiveCall();
    void doEndCall(const std::string& callId);
    void doEndActiveCall();
    // A call the user has ended leaves the active place and the background.
    void leavePlacement(Call* call);
    void doStartCameraObservation(const std::string& callId, const std::string& extension);
    void doTakeSnapshot(const std::string& extension);
    void doEnableCallForwarding(const std::string& extension);
    void doReenableCallForwarding();
    void doPutCallOnHold(const std::string& callId, bool selectNext);
    bool freeUpActiveCall();
    void doRetrieveCall(const std::string& callId);
    void doPutCallToForeground(const std::string& callId);
    void doSendDtmf(char digit);
    void doSetSelectedExtension(const std::string& extension);
    void doCallSelectedExtension();
    void doToggleActionForActiveCall();
    bool isDoor(const std::string& extension);
    void notifyLastDoor(const std::string& extension, bool force);
    static std::string newCallId();

    // ---- CTI calls (call_manager_cti.cpp)
    void onPhoneServiceCallMessage(const std::multimap<std::string, std::string>& topicValues,
                                   const std::vector<std::uint8_t>& payload);
    void onIncomingCtiCall(const std::string& callId, const std::string& remoteExtension,
                           const std::string& displayName, core::CallType callType,
                           const std::string& lookedUpName);
    void onCtiCallState(const std::string& callId, std::int32_t mediaState);
    void applyCtiCallState(const std::string& callId, std::int32_t mediaState);

    // Construction values.
    const bool autoAnswer_;
    const std::int64_t talkTimeoutMs_;
    const unsigned maxVisibleCalls_;
    const unsigned maxInvisibleCalls_;
    const Knobs knobs_;
    std::unique_ptr<IScreenWake> ownScreenWake_;
    IScreenWake* screenWake_ = nullptr;

    // Collaborators (set by start).
    IVideoManager* videoManager_ = nullptr;
    ICallAudio* audio_ = nullptr;
    IPhoneBookManager* phoneBook_ = nullptr;
    INotificationInterface* guiNotificationInterface_ = nullptr;

    void* callVideoSink_ = nullptr;
    void* observationVideoSink_ = nullptr;

    CallList calls_;
    Call* activeCall_ = nullptr;
    std::list<Call*> visibleCalls_;
    std::list<Call*> backgroundCalls_;
    std::list<Call*> invisibleCalls_;
    Call* storeyCall_ = nullptr;
    std::list<Call*> observations_;

    CallForwardingSettings callForwardingSettings_;
    DndSettings dndSettings_;
    std::string lastCallPartner_;
    std::string selectedExtension_;
    unsigned connectedCallCount_ = 0;
    bool callActivityReported_ = false;
    std::string lastDoor_;
    std::string storeyTonePlayer_;

    // The calls that the last SIP logout ended, until the logout waits for their video.
    std::vector<core::CallId> loggedOutCalls_;

    std::deque<ParkedReport> parked_;
    std::deque<std::string> turnedAway_;
    // Queues the expiry of parked reports on the worker; exists while the manager runs.
    std::unique_ptr<execution::DelayedExecutorNg> parkTimer_;
};

} // namespace gui_base
} // namespace morl2_client
