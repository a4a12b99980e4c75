#pragma once
// The one way this library turns text into a document (json_utils::parse and JsonReader).

#include <rapidjson/document.h>

namespace json_utils {

// Values nested deeper than this are refused. Texts come from peers and files: a recursive
// parse (or a later recursive walk such as toString) of a few hundred kilobytes of "[" would
// overflow the stack and end the process.
constexpr unsigned MAX_NESTING_DEPTH = 1000;

// Parses `text` (up to its first character with code 0) into `document` as strict JSON: no
// comments, no trailing commas, one root value with only white space around it; numbers
// read at full precision, and one beyond the range of a double is an error. Parses without
// recursion. False on any error or when nesting exceeds MAX_NESTING_DEPTH; the
// document is then left as it was.
bool parseText(rapidjson::Document& document, const char* text);

} // namespace json_utils
