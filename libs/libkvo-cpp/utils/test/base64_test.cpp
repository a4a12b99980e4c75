/*
 * Checks base64 encoding against fixed texts for every tail length, both alphabets, and padding on
 * and off. It also checks that decoding stops at the first character outside the alphabet, and
 * that all 256 byte values survive a round trip.
 */
#include <utils/base64.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Passes the string's bytes, zeros included, as the pointer and length the encoder takes.
std::string encode(const std::string& bytes, bool urlSafe, bool pad)
{
    return utils::base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                               static_cast<unsigned int>(bytes.size()), urlSafe, pad);
}

struct EncodeCase
{
    std::string bytes;
    bool urlSafe;
    bool pad;
    std::string text;
};

TEST(Base64, EncodesGroupsPaddingAndBothAlphabets)
{
    const EncodeCase cases[] = {
        {"", false, true, ""},
        {"Man", false, true, "TWFu"},
        {"Ma", false, true, "TWE="},
        {"Ma", false, false, "TWE"},
        {"M", false, true, "TQ=="},
        {"M", false, false, "TQ"},
        {"Many hands", false, true, "TWFueSBoYW5kcw=="},
        {"\xfb\xff", false, true, "+/8="},
        {"\xfb\xff", true, true, "-_8="},
        {std::string("\0\0\0", 3), false, true, "AAAA"},
        {"\xff\xff\xff", false, true, "////"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encode(c.bytes, c.urlSafe, c.pad), c.text) << c.text;
}

TEST(Base64, EncodesNullDataAsEmptyText)
{
    // Null data gives empty text even when the length is nonzero.
    EXPECT_EQ(utils::base64Encode(nullptr, 5, false, true), "");
}

struct DecodeCase
{
    std::string text;
    bool urlSafe;
    std::string bytes;
};

TEST(Base64, DecodesUpToTheFirstCharacterOutsideTheAlphabet)
{
    // A lone character after whole groups adds no byte, as "TWFuT" and "T" show, and a newline
    // stops decoding like any other character outside the alphabet.
    const DecodeCase cases[] = {
        {"TWFu", false, "Man"},
        {"TWE=", false, "Ma"},
        {"TWE", false, "Ma"},
        {"TQ==", false, "M"},
        {"TWFu=junk", false, "Man"},
        {"TW", false, "M"},
        {"TWFuTW*u", false, "ManM"},
        {"TWFuTWE", false, "ManMa"},
        {"TWFuT", false, "Man"},
        {"T", false, ""},
        {"", false, ""},
        {"*TWFu", false, ""},
        {"TWFu\nTWFu", false, "Man"},
        {"+/8=", false, "\xfb\xff"},
        {"-_8=", true, "\xfb\xff"},
        // Each alphabet stops at the other's two symbols.
        {"TWFu-_8=", false, "Man"},
        {"TWFu_8=", false, "Man"},
        {"TWFu+/8=", true, "Man"},
        {"TWFu/8=", true, "Man"},
        {"AAAA", false, std::string("\0\0\0", 3)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utils::base64Decode(c.text, c.urlSafe), c.bytes) << c.text;
}

TEST(Base64, RoundTripsEveryByteValueAndEveryTailLength)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    for (const bool urlSafe : {false, true}) {
        for (const bool pad : {false, true}) {
            // Dropping 0, 1 or 2 leading bytes leaves 256, 255 or 254 bytes, whose tails after the
            // whole groups are 1, 0 and 2 bytes.
            for (std::size_t cut = 0; cut < 3; ++cut) {
                const std::string bytes = all.substr(cut);
                EXPECT_EQ(utils::base64Decode(encode(bytes, urlSafe, pad), urlSafe), bytes);
            }
        }
    }
}

} // namespace
