/*
 * Tests CompactUuid's parsing, writing and ordering against fixed texts. The helper parse wraps
 * fromString, and withBytes builds a BYTES text of zeros with chosen bytes set. The refusal test
 * starts every case from a known value and captures the library's log channel. It then checks the
 * exception text, the unchanged bytes and the single ERROR line that the refusing parser writes.
 */
#include <types/compact_uuid.h>

#include <log_testing/log_capture.h>
#include "types_log.h"

#include <basic/printable.h>
#include <basic/sprintf.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using types::CompactUuid;

CompactUuid parse(const std::string& text, CompactUuid::Representation representation)
{
    CompactUuid uuid;
    uuid.fromString(text, representation);
    return uuid;
}

// Each pair is an index from 0 to 15 and a byte value; bytes not named stay zero.
CompactUuid withBytes(std::initializer_list<std::pair<int, std::uint8_t>> bytes)
{
    std::string raw(16, '\0');
    for (const auto& [index, value] : bytes)
        raw[index] = static_cast<char>(value);
    return parse(raw, CompactUuid::BYTES);
}

// DASHED and HEX spell the same 16 bytes, the first with dashes and the second without.
const std::string DASHED = "123e4567-e89b-12d3-a456-426614174000";
const std::string HEX = "123e4567e89b12d3a456426614174000";

