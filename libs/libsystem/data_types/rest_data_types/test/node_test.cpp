/*
 * Tests the topic tree of Node. URI templates are added as chains of children, and each ending
 * node can get a MessageHandler. find walks a topic's levels from the root and fills
 * WildcardValues for each {name} level it passes. The helpers split a topic into levels, make
 * handlers that record their id and values into a shared Calls, and run a lookup so that each case
 * compares only an id. Further tests cover which segments count as wildcards, pruning and removal
 * of branches, the trace lines a lookup writes, and the contract checks that end the process.
 */
#include <rest_data_types/node.h>

#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using rest_data_types::MessageHandler;
using rest_data_types::Node;
using rest_data_types::WildcardValues;

// Starting with one empty level means "" yields one empty level and a leading "/" yields an empty
// first level: "/a/b/c" gives {"", "a", "b", "c"} and "a//c" gives {"a", "", "c"}.
std::vector<std::string> levels(const std::string& topic)
{
    // Split as a broker topic: every "/" separates, empty levels included.
    std::vector<std::string> out(1);
    for (char c : topic) {
        if (c == '/')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

// A handler that writes its id and what it got into `calls`.
struct Calls
{
    int id = 0;
    WildcardValues values;
};

// The lambda captures calls by reference, so that Calls must outlive every handler made from it;
// the payload argument is ignored.
MessageHandler handler(int id, Calls& calls)
{
    return [id, &calls](const WildcardValues& values, const std::vector<unsigned char>&) {
        calls.id = id;
        calls.values = values;
    };
}

// What the lookup reached: 0 when it left the tree or ended at a node without handler.
int dispatch(const Node& root, const std::string& topic, Node::Match match, Calls& calls)
{
    // Resetting first keeps a case that reaches no handler from seeing the id and values left by
    // the previous case.
    calls = Calls();
    WildcardValues values;
    Node* node = root.find(levels(topic), values, match);
    if (node == nullptr || !node->hasHandler())
        return 0;
    // The handler gets the values find filled and an empty payload; it writes its id into calls,
    // which is what gets returned.
    node->getHandler()(values, {});
    return calls.id;
}

TEST(TopicTree, LookupFindsTheHandlerAndTheWildcardValues)
{
    Calls calls;
    Node root;
    // The templates "a/{x}/c" and "a/b/c" share node a, which therefore holds the exact child b
    // and the wildcard {x} side by side.
    root.addChild(types::Uri("a/{x}/c"))->setHandler(handler(1, calls));
    root.addChild(types::Uri("a/b/c"))->setHandler(handler(2, calls));
    root.addChild(types::Uri("system/devices/d1/phone/calls/{callId}"))
        ->setHandler(handler(3, calls));
    root.addChild(types::Uri("p/{first}/q/{second}"))->setHandler(handler(4, calls));

    // With OwnPath a level equal to the wildcard's own name selects that node without recording a
    // value; with RemoteTopic every level matched by a wildcard is recorded as its value.
    const auto own = Node::Match::OwnPath;
    const auto remote = Node::Match::RemoteTopic;
    const struct
    {
        const char* topic;
        Node::Match match;
        int handler;
        WildcardValues values;
    } cases[] = {
        // An exact child wins over the wildcard.
        {"a/b/c", remote, 2, {}},
        {"a/z/c", remote, 1, {{"x", "z"}}},
        // Once "b" matched exactly, a miss below is not retried through {x}.
        {"a/b/d", remote, 0, {}},
        // A proper prefix ends at a node without handler; a longer topic leaves the tree.
        {"a/z", remote, 0, {}},
        {"a/z/c/d", remote, 0, {}},
        {"a", remote, 0, {}},
        {"q", remote, 0, {}},
        // Empty levels name nothing.
        {"a//c", remote, 0, {}},
        {"a/b/c/", remote, 0, {}},
        {"/a/b/c", remote, 0, {}},
        // MQTT's wildcard characters are plain text here.
        {"a/+/c", remote, 1, {{"x", "+"}}},
        {"a/#/c", remote, 1, {{"x", "#"}}},
        {"system/devices/d1/phone/calls/42", remote, 3, {{"callId", "42"}}},
        {"p/1/q/2", remote, 4, {{"first", "1"}, {"second", "2"}}},
        // A remote level that looks like a wildcard is still a value.
        {"system/devices/d1/phone/calls/{callId}", remote, 3, {{"callId", "{callId}"}}},
        {"a/{x}/c", remote, 1, {{"x", "{x}"}}},
        {"system/devices/{callId}/phone/calls/7", remote, 0, {}},
        // Our own path names the wildcard node itself.
        {"a/{x}/c", own, 1, {}},
        {"system/devices/d1/phone/calls/{callId}", own, 3, {}},
        {"a/{y}/c", own, 1, {{"x", "{y}"}}},
    };
    // Values are compared only when a handler was reached; for a miss only the id 0 is checked.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.topic);
        EXPECT_EQ(dispatch(root, c.topic, c.match, calls), c.handler);
        if (c.handler != 0) {
            EXPECT_EQ(calls.values, c.values);
        }
    }
}

// The cases show that a segment is a wildcard only when it both starts with "{" and ends with "}"
// as two distinct characters. "{}" counts, but a lone "{" or "}" does not, nor do braces beside
// other text; "+" and "#" are plain segments.
TEST(TopicTree, WildcardSegments)
{
    const struct
    {
        const char* segment;
        bool wildcard;
    } cases[] = {{"{x}", true}, {"{}", true},   {"{callId}", true}, {"{", false},
                 {"}", false},  {"x", false},   {"{x", false},      {"x}", false},
                 {"+", false},  {"#", false},   {"a{x}", false},    {"{x}b", false}};
    for (const auto& c : cases)
        EXPECT_EQ(Node::isWildcard(c.segment), c.wildcard) << c.segment;
}

// c has no handler, so pruning deletes c, then b, then a, since each is left childless without a
// handler; the climb stops at the root, which is kept.
TEST(TopicTree, PruneRemovesTheUnusedBranchUpToTheRoot)
{
    Node root;
    Node* c = root.addChild(types::Uri("a/b/c"));
    c->setHandler([](const WildcardValues&, const std::vector<unsigned char>&) {});
    c->clearHandler();
    Node::prune(c);
    EXPECT_FALSE(root.hasChildren());
    EXPECT_EQ(root.getParent(), nullptr);
}

TEST(TopicTree, PruneStopsAtAHandlerOrASibling)
{
    const MessageHandler any = [](const WildcardValues&, const std::vector<unsigned char>&) {};
    Node root;
    Node* ab = root.addChild(types::Uri("a/b"));
    ab->setHandler(any);
    Node* abc = root.addChild(types::Uri("a/b/c"));
    // abc has no handler and is removed, but b keeps its handler and stops the climb, so find
    // still returns the same ab pointer.
    Node::prune(abc);
    WildcardValues values;
    EXPECT_EQ(root.find(types::Uri("a/b"), values), ab);
    EXPECT_FALSE(ab->hasChildren());

    Node* x = root.addChild(types::Uri("x/y"));
    root.addChild(types::Uri("x/z"))->setHandler(any);
    // y is removed, but x still has the child z and stays; root keeps a and x, hence two children.
    Node::prune(x);
    EXPECT_EQ(root.find(types::Uri("x/y"), values), nullptr);
    EXPECT_NE(root.find(types::Uri("x/z"), values), nullptr);
    EXPECT_EQ(root.childCount(), 2u);
}

// Both templates pass through one {x} node, so a counts that wildcard as a single child.
TEST(TopicTree, WildcardNodeIsSharedAndFreedWithItsChild)
{
    Node root;
    Node* d = root.addChild(types::Uri("a/{x}/d"));
    Node* c = root.addChild(types::Uri("a/{x}/c"));
    EXPECT_EQ(c->getParent(), d->getParent());
    Node* a = d->getParent()->getParent();
    EXPECT_EQ(a->getWildcardName(), "{x}");
    EXPECT_EQ(a->childCount(), 1u);

    // Removing the wildcard child clears the name, so another wildcard may take its place.
    Node::remove(c->getParent());
    EXPECT_EQ(a->getWildcardName(), "");
    // d hung under the same {x} node, so it went with it, leaving a without children.
    EXPECT_FALSE(a->hasChildren());
    Node* y = root.addChild(types::Uri("a/{y}"));
    EXPECT_EQ(a->getWildcardName(), "{y}");
    EXPECT_EQ(y->getParent(), a);
}

// The capture collects the lines logged on the "RDT" channel, so the test can check the traces a
// lookup writes.
TEST(TopicTree, LookupTraceNamesTheWildcardValue)
{
    log_testing::LogCapture capture("RDT");
    Node root;
    root.addChild(types::Uri("a/{x}"));
    WildcardValues values;
    root.find(levels("a/z"), values, Node::Match::RemoteTopic);
    EXPECT_TRUE(capture.contains(logging::TRACE, "Node '{x}' is wildcard."));
    EXPECT_TRUE(capture.contains(logging::TRACE, "Adding parameter '{x}' with value 'z'."));

    // A remote level is quoted: escaped, and cut with its length named.
    capture.clear();
    // The level is 316 bytes: "z", the newline, the 14 characters of "INFO  : forged" and 300
    // "y"s. The newline is shown as \x0A, so it cannot start a log line of its own.
    const std::string forged = "z\nINFO  : forged" + std::string(300, 'y');
    root.find({"a", forged}, values, Node::Match::RemoteTopic);
    const std::string shown = "z\\x0AINFO  : forged" + std::string(101, 'y') + "... (316 bytes)";
    EXPECT_TRUE(capture.contains(logging::TRACE,
                                 "Searching for segment '" + shown + "'. 1 possibilities for a match."));
    EXPECT_TRUE(capture.contains(logging::TRACE, "Adding parameter '{x}' with value '" + shown + "'."));
    // Every line the two lookups wrote is checked for a raw newline.
    for (const auto& line : capture.lines())
        EXPECT_EQ(line.message.find('\n'), std::string::npos) << line.message;
}

// Each case runs in a child process, and the test passes only when that child dies with the
// expected report.
TEST(TopicTreeDeathTest, BrokenContractsEndTheProcess)
{
    // The threadsafe style re-runs the test binary for each death statement instead of forking the
    // running process.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    const struct
    {
        const char* name;
        void (*run)();
        const char* report;
    } cases[] = {
        {"second wildcard",
         [] {
             Node root;
             // A node holds one wildcard child, so adding {x} where {y} already sits ends the
             // process.
             root.addChild(types::Uri("a/{y}"));
             root.addChild(types::Uri("a/{x}"));
         },
         "Wildcard was already set!"},
        {"empty path", [] { Node().addChild(types::Uri("")); }, "Cannot add child for empty URI!"},
        {"empty segment", [] { Node::isWildcard(""); }, "s is empty!"},
        {"root removal",
         [] {
             Node root;
             Node::remove(&root);
         },
         "Cannot remove root node!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // reportToStderr runs inside the death statement, so only the child is affected;
        // EXPECT_DEATH matches the report against the child's stderr.
        EXPECT_DEATH(
            {
                log_testing::reportToStderr();
                c.run();
            },
            c.report);
    }
}

} // namespace
