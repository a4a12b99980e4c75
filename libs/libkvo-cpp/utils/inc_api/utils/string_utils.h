#pragma once
// Small text operations. None logs or throws anything of its own.

#include <string>
#include <vector>

namespace utils {

// A copy of `text` without any occurrence of `c`.
std::string removeCharacter(const std::string& text, char c);

// The pieces between delimiters: always one piece more than the text has delimiters (an
// empty text gives one empty piece). With `trim`, each piece is trimmed. A null text counts
// as the empty text.
std::vector<std::string> split(const char* text, char delimiter, bool trim);

// Each character as the C library's tolower gives it (in the C locale only A to Z change).
std::string toLower(const std::string& text);

// Removes leading and trailing characters for which the C library's isspace holds.
std::string trim(const std::string& text);
void trimInPlace(std::string& text);

} // namespace utils
