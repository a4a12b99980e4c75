/*
 * Builds the call state machine from two static tables: one row per state with its do and exit
 * steps, and one row per transition with event, source, target, guard and behaviour.
 * buildCallMachine first creates every vertex: the initial vertex, the top-level states, the
 * composite "active" with its own region for the flagged rows, and the final vertex. It then wires
 * the transitions, which look their vertices up by name, so every named state must exist before
 * the first transition is added. Steps are ICallSteps member functions bound by reference to the
 * given object, which must therefore outlive the machine.
 */
#include <client_gui_base/call_machine_table.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace call_machine {

using state_machine::COMPLETION;
using state_machine::Region;
using state_machine::StateMachine;
using state_machine::TransitionKind;
using state_machine::Vertex;

namespace {

using Step = void (ICallSteps::*)(const Event&);
using Check = bool (ICallSteps::*)(const Event&);
using S = ICallSteps;

// One state of the machine. inActive puts it into the region of the composite "active" instead of
// the top region. exit may be null for no exit step.
struct StateRow
{
    const char* name;
    bool inActive; // a substate of "active"
    Step doBehaviour;
    Step exit;
};

// One transition. A null guard means the transition always passes its guard, and a null behaviour
// means it has no effect. The source "active" names the composite state itself, not one of its
// substates.
struct TransitionRow
{
    EventId event;
    const char* source;
    const char* target; // null: internal, the state is neither left nor entered
    Check guard;
    Step behaviour;
};

// No state defers an event and none has an entry behaviour.
const std::vector<StateRow>& states()
{
    // Row order matters for the first inActive row, "hidden", which creates the composite "active"
    // before it is added. "ready" comes earlier and so stays in the top region, as do "declined",
    // "finishing" and "finished".
    static const std::vector<StateRow> rows = {
        {"ready", false, &S::doReady, nullptr},
        {"hidden", true, &S::doHidden, nullptr},
        {"in background", true, &S::doInBackground, &S::exitInBackground},
        {"local ringing", true, &S::doLocalRinging, &S::exitLocalRinging},
        {"connected", true, &S::doConnected, &S::exitConnected},
        {"trying", true, &S::doTrying, nullptr},
        {"remote ringing", true, &S::doRemoteRinging, &S::exitRemoteRinging},
        {"hanging up", true, &S::doHangingUp, nullptr},
        {"hold local", true, &S::doOnHoldLocal, nullptr},
        {"hold remote", true, &S::doOnHoldRemote, nullptr},
        {"hold bilateral", true, &S::doOnHoldBilateral, nullptr},
        {"declined", false, &S::doDeclined, &S::exitDeclined},
        {"finishing", false, &S::doFinishing, &S::exitFinishing},
        {"finished", false, &S::doFinished, nullptr},
    };
    return rows;
}

// A request that changes nothing until its outcome is reported is internal: Hold and Resume
// (the media layer's Holding, Resuming, ... change the state, and a refused hold tells nobody
// anything), and the answer of a ringing call, which leaves local ringing only once it was
// taken (AcceptTaken); a refused answer leaves the call ringing. All others are external.
const std::vector<TransitionRow>& transitions()
{
    // Some events have several rows. In local ringing, Accept and Toggle answer internally when
    // guardLocalRingingToConnectedOnAccept holds, and the row with source "active" takes Toggle to
    // hanging up. AcceptTaken has a row guarded by guardLocalRingingToConnectedOnComplete and an
    // unguarded row, each with its own behaviour. Both sides held is reached in two steps. For
    // example, Holding moves connected to hold local, then Held moves it to hold bilateral, and
    // Resuming followed by Retrieved leads back through hold remote to connected.
    static const std::vector<TransitionRow> rows = {
        {COMPLETION, "initial", "ready", nullptr, nullptr},
        {HIDE_EVENT, "ready", "hidden", nullptr, nullptr},
        {GO_TO_BACKGROUND_EVENT, "ready", "in background", nullptr, nullptr},
        {CALLED_EVENT, "ready", "local ringing", nullptr, &S::onCalled},
        {CALL_EVENT, "ready", "trying", nullptr, nullptr},
        {PROMOTE_EVENT, "hidden", "in background", nullptr, nullptr},
        {PROMOTE_EVENT, "in background", "local ringing", nullptr, nullptr},
        {ACCEPT_EVENT, "local ringing", nullptr, &S::guardLocalRingingToConnectedOnAccept,
         &S::onAccept},
        {TOGGLE_EVENT, "local ringing", nullptr, &S::guardLocalRingingToConnectedOnAccept,
         &S::onAccept},
        {DEMOTE_EVENT, "local ringing", "in background", nullptr, &S::onLocalRingingToBackground},
        {COMPLETION, "local ringing", nullptr, &S::guardLocalRingingToConnectedOnComplete,
         &S::onAccept},
        {ACCEPT_TAKEN_EVENT, "local ringing", "connected",
         &S::guardLocalRingingToConnectedOnComplete, &S::onLocalRingingToConnectedOnComplete},
        {ACCEPT_TAKEN_EVENT, "local ringing", "connected", nullptr,
         &S::onLocalRingingToConnectedOnAccept},
        {RINGING_EVENT, "trying", "remote ringing", nullptr, nullptr},
        {DISCONNECTED_EVENT, "trying", "declined", nullptr, nullptr},
        {CONNECTED_EVENT, "remote ringing", "connected", nullptr, &S::onRemoteRingingToConnected},
        {DISCONNECTED_EVENT, "remote ringing", "declined", nullptr, nullptr},
        {HOLD_EVENT, "connected", nullptr, nullptr, &S::onHold},
        {HOLD_EVENT, "hold remote", nullptr, nullptr, &S::onHold},
        {RESUME_EVENT, "hold local", nullptr, nullptr, &S::onResume},
        {RESUME_EVENT, "hold bilateral", nullptr, nullptr, &S::onResume},
        {HOLDING_EVENT, "connected", "hold local", nullptr, nullptr},
        {HOLDING_EVENT, "hold remote", "hold bilateral", nullptr, nullptr},
        {RESUMING_EVENT, "hold local", "connected", nullptr, &S::onHoldLocalToConnected},
        {RESUMING_EVENT, "hold bilateral", "hold remote", nullptr, &S::onResuming},
        {HELD_EVENT, "connected", "hold remote", nullptr, nullptr},
        {HELD_EVENT, "hold local", "hold bilateral", nullptr, nullptr},
        {RETRIEVED_EVENT, "hold bilateral", "hold local", nullptr, nullptr},
        {RETRIEVED_EVENT, "hold remote", "connected", nullptr, nullptr},
        {DISCONNECTED_EVENT, "connected", "finishing", nullptr, nullptr},
        {FINISHING_ENDED_EVENT, "finishing", "finished", nullptr, nullptr},
        {DECLINED_ENDED_EVENT, "declined", "finished", nullptr, nullptr},
        {DISCONNECT_EVENT, "declined", "finished", nullptr, nullptr},
        {DISCONNECT_EVENT, "active", "hanging up", nullptr, nullptr},
        {TOGGLE_EVENT, "active", "hanging up", nullptr, nullptr},
        {DISCONNECTED_EVENT, "active", "finished", nullptr, nullptr},
        {COMPLETION, "finished", "final", nullptr, &S::onFinishedToTerminatedOnComplete},
    };
    return rows;
}

// A null member gives an empty Behaviour, so the state or transition has no step. The lambda holds
// steps by reference and the member pointer by value.
state_machine::Behaviour bind(ICallSteps& steps, Step step)
{
    if (!step)
        return {};
    return [&steps, step](const Event& event) { (steps.*step)(event); };
}

// A name in the transitions table with no state row throws logic_error, which ends
// buildCallMachine part way, with the machine only partly built.
Vertex& vertex(StateMachine& machine, const char* name)
{
    Vertex* found = machine.find(name);
    if (!found)
        throw std::logic_error(std::string("The call machine has no vertex '") + name + "'");
    return *found;
}

} // namespace

