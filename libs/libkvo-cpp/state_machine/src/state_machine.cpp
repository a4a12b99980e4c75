/*
 * Implements the building API of a state machine and the single worker that handles its events in
 * run-to-completion steps. While building, vertices and transitions are added to a Model and
 * looked up by name. start validates the structure, starts the executor thread and queues a
 * private start event that enters the root region's initial. Each queued event reaches execute,
 * which selects a transition from the innermost active state outward and fires it (exits,
 * behaviour, entries). It then follows completion transitions and raised error events within the
 * same step and re-offers deferred events after a change of state. halt and drainAndHalt stop the
 * worker from the owner's thread.
 */
#include "model.h"

#include <state_machine/state_machine.h>
#include <state_machine/state_machine_log.h>

#include <execution/async_executor.h>

#include <atomic>
#include <deque>
#include <limits>
#include <thread>
#include <unordered_map>

namespace state_machine {

using detail::RegionImpl;
using detail::Transition;
using detail::VertexImpl;

Event::Event(EventId id, const char* name)
    : id_(id)
    , name_(name ? name : "event")
{}

Event::~Event() = default;

BehaviourError::BehaviourError(EventPtr event)
    : event_(std::move(event))
{}

const char* BehaviourError::what() const noexcept
{
    return "behaviour raised an error event";
}

Vertex::Vertex(std::string name, VertexKind kind)
    : name_(std::move(name))
    , kind_(kind)
{}

Vertex::~Vertex() = default;

Region::Region(std::string name)
    : name_(std::move(name))
{}

Region::~Region() = default;

namespace {

// One completion event shared by every completion transition, built once on first use.
const EventPtr& completionEvent()
{
    static const EventPtr event = std::make_shared<Event>(COMPLETION, "completion");
    return event;
}

// The root counts as composite because it owns the top region the same way a composite owns its
// region.
bool isComposite(const VertexImpl* v)
{
    return v->kind() == VertexKind::Composite || v->kind() == VertexKind::Root;
}

} // namespace

// The event queue and worker of one machine, and the run-to-completion steps it carries out.
class StateMachine::Impl : public execution::AsyncExecutor<const Event>
{
public:
    // The executor falls back to a default thread name when the machine has none, but the model
    // and root vertex keep the given name. Registering the root in byName_ means no other vertex
    // can take the machine's name.
    explicit Impl(const std::string& name)
        : AsyncExecutor(name.empty() ? std::string("state machine") : name,
                        execution::StandardWaitPolicy(), false)
        , startEvent_(std::make_shared<Event>(std::numeric_limits<EventId>::min(), "start"))
    {
        model.name = name;
        auto root = std::make_unique<VertexImpl>(name, VertexKind::Root, nullptr);
        byName_[name] = root.get();
        model.vertices.push_back(std::move(root));
    }

    // A running machine is halted first, so the worker is joined before the members it uses are
    // destroyed.
    ~Impl() override { halt(); }

    // ---- building ---------------------------------------------------------------------

    void requireBuilding() const
    {
        if (phase_ != Phase::Building)
            throw std::logic_error("State machine '" + model.name + "' is already started");
    }

    // Accepts a vertex only if its name is registered here and maps to this very object, so a
    // same-named vertex of another machine is refused.
    VertexImpl& own(Vertex& vertex) const
    {
        auto found = byName_.find(vertex.name());
        if (found == byName_.end() || found->second != &vertex)
            throw std::logic_error("Vertex '" + vertex.name() + "' is not part of state machine '"
                                   + model.name + "'");
        return *found->second;
    }

    // A region belongs here when its owner vertex does and that owner's region is this very
    // object.
    RegionImpl& own(Region& region) const
    {
        auto& impl = static_cast<RegionImpl&>(region);
        if (own(*impl.owner).ownRegion.get() != &impl)
            throw std::logic_error("Region '" + region.name() + "' is not part of state machine '"
                                   + model.name + "'");
        return impl;
    }

    VertexImpl& ownComposite(Vertex& vertex) const
    {
        VertexImpl& owner = own(vertex);
        if (!isComposite(&owner))
            throw std::logic_error("'" + owner.name() + "' is not a composite state");
        return owner;
    }

