/*
 * Encodes bytes to base64 text and decodes it back, with the standard or the URL-safe alphabet
 * chosen on each call. Encoding cuts each three bytes into four 6-bit slices of a 24-bit group,
 * and turns a tail of one or two bytes into two or three characters plus optional '=' padding.
 * Decoding looks each character up in a 256-entry table built from the same alphabet. It stops
 * quietly at the first character outside it and returns what was decoded up to there.
 */
#include <utils/base64.h>

#include <array>
#include <cstdint>

namespace utils {

namespace {

const std::string STANDARD_ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const std::string URL_SAFE_ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Marks bytes that are not in the alphabet; every real entry is 0..63, so any negative entry means
// stop.
constexpr signed char NOT_IN_ALPHABET = -1;

using DecodeTable = std::array<signed char, 256>;

DecodeTable makeDecodeTable(const std::string& alphabet)
{
    DecodeTable table;
    table.fill(NOT_IN_ALPHABET);
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return table;
}

const DecodeTable STANDARD_TABLE = makeDecodeTable(STANDARD_ALPHABET);
const DecodeTable URL_SAFE_TABLE = makeDecodeTable(URL_SAFE_ALPHABET);

} // namespace

std::string base64Encode(const unsigned char* data, unsigned int length, bool urlSafe, bool pad)
{
    if (data == nullptr || length == 0)
        return std::string();
    const char* alphabet = urlSafe ? URL_SAFE_ALPHABET.data() : STANDARD_ALPHABET.data();
    // Sized for the padded result and filled with '=', so the tail's padding is already in place:
    // 2 bytes give (2 + 2) / 3 * 4 = 4 characters.
    std::string out((static_cast<std::size_t>(length) + 2) / 3 * 4, '=');
    char* o = &out[0];

    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const std::uint32_t group = (std::uint32_t(data[i]) << 16)
                                    | (std::uint32_t(data[i + 1]) << 8) | data[i + 2];
        *o++ = alphabet[(group >> 18) & 0x3f];
        *o++ = alphabet[(group >> 12) & 0x3f];
        *o++ = alphabet[(group >> 6) & 0x3f];
        *o++ = alphabet[group & 0x3f];
    }
    const std::size_t rest = length - i;
    if (rest > 0) {
        // Example: "Ma" gives group 0x4D6100, whose slices 19, 22 and 4 are "TWE", and the fourth
        // character stays '='.
        std::uint32_t group = std::uint32_t(data[i]) << 16;
        if (rest == 2)
            group |= std::uint32_t(data[i + 1]) << 8;
        *o++ = alphabet[(group >> 18) & 0x3f];
        *o++ = alphabet[(group >> 12) & 0x3f];
        if (rest == 2)
            *o++ = alphabet[(group >> 6) & 0x3f];
        if (!pad) // the "=" already in place are the padding
            out.resize(static_cast<std::size_t>(o - out.data()));
    }
    return out;
}

std::string base64Decode(const std::string& encoded, bool urlSafe)
{
    const DecodeTable& table = urlSafe ? URL_SAFE_TABLE : STANDARD_TABLE;
    const auto* in = reinterpret_cast<const unsigned char*>(encoded.data());
    const std::size_t size = encoded.size();
    // Three bytes for each whole group plus at most two from the tail: "TWE" has no whole group
    // and gets room for 2.
    std::string out(size / 4 * 3 + 2, '\0');
    char* o = &out[0];

    // Whole groups of four characters of the alphabet.
    std::size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        const int a = table[in[i]];
        const int b = table[in[i + 1]];
        const int c = table[in[i + 2]];
        const int d = table[in[i + 3]];
        // Only -1 sets the sign bit, so OR-ing the four values finds it in one test.
        if ((a | b | c | d) < 0) // one of them stops the decoding
            break;
        const std::uint32_t group = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12)
                                    | (std::uint32_t(c) << 6) | std::uint32_t(d);
        *o++ = static_cast<char>(group >> 16);
        *o++ = static_cast<char>((group >> 8) & 0xff);
        *o++ = static_cast<char>(group & 0xff);
    }
    // The rest up to the first character outside the alphabet ("=" included).
    std::uint32_t group = 0;
    int count = 0;
    for (; i < size && count < 4; ++i) {
        const int value = table[in[i]];
        if (value == NOT_IN_ALPHABET)
            break;
        group = (group << 6) | static_cast<std::uint32_t>(value);
        ++count;
    }
    // One leftover character holds only 6 bits and yields nothing. Two hold 12 bits, whose top 8
    // are a byte ("TQ": 19 << 6 | 16 = 1232, 1232 >> 4 = 77 = 'M'). Three hold 18 bits for two
    // bytes, dropping the low 2.
    if (count == 2) {
        *o++ = static_cast<char>((group >> 4) & 0xff);
    } else if (count == 3) {
        *o++ = static_cast<char>((group >> 10) & 0xff);
        *o++ = static_cast<char>((group >> 2) & 0xff);
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

} // namespace utils
