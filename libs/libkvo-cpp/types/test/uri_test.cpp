/*
 * Tests Uri parsing, joining, filling and printing through its segment lists and texts. Its
 * parsing cases show that empty pieces between slashes give no segment. The replacement test
 * captures the library's log channel to show that only an empty value writes an ERROR line.
 */
#include <types/uri.h>

#include <log_testing/log_capture.h>
#include "types_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Segments = std::vector<std::string>;

TEST(Uri, ParsesOnlyNonEmptySegments)
{
    const struct
    {
        std::string path;
        Segments segments;
    } cases[] = {
        {"/a//b/", {"a", "b"}},
        {"a", {"a"}},
        {"", {}},
        {"///", {}},
        {"/api/v1/phone", {"api", "v1", "phone"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(types::Uri(c.path).getSegments(), c.segments) << c.path;

    // The doubled and trailing slashes are gone in both printed forms.
    const types::Uri uri("/a//b/");
    EXPECT_EQ(uri.toString(true), "/a/b");
    EXPECT_EQ(uri.toString(false), "a/b");
    // An empty URI prints "/" with a leading slash and nothing without one.
    EXPECT_EQ(types::Uri("").toString(true), "/");
    EXPECT_EQ(types::Uri("").toString(false), "");
    EXPECT_TRUE(types::Uri("/").isEmpty());
}

TEST(Uri, JoinsPathsAndPlaceholders)
{
    const types::Uri joined = types::Uri::wildcard("id") / "c";
    EXPECT_EQ(joined.getSegments(), (Segments{"{id}", "c"}));
    // Mixes all three operator/ overloads; slashes inside a right-hand text split it into
    // segments.
    EXPECT_EQ((types::Uri("/a") / types::Uri("b/c") / std::string("/d/")).toString(true),
              "/a/b/c/d");
}

TEST(Uri, ReplacesTheFirstMatchingPlaceholder)
{
    log_testing::LogCapture log(types::getLogChannel());

    types::Uri uri = types::Uri("a") / types::Uri::wildcard("id") / "b";
    EXPECT_FALSE(uri.replaceWildcard("x", "7"));
    EXPECT_TRUE(log.lines().empty());
    // The empty value is refused before any search, so "{id}" stays in place.
    EXPECT_FALSE(uri.replaceWildcard("id", ""));
    EXPECT_EQ(log.messages(logging::ERROR),
              Segments{"Cannot replace wildcard 'id' with empty value!"});
    EXPECT_EQ(uri.getSegments(), (Segments{"a", "{id}", "b"}));

    EXPECT_TRUE(uri.replaceWildcard("id", "7"));
    EXPECT_EQ(uri.getSegments(), (Segments{"a", "7", "b"}));
    // After the first replacement no "{id}" remains, so a second call finds nothing.
    EXPECT_FALSE(uri.replaceWildcard("id", "8"));

    types::Uri twice = types::Uri::wildcard("n") / types::Uri::wildcard("n");
    // Only the first of two matching placeholders is filled. "x/y" stays one segment, yet the
    // printed "/x/y/z" would parse to three.
    EXPECT_TRUE(twice.replaceWildcard("n", "x/y"));
    EXPECT_EQ(twice.getSegments(), (Segments{"x/y", "{n}"}));
    EXPECT_TRUE(twice.replaceWildcard("n", "z"));
    EXPECT_EQ(twice.toString(true), "/x/y/z");
}

} // namespace