    // Names are unique across the whole machine, not per region, because find and the ownership
    // checks look vertices up by name alone.
    VertexImpl& add(const std::string& name, VertexKind kind, VertexImpl* parent)
    {
        requireBuilding();
        if (byName_.count(name))
            throw std::logic_error("State machine '" + model.name + "' already has a vertex '"
                                   + name + "'");
        model.vertices.push_back(std::make_unique<VertexImpl>(name, kind, parent));
        byName_[name] = model.vertices.back().get();
        return *model.vertices.back();
    }

    // A vertex added to a region gets the region's owner as parent; that parent chain is what
    // select, domainOf and the exit loop walk.
    VertexImpl& addInRegion(Region& region, const std::string& name, VertexKind kind)
    {
        return add(name, kind, own(region).owner);
    }

    Vertex* find(const std::string& name) const
    {
        auto found = byName_.find(name);
        return found == byName_.end() ? nullptr : found->second;
    }

    // ---- running (owner's thread) -------------------------------------------------------

    bool startMachine()
    {
        if (phase_ != Phase::Building) {
            KVO_LOG(getLogChannel(), logging::ERROR, "State machine '%' cannot start twice.",
                    model.name);
            return false;
        }
        // Tested here ahead of the full check because execute dereferences the root region and its
        // initial on the first step.
        const RegionImpl* top = model.root()->ownRegion.get();
        if (!top || !top->initial) {
            KVO_LOG(getLogChannel(), logging::ERROR,
                    "State machine '%' has no root region with an initial pseudostate.",
                    model.name);
            return false;
        }
        const int defects = detail::checkStructure(model);
        if (defects > 0) {
            KVO_LOG(getLogChannel(), logging::ERROR,
                    "State machine '%' has % defects and does not start.", model.name, defects);
            return false;
        }
        // The start event is queued before accepting_ turns true, so no fired event can be queued
        // ahead of it.
        phase_ = Phase::Running;
        start();
        enqueue(startEvent_);
        accepting_.store(true, std::memory_order_release);
        KVO_LOG(getLogChannel(), logging::DEBUG, "State machine '%' started.", model.name);
        return true;
    }

    bool fireEvent(EventPtr event)
    {
        // COMPLETION is reserved for the worker's own completion transitions, and a null event has
        // nothing to route.
        if (!event || event->id() == COMPLETION) {
            KVO_LOG(getLogChannel(), logging::ERROR,
                    "State machine '%': only events of the machine's own can be fired.",
                    model.name);
            return false;
        }
        // Once halting or draining, only behaviours running on the worker during a drain may still
        // fire, so follow-up events of drained events are processed too.
        if (!accepting_.load(std::memory_order_acquire) && !fromDrainingWorker()) {
            KVO_LOG(getLogChannel(), logging::DEBUG,
                    "State machine '%' does not run: event '%' (%) refused.", model.name,
                    event->name(), event->id());
            return false;
        }
        return enqueue(std::move(event));
    }

    void halt()
    {
        // Halting a machine that never started or already halted does nothing.
        if (phase_ != Phase::Running)
            return;
        // halt joins the worker, so it must not be called from a behaviour running on that worker.
        KVO_CHECK(std::this_thread::get_id() != worker_.load(),
                  "A state machine cannot halt itself from its own behaviour!");
        // Once fire refuses, the worker skips whatever is still queued.
        halting_.store(true, std::memory_order_release);
        accepting_.store(false, std::memory_order_release);
        requestStop(false);
        join(false);
        // Deferred events are dropped, and the phase becomes Halted, so neither start nor halt
        // acts again.
        deferred_.clear();
        phase_ = Phase::Halted;
        KVO_LOG(getLogChannel(), logging::DEBUG, "State machine '%' halted.", model.name);
    }

    bool drainAndHalt(std::chrono::milliseconds bound)
    {
        if (phase_ != Phase::Running)
            return true;
        KVO_CHECK(std::this_thread::get_id() != worker_.load(),
                  "A state machine cannot halt itself from its own behaviour!");
        // The deadline is stored before draining_ is released, so a worker that reads draining_
        // with acquire also sees this deadline.
        drainDeadline_.store(std::chrono::steady_clock::now() + bound, std::memory_order_relaxed);
        draining_.store(true, std::memory_order_release);
        accepting_.store(false, std::memory_order_release);
        // Stopped, the executor still takes what the worker fires and ends on an empty queue.
        requestStop(true);
        join(false);
        draining_.store(false, std::memory_order_release);
        // A drain never handles deferred events; they are only counted and dropped.
        const std::size_t deferred = deferred_.size();
        deferred_.clear();
        phase_ = Phase::Halted;
        // overran_ and dropped_ are read only after the join, when the worker no longer writes
        // them; false means the deadline passed mid-drain.
        if (overran_) {
            KVO_LOG(getLogChannel(), logging::WARN,
                    "State machine '%' did not drain within % ms: % queued and % deferred "
                    "events dropped.",
                    model.name, bound.count(), dropped_, deferred);
            return false;
        }
        KVO_LOG(getLogChannel(), logging::DEBUG,
                "State machine '%' drained and halted in state '%', % deferred events dropped.",
                model.name, activeState(), deferred);
        return true;
    }

