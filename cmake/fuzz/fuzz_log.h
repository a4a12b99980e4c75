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

// No control byte (below 0x20, or DEL), at most MAX_LOG_MESSAGE bytes, and every backslash
// the start of an escape of basic::forLog ("\\" or "\xNN"): a peer's text with a backslash
// that reaches the line without forLog is a finding too.
inline bool cleanLogMessage(const std::string& message)
{
    if (message.size() > MAX_LOG_MESSAGE)
        return false;
    const auto isHex = [&message](std::size_t at) {
        return at < message.size() && std::isxdigit(static_cast<unsigned char>(message[at]));
    };
    for (std::size_t i = 0; i < message.size(); ++i) {
        const auto byte = static_cast<unsigned char>(message[i]);
        if (byte < 0x20 || byte == 0x7F)
            return false;
        if (byte != '\\')
            continue;
        if (i + 1 < message.size() && message[i + 1] == '\\')
            i += 1;
        else if (i + 1 < message.size() && message[i + 1] == 'x' && isHex(i + 2) && isHex(i + 3))
            i += 3;
        else
            return false;
    }
    return true;
}

} // namespace fuzz
