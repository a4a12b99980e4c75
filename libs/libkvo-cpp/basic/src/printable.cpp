#include <basic/printable.h>

#include <cstdio>

namespace basic {

namespace {

bool inRange(const std::string& text, std::size_t at, unsigned char low, unsigned char high)
{
    if (at >= text.size())
        return false;
    const auto c = static_cast<unsigned char>(text[at]);
    return c >= low && c <= high;
}

// The length of the well-formed UTF-8 sequence that starts at `at` (Unicode's table of
// well-formed byte sequences: no overlong form, no surrogate, nothing above U+10FFFF), 0 where
// none starts there.
std::size_t sequenceLength(const std::string& text, std::size_t at)
{
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x80)
        return 1;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    std::size_t length = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0)
            low = 0xA0;
        else if (c == 0xED)
            high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (!inRange(text, at + 1, low, high))
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (!inRange(text, at + i, 0x80, 0xBF))
            return 0;
    }
    return length;
}

// A character that may end a line or start a terminal sequence where a reader takes it as
// such: C0 controls and DEL, the C1 controls U+0080-U+009F (NEL among them) and the line and
// paragraph separators U+2028 and U+2029.
bool isControl(const std::string& text, std::size_t at, std::size_t length)
{
    const auto c = static_cast<unsigned char>(text[at]);
    const auto next = [&text, at](std::size_t i) {
        return static_cast<unsigned char>(text[at + i]);
    };
    switch (length) {
    case 1:
        return c < 0x20 || c == 0x7F;
    case 2:
        return c == 0xC2 && next(1) <= 0x9F;
    case 3:
        return c == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9);
    default:
        return false;
    }
}

void appendByteEscape(std::string& out, unsigned char c)
{
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
    out += escaped;
}

// Appends the escaped text while it fits `room` bytes; false when something was left out.
// A character goes whole or not at all, as it is or as the escapes of all its bytes; a byte
// outside a well-formed UTF-8 sequence is escaped on its own.
bool appendEscaped(std::string& out, const std::string& text, std::size_t room)
{
    const std::size_t limit = out.size() + room;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t length = sequenceLength(text, i);
        if (length == 0 || isControl(text, i, length)) {
            const std::size_t escaped = length == 0 ? 1 : length;
            if (out.size() + 4 * escaped > limit)
                return false;
            for (std::size_t k = 0; k < escaped; ++k)
                appendByteEscape(out, static_cast<unsigned char>(text[i + k]));
            i += escaped;
            continue;
        }
        if (text[i] == '\\') {
            if (out.size() + 2 > limit)
                return false;
            out += "\\\\";
            ++i;
            continue;
        }
        if (out.size() + length > limit)
            return false;
        out.append(text, i, length);
        i += length;
    }
    return true;
}

} // namespace

std::string forLog(const std::string& text)
{
    std::string out;
    out.reserve(text.size() < FOR_LOG_CUT ? text.size() : FOR_LOG_CUT);
    if (!appendEscaped(out, text, FOR_LOG_CUT))
        out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

std::string printable(const std::string& text, std::size_t maxLength)
{
    std::string out;
    out.reserve(text.size() < maxLength ? text.size() : maxLength);
    if (!appendEscaped(out, text, maxLength))
        out += "...";
    return out;
}

} // namespace basic
