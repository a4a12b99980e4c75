/*
 * Runs one call as a state machine built by call_machine::buildCallMachine and reports its states
 * to an owner, an event bus and a notification interface. Public event methods such as hold() or
 * disconnected() wrap an Event and fire it into the machine under machineLock_; before run() or
 * after stop(), no machine exists and the event is dropped. The machine calls back the do/exit/on
 * behaviours here, which report the entered state and then run the kind's Impl hooks through
 * macros that log and swallow their errors. Two TimedEventCreators feed delayed events back into
 * the machine: the first carries the disconnect, unreported-end and declined-ended timers, the
 * second only the finishing-ended timer. Teardown halts both creators before the machine, then
 * releases all three.
 */
#include <client_gui_base/call.h>

#include <client_gui_base/call_events.h>

#include <basic/sprintf.h>
#include <client_basic/client_log.h>
#include <event_bus/event.h>

#include <stdexcept>
#include <utility>

namespace morl2_client {
namespace gui_base {

using call_machine::DisconnectedEvent;
using state_machine::Event;
using state_machine::EventId;
using state_machine::TimedEventCreator;

namespace {

// The SIP status of the DisconnectedEvent that entered a state; 0 for any other event.
std::int32_t reasonOf(const Event& event)
{
    // A failed cast gives null, so any event that is not a DisconnectedEvent yields 0.
    const auto* disconnected = dynamic_cast<const DisconnectedEvent*>(&event);
    return disconnected ? disconnected->reason : 0;
}

// Builds a plain event carrying only its id and name, used both for events fired at once and for
// timed ones.
state_machine::EventPtr makeEvent(EventId id, const char* name)
{
    return std::make_shared<const Event>(id, name);
}

// The end of a call that was hung up and whose end was not reported in time.
class UnreportedEndEvent : public DisconnectedEvent
{
public:
    // The base is built with reason 0, so reasonOf gives 0 for this event; waitedMs is only read
    // by doFinished for its log line.
    explicit UnreportedEndEvent(std::int64_t waitedMs)
        : DisconnectedEvent(0)
        , waitedMs(waitedMs)
    {
    }
    const std::int64_t waitedMs;
};

} // namespace

// Only stores the collaborators and call data; no machine exists until run(), so events fired
// before then are dropped by fire().
Call::Call(const core::CallId& callId, const phone_data_types::Extension& remoteExtension,
           phone_data_types::CallDirection::Value direction, core::CallType callType,
           const core::CallPartnerDisplayName& displayName, const std::string& contactId,
           ICallStatus& owner, INotificationInterface& notificationInterface,
           event_bus::IEventAcceptor& eventBus, const CallTimings& timings)
    : owner_(owner)
    , notificationInterface_(notificationInterface)
    , eventBus_(eventBus)
    , callId_(callId)
    , remoteExtension_(remoteExtension)
    , direction_(direction)
    , callType_(callType)
    , displayName_(displayName)
    , contactId_(contactId)
    , timings_(timings)
{
}

Call::~Call()
{
    // Halting before destroying: a kind's members are gone by now, but a creator still
    // running could fire into a machine that runs its behaviours.
    if (timedEventCreator_)
        timedEventCreator_->halt();
    if (finishingTimedEventCreator_)
        finishingTimedEventCreator_->halt();
    if (stateMachine_)
        stateMachine_->halt();
    destroyMachine();
}

// Returns the defect count reported by buildCallMachine; run() treats any nonzero count as fatal.
int Call::buildStateMachine(state_machine::StateMachine& machine)
{
    return call_machine::buildCallMachine(machine, *this);
}

void Call::run()
{
    // Copied once under lock_ for the log lines and the machine's name, e.g. id "a1" gives the
    // machine name "call a1".
    const core::CallId id = getCallId();
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%': run()", id);

    auto machine = std::make_unique<state_machine::StateMachine>("call " + id.get());
    const int defects = buildStateMachine(*machine);
    // On a defect the throw leaves nothing stored: the local machine is destroyed when it goes out
    // of scope.
    if (defects != 0) {
        KVO_LOG(getLogChannel(), logging::ERROR, "State machine has '%' defects!", defects);
        throw std::runtime_error("State machine has defects!");
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%': state machine was build", id);

    // Both creators are started before they are published, so fire() and the timer methods never
    // see a creator that is not running.
    auto first = std::make_unique<TimedEventCreator>(*machine);
    first->start();
    auto second = std::make_unique<TimedEventCreator>(*machine);
    second->start();
    {
        // Published under machineLock_ because fire() and destroyMachine() read or take these
        // members under the same lock.
        std::lock_guard<std::mutex> guard(machineLock_);
        stateMachine_ = std::move(machine);
        timedEventCreator_ = std::move(first);
        finishingTimedEventCreator_ = std::move(second);
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%': timed event creator is running", id);

    // If starting fails, the machine and both creators stay stored until stop(), stopAfterDrain()
    // or the destructor takes them down.
    if (!stateMachine_->start())
        throw std::runtime_error("Starting the state machine didn't work!");
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%': state machine is running", id);
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%': run() completed", id);
}

// Halts in the same order as the destructor: both creators first, so no timed event is handed to
// the machine while it halts, then the machine itself; destroyMachine then releases all three.
void Call::stop()
{
    if (timedEventCreator_)
        timedEventCreator_->halt();
    if (finishingTimedEventCreator_)
        finishingTimedEventCreator_->halt();
    if (stateMachine_)
        stateMachine_->halt();
    destroyMachine();
}

// Same order as stop(), but the machine is halted through drainAndHalt with the given bound.
// Returns drainAndHalt's result, or true when no machine exists.
bool Call::stopAfterDrain(std::chrono::milliseconds bound)
{
    if (timedEventCreator_)
        timedEventCreator_->halt();
    if (finishingTimedEventCreator_)
        finishingTimedEventCreator_->halt();
    bool drained = true;
    if (stateMachine_)
        drained = stateMachine_->drainAndHalt(bound);
    destroyMachine();
    return drained;
}

void Call::silence()
{
    // One-way: nothing here clears the flag. Afterwards doBehavior and publishCallIdChanged report
    // nothing, while behaviours, hooks and owner calls made directly by behaviours still run.
    silenced_ = true;
}

void Call::destroyMachine()
{
    // Taken out under the lock so that an event operation racing the stop finds either the
    // (halted) machine or none; destroyed outside it: creators first, the machine last.
    std::unique_ptr<TimedEventCreator> first;
    std::unique_ptr<TimedEventCreator> second;
    std::unique_ptr<state_machine::StateMachine> machine;
    {
        std::lock_guard<std::mutex> guard(machineLock_);
        first = std::move(timedEventCreator_);
        second = std::move(finishingTimedEventCreator_);
        machine = std::move(stateMachine_);
    }
    first.reset();
    second.reset();
    machine.reset();
}

// ---- events ---------------------------------------------------------------------------------

void Call::fire(state_machine::EventPtr event, const char* logText)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, logText);
    // The lock is held across the fire so destroyMachine cannot take the machine away mid-call;
    // with no machine the event is only logged.
    std::lock_guard<std::mutex> guard(machineLock_);
    if (stateMachine_)
        stateMachine_->fire(std::move(event));
}

void Call::fire(EventId id, const char* name, const char* logText)
{
    fire(makeEvent(id, name), logText);
}

// Each of these maps one public method to one call_machine event id; whether the event moves the
// call depends on the transitions the machine was built with.
void Call::hide() { fire(call_machine::HIDE_EVENT, "HideEvent", "Call hide."); }
void Call::goToBackground()
{
    fire(call_machine::GO_TO_BACKGROUND_EVENT, "GoToBackgroundEvent", "Call goToBackground.");
}
void Call::called() { fire(call_machine::CALLED_EVENT, "CalledEvent", "Call called."); }
void Call::call() { fire(call_machine::CALL_EVENT, "CallEvent", "Call call."); }
void Call::promote() { fire(call_machine::PROMOTE_EVENT, "PromoteEvent", "Call promote."); }
void Call::demote() { fire(call_machine::DEMOTE_EVENT, "DemoteEvent", "Call demoted."); }
void Call::disconnect()
{
    fire(call_machine::DISCONNECT_EVENT, "DisconnectEvent", "Call disconnect.");
}
void Call::disconnected(std::int32_t reason)
{
    // The reason travels inside the event, so reasonOf can hand it to doDeclinedImpl or
    // doFinishedImpl when this event is the one that entered that state.
    fire(std::make_shared<const DisconnectedEvent>(reason), "Call disconnected.");
}
void Call::accept() { fire(call_machine::ACCEPT_EVENT, "AcceptEvent", "Call accept."); }
void Call::ringing() { fire(call_machine::RINGING_EVENT, "RingingEvent", "Call ringing."); }
void Call::connected() { fire(call_machine::CONNECTED_EVENT, "ConnectedEvent", "Call connected."); }
void Call::toggle() { fire(call_machine::TOGGLE_EVENT, "ToggleEvent", "Call toggle."); }
void Call::hold() { fire(call_machine::HOLD_EVENT, "HoldEvent", "Call hold."); }
void Call::resume() { fire(call_machine::RESUME_EVENT, "ResumeEvent", "Call resume."); }
void Call::holding() { fire(call_machine::HOLDING_EVENT, "HoldingEvent", "Call holding."); }
void Call::resuming() { fire(call_machine::RESUMING_EVENT, "ResumingEvent", "Call resuming."); }
void Call::held() { fire(call_machine::HELD_EVENT, "HeldEvent", "Call held."); }
void Call::retrieved() { fire(call_machine::RETRIEVED_EVENT, "RetrievedEvent", "Call retrieved."); }

// ---- getters and the kinds' operations ------------------------------------------------------

core::CallId Call::getCallId() const
{
    // The mutable call data is read under lock_ because setCallId and setRemoteExtension change it
    // under the same lock.
    std::lock_guard<std::mutex> guard(lock_);
    return callId_;
}

phone_data_types::Extension Call::getRemoteExtension() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return remoteExtension_;
}

phone_data_types::CallDirection::Value Call::getDirection() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return direction_;
}

