#pragma once
// Text received from outside (a peer, a file, the user), made safe for one log line: each byte
// of a control character as "\xNN" (C0 and DEL, the C1 controls U+0080-U+009F with NEL, and
// the line and paragraph separators U+2028 and U+2029, which log readers and terminals also
// take for a line end or a sequence's start), each byte that belongs to no well-formed UTF-8
// sequence (a lone or stray byte, an overlong form, a surrogate) as "\xNN" too, and a backslash
// as "\\", so that no such text can end a line or forge another, and a text that reads "\x0A"
// cannot pass for an escaped line end. Well-formed UTF-8 text stays whole: the byte 0x82 of
// the euro sign (E2 82 AC) is no control.
//
// forLog is the one way outside text reaches a log line: its result is well-formed UTF-8 that
// never holds a control character and is never longer than MAX_FOR_LOG_LENGTH bytes, so a log
// line that quotes a few such texts stays short whatever a peer sends.

#include <cstddef>
#include <string>

namespace basic {

// How much of an outside text a log line shows, counted after escaping.
constexpr std::size_t FOR_LOG_CUT = 120;
// The longest result of forLog: the cut and "... (N bytes)" with N of up to 20 digits.
constexpr std::size_t MAX_FOR_LOG_LENGTH = FOR_LOG_CUT + 32;

// The text escaped; a text whose escaped form is longer than FOR_LOG_CUT is cut there
// (never inside an escape, nor inside a character or the escapes of its bytes) and ends in
// "... (<its size> bytes)".
std::string forLog(const std::string& text);

// The text escaped as by forLog and cut to at most `maxLength` bytes (never inside an escape,
// nor inside a character or the escapes of its bytes), "..." after a cut.
std::string printable(const std::string& text, std::size_t maxLength);

} // namespace basic