    std::string activeState() const
    {
        // Vertices live as long as the model, so the pointer published by the worker stays valid;
        // the result is empty before the first step finishes.
        const VertexImpl* state = lastActive_.load(std::memory_order_acquire);
        return state ? state->name() : std::string();
    }

    detail::Model model;

protected:
    // Records the worker's id so halt, drainAndHalt and fireEvent can tell calls made from
    // behaviours on this thread.
    void onThreadStarted() override { worker_.store(std::this_thread::get_id()); }

    bool execute(std::shared_ptr<const Event> event) override
    {
        // After halt begins, every event still queued is only counted.
        if (halting_.load(std::memory_order_acquire)) {
            ++dropped_;
            return true;
        }
        // With a 100 ms bound, the first event taken at or after the deadline sets halting_, so it
        // and all later ones are dropped without reading the clock again.
        if (draining_.load(std::memory_order_acquire)
            && std::chrono::steady_clock::now() >= drainDeadline_.load(std::memory_order_relaxed)) {
            halting_.store(true, std::memory_order_release);
            overran_ = true;
            ++dropped_;
            return true;
        }
        // changed_ records whether this step took an external transition, which decides whether
        // deferred events are re-offered.
        changed_ = false;
        // The start event is recognised by identity, not by id. The first step makes the root
        // active and takes the root initial's completion transition.
        if (event == startEvent_) {
            active_ = model.root();
            followUp({model.root()->ownRegion->initial, nullptr});
        } else {
            onEvent(event);
        }
        if (changed_)
            reofferDeferred();
        // Published once per step, so activeState only ever reports the configuration at the end
        // of a whole step.
        lastActive_.store(active_, std::memory_order_release);
        return true;
    }

private:
    enum class Phase { Building, Running, Halted };

    bool fromDrainingWorker() const
    {
        return draining_.load(std::memory_order_acquire)
               && std::this_thread::get_id() == worker_.load();
    }
    // Deferred means the event waits in deferred_ to be offered again after a change of state.
    enum class Outcome { Handled, Deferred, Discarded };

    // What entering a state left to do in the same step: a vertex that completed (a state,
    // or an initial pseudostate whose transition is to be taken), or an error event.
    struct Followup
    {
        VertexImpl* completed = nullptr;
        EventPtr error;
    };

    void onEvent(const EventPtr& event)
    {
        // After a final state directly under the root is entered, every later event is dropped.
        if (terminated_) {
            KVO_LOG(getLogChannel(), logging::TRACE,
                    "State machine '%' has terminated: event '%' discarded.", model.name,
                    event->name());
            return;
        }
        if (offer(event) == Outcome::Deferred)
            deferred_.push_back(event);
    }

    // Offers every deferred event again, in order; after a change of state the offer starts
    // over with those still deferred.
    void reofferDeferred()
    {
        // Example: with deferred [a, b, c], a stays deferred and i becomes 1. b fires an external
        // transition, so it is erased and i restarts at 0 to offer a again in the new
        // configuration. An event handled or discarded without a state change is erased, and i
        // stays on the event that slid into its place.
        std::size_t i = 0;
        while (i < deferred_.size() && !terminated_) {
            EventPtr event = deferred_[i];
            changed_ = false;
            if (offer(event) == Outcome::Deferred) {
                ++i;
                continue;
            }
            deferred_.erase(deferred_.begin() + static_cast<std::ptrdiff_t>(i));
            if (changed_)
                i = 0;
        }
    }