core::CallType Call::getCallType() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return callType_;
}

// Display name and contact id have no setter here, so they are returned by reference without
// locking.
const core::CallPartnerDisplayName& Call::getDisplayName() const { return displayName_; }
const std::string& Call::getContactId() const { return contactId_; }

void Call::setCallId(const core::CallId& callId)
{
    // The old id is captured under the lock; publishing happens outside it. It runs even when the
    // new id equals the old one, e.g. "a" to "a" still publishes ("a", "a").
    core::CallId oldCallId;
    {
        std::lock_guard<std::mutex> guard(lock_);
        oldCallId = callId_;
        callId_ = callId;
    }
    publishCallIdChanged(oldCallId, callId);
}

void Call::setRemoteExtension(const phone_data_types::Extension& remoteExtension)
{
    std::lock_guard<std::mutex> guard(lock_);
    remoteExtension_ = remoteExtension;
}

Call::TimerHandle Call::startDisconnectTimer(std::int64_t delayMs)
{
    // Without a running first creator (before run() or after stop()), no timer is made and
    // INVALID_TIMER_HANDLE is returned; a valid handle can be passed to cancelTimedEvent.
    if (!timedEventCreator_)
        return INVALID_TIMER_HANDLE;
    return timedEventCreator_->createTimedEvent(
        makeEvent(call_machine::DISCONNECT_EVENT, "DisconnectEvent"), delayMs);
}

