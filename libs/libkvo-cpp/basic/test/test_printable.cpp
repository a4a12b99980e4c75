#include <basic/printable.h>

#include <fuzz_log.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
        // Bytes 0x80-0x9F inside a character are no control: euro sign, s acute, U+00A0,
        // U+2027, U+202F, a four-byte character.
        {"UTF-8 with bytes 0x80-0x9F kept",
         "\xE2\x82\xAC \xC5\x9B\xC2\xA0\xE2\x80\xA7\xE2\x80\xAF\xF0\x9F\x94\x94",
         "\xE2\x82\xAC \xC5\x9B\xC2\xA0\xE2\x80\xA7\xE2\x80\xAF\xF0\x9F\x94\x94"},
        {"NEL",
         "a\xC2\x85"
         "b",
         "a\\xC2\\x85b"},
        {"C1 controls", "\xC2\x80\xC2\x9B[2J\xC2\x9F", "\\xC2\\x80\\xC2\\x9B[2J\\xC2\\x9F"},
        {"line and paragraph separators",
         "a\xE2\x80\xA8"
         "b\xE2\x80\xA9",
         "a\\xE2\\x80\\xA8b\\xE2\\x80\\xA9"},
        {"lone bytes 0x80-0x9F",
         "a\x85"
         "b\x9B[2J\x80",
         "a\\x85b\\x9B[2J\\x80"},
        // Every byte outside a well-formed sequence goes escaped, and what follows it is read
        // afresh.
        {"broken UTF-8", "\xC3(\xFF\xA0\xF8", "\\xC3(\\xFF\\xA0\\xF8"},
        {"sequence cut short", "ab\xE2\x82", "ab\\xE2\\x82"},
        {"lead byte before a character", "\xE2\xC2\x85", "\\xE2\\xC2\\x85"},
        {"overlong forms", "\xC0\xAF\xC1\x9C\xE0\x80\x8A\xF0\x80\x80\x8A",
         "\\xC0\\xAF\\xC1\\x9C\\xE0\\x80\\x8A\\xF0\\x80\\x80\\x8A"},
        {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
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
        // An escaped character goes whole too: the first of its escapes would fit.
        {"escaped character at the cut", std::string(113, 'a') + "\xC2\x85",
         std::string(113, 'a') + "... (115 bytes)"},
        {"escaped lone byte at the cut", std::string(116, 'a') + "\x85",
         std::string(116, 'a') + "\\x85"},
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
        EXPECT_TRUE(fuzz::cleanLogMessage(logged));
        EXPECT_LE(logged.size(), basic::MAX_FOR_LOG_LENGTH);
    }
}

// What forLog gives back without a cut: its escapes undone.
std::string unescaped(const std::string& logged)
{
    std::string out;
    for (std::size_t i = 0; i < logged.size(); ++i) {
        if (logged[i] != '\\') {
            out += logged[i];
        } else if (logged[i + 1] == '\\') {
            out += '\\';
            i += 1;
        } else {
            out += static_cast<char>(std::stoi(logged.substr(i + 2, 2), nullptr, 16));
            i += 3;
        }
    }
    return out;
}

// Every text of one or two bytes, and every three bytes after a lead byte of each kind: the
// result passes the fuzz targets' log-line check and reads back as the text, so forLog
// neither lets a control or a broken sequence through nor changes or loses a byte.
TEST(ForLogTest, EveryShortTextLogsCleanAndReadsBack)
{
    std::vector<std::string> texts;
    for (int a = 0; a < 256; ++a) {
        texts.push_back(std::string(1, static_cast<char>(a)));
        for (int b = 0; b < 256; ++b)
            texts.push_back({static_cast<char>(a), static_cast<char>(b)});
    }
    for (const int lead : {0xC2, 0xE0, 0xE2, 0xED, 0xF0, 0xF4}) {
        for (int b = 0x80; b < 0xC0; ++b) {
            for (int c = 0; c < 256; ++c) {
                texts.push_back(
                    {static_cast<char>(lead), static_cast<char>(b), static_cast<char>(c), '\x80'});
            }
        }
    }
    int failures = 0;
    for (const std::string& text : texts) {
        const std::string logged = basic::forLog(text);
        if (fuzz::cleanLogMessage(logged) && unescaped(logged) == text)
            continue;
        ADD_FAILURE() << "text " << ::testing::PrintToString(text) << " logged as " << logged;
        if (++failures == 10)
            return;
    }
}

// The fuzz targets' check of each log line (fuzz_log.h) finds what forLog escapes.
TEST(LogLineCheckTest, FindsWhatForLogEscapes)
{
    const struct
    {
        const char* name;
        std::string message;
        bool clean;
    } cases[] = {
        {"plain", "door 12 rings", true},
        {"escapes", "a\\x0A\\\\b\\xC2\\x85", true},
        {"UTF-8 with bytes 0x80-0x9F", "\xE2\x82\xAC \xC5\x9B\xC2\xA0\xE2\x80\xA7\xF0\x9F\x94\x94",
         true},
        {"line feed", "a\nb", false},
        {"DEL", "a\x7F", false},
        {"NEL",
         "a\xC2\x85"
         "b",
         false},
        {"C1 control", "\xC2\x9B[2J", false},
        {"line separator",
         "a\xE2\x80\xA8"
         "b",
         false},
        {"paragraph separator",
         "a\xE2\x80\xA9"
         "b",
         false},
        {"lone NEL byte",
         "a\x85"
         "b",
         false},
        {"lone byte 0x9B", "\x9B[2J", false},
        {"lone byte 0xFF", "a\xFF", false},
        {"sequence cut short", "ab\xE2\x82", false},
        {"overlong", "\xC0\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
        {"bare backslash", "C:\\dir", false},
        {"too long", std::string(fuzz::MAX_LOG_MESSAGE + 1, 'a'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fuzz::cleanLogMessage(c.message), c.clean);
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
    EXPECT_EQ(basic::printable("ab\xC2\x85", 9), "ab...");
    EXPECT_EQ(basic::printable("ab\xC2\x85", 10), "ab\\xC2\\x85");
}

} // namespace
