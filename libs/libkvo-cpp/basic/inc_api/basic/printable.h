#pragma once
// Text received from outside (a peer, a file, the user), made safe for one log line: control
// characters (and DEL) as "\xNN" and a backslash as "\\", so that no such text can end a line
// or forge another, and a text that reads "\x0A" cannot pass for an escaped line end.
//
// forLog is the one way outside text reaches a log line: its result never holds a control
// character and is never longer than MAX_FOR_LOG_LENGTH bytes, so a log line that quotes a
// few such texts stays short whatever a peer sends.

#include <cstddef>
#include <string>

namespace basic {

// How much of an outside text a log line shows, counted after escaping.
constexpr std::size_t FOR_LOG_CUT = 120;
// The longest result of forLog: the cut and "... (N bytes)" with N of up to 20 digits.
constexpr std::size_t MAX_FOR_LOG_LENGTH = FOR_LOG_CUT + 32;

// The text escaped; a text whose escaped form is longer than FOR_LOG_CUT is cut there
// (never inside an escape or a UTF-8 sequence) and ends in "... (<its size> bytes)".
std::string forLog(const std::string& text);

// The text escaped and cut to at most `maxLength` bytes (never inside an escape or a UTF-8
// sequence), "..." after a cut.
std::string printable(const std::string& text, std::size_t maxLength);

} // namespace basic