void Call::startUnreportedEndTimer(std::int64_t delayMs)
{
    // The event carries its own delay, so doFinished can log how long it waited, e.g. a 5000 ms
    // wait is logged as "within 5000 ms". No handle is kept, so this timer cannot be cancelled
    // here.
    if (timedEventCreator_)
        timedEventCreator_->createTimedEvent(std::make_shared<const UnreportedEndEvent>(delayMs),
                                             delayMs);
}

void Call::startFinishingEndedTimer(std::int64_t delayMs)
{
    if (!finishingTimedEventCreator_)
        return;
    // The handle is kept for exitFinishing; a second call overwrites it, leaving only the newest
    // timer cancellable there.
    finishingTimerHandle_ = finishingTimedEventCreator_->createTimedEvent(
        makeEvent(call_machine::FINISHING_ENDED_EVENT, "FinishingEndedEvent"), delayMs);
}

void Call::cancelTimedEvent(TimerHandle handle)
{
    // Cancels only on the first creator; the finishing-ended timer lives on the second and is
    // cancelled by exitFinishing instead.
    if (timedEventCreator_)
        timedEventCreator_->cancel(handle);
}

void Call::raiseDisconnected(std::int32_t reason)
{
    // For hooks to call: CALL_HOOK rethrows BehaviourError, so this leaves the behaviour carrying
    // a DisconnectedEvent with the given reason, while CALL_ENDING_HOOK logs and swallows it.
    throw state_machine::BehaviourError(std::make_shared<const DisconnectedEvent>(reason));
}

// ---- reports ----------------------------------------------------------------------------------

