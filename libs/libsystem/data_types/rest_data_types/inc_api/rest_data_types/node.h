#pragma once
// The topic tree: one node per path segment, through which every MQTT subscriber of the client
// finds its message handler.
//
// A segment "{name}" (first character '{', last '}', "{}" included) is a named wildcard: it
// matches any one level, and the lookup hands the level's text to the handler under "name".
// A node has at most one wildcard child; its full text (braces included) is the node's
// wildcard name, set exactly while that child exists. MQTT's own wildcards ('+', '#') mean
// nothing here. Lines go to the module "RDT"; a broken contract (an empty segment, a second
// wildcard beside the first, removing the root) is reported through the check reporter and
// ends the process.
//
// Not thread-safe: the owner (the MQTT connector) touches its tree on one thread only.

#include <types/uri.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace rest_data_types {

// Wildcard name (without braces) to the level text it matched.
using WildcardValues = std::multimap<std::string, std::string>;
// Both arguments live only during the call.
using MessageHandler =
    std::function<void(const WildcardValues& values, const std::vector<unsigned char>& payload)>;

class Node
{
public:
    // How a lookup reads a segment that is itself a wildcard text.
    enum class Match {
        // Our own paths (unsubscribe): "{name}" matches the wildcard child "{name}" exactly.
        OwnPath,
        // Topics from the broker: every level is a value, "{name}" included.
        RemoteTopic,
    };

    // The root: no parent, no wildcard, no handler.
    Node();
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // True for "{...}"; the segment must not be empty.
    static bool isWildcard(const std::string& segment);

    // Gets or creates the nodes of `path` (at least one segment) below this one; returns the
    // node of the last segment.
    Node* addChild(const types::Uri& path);

    // Follows `segments` from this node; an exact child wins over the wildcard child, and a
    // level that matched an exact child is not retried through the wildcard. Wildcard values
    // are added to `values`. Null when the path leaves the tree; an empty level matches
    // nothing. The node reached may have no handler.
    Node* find(const std::vector<std::string>& segments, WildcardValues& values,
               Match match) const;
    Node* find(const types::Uri& path, WildcardValues& values) const
    {
        return find(path.getSegments(), values, Match::OwnPath);
    }

    // Removes `node` (not the root) and everything below it from its parent.
    static void remove(Node* node);
    // Removes `node` and then each parent in turn while it has neither handler nor children;
    // the root stays.
    static void prune(Node* node);

    Node* getParent() const { return parent_; }
    bool hasChildren() const { return !children_.empty(); }
    std::size_t childCount() const { return children_.size(); }
    // The full text of the wildcard child ("{name}"), empty when there is none.
    const std::string& getWildcardName() const { return wildcardName_; }

    const MessageHandler& getHandler() const { return handler_; }
    bool hasHandler() const { return static_cast<bool>(handler_); }
    void setHandler(const MessageHandler& handler) { handler_ = handler; }
    void clearHandler() { handler_ = nullptr; }

private:
    explicit Node(Node* parent);
    Node* getOrCreateChild(const std::string& segment);
    void eraseChild(Node* child);

    Node* parent_ = nullptr;
    std::map<std::string, std::unique_ptr<Node>> children_;
    std::string wildcardName_;
    MessageHandler handler_;
};

} // namespace rest_data_types