    // One event against the active configuration, and all that follows from it in this step.
    Outcome offer(const EventPtr& event)
    {
        const VertexImpl* deferrer = nullptr;
        // select leaves deferrer null unless a state on the way out defers the event.
        Transition* transition = select(*event, deferrer);
        if (transition) {
            followUp(fire(*transition, event));
            return Outcome::Handled;
        }
        if (deferrer) {
            KVO_LOG(getLogChannel(), logging::TRACE, "State machine '%': '%' defers '%'.",
                    model.name, deferrer->name(), event->name());
            return Outcome::Deferred;
        }
        KVO_LOG(getLogChannel(), logging::TRACE,
                "State machine '%': event '%' discarded in state '%'.", model.name, event->name(),
                active_->name());
        return Outcome::Discarded;
    }

    // Completions and raised error events, until the step has nothing more to do.
    void followUp(Followup next)
    {
        // Each fire may produce the next follow-up, so chains of completions and errors run within
        // one step. An error event is routed like any event; if it is deferred it joins deferred_,
        // otherwise only a warning is logged.
        while (next.completed || next.error) {
            if (next.error) {
                EventPtr error = std::move(next.error);
                next = Followup();
                const VertexImpl* deferrer = nullptr;
                if (Transition* transition = select(*error, deferrer)) {
                    next = fire(*transition, error);
                } else if (deferrer) {
                    deferred_.push_back(error);
                } else {
                    KVO_LOG(getLogChannel(), logging::WARN,
                            "State machine '%': error event '%' (%) raised in state '%' was not "
                            "handled.",
                            model.name, error->name(), error->id(), active_->name());
                }
                continue;
            }
            VertexImpl* completed = next.completed;
            next = Followup();
            // Only the first completion transition in added order whose guard passes fires; if
            // none is enabled, the loop ends.
            for (Transition* transition : completed->outgoing) {
                if (transition->triggeredBy(COMPLETION)
                    && enabled(*transition, *completionEvent())) {
                    next = fire(*transition, completionEvent());
                    break;
                }
            }
        }
    }

    bool enabled(const Transition& transition, const Event& event) const
    {
        // A transition without a guard is always enabled.
        return !transition.guard || transition.guard(event);
    }

    // Example: active A lies inside composite C, and both have a transition on e; A's wins. If A
    // defers e instead, the search stops at A even though C could take e. Within one state,
    // transitions are tried in the order added.
    Transition* select(const Event& event, const VertexImpl*& deferrer) const
    {
        for (VertexImpl* state = active_; state; state = state->parent) {
            for (Transition* transition : state->outgoing)
                if (transition->triggeredBy(event.id()) && enabled(*transition, event))
                    return transition;
            if (state->defers(event.id())) {
                deferrer = state;
                return nullptr;
            }
        }
        return nullptr;
    }

    // Only BehaviourError is caught. The first error event of one fire call is kept in raised, and
    // later ones in the same call are logged and dropped. An error carrying a null event is only
    // logged.
    void run(const Behaviour& behaviour, const Event& event, EventPtr& raised)
    {
        if (!behaviour)
            return;
        try {
            behaviour(event);
        } catch (const BehaviourError& error) {
            if (!error.event()) {
                KVO_LOG(getLogChannel(), logging::ERROR,
                        "State machine '%': a behaviour raised an empty error event.",
                        model.name);
            } else if (raised) {
                KVO_LOG(getLogChannel(), logging::WARN,
                        "State machine '%': second error event '%' of one step dropped.",
                        model.name, error.event()->name());
            } else {
                raised = error.event();
            }
        }
    }

    // Example: for A and B inside composite C, the domain is C, so C is neither exited nor
    // re-entered. A to A also yields C, so A is exited and entered again. A to C yields the root,
    // because isInside excludes C itself, so C is exited and entered again.
    VertexImpl* domainOf(VertexImpl* source, VertexImpl* target) const
    {
        if (source->kind() == VertexKind::Root)
            return source;
        for (VertexImpl* container = source->parent; container; container = container->parent)
            if (target->isInside(container))
                return container;
        return model.root();
    }

    // Enters the states from below `domain` down to `goal`, outermost first.
    void enterDownTo(VertexImpl* goal, const VertexImpl* domain, const Event& event,
                     EventPtr& raised)
    {
        // The recursion reaches the domain first and then unwinds, so entries run outermost first
        // and active_ ends on goal.
        if (!goal || goal == domain)
            return;
        enterDownTo(goal->parent, domain, event, raised);
        active_ = goal;
        run(goal->behaviours.entry, event, raised);
    }

