/*
 * Checks a machine's structure before it runs, logging each defect and returning how many it
 * found. Every transition is checked against the kinds of its source and target. Then every vertex
 * is checked: each initial pseudostate needs exactly one transition, and each simple or composite
 * state must be reachable from the root. Reachability comes from a breadth-first walk that enters
 * targets the way the worker does.
 */
#include "model.h"

#include <state_machine/state_machine_log.h>

#include <deque>
#include <set>

namespace state_machine {
namespace detail {

namespace {

bool isPseudostate(const VertexImpl* v)
{
    // Internal transitions on these two kinds count as defects.
    return v->kind() == VertexKind::Initial || v->kind() == VertexKind::DeepHistory;
}

// The states a run can ever make active, starting at the root and following every
// transition out of every reachable vertex (a composite's transitions apply to its substates).
std::set<const VertexImpl*> reachable(const Model& model)
{
    std::set<const VertexImpl*> reached;
    std::deque<const VertexImpl*> pending;
    // Each vertex is queued at most once, so cycles of transitions still end the walk.
    auto visit = [&](const VertexImpl* v) {
        if (reached.insert(v).second)
            pending.push_back(v);
    };
    // Entering a vertex makes all its ancestors active too, and a composite also enters its
    // initial, whose transitions are then followed from the queue; a deep history counts as
    // entering its composite.
    auto enter = [&](const VertexImpl* v) {
        if (v->kind() == VertexKind::DeepHistory)
            v = v->parent;
        for (const VertexImpl* up = v; up; up = up->parent)
            visit(up);
        if (v->ownRegion && v->ownRegion->initial)
            visit(v->ownRegion->initial);
    };
    enter(model.root());
    while (!pending.empty()) {
        const VertexImpl* v = pending.front();
        pending.pop_front();
        for (const Transition* transition : v->outgoing)
            if (transition->target)
                enter(transition->target);
    }
    return reached;
}

} // namespace

int checkStructure(const Model& model)
{
    int defects = 0;
    auto defect = [&](const std::string& text) {
        ++defects;
        KVO_LOG(getLogChannel(), logging::ERROR, "State machine '%': %", model.name, text);
    };

    const VertexImpl* root = model.root();
    if (!root->ownRegion || !root->ownRegion->initial)
        defect("the root region has no initial pseudostate");

    for (const auto& owned : model.transitions) {
        const Transition& t = *owned;
        const std::string from = "transition from '" + t.source->name() + "'";
        // Example: an initial transition with no events counts two defects, this one and the one
        // below, since its list is not exactly COMPLETION.
        if (t.events.empty())
            defect(from + " has no event");
        switch (t.source->kind()) {
        case VertexKind::Initial:
            if (t.events.size() != 1 || t.events.front() != COMPLETION)
                defect(from + " (initial pseudostate) has an event");
            if (t.guard)
                defect(from + " (initial pseudostate) has a guard");
            break;
        case VertexKind::DeepHistory:
            defect(from + " leaves a deep history pseudostate");
            break;
        case VertexKind::Final:
            defect(from + " leaves a final state");
            break;
        default:
            break;
        }
        // An internal transition may name its own source as target; the target checks below are
        // skipped for it.
        if (t.kind == TransitionKind::Internal) {
            if (isPseudostate(t.source))
                defect(from + " is internal to a pseudostate");
            if (t.target && t.target != t.source)
                defect(from + " is internal but targets '" + t.target->name() + "'");
            continue;
        }
        // The root and initial pseudostates cannot be entered, and a composite can only be entered
        // if its region has an initial.
        if (!t.target) {
            defect(from + " has no target");
        } else if (t.target->kind() == VertexKind::Initial
                   || t.target->kind() == VertexKind::Root) {
            defect(from + " targets '" + t.target->name() + "', which cannot be entered");
        } else if (t.target->kind() == VertexKind::Composite
                   && !(t.target->ownRegion && t.target->ownRegion->initial)) {
            defect(from + " enters composite state '" + t.target->name()
                   + "', which has no initial pseudostate");
        }
    }

    const auto reached = reachable(model);
    for (const auto& owned : model.vertices) {
        const VertexImpl* v = owned.get();
        // An initial with zero or two transitions counts as one defect.
        if (v->kind() == VertexKind::Initial && v->outgoing.size() != 1)
            defect("initial pseudostate '" + v->name() + "' has "
                   + std::to_string(v->outgoing.size()) + " transitions instead of one");
        // A final state that nothing leads to does no harm: the machine just never ends.
        const bool state = v->kind() == VertexKind::Simple || v->kind() == VertexKind::Composite;
        if (state && !reached.count(v))
            defect("state '" + v->name() + "' is unreachable");
    }
    if (defects > 0)
        KVO_LOG(getLogChannel(), logging::ERROR, "State machine '%': % defects.", model.name,
                defects);
    return defects;
}

} // namespace detail
} // namespace state_machine
