#include <basic/printable.h>

#include <gtest/gtest.h>

#include <string>

namespace {

bool hasControl(const std::string& text)
{
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return true;
    }
    return false;
}

TEST(ForLogTest, EscapesControlBytesAndCutsLongTextNamingItsLength)
{
    const std::string cut(basic::FOR_LOG_CUT, 'a');
    const struct
    {
        const char* name;
        std::string text;
        std::string logged;
    } cases[] = {
        {"plain", "door 12", "door 12"},
        {"empty", "", ""},
        {"control bytes", std::string("a\0\n\r\x1b[2J\x7f", 9), "a\\x00\\x0A\\x0D\\x1B[2J\\x7F"},
        {"UTF-8 kept", "T\xC3\xBCr", "T\xC3\xBCr"},
        // A text that reads like an escape stays apart from the escape of a control byte.
        {"escape look-alike", "a\\x0Ab", "a\\\\x0Ab"},
        {"backslashes", "C:\\dir\\", "C:\\\\dir\\\\"},
        {"at the cut", cut, cut},
        {"one beyond", cut + "b", cut + "... (121 bytes)"},
        {"long reply", std::string(5000, 'x'), std::string(120, 'x') + "... (5000 bytes)"},
        // An escape and a UTF-8 sequence stay whole: what does not fit goes.
        {"escape at the cut", std::string(118, 'a') + "\n",
         std::string(118, 'a') + "... (119 bytes)"},
        {"backslash at the cut", std::string(119, 'a') + "\\",
         std::string(119, 'a') + "... (120 bytes)"},
        {"sequence at the cut", std::string(119, 'a') + "\xC3\xBC",
         std::string(119, 'a') + "... (121 bytes)"},
        {"control bytes only", std::string(1000, '\x01'),
         [] {
             std::string out;
             for (int i = 0; i < 30; ++i)
                 out += "\\x01";
             return out + "... (1000 bytes)";
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string logged = basic::forLog(c.text);
        EXPECT_EQ(logged, c.logged);
        EXPECT_FALSE(hasControl(logged));
        EXPECT_LE(logged.size(), basic::MAX_FOR_LOG_LENGTH);
    }
}

// The longest possible result: a cut and a length of 20 digits fit the bound.
TEST(ForLogTest, BoundHoldsTheLongestNamedLength)
{
    EXPECT_GE(basic::MAX_FOR_LOG_LENGTH,
              basic::FOR_LOG_CUT + std::string("... (18446744073709551615 bytes)").size());
}

TEST(PrintableTest, CutCountsTheEscapedText)
{
    EXPECT_EQ(basic::printable("abc", 3), "abc");
    EXPECT_EQ(basic::printable("abcd", 3), "abc...");
    EXPECT_EQ(basic::printable(std::string(10, '\n'), 8), "\\x0A\\x0A...");
    EXPECT_EQ(basic::printable("ab\xC3\xBC", 3), "ab...");
    EXPECT_EQ(basic::printable("ab\xC3\xBC", 4), "ab\xC3\xBC");
    EXPECT_EQ(basic::printable("a\\b", 4), "a\\\\b");
    EXPECT_EQ(basic::printable("a\\b", 2), "a...");
}

} // namespace
