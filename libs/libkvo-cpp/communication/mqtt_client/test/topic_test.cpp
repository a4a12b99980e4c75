/*
 * Checks the three topic validators against one table: for each text, the expected result as a
 * single level, as a subscription filter and as a topic name, covering wildcards, empty levels,
 * control characters, malformed or excluded UTF-8 and the length limit.
 */
#include <mqtt_client/topic.h>

#include <gtest/gtest.h>

#include <string>

using mqtt_client::isValidTopicFilter;
using mqtt_client::isValidTopicLevel;
using mqtt_client::isValidTopicName;

namespace {

// Expected results of isValidTopicLevel, isValidTopicFilter and isValidTopicName for text.
struct TopicCase
{
    std::string text;
    bool level;
    bool filter;
    bool name;
};

TEST(Topic, LevelsFiltersAndNames)
{
    // Per the table: a level has no '/' or wildcard; a filter allows '+' and '#' only as a whole
    // level, with '#' only last; a name allows no wildcard; empty levels and a leading '/' pass;
    // 65535 bytes pass and 65536 fail, the most a two-byte MQTT length prefix can hold.
    const TopicCase cases[] = {
        {"state", true, true, true},
        {"4f1c-77aa", true, true, true},
        {"Tür ☎ 𝄞", true, true, true}, // 2-, 3- and 4-byte UTF-8
        {"with space", true, true, true},
        {"", false, false, false},
        {"a/b", false, true, true},
        {"a//b", false, true, true},
        {"/a", false, true, true},
        {"+", false, true, false},
        {"#", false, true, false},
        {"a/+/c", false, true, false},
        {"a/#", false, true, false},
        {"+/+/#", false, true, false},
        {"a+", false, false, false},
        {"a/b+/c", false, false, false},
        {"a/#/c", false, false, false},
        {"a#", false, false, false},
        {"a/b#", false, false, false},
        {"##", false, false, false},
        {std::string("a\0b", 3), false, false, false},
        {"a\x01" "b", false, false, false},
        {"a\x7f" "b", false, false, false},
        {"\xc2\x85", false, false, false},          // U+0085, a control character
        {"\xc0\xaf", false, false, false},          // overlong '/'
        {"\xe0\x80\xaf", false, false, false},      // overlong '/'
        {"\xed\xa0\x80", false, false, false},      // surrogate
        {"\xf4\x90\x80\x80", false, false, false},  // above U+10FFFF
        {"\xef\xbf\xbf", false, false, false},      // U+FFFF
        {"\xef\xb7\x90", false, false, false},      // U+FDD0
        {"\x80", false, false, false},              // stray continuation byte
        {"\xe2\x98", false, false, false},          // cut sequence
        {std::string(65535, 'a'), true, true, true},
        {std::string(65536, 'a'), false, false, false},
    };
    for (const auto& c : cases) {
        // Cut to 40 bytes so the 65535-byte cases do not flood the failure output.
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(isValidTopicLevel(c.text), c.level);
        EXPECT_EQ(isValidTopicFilter(c.text), c.filter);
        EXPECT_EQ(isValidTopicName(c.text), c.name);
    }
}

} // namespace
