#pragma once
// One call of the client, from its creation by the call manager until it has ended: an incoming
// or outgoing door or internal call, a storey call, an observation or a call through the server.
//
// Each call owns a state machine (one event thread) and two timed-event creators (a thread
// each). The call manager turns commands and media reports into events (accept, ringing,
// disconnected, ...); the machine's behaviours report every state to the owner (ICallStatus),
// to the client event bus ("call state changed") and to the GUI, and call the hooks in which
// the call kinds play tones, start and stop door video and drive the media facade or the server.
// Call itself is abstract: it implements the machine, the reports and the timers.
//
// Threads:
// - run, stop and stopAfterDrain: the owner's thread (never the call's own machine thread).
// - Event operations and getters: any thread. An event on a call without a machine (before
//   run, after stop) is dropped after its log line.
// - Behaviours and hooks run on the machine's thread, one event at a time. Timed events come
//   from the creators' threads through the same queue.
// - The lock guards call id, remote extension, direction and call type; they change only on
//   the machine's thread (setCallId, setRemoteExtension).
// - A hook never throws into the machine except through raiseDisconnected; what its
//   collaborators throw is caught, logged at ERROR with the hook's name, and the call goes on.

#include <client_gui_base/call_machine_table.h>
#include <client_gui_base/i_call_status.h>
#include <client_gui_base/i_notification_interface.h>

#include <client_core/core_types.h>
#include <event_bus/i_event_acceptor.h>
#include <phone_data_types/phone_data_types.h>
#include <state_machine/state_machine.h>
#include <state_machine/timed_event_creator.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace morl2_client {
namespace gui_base {

// The fixed delays of a call, handed to each call by its creator (tests shorten them).
struct CallTimings
{
    // "declined" moves on to "finished" after this.
    std::int64_t declinedMs = 3000;
    // A connected SIP call whose remote side hung up stays in "finishing" while the call-failed
    // tone plays.
    std::int64_t sipFinishingMs = 2300;
    // "finishing" of the other kinds.
    std::int64_t finishingMs = 1;
    // A storey call without a media call ends by itself after this.
    std::int64_t storeyAutoEndMs = 10000;
    // A CTI call that the server has agreed to end waits this long in "hanging up" for the
    // phone service's report of its end, then ends without it.
    std::int64_t ctiHangingUpMs = 5000;
};

class Call : private call_machine::ICallSteps
{
public:
    using TimerHandle = state_machine::TimedEventCreator::Handle;
    static constexpr TimerHandle INVALID_TIMER_HANDLE = state_machine::TimedEventCreator::INVALID_HANDLE;

    Call(const core::CallId& callId, const phone_data_types::Extension& remoteExtension,
         phone_data_types::CallDirection::Value direction, core::CallType callType,
         const core::CallPartnerDisplayName& displayName, const std::string& contactId,
         ICallStatus& owner, INotificationInterface& notificationInterface,
         event_bus::IEventAcceptor& eventBus, const CallTimings& timings = CallTimings());
    // Destroys the creators, then the machine (whatever of them still exists).
    ~Call() override;
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // Builds and starts the machine named "call <id>"; it reaches "ready" and reports
    // CS_READY. Throws std::runtime_error when the machine has defects or does not start.
    void run();
    // Halts both creators, then the machine (the event being processed finishes, queued ones
    // are dropped), then destroys them. Leaves the call without a machine.
    void stop();
    // As stop, but the machine first works off its queue (and what its behaviours fire) for at
    // most `bound`: a call told to hang up still hangs up. True when the queue ran empty.
    bool stopAfterDrain(std::chrono::milliseconds bound);
    // From now on the call's states reach nobody (owner, bus, GUI): its owner is ending it at
    // its own end, and a GUI told of a hang-up would wait for an end that is never told.
    void silence();

