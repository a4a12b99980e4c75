#pragma once
// A small hierarchical state machine that runs on its own event queue and worker thread.
//
// Threads:
// - The owner's thread builds the machine (add...), checks it (checkStructure), starts it and
//   halts it. Building ends with start: nothing may be added afterwards.
// - Any thread may call fire. It only enqueues and answers whether the machine accepted the
//   event (false before start and after halt).
// - The worker thread (started by start, ended by halt) takes one event at a time and runs
//   every guard and every entry, do, exit and transition behaviour. Behaviours never run
//   concurrently with each other; the machine's structure and configuration are touched by
//   the worker only. A behaviour may fire into any machine, this one included, but must not
//   halt its own machine (halt waits for the worker).
// - halt lets the event being processed finish, drops the events still queued or deferred,
//   and waits for the worker to end.
// - drainAndHalt works off the queue before it halts: from the call on, fire from any thread
//   but the worker answers false; the worker goes on with the events already queued and those
//   its behaviours fire, and ends when the queue is empty or, after the event then being
//   processed, when the bound has passed (WARN, the rest is dropped). Deferred events are
//   dropped; a timed event due meanwhile is refused like any other fire from outside.
// - An exception other than BehaviourError that escapes a behaviour or guard is logged and
//   ends the process, like one that escapes a command of an executor.
//
// Semantics (one region per composite state; the active configuration is one chain of states
// from the root down to the innermost active state):
// - Selection: the innermost active state's transitions are tried first, in the order in
//   which they were added; a state's ancestors are asked only when none of its transitions
//   is enabled and it does not defer the event. The first enabled transition fires. An event
//   that is neither handled nor deferred is discarded.
// - An external transition exits the active states up to the innermost composite that
//   contains both source and target (exit behaviours, innermost first), runs its behaviour,
//   then enters down to the target (entry behaviours, outermost first) and runs the target's
//   do behaviour. A source equal to its target is left and entered again. An internal
//   transition runs only its behaviour.
// - Completion: a simple state completes when its do behaviour returns normally, or right
//   after its entry when it has none; a composite completes when its region reaches its final
//   state; entering a composite with an initial pseudostate takes the initial's transition.
//   Only the completed state's own completion transitions are tried. Completions, and an
//   error event raised by a behaviour, are handled within the run-to-completion step that
//   entered the state, before the next queued event.
// - Error event: a behaviour throws BehaviourError carrying an event of the machine's own; the
//   rest of that behaviour is skipped, the state entered does not complete (its do behaviour
//   does not run when the entry raised), and the carried event is offered at once. One that
//   nothing handles is logged at WARN with the state's name.
// - Deferral: a deferred event stays queued, in order, while a state that defers it is
//   active, and all deferred events are offered again after every change of state, before
//   the next queued event.
// - Deep history: a transition into a composite's deep-history pseudostate enters again the
//   innermost state that was active in that composite when the transition fired (or when the
//   composite was last left). On the root it leaves and re-enters the whole configuration.
// - When the root region reaches its final state the machine has terminated: later events
//   are discarded.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace state_machine {

using EventId = std::int32_t;
// The id of the completion event that completion transitions are added with.
constexpr EventId COMPLETION = -1;

class Event
{
public:
    // `name` is used in log lines and must outlive the event (a string literal).
    explicit Event(EventId id, const char* name = "event");
    virtual ~Event();

    EventId id() const { return id_; }
    const char* name() const { return name_; }

private:
    EventId id_;
    const char* name_;
};
using EventPtr = std::shared_ptr<const Event>;

// Thrown out of a behaviour to end it with an error event of the machine's own.
class BehaviourError : public std::exception
{
public:
    explicit BehaviourError(EventPtr event);
    const EventPtr& event() const { return event_; }
    const char* what() const noexcept override;

private:
    EventPtr event_;
};

