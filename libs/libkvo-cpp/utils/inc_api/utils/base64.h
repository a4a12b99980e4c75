#pragma once
// Base64 of RFC 4648: the standard alphabet (table 1, "+" and "/") or the URL- and
// file-name-safe one (table 2, "-" and "_"); "=" pads in both. Neither function logs or throws.

#include <string>

namespace utils {

// No line breaks. With `pad`, "=" fills the last group up to four characters.
std::string base64Encode(const unsigned char* data, unsigned int length, bool urlSafe, bool pad);

// Decodes up to the end of the text, the first "=" or the first character outside the chosen
// alphabet, whichever comes first; what follows is ignored. A last group of two or three
// characters gives one or two bytes, a single character nothing. No error is reported.
std::string base64Decode(const std::string& encoded, bool urlSafe);

} // namespace utils