    Followup fire(Transition& transition, const EventPtr& event)
    {
        KVO_LOG(getLogChannel(), logging::TRACE, "State machine '%': '%' on '%' to '%'.",
                model.name, transition.source->name(), event->name(),
                transition.target ? transition.target->name().c_str() : "-");
        EventPtr raised;
        // Internal and targetless transitions run only their behaviour: active_ is unchanged, and
        // changed_ stays false so deferred events are not re-offered.
        if (transition.kind == TransitionKind::Internal || !transition.target) {
            run(transition.behaviour, *event, raised);
            return {nullptr, raised};
        }
        changed_ = true;
        VertexImpl* domain = domainOf(transition.source, transition.target);
        // Before any exit, each ancestor with a deep history stores the current innermost state.
        // For example, leaving C while in C.A.X stores X in C, and also in A if A has a history.
        for (VertexImpl* state = active_->parent; state; state = state->parent)
            if (state->history)
                state->memory = active_;
        // Exits run from the innermost active state up to, but not including, the domain, even
        // when the transition's source is an ancestor; final states get no exit behaviour.
        while (active_ != domain && active_->parent) {
            if (active_->kind() != VertexKind::Final)
                run(active_->behaviours.exit, *event, raised);
            active_ = active_->parent;
        }
        run(transition.behaviour, *event, raised);

        VertexImpl* goal = transition.target;
        // A deep history resumes its composite's memory. Without a memory it enters the composite
        // itself, which then starts at its initial through the default case below.
        if (goal->kind() == VertexKind::DeepHistory)
            goal = goal->parent->memory ? goal->parent->memory : goal->parent;
        enterDownTo(goal, domain, *event, raised);
        // An error raised during exits, the transition behaviour or entries skips the do behaviour
        // and completion; followUp routes the error next.
        if (raised)
            return {nullptr, raised};

        switch (active_->kind()) {
        case VertexKind::Simple:
            // A simple state's do behaviour runs to its end inside the step, after which the state
            // completes.
            run(active_->behaviours.doBehaviour, *event, raised);
            if (raised)
                return {nullptr, raised};
            return {active_, nullptr};
        case VertexKind::Final:
            // A final state directly under the root ends the machine; inside a composite it
            // completes that composite.
            if (active_->parent == model.root()) {
                terminated_ = true;
                KVO_LOG(getLogChannel(), logging::DEBUG, "State machine '%' terminated.",
                        model.name);
                return {};
            }
            return {active_->parent, nullptr};
        default:
            // An entered composite hands its initial to followUp as the completed vertex, which
            // takes the initial's completion transition.
            if (isComposite(active_)) {
                if (active_->ownRegion && active_->ownRegion->initial)
                    return {active_->ownRegion->initial, nullptr};
                KVO_LOG(getLogChannel(), logging::ERROR,
                        "State machine '%': composite state '%' entered without an initial "
                        "pseudostate.",
                        model.name, active_->name());
            }
            return {};
        }
    }

    Phase phase_ = Phase::Building;
    // Every vertex including the root, by name; used by the ownership checks and find.
    std::unordered_map<std::string, VertexImpl*> byName_;
    // True only between a successful start and the start of halt or drain; it gates fire calls
    // from other threads.
    std::atomic<bool> accepting_{false};
    std::atomic<bool> halting_{false};
    std::atomic<bool> draining_{false};
    std::atomic<std::chrono::steady_clock::time_point> drainDeadline_{};
    std::atomic<const VertexImpl*> lastActive_{nullptr};
    std::atomic<std::thread::id> worker_{};
    // Recognised in execute by pointer identity alone.
    const EventPtr startEvent_;

