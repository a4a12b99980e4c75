#pragma once
// The machine's structure as the worker walks it. Built on the owner's thread before start,
// read (and the history memories written) by the worker only afterwards.

#include <state_machine/state_machine.h>

#include <memory>
#include <string>
#include <vector>

namespace state_machine {
namespace detail {

struct VertexImpl;
struct RegionImpl;

struct Transition
{
    std::vector<EventId> events;
    VertexImpl* source = nullptr;
    VertexImpl* target = nullptr;
    Guard guard;
    Behaviour behaviour;
    TransitionKind kind = TransitionKind::External;

    bool triggeredBy(EventId id) const
    {
        for (EventId event : events)
            if (event == id)
                return true;
        return false;
    }
};

struct VertexImpl : Vertex
{
    VertexImpl(std::string name, VertexKind kind, VertexImpl* parent)
        : Vertex(std::move(name), kind)
        , parent(parent)
    {}

    bool defers(EventId id) const
    {
        for (EventId event : deferred)
            if (event == id)
                return true;
        return false;
    }
    // True when this vertex lies (at any depth) inside `ancestor`.
    bool isInside(const VertexImpl* ancestor) const
    {
        for (const VertexImpl* v = parent; v; v = v->parent)
            if (v == ancestor)
                return true;
        return false;
    }

    // The composite state (or root) whose region holds this vertex; for a deep history the
    // composite it belongs to. Null for the root.
    VertexImpl* parent;
    std::unique_ptr<RegionImpl> ownRegion; // composites and root
    StateBehaviours behaviours;
    std::vector<EventId> deferred;
    std::vector<Transition*> outgoing; // in the order added
    VertexImpl* history = nullptr;     // this composite's deep history pseudostate
    VertexImpl* memory = nullptr;      // the innermost state last active inside this composite
};

struct RegionImpl : Region
{
    RegionImpl(std::string name, VertexImpl* owner)
        : Region(std::move(name))
        , owner(owner)
    {}

    VertexImpl* owner;
    VertexImpl* initial = nullptr;
};

struct Model
{
    std::string name;
    std::vector<std::unique_ptr<VertexImpl>> vertices; // [0] is the root
    std::vector<std::unique_ptr<Transition>> transitions;

    VertexImpl* root() const { return vertices.front().get(); }
};

int checkStructure(const Model& model);

} // namespace detail
} // namespace state_machine