    // Events.
    void hide();
    void goToBackground();
    void called();
    void call();
    void promote();
    void demote();
    void disconnect();
    void disconnected(std::int32_t reason);
    void accept();
    void ringing();
    void connected();
    void toggle();
    void hold();
    void resume();
    void holding();
    void resuming();
    void held();
    void retrieved();

    core::CallId getCallId() const;
    phone_data_types::Extension getRemoteExtension() const;
    phone_data_types::CallDirection::Value getDirection() const;
    core::CallType getCallType() const;
    const core::CallPartnerDisplayName& getDisplayName() const;
    const std::string& getContactId() const;

protected:
    // For the kinds, on the machine's thread.
    void setCallId(const core::CallId& callId);
    void setRemoteExtension(const phone_data_types::Extension& remoteExtension);
    // A DisconnectEvent after `delayMs`; cancellable through cancelTimedEvent.
    TimerHandle startDisconnectTimer(std::int64_t delayMs);
    // A DisconnectedEvent (reason 0) after `delayMs`, for a hang-up whose end may never be
    // reported: the call ends through it with an INFO line, unless it has ended before.
    void startUnreportedEndTimer(std::int64_t delayMs);
    // A FinishingEndedEvent after `delayMs`; "finishing" cancels it when left.
    void startFinishingEndedTimer(std::int64_t delayMs);
    void cancelTimedEvent(TimerHandle handle);
    // Ends the running behaviour; the machine then handles a DisconnectedEvent with `reason`.
    // In the hooks of "declined", "finishing" and "finished", where the call ends anyway, it is
    // logged and the behaviour goes on.
    [[noreturn]] void raiseDisconnected(std::int32_t reason);

    const CallTimings& timings() const { return timings_; }

    // Builds the machine's structure; the number of defects found. Tests replace the table.
    virtual int buildStateMachine(state_machine::StateMachine& machine);

    // Hooks of the kinds, on the machine's thread. `reason` is the SIP status of the
    // DisconnectedEvent that entered the state (400 for a local failure), 0 for any other event.
    virtual void onCalledImpl() = 0;
    virtual void onHoldImpl() = 0;
    virtual void onResumeImpl() = 0;
    // The ringing call is to be answered (Accept, Toggle, or auto answer): asks whoever answers
    // it and answers whether that was taken. True moves the call to "connected" (then
    // onLocalRingingToConnectedOn...Impl); false leaves it ringing, untouched and unreported.
    // Kinds with nobody to ask answer true.
    virtual bool onAcceptImpl() { return true; }
    virtual void onLocalRingingToConnectedOnAcceptImpl() = 0;
    virtual void onLocalRingingToConnectedOnCompleteImpl() = 0;
    virtual void onRemoteRingingToConnectedImpl() = 0;
    virtual void onHoldLocalToConnectedImpl() = 0;
    virtual void onLocalRingingToBackgroundImpl() = 0;
    virtual void doReadyImpl() = 0;
    virtual void doHiddenImpl() = 0;
    virtual void doInBackgroundImpl() = 0;
    virtual void exitInBackgroundImpl() = 0;
    virtual void doLocalRingingImpl() = 0;
    virtual void exitLocalRingingImpl() = 0;
    virtual void doTryingImpl() = 0;
    virtual void doRemoteRingingImpl() = 0;
    virtual void exitRemoteRingingImpl() = 0;
    virtual void doConnectedImpl() = 0;
    virtual void exitConnectedImpl() = 0;
    virtual void doHangingUpImpl() = 0;
    virtual void exitDeclinedImpl() = 0;
    virtual void exitFinishingImpl() = 0;
    virtual void doOnHoldLocalImpl() = 0;
    virtual void doOnHoldRemoteImpl() = 0;
    virtual void doOnHoldBilateralImpl() = 0;
    virtual void doDeclinedImpl(std::int32_t reason) = 0;
    virtual void doFinishingImpl() = 0;
    virtual void doFinishedImpl(std::int32_t reason) = 0;
    virtual bool isAcceptable() = 0;
    virtual bool isAutoAnswer() = 0;

private:
    // call_machine::ICallSteps: the behaviours of the machine.
    void doReady(const state_machine::Event& event) override;
    void doHidden(const state_machine::Event& event) override;
    void doInBackground(const state_machine::Event& event) override;
    void exitInBackground(const state_machine::Event& event) override;
    void doLocalRinging(const state_machine::Event& event) override;
    void exitLocalRinging(const state_machine::Event& event) override;
    void doConnected(const state_machine::Event& event) override;
    void exitConnected(const state_machine::Event& event) override;
    void doTrying(const state_machine::Event& event) override;
    void doRemoteRinging(const state_machine::Event& event) override;
    void exitRemoteRinging(const state_machine::Event& event) override;
    void doHangingUp(const state_machine::Event& event) override;
    void doOnHoldLocal(const state_machine::Event& event) override;
    void doOnHoldRemote(const state_machine::Event& event) override;
    void doOnHoldBilateral(const state_machine::Event& event) override;
    void doDeclined(const state_machine::Event& event) override;
    void exitDeclined(const state_machine::Event& event) override;
    void doFinishing(const state_machine::Event& event) override;
    void exitFinishing(const state_machine::Event& event) override;
    void doFinished(const state_machine::Event& event) override;
    void onCalled(const state_machine::Event& event) override;
    void onAccept(const state_machine::Event& event) override;
    void onLocalRingingToConnectedOnAccept(const state_machine::Event& event) override;
    void onLocalRingingToBackground(const state_machine::Event& event) override;
    void onLocalRingingToConnectedOnComplete(const state_machine::Event& event) override;
    void onRemoteRingingToConnected(const state_machine::Event& event) override;
    void onHold(const state_machine::Event& event) override;
    void onResume(const state_machine::Event& event) override;
    void onHoldLocalToConnected(const state_machine::Event& event) override;
    void onResuming(const state_machine::Event& event) override;
    void onFinishedToTerminatedOnComplete(const state_machine::Event& event) override;
    bool guardLocalRingingToConnectedOnAccept(const state_machine::Event& event) override;
    bool guardLocalRingingToConnectedOnComplete(const state_machine::Event& event) override;

