#pragma once
// Text received from outside, made safe for one log line: control characters (and DEL) as
// "\xNN", cut to `maxLength` bytes without splitting a UTF-8 sequence, "..." after a cut.

#include <cstddef>
#include <string>

namespace basic {

std::string printable(const std::string& text, std::size_t maxLength);

} // namespace basic