void Call::doBehavior(core::CallState state)
{
    if (silenced_) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%' reaches '%' unreported.",
                callId_.get(), state.toString());
        return;
    }
    // Members read directly: only the machine's thread changes them.
    owner_.callStateChanged(callId_, state);

    // State, direction and call type go into the record as their integer values.
    auto record = std::make_unique<CallStateChangedData>();
    *record->callId = callId_.get();
    *record->remoteExtension = remoteExtension_.get();
    *record->callState = static_cast<long long>(state.value);
    *record->callDirection = static_cast<long long>(direction_);
    *record->callType = static_cast<long long>(callType_.value);
    // Reports reach the owner first, then the event bus, then the notification interface.
    eventBus_.acceptEvent(event_bus::makeEvent(events::CALL_STATE_CHANGED, std::move(record)));

    notificationInterface_.notifyCallState(callId_, remoteExtension_, state, direction_, callType_,
                                           displayName_, contactId_);
}

void Call::reportFinishedOnce()
{
    // Declined, finishing and finished all report CS_FINISHED through here. The flag makes only
    // the first report count, e.g. declined and then finished reports once. The flag is set even
    // when silenced_ made doBehavior return early.
    if (finishedReported_)
        return;
    doBehavior(core::CallState::CS_FINISHED);
    finishedReported_ = true;
}

void Call::publishCallIdChanged(const core::CallId& oldCallId, const core::CallId& newCallId)
{
    // Called outside lock_ by setCallId; the order is event bus, notification interface, then
    // owner.
    if (silenced_)
        return;
    auto record = std::make_unique<CallIdChangedData>();
    *record->oldCallId = oldCallId.get();
    *record->newCallId = newCallId.get();
    eventBus_.acceptEvent(event_bus::makeEvent(events::CALL_ID_CHANGED, std::move(record)));
    notificationInterface_.notifyCallIdChanged(oldCallId, newCallId);
    owner_.callIdChanged(oldCallId, newCallId);
}

// ---- behaviours -------------------------------------------------------------------------------

// Runs a hook. What its collaborators throw is logged with the hook's name and the call goes
// on; only the machine's own error event (raiseDisconnected) leaves the behaviour.
#define CALL_HOOK(hook, ...)                                                                       \
    do {                                                                                           \
        try {                                                                                      \
            hook(__VA_ARGS__);                                                                     \
        } catch (const state_machine::BehaviourError&) {                                          \
            throw;                                                                                 \
        } catch (const std::exception& e) {                                                        \
            KVO_LOG(getLogChannel(), logging::ERROR, "Call '%': % failed: %", callId_, #hook,     \
                    e.what());                                                                     \
        } catch (...) {                                                                            \
            KVO_LOG(getLogChannel(), logging::ERROR, "Call '%': % failed!", callId_, #hook);      \
        }                                                                                          \
    } while (false)

// Runs a hook of "declined", "finishing" or "finished". These states have no Disconnected
// transition: a raised DisconnectedEvent would be discarded and, the state not completing,
// leave the call there for good (no DeclinedEndedEvent, no callEnded). The call is ending
// anyway, so the raise is logged and the behaviour goes on.
#define CALL_ENDING_HOOK(hook, ...)                                                                \
    do {                                                                                           \
        try {                                                                                      \
            CALL_HOOK(hook, __VA_ARGS__);                                                          \
        } catch (const state_machine::BehaviourError&) {                                          \
            KVO_LOG(getLogChannel(), logging::ERROR,                                               \
                    "Call '%': % failed while the call ends: it ends anyway", callId_, #hook);    \
        }                                                                                          \
    } while (false)

// An immediately invoked lambda: the hook's boolean passes through, and any exception is logged
// and turns into false, so a failing check counts as "no".
#define CALL_GUARD(hook)                                                                           \
    [this]() {                                                                                     \
        try {                                                                                      \
            return hook();                                                                         \
        } catch (const std::exception& e) {                                                        \
            KVO_LOG(getLogChannel(), logging::ERROR, "Call '%': % failed: %", callId_, #hook,     \
                    e.what());                                                                     \
        } catch (...) {                                                                            \
            KVO_LOG(getLogChannel(), logging::ERROR, "Call '%': % failed!", callId_, #hook);      \
        }                                                                                          \
        return false;                                                                              \
    }()

void Call::doReady(const Event&)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%': doReady", callId_);
    // The state is reported before the hook runs, so listeners see the new state before the hook's
    // effects; the other do-behaviours keep this order too.
    doBehavior(core::CallState::CS_READY);
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%': before doReadyImpl", callId_);
    CALL_HOOK(doReadyImpl);
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%': after doReadyImpl", callId_);
}

void Call::doHidden(const Event&)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%': doHidden", callId_);
    doBehavior(core::CallState::CS_HIDDEN);
    CALL_HOOK(doHiddenImpl);
}

void Call::doInBackground(const Event&)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%': doInBackground", callId_);
    doBehavior(core::CallState::CS_IN_BACKGROUND);
    CALL_HOOK(doInBackgroundImpl);
}