int buildCallMachine(StateMachine& machine, ICallSteps& steps)
{
    // There is a single top region, which holds the initial vertex, the top-level states, the
    // composite "active" and the final vertex.
    Region& region = machine.addRegion(machine.root(), "call region");
    machine.addInitial(region, "initial");
    // Created at the first inActive row and reused for every later one. It stays null if no row is
    // flagged.
    Region* active = nullptr;
    for (const StateRow& row : states()) {
        if (row.inActive && !active)
            active = &machine.addRegion(machine.addCompositeState(region, "active"),
                                        "active region");
        machine.addState(row.inActive ? *active : region, row.name,
                         {{}, bind(steps, row.doBehaviour), bind(steps, row.exit)});
    }
    // Added after the states and before any transition, because the last transition row names
    // "final" as its target.
    machine.addFinal(region, "final");
    for (const TransitionRow& row : transitions()) {
        // Left empty when the row has no guard, so the transition is unconditional.
        state_machine::Guard guard;
        if (row.guard) {
            // The member pointer is copied into a local so that the lambda captures it by value
            // rather than a reference to the table row.
            const Check check = row.guard;
            guard = [&steps, check](const Event& event) { return (steps.*check)(event); };
        }
        // {row.event} is the single-event trigger of the row. Both the target pointer and
        // TransitionKind follow row.target, so a null target alone makes a row internal.
        machine.addTransition({row.event}, vertex(machine, row.source),
                              row.target ? &vertex(machine, row.target) : nullptr, std::move(guard),
                              bind(steps, row.behaviour),
                              row.target ? TransitionKind::External : TransitionKind::Internal);
    }
    // The answer of checkStructure is passed on unchanged, so the caller decides what a reported
    // problem means.
    return machine.checkStructure();
}

} // namespace call_machine