    // The worker's alone.
    VertexImpl* active_ = nullptr;
    // Events in the order they were deferred; emptied by halt and drainAndHalt.
    std::deque<EventPtr> deferred_;
    bool changed_ = false;
    // Set when a final state directly under the root is entered, and never reset.
    bool terminated_ = false;
    // Written by the worker, read by the owner after the join.
    std::size_t dropped_ = 0;
    bool overran_ = false;
};

StateMachine::StateMachine(const std::string& name)
    : impl_(std::make_unique<Impl>(name))
{}

StateMachine::~StateMachine() = default;

const std::string& StateMachine::name() const
{
    return impl_->model.name;
}

Vertex& StateMachine::root()
{
    return *impl_->model.root();
}

// At most one region per composite or root.
Region& StateMachine::addRegion(Vertex& composite, const std::string& name)
{
    impl_->requireBuilding();
    VertexImpl& owner = impl_->ownComposite(composite);
    if (owner.ownRegion)
        throw std::logic_error("'" + owner.name() + "' already has a region");
    owner.ownRegion = std::make_unique<RegionImpl>(name, &owner);
    return *owner.ownRegion;
}

// At most one initial per region; its parent becomes the region's owner.
Vertex& StateMachine::addInitial(Region& region, const std::string& name)
{
    RegionImpl& impl = impl_->own(region);
    if (impl.initial)
        throw std::logic_error("Region '" + region.name() + "' already has an initial");
    VertexImpl& initial = impl_->addInRegion(region, name, VertexKind::Initial);
    impl.initial = &initial;
    return initial;
}

Vertex& StateMachine::addState(Region& region, const std::string& name,
                               StateBehaviours behaviours, std::vector<EventId> deferred)
{
    VertexImpl& state = impl_->addInRegion(region, name, VertexKind::Simple);
    state.behaviours = std::move(behaviours);
    state.deferred = std::move(deferred);
    return state;
}

// A composite starts without a region, and one with an initial must be added before a transition
// may enter it, or the structure check counts a defect.
Vertex& StateMachine::addCompositeState(Region& region, const std::string& name,
                                        std::vector<EventId> deferred, Behaviour entry,
                                        Behaviour exit)
{
    VertexImpl& state = impl_->addInRegion(region, name, VertexKind::Composite);
    state.deferred = std::move(deferred);
    state.behaviours.entry = std::move(entry);
    state.behaviours.exit = std::move(exit);
    return state;
}

Vertex& StateMachine::addFinal(Region& region, const std::string& name)
{
    return impl_->addInRegion(region, name, VertexKind::Final);
}

// The history's parent is the composite itself, not a region, so it lies inside the composite
// whose memory it resumes.
Vertex& StateMachine::addDeepHistory(Vertex& composite, const std::string& name)
{
    VertexImpl& owner = impl_->ownComposite(composite);
    if (owner.history)
        throw std::logic_error("'" + owner.name() + "' already has a deep history");
    VertexImpl& history = impl_->add(name, VertexKind::DeepHistory, &owner);
    owner.history = &history;
    return history;
}

void StateMachine::addTransition(EventId event, Vertex& source, Vertex& target, Guard guard,
                                 Behaviour behaviour)
{
    addTransition(std::vector<EventId>{event}, source, &target, std::move(guard),
                  std::move(behaviour), TransitionKind::External);
}

void StateMachine::addInternalTransition(EventId event, Vertex& source, Guard guard,
                                         Behaviour behaviour)
{
    addTransition(std::vector<EventId>{event}, source, nullptr, std::move(guard),
                  std::move(behaviour), TransitionKind::Internal);
}

// Transitions join the source's outgoing list in call order, which is the order select and
// followUp try them; the model owns them. A null target marks an internal transition.
void StateMachine::addTransition(std::vector<EventId> events, Vertex& source, Vertex* target,
                                 Guard guard, Behaviour behaviour, TransitionKind kind)
{
    impl_->requireBuilding();
    auto transition = std::make_unique<Transition>();
    transition->events = std::move(events);
    transition->source = &impl_->own(source);
    transition->target = target ? &impl_->own(*target) : nullptr;
    transition->guard = std::move(guard);
    transition->behaviour = std::move(behaviour);
    transition->kind = kind;
    transition->source->outgoing.push_back(transition.get());
    impl_->model.transitions.push_back(std::move(transition));
}

Vertex* StateMachine::find(const std::string& name) const
{
    // Null for a name not registered here.
    return impl_->find(name);
}

Region& StateMachine::regionOf(Vertex& composite)
{
    VertexImpl& owner = impl_->ownComposite(composite);
    if (!owner.ownRegion)
        throw std::logic_error("'" + owner.name() + "' has no region");
    return *owner.ownRegion;
}

int StateMachine::checkStructure() const
{
    // Can be called while building; start runs the same check again.
    return detail::checkStructure(impl_->model);
}

bool StateMachine::start()
{
    return impl_->startMachine();
}

bool StateMachine::fire(EventPtr event)
{
    return impl_->fireEvent(std::move(event));
}

void StateMachine::halt()
{
    impl_->halt();
}

bool StateMachine::drainAndHalt(std::chrono::milliseconds bound)
{
    return impl_->drainAndHalt(bound);
}

std::string StateMachine::activeState() const
{
    return impl_->activeState();
}

} // namespace state_machine