// Behaviours and guards get the event that triggered the transition (for the entry and do
// behaviours: the event of the transition that entered the state; the completion event for
// completion transitions).
using Behaviour = std::function<void(const Event&)>;
using Guard = std::function<bool(const Event&)>;

enum class VertexKind { Root, Simple, Composite, Final, Initial, DeepHistory };
enum class TransitionKind { External, Internal };

// A state or pseudostate, owned by its machine; handed out by reference for building.
class Vertex
{
public:
    const std::string& name() const { return name_; }
    VertexKind kind() const { return kind_; }

protected:
    Vertex(std::string name, VertexKind kind);
    ~Vertex();

private:
    std::string name_;
    VertexKind kind_;
};

class Region
{
public:
    const std::string& name() const { return name_; }

protected:
    explicit Region(std::string name);
    ~Region();

private:
    std::string name_;
};

struct StateBehaviours
{
    Behaviour entry;
    Behaviour doBehaviour;
    Behaviour exit;
};

class StateMachine
{
public:
    // `name` names the machine in log lines and is the name of its root state.
    explicit StateMachine(const std::string& name);
    // Halts the machine when it runs.
    ~StateMachine();
    StateMachine(const StateMachine&) = delete;
    StateMachine& operator=(const StateMachine&) = delete;

    const std::string& name() const;

    // ---- building (owner's thread, before start; misuse throws std::logic_error) --------
    // Vertex names are unique within a machine.
    Vertex& root();
    // A composite state (or the root) has one region.
    Region& addRegion(Vertex& composite, const std::string& name);
    Vertex& addInitial(Region& region, const std::string& name);
    Vertex& addState(Region& region, const std::string& name, StateBehaviours behaviours = {},
                     std::vector<EventId> deferred = {});
    Vertex& addCompositeState(Region& region, const std::string& name,
                              std::vector<EventId> deferred = {}, Behaviour entry = {},
                              Behaviour exit = {});
    Vertex& addFinal(Region& region, const std::string& name);
    Vertex& addDeepHistory(Vertex& composite, const std::string& name);
    // Transitions are tried in the order in which they are added. An internal transition
    // has no target (or its source as target).
    void addTransition(EventId event, Vertex& source, Vertex& target, Guard guard = {},
                       Behaviour behaviour = {});
    void addTransition(std::vector<EventId> events, Vertex& source, Vertex* target, Guard guard,
                       Behaviour behaviour, TransitionKind kind = TransitionKind::External);
    void addInternalTransition(EventId event, Vertex& source, Guard guard, Behaviour behaviour);

    // The vertex of that name, or nullptr.
    Vertex* find(const std::string& name) const;
    // The region of a composite state or of the root, for adding to a table built elsewhere;
    // std::logic_error when it has none.
    Region& regionOf(Vertex& composite);

    // Counts the structure's defects and writes each to the log at ERROR: unreachable simple
    // and composite states (a final state nothing leads to is allowed),
    // transitions from pseudostates that make no sense (an initial's with an event or guard,
    // an initial without exactly one transition, any from a deep history), transitions out of
    // final states, missing or impossible targets (none, a pseudostate's own initial, a
    // composite without an initial pseudostate).
    int checkStructure() const;

    // ---- running ----------------------------------------------------------------------
    // Starts the worker, which enters the root region's initial pseudostate. False when the
    // machine has already been started or when the structure check counts defects.
    bool start();
    // Enqueues the event; false when the machine does not run.
    bool fire(EventPtr event);
    // Owner's thread: finishes the event being processed, drops the rest, joins the worker.
    void halt();
    // Owner's thread: works off the queue for at most `bound`, then halts as halt does. True
    // when the queue ran empty within the bound (also when the machine did not run).
    bool drainAndHalt(std::chrono::milliseconds bound);

    // The innermost active state after the last finished run-to-completion step; empty before
    // the first one. For logs and tests: the machine may have moved on by the time it is read.
    std::string activeState() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace state_machine
