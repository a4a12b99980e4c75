/*
 * Checks basic::sprintf and basic::parseOutputModifier through tables of cases. Each % takes the
 * next argument in order, a backslash before % makes it literal, and an optional [..] after % sets
 * hex output, a width with optional zero fill, or a precision. Mismatches never throw: missing or
 * leftover arguments and bad or unterminated modifiers show up as bracketed markers in the result.
 */
#include <basic/sprintf.h>

#include <gtest/gtest.h>

namespace {

// Printed through its toString(): the cases expect NAMED_STATE in the output, also inside the
// superfluous-argument list.
struct Named
{
    std::string toString() const { return "NAMED_STATE"; }
};

// Has no toString(), so its text comes from the operator<< below, giving S4 for v = 4.
struct Streamed
{
    int v;
};
std::ostream& operator<<(std::ostream& os, const Streamed& s)
{
    return os << "S" << s.v;
}

TEST(Sprintf, WritesFormatsAndMarkers)
{
    struct Case
    {
        std::string result;
        std::string expected;
    };
    // Results are computed when the table is built. Rules it pins down: %% is two placeholders,
    // not an escape; a bool prints as true in a placeholder but as 1 among superfluous arguments;
    // hex applies only to integers, so %[x] leaves text unchanged; the zero fill goes before the
    // sign (000000-5); an invalid modifier prints the value plainly, then its marker; an
    // unterminated one swallows the rest and leaves its argument superfluous.
    const Case cases[] = {
        {basic::sprintf("no placeholders"), "no placeholders"},
        {basic::sprintf(""), ""},
        {basic::sprintf("a % b"), "a [MISSING ARGUMENT] b"},
        {basic::sprintf("%[x]"), "[MISSING ARGUMENT][x]"},
        {basic::sprintf("id %", 7, "x"), "id 7[SUPERFLUOUS ARGUMENTS: (x)]"},
        {basic::sprintf("done", 1, 2), "done[SUPERFLUOUS ARGUMENTS: (1)(2)]"},
        {basic::sprintf("100\\% of %", 3), "100% of 3"},
        {basic::sprintf("a\\b %", 1), "a\\b 1"},
        {basic::sprintf("%%", 1, 2), "12"},
        {basic::sprintf("%", true), "true"},
        {basic::sprintf("", true), "[SUPERFLUOUS ARGUMENTS: (1)]"},
        {basic::sprintf("% and %", 'c', std::string("str")), "c and str"},
        {basic::sprintf("%[x]", 255), "ff"},
        {basic::sprintf("%[X]", 255), "ff"},
        {basic::sprintf("0x%[X]", 160), "0xa0"},
        {basic::sprintf("%[08]", 42), "00000042"},
        {basic::sprintf("%[8]", 42), "      42"},
        {basic::sprintf("%[08]", -5), "000000-5"},
        {basic::sprintf("%[.2]", 3.14159), "3.14"},
        {basic::sprintf("%[8.3]", 3.14159), "   3.142"},
        {basic::sprintf("%[x]%", 255, 255), "ff255"},
        {basic::sprintf("%[]", 5), "5"},
        {basic::sprintf("%[abc]", 5), "5[INVALID OUTPUT MODIFIER]"},
        {basic::sprintf("%[08", 5), "[UNTERMINATED OUTPUT MODIFIER][SUPERFLUOUS ARGUMENTS: (5)]"},
        {basic::sprintf("%[08", 5, "b"),
         "[UNTERMINATED OUTPUT MODIFIER][SUPERFLUOUS ARGUMENTS: (5)(b)]"},
        {basic::sprintf("%[x]", "text"), "text"},
        {basic::sprintf("%[10]", "abc"), "       abc"},
        {basic::sprintf("%[08]]", 1), "00000001]"},
        {basic::sprintf("state %", Named{}), "state NAMED_STATE"},
        {basic::sprintf("%[12]|", Named{}), " NAMED_STATE|"},
        {basic::sprintf("x", Named{}), "x[SUPERFLUOUS ARGUMENTS: (NAMED_STATE)]"},
        {basic::sprintf("%", Streamed{4}), "S4"},
        {basic::sprintf("% %", 1), "1 [MISSING ARGUMENT]"},
        {basic::sprintf("%[99999999999]", 1), "1[INVALID OUTPUT MODIFIER]"},
        // Widths and decimals beyond 4096 would build their field on the stack.
        {basic::sprintf("%[2147483647]", 1), "1[INVALID OUTPUT MODIFIER]"},
        {basic::sprintf("%[.2147483647]", 1.5), "1.5[INVALID OUTPUT MODIFIER]"},
        {basic::sprintf("%[4097]", 1), "1[INVALID OUTPUT MODIFIER]"},
        {basic::sprintf("%[.4097]", 1.5), "1.5[INVALID OUTPUT MODIFIER]"},
        {basic::sprintf("%[4096]", 1), std::string(4095, ' ') + "1"},
    };
    // For the last check, -1e308 in fixed notation is a minus, a one and 308 zeros (310
    // characters), then the point and 4096 decimals; the width of 4096 is narrower and adds no
    // padding.
    for (const auto& c : cases)
        EXPECT_EQ(c.result, c.expected);
    // The largest modifier on the longest fixed-point number.
    EXPECT_EQ(basic::sprintf("%[4096.4096]", -1e308).size(), 310u + 1 + 4096);
}

TEST(Sprintf, ZeroFillDoesNotLeakIntoTheNextPlaceholder)
{
    // The fill of a zero-filled placeholder is restored, so a later plain width pads with blanks.
    EXPECT_EQ(basic::sprintf("%[08]%[4]", 5, 7), "00000005   7");
    // The precision of the first placeholder is restored too: the second 1.25 prints with the
    // default precision.
    EXPECT_EQ(basic::sprintf("%[.1] %", 1.25, 1.25), "1.2 1.25");
}

TEST(Sprintf, ParsesOutputModifiers)
{
    struct Case
    {
        const char* text;
        bool valid;
        bool hex;
        int width;
        bool zeroFill;
        int precision;
    };
    const Case cases[] = {
        {"", true, false, -1, false, -1},     {"x", true, true, -1, false, -1},
        {"X", true, true, -1, false, -1},     {"08", true, false, 8, true, -1},
        {"0", true, false, 0, true, -1},      {".3", true, false, -1, false, 3},
        {"X4.2", true, true, 4, false, 2},    {"12", true, false, 12, false, -1},
        {"1.", true, false, 1, false, -1},    {"5x", false, false, -1, false, -1},
        {"-5", false, false, -1, false, -1},  {" 5", false, false, -1, false, -1},
        {"x.x", false, false, -1, false, -1}, {"xx", false, false, -1, false, -1},
        {"4096.4096", true, false, 4096, false, 4096}, {"04097", false, false, -1, false, -1},
        {"1.4097", false, false, -1, false, -1},
    };
    for (const auto& c : cases) {
        basic::OutputModifier m;
        // Preset so the checks show that parsing resets every field, even on failure: invalid text
        // leaves width at -1, not 77.
        m.width = 77;
        EXPECT_EQ(basic::parseOutputModifier(c.text, m), c.valid) << c.text;
        EXPECT_EQ(m.hex, c.hex) << c.text;
        EXPECT_EQ(m.width, c.width) << c.text;
        EXPECT_EQ(m.zeroFill, c.zeroFill) << c.text;
        EXPECT_EQ(m.precision, c.precision) << c.text;
    }
}

} // namespace
