/*
 * Stores topic handlers in a tree where each parent owns its children through unique_ptr in a map
 * keyed by the segment text. addChild walks the path and creates any missing nodes. find walks it
 * read-only, trying an exact child before the wildcard child. remove and prune destroy subtrees.
 * wildcardName_ is set when a wildcard child is created and cleared in eraseChild when that child
 * goes, which keeps it in step with the map.
 */
#include <rest_data_types/node.h>

#include "rdt_log.h"

#include <basic/printable.h>
#include <basic/sprintf.h>

namespace rest_data_types {

Node::Node() = default;

Node::Node(Node* parent)
    : parent_(parent)
{
}

Node::~Node() = default;

bool Node::isWildcard(const std::string& segment)
{
    // The size check of 2 makes "{}" a wildcard too. A failed check ends the process.
    KVO_CHECK(!segment.empty(), "s is empty!");
    return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

Node* Node::addChild(const types::Uri& path)
{
    // Without this check, an empty path would return this node itself.
    KVO_CHECK(!path.isEmpty(), "Cannot add child for empty URI!");
    Node* node = this;
    for (const auto& segment : path.getSegments())
        node = node->getOrCreateChild(segment);
    return node;
}

Node* Node::getOrCreateChild(const std::string& segment)
{
    KVO_CHECK(!segment.empty(), "Name is empty!");
    const bool wildcard = isWildcard(segment);
    auto found = children_.find(segment);
    if (found != children_.end()) {
        // A wildcard segment found again must be the recorded wildcard name. With "{id}" present,
        // adding "{name}" misses the map and instead trips the check below.
        KVO_CHECK(wildcard == (segment == wildcardName_), "Inconsistent wildcard property!");
        return found->second.get();
    }
    KVO_LOG(getLogChannel(), logging::TRACE, "Creating node '%'.",
            basic::forLog(segment));
    if (wildcard) {
        KVO_LOG(getLogChannel(), logging::TRACE, "Node '%' is wildcard.",
                basic::forLog(segment));
        // A second, different wildcard beside the first is fatal.
        KVO_CHECK(wildcardName_.empty(), "Wildcard was already set!");
        wildcardName_ = segment;
    }
    // The constructor that takes a parent is private, which make_unique could not call.
    auto child = std::unique_ptr<Node>(new Node(this));
    Node* created = child.get();
    // Because the map is keyed by the segment text, the find above guarantees no duplicate child
    // is made.
    children_.emplace(segment, std::move(child));
    return created;
}

Node* Node::find(const std::vector<std::string>& segments, WildcardValues& values,
                 Match match) const
{
    const Node* node = this;
    for (const auto& segment : segments) {
        KVO_LOG(getLogChannel(), logging::TRACE, "Searching for segment '%'. % possibilities for a match.",
                basic::forLog(segment), node->children_.size());
        // An empty level names nothing: no node is made for one, and a wildcard value must not
        // be empty.
        if (segment.empty())
            return nullptr;
        // A remote level that looks like "{name}" is a value like any other.
        const bool exactAllowed = match == Match::OwnPath || !isWildcard(segment);
        auto found = exactAllowed ? node->children_.find(segment) : node->children_.end();
        // An exact match commits this level. If a deeper level then fails, find returns null
        // without trying the wildcard child here.
        if (found != node->children_.end()) {
            KVO_LOG(getLogChannel(), logging::TRACE, "Found.");
            node = found->second.get();
            continue;
        }
        KVO_LOG(getLogChannel(), logging::TRACE, "Not found. Wildcard is '%'.", node->wildcardName_);
        if (node->wildcardName_.empty())
            return nullptr;
        KVO_LOG(getLogChannel(), logging::TRACE, "Using wildcard.");
        auto wildcardChild = node->children_.find(node->wildcardName_);
        KVO_CHECK(wildcardChild != node->children_.end(),
                  "No wildcard node, but wildcard name is set!");
        KVO_LOG(getLogChannel(), logging::TRACE, "Adding parameter '%' with value '%'.",
                node->wildcardName_, basic::forLog(segment));
        // The braces are stripped, so "{deviceId}" is stored under "deviceId". The multimap keeps
        // both values when the same name occurs twice on one path.
        values.emplace(node->wildcardName_.substr(1, node->wildcardName_.size() - 2), segment);
        node = wildcardChild->second.get();
    }
    // find is const, but callers get a mutable node so they can set or clear its handler.
    return const_cast<Node*>(node);
}

void Node::remove(Node* node)
{
    KVO_CHECK(node->parent_ != nullptr, "Cannot remove root node!");
    // Each recursive call erases that child from this node's map, so begin() moves on, and the
    // loop ends once the map is empty.
    while (!node->children_.empty())
        remove(node->children_.begin()->second.get());
    KVO_CHECK(node->children_.empty(), "Node that removed all children has children!?");
    // This destroys node. Nothing may use the pointer after this line.
    node->parent_->eraseChild(node);
}

void Node::eraseChild(Node* child)
{
    for (auto it = children_.begin(); it != children_.end(); ++it) {
        if (it->second.get() != child)
            continue;
        // Clearing the name here keeps it set only while the wildcard child exists.
        if (it->first == wildcardName_)
            wildcardName_.clear();
        children_.erase(it); // destroys `child`
        return;
    }
    // Reached only when child is not one of this node's children.
    KVO_CHECK(false, "Child not found in parent!");
}

void Node::prune(Node* node)
{
    // Stops at the root, at a node with a handler, or at one that still has children. For a chain
    // a/b/c with a handler only on a, prune(c) removes c, then b, and keeps a.
    while (node->parent_ != nullptr && !node->hasHandler() && node->children_.empty()) {
        Node* parent = node->parent_;
        // The parent is saved first because remove destroys node.
        remove(node);
        node = parent;
    }
}

} // namespace rest_data_types