    // The common state report: owner, event bus, GUI.
    void doBehavior(core::CallState state);
    void reportFinishedOnce();
    void publishCallIdChanged(const core::CallId& oldCallId, const core::CallId& newCallId);
    void fire(state_machine::EventId id, const char* name, const char* logText);
    void fire(state_machine::EventPtr event, const char* logText);
    void destroyMachine();

    ICallStatus& owner_;
    INotificationInterface& notificationInterface_;
    event_bus::IEventAcceptor& eventBus_;
    mutable std::mutex lock_;
    core::CallId callId_;
    phone_data_types::Extension remoteExtension_;
    phone_data_types::CallDirection::Value direction_;
    core::CallType callType_;
    const core::CallPartnerDisplayName displayName_;
    const std::string contactId_;
    const CallTimings timings_;
    bool finishedReported_ = false;
    std::atomic<bool> silenced_{false};
    // Guards the three pointers below against an event operation racing stop.
    std::mutex machineLock_;
    // The machine outlives its creators: created before them, destroyed after them.
    std::unique_ptr<state_machine::StateMachine> stateMachine_;
    std::unique_ptr<state_machine::TimedEventCreator> timedEventCreator_;
    std::unique_ptr<state_machine::TimedEventCreator> finishingTimedEventCreator_;
    TimerHandle finishingTimerHandle_ = INVALID_TIMER_HANDLE;
};

// The call manager's entry for one call: the call and the last state it reported.
class CallWithState
{
public:
    explicit CallWithState(std::unique_ptr<Call> call);

    Call& call() const { return *call_; }
    core::CallState getState() const { return state_; }
    void setState(const core::CallState& state) { state_ = state; }

private:
    std::unique_ptr<Call> call_;
    core::CallState state_ = core::CallState::CS_READY;
};

} // namespace gui_base
} // namespace morl2_client