TEST(CompactUuid, NilWritesAndReadsAllThreeForms)
{
    const CompactUuid nil;
    EXPECT_EQ(nil.toString(CompactUuid::HEX_DASHED), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(nil.toString(CompactUuid::HEX), std::string(32, '0'));
    // The nil BYTES form is 16 NUL characters, not an empty string.
    EXPECT_EQ(nil.toString(CompactUuid::BYTES), std::string(16, '\0'));
    EXPECT_EQ(parse("00000000-0000-0000-0000-000000000000", CompactUuid::HEX_DASHED), nil);
}

TEST(CompactUuid, ParsesEachFormAndWritesLowerCase)
{
    const CompactUuid fromDashed = parse(DASHED, CompactUuid::HEX_DASHED);
    EXPECT_EQ(fromDashed.bytes()[0], 0x12);
    EXPECT_EQ(fromDashed.bytes()[15], 0x00);
    EXPECT_EQ(fromDashed.toString(CompactUuid::HEX_DASHED), DASHED);
    EXPECT_EQ(fromDashed.toString(CompactUuid::HEX), HEX);

    // Upper-case digits give the same bytes, so the value compares equal, though toString writes
    // lower case.
    EXPECT_EQ(parse("123E4567E89B12D3A456426614174000", CompactUuid::HEX), fromDashed);
    EXPECT_EQ(parse("123E4567-E89B-12D3-A456-426614174000", CompactUuid::HEX_DASHED), fromDashed);
    EXPECT_EQ(parse(fromDashed.toString(CompactUuid::BYTES), CompactUuid::BYTES), fromDashed);

    // Log lines and other texts write it in the dashed form.
    EXPECT_EQ(basic::sprintf("id %", fromDashed), "id " + DASHED);
}

TEST(CompactUuid, BytesFormKeepsEveryByteValue)
{
    std::string raw;
    // Bytes 0xf0 to 0xff are negative as char, so this shows that the BYTES form keeps values
    // above 0x7f.
    for (int i = 0; i < 16; ++i)
        raw += static_cast<char>(0xf0 + i);
    const CompactUuid uuid = parse(raw, CompactUuid::BYTES);
    EXPECT_EQ(uuid.toString(CompactUuid::HEX), "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    EXPECT_EQ(uuid.toString(CompactUuid::BYTES), raw);
}

TEST(CompactUuid, RefusesMalformedTextsAndKeepsItsBytes)
{
    // Cases include a dashed text parsed as HEX, 36 plain digits in the dashed form, and controls
    // that only basic::forLog's escaping makes readable in the expected lines.
    const struct
    {
        std::string text;
        CompactUuid::Representation representation;
        std::string errorLine;
    } cases[] = {
        {"", CompactUuid::BYTES, "Bad length '0'!"},
        {std::string(17, 'a'), CompactUuid::BYTES, "Bad length '17'!"},
        {"", CompactUuid::HEX, "Bad length!"},
        {HEX + "0", CompactUuid::HEX, "Bad length!"},
        {"123e4567e89b12d3a45642661417400g", CompactUuid::HEX, "Bad hex string '0g'!"},
        // Pairs with a blank or a sign are no hexadecimal bytes.
        {HEX.substr(0, 28) + " 0" + HEX.substr(30), CompactUuid::HEX, "Bad hex string ' 0'!"},
        {"-1" + HEX.substr(2), CompactUuid::HEX, "Bad hex string '-1'!"},
        {"+f" + HEX.substr(2), CompactUuid::HEX, "Bad hex string '+f'!"},
        {DASHED.substr(1), CompactUuid::HEX_DASHED, "Bad length!"},
        {HEX + "abcd", CompactUuid::HEX_DASHED, "Missing expected separator!"},
        {"123e4567e89b-12d3-a456-4266-14174000", CompactUuid::HEX_DASHED,
         "Missing expected separator!"},
        // The four dashes in place and a fifth instead of a digit.
        {"123e4567-e89b-12d3-a456-42661417400-", CompactUuid::HEX_DASHED, "Bad length!"},
        {DASHED, CompactUuid::HEX, "Bad length!"},
        // A server's text with a line break, a backslash, controls or a length beyond the cut
        // is quoted escaped and cut.
        {HEX.substr(0, 30) + "\n\\", CompactUuid::HEX, "Bad hex string '\\x0A\\\\'!"},
        {DASHED.substr(0, 35) + "\x1b", CompactUuid::HEX_DASHED, "Bad hex string '0\\x1B'!"},
        {"id\r\nERROR x\\\xc2\x85xyz", CompactUuid::BYTES, "Bad length '17'!"},
        {std::string(200, '\n'), CompactUuid::BYTES, "Bad length '200'!"},
    };
    // The capture is made once and cleared per case, so each comparison sees only that case's
    // lines.
    log_testing::LogCapture log(types::getLogChannel());
    for (const auto& c : cases) {
        log.clear();
        // Starting from DASHED rather than nil lets the unchanged check tell keeping the bytes
        // from resetting them.
        CompactUuid uuid = parse(DASHED, CompactUuid::HEX_DASHED);
        try {
            uuid.fromString(c.text, c.representation);
            ADD_FAILURE() << "accepted '" << c.text << "'";
        } catch (const CompactUuid::Exception& e) {
            EXPECT_EQ(std::string(e.what()), "'" + basic::forLog(c.text) +
                                                 "' is no valid representation of a CompactUuid!");
        }
        EXPECT_EQ(uuid.toString(CompactUuid::HEX_DASHED), DASHED) << c.text;
        // Exactly one ERROR line per refusal: the first fault ends the parse.
        EXPECT_EQ(log.messages(logging::ERROR), std::vector<std::string>{c.errorLine}) << c.text;
    }
}

TEST(CompactUuid, OrdersByTheFirstDifferingUnsignedByte)
{
    // 0x7f and 0x80 differ in sign as char, so this pair shows that the order uses unsigned bytes.
    const CompactUuid low = withBytes({{15, 0x7f}});
    const CompactUuid high = withBytes({{15, 0x80}});
    EXPECT_TRUE(low < high);
    EXPECT_FALSE(high < low);
    EXPECT_FALSE(low < low);
    EXPECT_NE(low, high);
    // An earlier byte outweighs every later one.
    EXPECT_TRUE(withBytes({{15, 0xff}}) < withBytes({{0, 0x01}}));
}

} // namespace