void Call::exitInBackground(const Event&)
{
    // Exit behaviours report no call state; they only run their hook.
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%': exitInBackground", callId_);
    CALL_HOOK(exitInBackgroundImpl);
}

void Call::doLocalRinging(const Event&)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%': doLocalRinging", callId_);
    doBehavior(core::CallState::CS_LOCAL_RINGING);
    CALL_HOOK(doLocalRingingImpl);
}

void Call::exitLocalRinging(const Event&)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%': exitLocalRinging", callId_);
    CALL_HOOK(exitLocalRingingImpl);
}

void Call::doTrying(const Event&)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%': doTrying", callId_);
    doBehavior(core::CallState::CS_TRYING);
    CALL_HOOK(doTryingImpl);
}

void Call::doRemoteRinging(const Event&)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%': doRemoteRinging", callId_);
    doBehavior(core::CallState::CS_REMOTE_RINGING);
    CALL_HOOK(doRemoteRingingImpl);
}

void Call::exitRemoteRinging(const Event&)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%': exitRemoteRinging", callId_);
    CALL_HOOK(exitRemoteRingingImpl);
}

void Call::doConnected(const Event&)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%': doConnected", callId_);
    doBehavior(core::CallState::CS_CONNECTED);
    // CALL_HOOK lets only BehaviourError escape, so this catch sees just the raised error event.
    try {
        CALL_HOOK(doConnectedImpl);
    } catch (const state_machine::BehaviourError&) {
        // Leaving "connected" reports callConnectedExited: the owner hears of the entry too,
        // so that its count of connected calls stays right.
        owner_.callConnectedEntered(callId_);
        throw;
    }
    // On the normal path the owner hears of the entry only after doConnectedImpl has run.
    owner_.callConnectedEntered(callId_);
}

void Call::exitConnected(const Event&)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%': exitConnected", callId_);
    // The owner is told before the hook so that the exit is counted even if the hook raises its
    // error event.
    owner_.callConnectedExited(callId_);
    CALL_HOOK(exitConnectedImpl);
}

void Call::doHangingUp(const Event&)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%': doHangingUp", callId_);
    doBehavior(core::CallState::CS_HANGING_UP);
    CALL_HOOK(doHangingUpImpl);
}

void Call::doOnHoldLocal(const Event&)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%': doOnHoldLocal", callId_);
    doBehavior(core::CallState::CS_ON_HOLD_LOCAL);
    CALL_HOOK(doOnHoldLocalImpl);
}

void Call::doOnHoldRemote(const Event&)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%': doOnHoldRemote", callId_);
    doBehavior(core::CallState::CS_ON_HOLD_REMOTE);
    CALL_HOOK(doOnHoldRemoteImpl);
}

void Call::doOnHoldBilateral(const Event&)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%': doOnHoldBilateral", callId_);
    doBehavior(core::CallState::CS_ON_HOLD_LOCAL_AND_REMOTE);
    CALL_HOOK(doOnHoldBilateralImpl);
}

void Call::doDeclined(const Event& event)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%': doDeclined", callId_);
    // Reports CS_FINISHED before the hook, and the ending hook cannot throw, so the
    // DeclinedEndedEvent timer below is always reached. The hook gets the reason of the entering
    // event, e.g. disconnected(486) gives 486 and any other event gives 0.
    reportFinishedOnce();
    CALL_ENDING_HOOK(doDeclinedImpl, reasonOf(event));
    // Without a first creator no DeclinedEndedEvent is scheduled; otherwise it fires after
    // timings_.declinedMs.
    if (timedEventCreator_)
        timedEventCreator_->createTimedEvent(
            makeEvent(call_machine::DECLINED_ENDED_EVENT, "DeclinedEndedEvent"),
            timings_.declinedMs);
}

void Call::exitDeclined(const Event&)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%': exitDeclined", callId_);
    CALL_HOOK(exitDeclinedImpl);
}

void Call::doFinishing(const Event&)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%': doFinished", callId_);
    reportFinishedOnce();
    CALL_ENDING_HOOK(doFinishingImpl);
}

