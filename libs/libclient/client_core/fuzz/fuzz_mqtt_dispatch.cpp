// A message from the broker (topic up to the first newline, the rest its payload) through the
// connector's dispatch, over a tree holding the client's own topics. A handler must get the
// payload as sent and wildcard values that, put into its path, give back the topic.
#include <client_core/mqtt_connector.h>

#include <rest_data_types/node.h>
#include <rest_data_types/rest_paths.h>

#include <fuzz_check.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// What the current input must produce: the topic and payload that were sent, and how many handlers
// ran for them.
struct Expected
{
    const types::Uri* path = nullptr;
    std::string topic;
    std::vector<unsigned char> payload;
    int calls = 0;
};

// Global so that the handlers stored in the static tree can reach the current input's
// expectations.
Expected expected;

// Splits at every slash and keeps empty levels: "a//b" gives a, empty, b; "/x" gives empty, x; ""
// gives one empty level.
std::vector<std::string> levelsOf(const std::string& topic)
{
    std::vector<std::string> levels(1);
    for (char c : topic) {
        if (c == '/')
            levels.emplace_back();
        else
            levels.back() += c;
    }
    return levels;
}

// Runs inside a handler: the topic must match the handler's path level by level. Each wildcard
// segment must name a value equal to its level, and no extra values may be present.
void check(const types::Uri& path, const rest_data_types::WildcardValues& values,
           const std::vector<unsigned char>& payload)
{
    ++expected.calls;
    FUZZ_CHECK(payload == expected.payload);
    const auto levels = levelsOf(expected.topic);
    const auto& segments = path.getSegments();
    FUZZ_CHECK(levels.size() == segments.size());
    std::size_t wildcards = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        // No level may be empty, so a topic with an empty level must never reach a handler.
        FUZZ_CHECK(!levels[i].empty());
        if (rest_data_types::Node::isWildcard(segments[i])) {
            ++wildcards;
            // Drops the first and last characters of the segment: {x} gives x.
            const std::string name = segments[i].substr(1, segments[i].size() - 2);
            FUZZ_CHECK(values.count(name) == 1);
            FUZZ_CHECK(values.find(name)->second == levels[i]);
        } else {
            FUZZ_CHECK(levels[i] == segments[i]);
        }
    }
    FUZZ_CHECK(values.size() == wildcards);
}

// Takes the path by value, so the rest_paths constants stay unchanged.
types::Uri filled(types::Uri path, const std::string& name, const std::string& value)
{
    path.replaceWildcard(name, value);
    return path;
}

const rest_data_types::Node& tree()
{
    // Both a/{x}/c and a/b/c match the topic a/b/c, and {first}/{second} matches any two-level
    // topic, so the dispatch must still choose only one handler.
    static const std::vector<types::Uri> paths = {
        rest_paths::MQTT_SERVER_STATE,
        filled(rest_paths::NOTIFY_CALL, rest_paths::param::DEVICE_ID, "phone-7"),
        filled(rest_paths::NOTIFY_JOURNAL_CHANGED, rest_paths::param::DEVICE_ID, "phone-7"),
        filled(rest_paths::NOTIFY_FAVORITE_ADDED, rest_paths::param::USER_ID, "u1"),
        filled(rest_paths::NOTIFY_FAVORITE_DELETED, rest_paths::param::USER_ID, "u1"),
        rest_paths::NOTIFY_DIRECTORY_CHANGED,
        types::Uri("a/{x}/c"),
        types::Uri("a/b/c"),
        types::Uri("{first}/{second}"),
    };
    static const std::unique_ptr<rest_data_types::Node> root = [] {
        auto node = std::make_unique<rest_data_types::Node>();
        for (const auto& path : paths) {
            // Captures the address of an element of the static vector, which lives as long as the
            // tree.
            const types::Uri* p = &path;
            node->addChild(path)->setHandler(
                [p](const rest_data_types::WildcardValues& values,
                    const std::vector<unsigned char>& payload) { check(*p, values, payload); });
        }
        return node;
    }();
    return *root;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input = fuzz::text(data, size);
    const auto newline = input.find('\n');
    // Without a newline, npos makes substr take the whole input as the topic, and the payload
    // stays empty; "a/b\nxy" gives topic a/b and payload xy.
    expected.topic = input.substr(0, newline);
    expected.payload.clear();
    if (newline != std::string::npos)
        expected.payload.assign(input.begin() + static_cast<std::ptrdiff_t>(newline) + 1,
                                input.end());
    // Reset for each input, since expected is global.
    expected.calls = 0;
    const bool handled =
        morl2_client::core::dispatchMessage(tree(), expected.topic, expected.payload);
    // The result must say whether a handler ran, and at most one may run per message.
    FUZZ_CHECK(handled == (expected.calls == 1));
    FUZZ_CHECK(expected.calls <= 1);
    // Whatever the log line makes of the topic is short and free of control characters.
    const std::string printable = morl2_client::core::printableTopic(expected.topic);
    FUZZ_CHECK(printable.size() <= 203 + 3 * 200);
    // Every byte must be 0x20 or above and not DEL; bytes from 0x80 up pass.
    for (char c : printable)
        FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    return 0;
}
