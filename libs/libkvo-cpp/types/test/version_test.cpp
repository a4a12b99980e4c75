/*
 * Tests that Version accepts exactly three decimal groups within 32 bits and prints them without
 * leading zeros. The refusal test starts each case from 7.8.9 and checks the exception text,
 * quoted through basic::forLog, and that the numbers stay unchanged.
 */
#include <types/version.h>

#include <basic/printable.h>
#include <gtest/gtest.h>

#include <string>

namespace {

types::Version parsed(const std::string& text)
{
    types::Version version;
    version.parse(text);
    return version;
}

TEST(Version, ParsesThreeDecimalNumbers)
{
    // The cases cover leading zeros dropped on print, 2147483648 (one past the signed 32-bit
    // maximum), and 4294967295, the largest number accepted in every group.
    const struct
    {
        std::string text;
        std::uint32_t major, minor, patch;
        std::string written;
    } cases[] = {
        {"1.14.0", 1, 14, 0, "1.14.0"},
        {"01.2.3", 1, 2, 3, "1.2.3"},
        {"0.0.007", 0, 0, 7, "0.0.7"},
        {"2147483648.0.1", 2147483648u, 0, 1, "2147483648.0.1"},
        {"4294967295.4294967295.4294967295", 4294967295u, 4294967295u, 4294967295u,
         "4294967295.4294967295.4294967295"},
        {"0000000000001.2.3", 1, 2, 3, "1.2.3"},
    };
    for (const auto& c : cases) {
        const types::Version version = parsed(c.text);
        EXPECT_EQ(version.getMajor(), c.major) << c.text;
        EXPECT_EQ(version.getMinor(), c.minor) << c.text;
        EXPECT_EQ(version.getPatch(), c.patch) << c.text;
        EXPECT_EQ(version.toString('.'), c.written);
    }
    EXPECT_EQ(types::Version().toString('.'), "0.0.0");
    // The separator changes only the written text, not what parse accepts.
    EXPECT_EQ(parsed("1.2.3").toString('_'), "1_2_3");
}

TEST(Version, RefusesOtherTextsWithItsOwnExceptionAndKeepsItsNumbers)
{
    // The texts cover wrong group counts, surrounding characters, signs, empty groups, other
    // separators, and numbers one past 4294967295 or twenty digits long.
    const std::string texts[] = {
        "1.2",
        "1.2.3.4",
        " 1.2.3",
        "1.2.3 ",
        "v1.2.3",
        "1.2.3-beta",
        "",
        "1..3",
        "-1.2.3",
        "+1.2.3",
        "1.2.x",
        "1,2,3",
        // Numbers that do not fit their 32-bit fields.
        "4294967296.0.0",
        "1.99999999999999999999.0",
        "1.2.4294967296",
        // A server's text with a line break, a backslash, controls or a length beyond the cut
        // is quoted escaped and cut.
        "1.2.3\r\nERROR forged line",
        "1.2.\\3",
        "\x1b[2J1.2.3\xc2\x85",
        "1.2.3" + std::string(200, '\n'),
        std::string(130, '7') + ".0.0",
    };
    for (const auto& text : texts) {
        // Starting from 7.8.9 rather than the default 0.0.0 lets the unchanged check tell keeping
        // the numbers from resetting them.
        types::Version version = parsed("7.8.9");
        try {
            version.parse(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const types::Version::Exception& e) {
            EXPECT_EQ(std::string(e.what()),
                      "'" + basic::forLog(text) + "' is not a valid representation for 'Version'!");
        }
        EXPECT_EQ(version.toString('.'), "7.8.9") << text;
    }
}

} // namespace
