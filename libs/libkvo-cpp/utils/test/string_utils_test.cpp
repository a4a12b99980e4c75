/*
 * Checks how many pieces split gives, with empty pieces and trimming, that trim removes only outer
 * white space, that toLower changes only ASCII capitals, and that removeCharacter drops every copy
 * of its character.
 */
#include <utils/string_utils.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Pieces = std::vector<std::string>;

TEST(Split, GivesOnePieceMoreThanDelimiters)
{
    // Each case lists the pieces expected when splitting on '.'. Untrimmed pieces keep their
    // spaces and tabs, and a piece of spaces alone trims to empty.
    const struct
    {
        const char* text;
        bool trim;
        Pieces pieces;
    } cases[] = {
        {"a.b.c", false, {"a", "b", "c"}},
        {"a..b", false, {"a", "", "b"}},
        {"", false, {""}},
        {".", false, {"", ""}},
        {"a.", false, {"a", ""}},
        {" a . b\t", false, {" a ", " b\t"}},
        {" a . b\t", true, {"a", "b"}},
        {"  .x", true, {"", "x"}},
        {"header.payload.signature", false, {"header", "payload", "signature"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utils::split(c.text, '.', c.trim), c.pieces) << c.text;
    // A null text counts as an empty one and still gives one piece.
    EXPECT_EQ(utils::split(nullptr, '.', false), Pieces{""});
}

TEST(Trim, RemovesOnlyOuterWhiteSpace)
{
    // All six of these characters are white space, so nothing is left.
    EXPECT_EQ(utils::trim(" \t\r\n\v\f"), "");
    EXPECT_EQ(utils::trim(""), "");
    // Spaces inside the text stay.
    EXPECT_EQ(utils::trim("  a b  "), "a b");
    EXPECT_EQ(utils::trim("ab"), "ab");
    std::string text = "\tx y\n";
    utils::trimInPlace(text);
    EXPECT_EQ(text, "x y");
}

TEST(ToLower, ChangesOnlyAsciiCapitals)
{
    EXPECT_EQ(utils::toLower("HTTPS Content-Type"), "https content-type");
    // Bytes above 127 (here UTF-8 of a capital umlaut) stay as they are.
    EXPECT_EQ(utils::toLower("\xc3\x84Z"), "\xc3\x84z");
}

TEST(RemoveCharacter, DropsEveryOccurrence)
{
    EXPECT_EQ(utils::removeCharacter("123e4567-e89b-12d3-a456-426614174000", '-'),
              "123e4567e89b12d3a456426614174000");
    EXPECT_EQ(utils::removeCharacter("---", '-'), "");
    EXPECT_EQ(utils::removeCharacter("abc", '-'), "abc");
}

} // namespace
