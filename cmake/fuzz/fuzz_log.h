#pragma once
// The log lines of a fuzz target. kvo_add_fuzzer builds every target with log_lines.cpp: from
// the start of the process every module logs at SPAM into an output that checks each line's
// message with cleanLogMessage, and a line that fails aborts the run with a report on stderr
// (libFuzzer keeps the input; ctest's replay of the kept reproducers fails). So a target that
// hands outside text to code that logs it raw, unescaped or uncut, is a finding; a target
// needs nothing of its own for this. A target that renders text for the log itself can check
// its rendering with cleanLogMessage too.

#include <basic/printable.h>

#include <cctype>
#include <cstddef>
#include <string>

namespace fuzz {

// The longest message a log line may have while a target runs: the line's own words and a
// few quotes of outside text, each at most basic::MAX_FOR_LOG_LENGTH bytes.
constexpr std::size_t MAX_LOG_MESSAGE = 3 * basic::MAX_FOR_LOG_LENGTH + 200;

// The code point of the well-formed UTF-8 sequence at `at` and its length; false for a byte
// that starts none (a stray continuation byte, a cut sequence, an overlong form, a surrogate, a
// value above U+10FFFF).
inline bool decodeUtf8(const std::string& text, std::size_t at, char32_t& codePoint,
                       std::size_t& length)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    char32_t smallest = 0;
    if (lead < 0x80) {
        codePoint = lead;
        length = 1;
        return true;
    }
    if ((lead & 0xE0) == 0xC0) {
        codePoint = lead & 0x1F;
        length = 2;
        smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        codePoint = lead & 0x0F;
        length = 3;
        smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        codePoint = lead & 0x07;
        length = 4;
        smallest = 0x10000;
    } else {
        return false;
    }
    if (text.size() - at < length)
        return false;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return false;
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    return codePoint >= smallest && codePoint <= 0x10FFFF &&
           !(codePoint >= 0xD800 && codePoint <= 0xDFFF);
}

// Well-formed UTF-8 (every byte of the message in a well-formed sequence, as basic::forLog
// leaves it) with no control character: none below U+0020, no DEL, no C1 control
// (U+0080-U+009F, NEL among them), no line or paragraph separator (U+2028, U+2029); at most
// MAX_LOG_MESSAGE bytes; and every backslash the start of an escape of basic::forLog ("\\" or
// "\xNN"): a peer's text with a backslash that reaches the line without forLog is a finding
// too.
inline bool cleanLogMessage(const std::string& message)
{
    if (message.size() > MAX_LOG_MESSAGE)
        return false;
    const auto isHex = [&message](std::size_t at) {
        return at < message.size() && std::isxdigit(static_cast<unsigned char>(message[at]));
    };
    std::size_t i = 0;
    while (i < message.size()) {
        char32_t codePoint = 0;
        std::size_t length = 0;
        if (!decodeUtf8(message, i, codePoint, length))
            return false;
        if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F) || codePoint == 0x2028 ||
            codePoint == 0x2029)
            return false;
        if (codePoint == '\\') {
            if (i + 1 < message.size() && message[i + 1] == '\\')
                length = 2;
            else if (i + 1 < message.size() && message[i + 1] == 'x' && isHex(i + 2) &&
                     isHex(i + 3))
                length = 4;
            else
                return false;
        }
        i += length;
    }
    return true;
}

} // namespace fuzz
