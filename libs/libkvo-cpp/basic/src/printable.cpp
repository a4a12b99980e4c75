#include <basic/printable.h>

#include <cstdio>

namespace basic {

std::string printable(const std::string& text, std::size_t maxLength)
{
    std::size_t length = text.size();
    const bool cut = length > maxLength;
    if (cut) {
        length = maxLength;
        // Do not split a UTF-8 sequence: step back over continuation bytes.
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    }
    std::string out;
    out.reserve(length + 8);
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (cut)
        out += "...";
    return out;
}

} // namespace basic