void Call::exitFinishing(const Event&)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%': exitFinishing", callId_);
    // Cancels a still pending finishing-ended timer so that it does not fire after this state is
    // left; the handle is not reset afterwards.
    if (finishingTimerHandle_ != INVALID_TIMER_HANDLE && finishingTimedEventCreator_)
        finishingTimedEventCreator_->cancel(finishingTimerHandle_);
    CALL_HOOK(exitFinishingImpl);
}

void Call::doFinished(const Event& event)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%': doFinished", callId_);
    // Only an end that came from the unreported-end timer is logged here; every entering event
    // then ends in the same report and hook.
    if (const auto* unreported = dynamic_cast<const UnreportedEndEvent*>(&event))
        KVO_LOG(getLogChannel(), logging::INFO,
                "Call '%' ends: no report of its end came within % ms of its hang-up.", callId_,
                unreported->waitedMs);
    reportFinishedOnce();
    CALL_ENDING_HOOK(doFinishedImpl, reasonOf(event));
}

void Call::onCalled(const Event&)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%': onCalled", callId_);
    CALL_HOOK(onCalledImpl);
}

void Call::onHold(const Event&)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%': onHold", callId_);
    CALL_HOOK(onHoldImpl);
}

void Call::onResume(const Event&)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%': onResume", callId_);
    CALL_HOOK(onResumeImpl);
}

void Call::onAccept(const Event&)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%': onAccept", callId_);
    // If the guard gives false or onAcceptImpl throws, the behaviour returns normally; only a true
    // result leads on.
    if (!CALL_GUARD(onAcceptImpl))
        return;
    // The BehaviourError carries AcceptTakenEvent, handing the machine a follow-up event instead
    // of an error.
    throw state_machine::BehaviourError(
        makeEvent(call_machine::ACCEPT_TAKEN_EVENT, "AcceptTakenEvent"));
}

void Call::onLocalRingingToConnectedOnAccept(const Event&)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%': onLocalRingingToConnectedOnAccept", callId_);
    CALL_HOOK(onLocalRingingToConnectedOnAcceptImpl);
}

void Call::onLocalRingingToConnectedOnComplete(const Event&)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%': onLocalRingingToConnectedOnComplete",
            callId_);
    CALL_HOOK(onLocalRingingToConnectedOnCompleteImpl);
}

void Call::onRemoteRingingToConnected(const Event&)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%': onRemoteRingingToConnected", callId_);
    CALL_HOOK(onRemoteRingingToConnectedImpl);
}

void Call::onHoldLocalToConnected(const Event&)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%': onHoldLocalToConnected", callId_);
    // The successful retrieve is notified before the hook runs, so it is sent even if the hook
    // fails.
    notificationInterface_.notifyRetrieveCall(core::NotificationStatus::KVO_OK, callId_);
    CALL_HOOK(onHoldLocalToConnectedImpl);
}

void Call::onResuming(const Event&)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%': onResuming", callId_);
    // Only notifies the retrieve; unlike the other transition behaviours it runs no hook.
    notificationInterface_.notifyRetrieveCall(core::NotificationStatus::KVO_OK, callId_);
}

void Call::onLocalRingingToBackground(const Event&)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%': onLocalRingingToBackground", callId_);
    CALL_HOOK(onLocalRingingToBackgroundImpl);
}

void Call::onFinishedToTerminatedOnComplete(const Event&)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "Call '%': onFinishedToTerminatedOnComplete", callId_);
    // The owner learns of the call's end only on this transition, after the finished state
    // completes.
    owner_.callEnded(callId_);
}

bool Call::guardLocalRingingToConnectedOnAccept(const Event&)
{
    // Through CALL_GUARD, a throwing isAcceptable blocks the transition just as false does.
    return CALL_GUARD(isAcceptable);
}

bool Call::guardLocalRingingToConnectedOnComplete(const Event&)
{
    // Through CALL_GUARD, a throwing isAutoAnswer blocks the transition just as false does.
    return CALL_GUARD(isAutoAnswer);
}

#undef CALL_HOOK
#undef CALL_ENDING_HOOK
#undef CALL_GUARD

// ---- CallWithState ----------------------------------------------------------------------------

CallWithState::CallWithState(std::unique_ptr<Call> call)
    : call_(std::move(call))
{
    // Checks that the pointer handed over is not empty; the call is owned by call_ from here on.
    KVO_CHECK_VALID_POINTER(call_, "call is empty!");
}

} // namespace gui_base
} // namespace morl2_client
