#include <basic/printable.h>

#include <cstdio>

namespace basic {

namespace {

bool isControl(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

bool isContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// Appends the escaped text while it fits `room` bytes; false when something was left out.
// A UTF-8 sequence goes whole or not at all.
bool appendEscaped(std::string& out, const std::string& text, std::size_t room)
{
    const std::size_t limit = out.size() + room;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (isControl(c)) {
            if (out.size() + 4 > limit)
                return false;
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
            ++i;
            continue;
        }
        if (c == '\\') {
            if (out.size() + 2 > limit)
                return false;
            out += "\\\\";
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        if (c >= 0xC0) {
            while (end < text.size() && isContinuation(static_cast<unsigned char>(text[end])))
                ++end;
        }
        if (out.size() + (end - i) > limit)
            return false;
        out.append(text, i, end - i);
        i = end;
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
