/*
 * Parses and writes the 16 bytes of a CompactUuid in its three text forms. fromString picks one
 * parser by form. Each parser fills a local array and logs one ERROR line naming the first fault
 * it finds. Only a successful parse is copied into the object, so a refused text throws Exception
 * and leaves the old bytes. The dashed parser checks the length and the dash positions, then
 * strips the dashes and hands the rest to the hex parser, while toString writes lower-case digits.
 */
#include <types/compact_uuid.h>

#include "types_log.h"

#include <basic/printable.h>
#include <basic/sprintf.h>
#include <utils/string_utils.h>

#include <ostream>

namespace types {

namespace {

// The dashed length is 36: the 32 digits plus the 4 dashes.
constexpr std::size_t BYTE_COUNT = 16;
constexpr std::size_t HEX_LENGTH = 2 * BYTE_COUNT;
constexpr std::size_t DASHED_LENGTH = HEX_LENGTH + 4;
// Character indices of the dashes in the 8-4-4-4-12 layout: 8 digits (0 to 7), a dash at 8, then
// digits 9 to 12, a dash at 13, and so on.
constexpr std::size_t DASH_POSITIONS[] = {8, 13, 18, 23};
const char* const INVALID_TEXT = "'%' is no valid representation of a CompactUuid!";

// Gives 0 to 15 for a digit of either case and -1 for any other character, which both hex parsers
// treat as refusal.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The length is checked before any indexing; the error line quotes only the size, never the text
// itself.
bool parseBytes(const std::string& text, CompactUuid::Bytes& bytes)
{
    if (text.size() != BYTE_COUNT) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Bad length '%'!", text.size());
        return false;
    }
    // The cast to uint8_t keeps characters whose char value is negative as bytes 0x80 to 0xff.
    for (std::size_t i = 0; i < BYTE_COUNT; ++i)
        bytes[i] = static_cast<std::uint8_t>(text[i]);
    return true;
}

// Both characters of every pair must be hexadecimal digits: no blank, no sign.
bool parseHex(const std::string& text, CompactUuid::Bytes& bytes)
{
    // Checking the length first keeps the index 2*i+1 within the 32 characters.
    if (text.size() != HEX_LENGTH) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Bad length!");
        return false;
    }
    for (std::size_t i = 0; i < BYTE_COUNT; ++i) {
        const int high = hexValue(text[2 * i]);
        const int low = hexValue(text[2 * i + 1]);
        // Only the first offending pair is quoted, escaped by basic::forLog; e.g. a blank in the
        // pair " 0" gives "Bad hex string ' 0'!".
        if (high < 0 || low < 0) {
            KVO_LOG(getLogChannel(), logging::ERROR, "Bad hex string '%'!",
                    basic::forLog(text.substr(2 * i, 2)));
            return false;
        }
        // High digit times 16 plus low digit; e.g. "4f" gives 4*16+15 = 79.
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return true;
}

bool parseHexDashed(const std::string& text, CompactUuid::Bytes& bytes)
{
    if (text.size() != DASHED_LENGTH) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Bad length!");
        return false;
    }
    // Dashes are checked in place before they are removed, so 36 plain digits fail here, at
    // position 8.
    for (const std::size_t position : DASH_POSITIONS) {
        if (text[position] != '-') {
            KVO_LOG(getLogChannel(), logging::ERROR, "Missing expected separator!");
            return false;
        }
    }
    // A further "-" elsewhere shortens the rest below 32 digits: "Bad length!".
    return parseHex(utils::removeCharacter(text, '-'), bytes);
}

} // namespace

CompactUuid::Exception::Exception(const char* format, const std::string& argument)
    : message_(basic::sprintf(format, basic::forLog(argument)))
{}

const char* CompactUuid::Exception::what() const noexcept
{
    return message_.c_str();
}

CompactUuid::CompactUuid()
    : bytes_{}
{}

// Parses into a local array and assigns bytes_ only after success, which is what keeps the old
// value when Exception is thrown.
void CompactUuid::fromString(const std::string& text, Representation representation)
{
    Bytes parsed{};
    bool ok = false;
    switch (representation) {
    case BYTES:
        ok = parseBytes(text, parsed);
        break;
    case HEX:
        ok = parseHex(text, parsed);
        break;
    case HEX_DASHED:
        ok = parseHexDashed(text, parsed);
        break;
    default:
        KVO_CHECK(false, "Unknown CompactUuid::Representation!");
    }
    if (!ok)
        throw Exception(INVALID_TEXT, text);
    bytes_ = parsed;
}

std::string CompactUuid::toString(Representation representation) const
{
    static const char DIGITS[] = "0123456789abcdef";
    switch (representation) {
    case BYTES:
        // The iterator constructor keeps zero bytes, so the nil value gives 16 NUL characters, not
        // an empty text.
        return std::string(bytes_.begin(), bytes_.end());
    case HEX:
    case HEX_DASHED: {
        std::string out;
        out.reserve(DASHED_LENGTH);
        for (std::size_t i = 0; i < BYTE_COUNT; ++i) {
            // A dash before bytes 4, 6, 8 and 10 lands at characters 8, 13, 18 and 23, the same
            // positions parseHexDashed checks.
            if (representation == HEX_DASHED && (i == 4 || i == 6 || i == 8 || i == 10))
                out += '-';
            // High nibble first, then low; e.g. 0x3e writes "3" then "e".
            out += DIGITS[bytes_[i] >> 4];
            out += DIGITS[bytes_[i] & 0x0f];
        }
        return out;
    }
    default:
        KVO_CHECK(false, "Unknown CompactUuid::Representation!");
    }
    return {};
}

std::ostream& operator<<(std::ostream& os, const CompactUuid& uuid)
{
    return os << uuid.toString(CompactUuid::HEX_DASHED);
}

} // namespace types
