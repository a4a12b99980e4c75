#pragma once
// Wide texts of the configuration (paths) for libraries that take UTF-16 or UTF-8. A code
// point that no encoding can carry becomes U+FFFD.

#include <cstdint>
#include <string>

namespace morl2_client {
namespace core {

inline std::uint32_t validCodePoint(wchar_t wc)
{
    const auto c = static_cast<std::uint32_t>(wc);
    return c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) ? 0xFFFD : c;
}

inline std::u16string toUtf16(const std::wstring& text)
{
    std::u16string out;
    for (wchar_t wc : text) {
        std::uint32_t c = validCodePoint(wc);
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

// File names here are UTF-8 bytes.
inline std::string toUtf8(const std::wstring& text)
{
    std::string out;
    for (wchar_t wc : text) {
        const std::uint32_t c = validCodePoint(wc);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace core
} // namespace morl2_client
