#pragma once
// The call machine's shape: its events, states and its 37 transitions in the order in which
// they are tried. The behaviours and guards come from an ICallSteps, so the same table
// drives the real calls and the tests.

#include <state_machine/state_machine.h>

#include <cstdint>

namespace call_machine {

using state_machine::Event;
using state_machine::EventId;

constexpr EventId HIDE_EVENT = 1;
constexpr EventId GO_TO_BACKGROUND_EVENT = 2;
constexpr EventId CALLED_EVENT = 3;
constexpr EventId CALL_EVENT = 4;
constexpr EventId PROMOTE_EVENT = 5;
constexpr EventId DISCONNECT_EVENT = 6;
constexpr EventId DISCONNECTED_EVENT = 7;
constexpr EventId ACCEPT_EVENT = 8;
constexpr EventId RINGING_EVENT = 10;
constexpr EventId CONNECTED_EVENT = 11;
constexpr EventId TOGGLE_EVENT = 12;
constexpr EventId HOLD_EVENT = 13;
constexpr EventId RESUME_EVENT = 14;
constexpr EventId HOLDING_EVENT = 15;
constexpr EventId RESUMING_EVENT = 16;
constexpr EventId HELD_EVENT = 17;
constexpr EventId RETRIEVED_EVENT = 18;
constexpr EventId DECLINED_ENDED_EVENT = 19;
constexpr EventId FINISHING_ENDED_EVENT = 20;
constexpr EventId DEMOTE_EVENT = 21;
// The machine's own: raised by onAccept when the call's answer was taken, within the same step,
// so that no other event comes between the answer and the change to "connected".
constexpr EventId ACCEPT_TAKEN_EVENT = 22;

// The one event with a payload; also what a failing behaviour raises (reason 400).
class DisconnectedEvent : public Event
{
public:
    explicit DisconnectedEvent(std::int32_t reason)
        : Event(DISCONNECTED_EVENT, "DisconnectedEvent")
        , reason(reason)
    {}
    const std::int32_t reason;
};

// The behaviours and guards of a call's machine, all run on the machine's thread.
class ICallSteps
{
public:
    virtual ~ICallSteps() = default;

    // States
    virtual void doReady(const Event& event) = 0;
    virtual void doHidden(const Event& event) = 0;
    virtual void doInBackground(const Event& event) = 0;
    virtual void exitInBackground(const Event& event) = 0;
    virtual void doLocalRinging(const Event& event) = 0;
    virtual void exitLocalRinging(const Event& event) = 0;
    virtual void doConnected(const Event& event) = 0;
    virtual void exitConnected(const Event& event) = 0;
    virtual void doTrying(const Event& event) = 0;
    virtual void doRemoteRinging(const Event& event) = 0;
    virtual void exitRemoteRinging(const Event& event) = 0;
    virtual void doHangingUp(const Event& event) = 0;
    virtual void doOnHoldLocal(const Event& event) = 0;
    virtual void doOnHoldRemote(const Event& event) = 0;
    virtual void doOnHoldBilateral(const Event& event) = 0;
    virtual void doDeclined(const Event& event) = 0;
    virtual void exitDeclined(const Event& event) = 0;
    virtual void doFinishing(const Event& event) = 0;
    virtual void exitFinishing(const Event& event) = 0;
    virtual void doFinished(const Event& event) = 0;

    // Transitions
    virtual void onCalled(const Event& event) = 0;
    virtual void onAccept(const Event& event) = 0;
    virtual void onLocalRingingToConnectedOnAccept(const Event& event) = 0;
    virtual void onLocalRingingToBackground(const Event& event) = 0;
    virtual void onLocalRingingToConnectedOnComplete(const Event& event) = 0;
    virtual void onRemoteRingingToConnected(const Event& event) = 0;
    virtual void onHold(const Event& event) = 0;
    virtual void onResume(const Event& event) = 0;
    virtual void onHoldLocalToConnected(const Event& event) = 0;
    virtual void onResuming(const Event& event) = 0;
    virtual void onFinishedToTerminatedOnComplete(const Event& event) = 0;

    // Guards
    virtual bool guardLocalRingingToConnectedOnAccept(const Event& event) = 0;
    virtual bool guardLocalRingingToConnectedOnComplete(const Event& event) = 0;
};

// Builds the machine's structure into `machine` (an empty machine named "call <id>"): the
// region "call region" with "ready", the composite "active" (no initial pseudostate: it is
// entered only through its substates), "declined", "finishing", "finished" and "final", and
// the transitions. Returns the number of defects the structure check found.
int buildCallMachine(state_machine::StateMachine& machine, ICallSteps& steps);

} // namespace call_machine
