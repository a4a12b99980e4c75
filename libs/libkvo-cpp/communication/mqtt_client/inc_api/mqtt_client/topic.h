#pragma once
// Checks for topic texts before they reach the broker. A broker drops a client that sends a
// malformed topic or filter, which the login machine would see as a connection loss and answer
// with a new login, again and again; so whatever is built from outside values is checked here.
//
// Every check refuses the empty text, texts longer than 65535 bytes, invalid UTF-8 (overlong
// forms, surrogates, values above U+10FFFF), NUL and the other control characters
// (U+0001..U+001F, U+007F..U+009F) and the non-characters U+FDD0..U+FDEF, U+xFFFE, U+xFFFF.

#include <string>

namespace mqtt_client {

// One level of a topic, such as a server-supplied identifier: besides the above, no '/', '+'
// or '#'.
bool isValidTopicLevel(const std::string& level);

// A subscription filter: '+' and '#' only as whole levels, '#' only as the last level. Empty
// levels ("a//b") are allowed.
bool isValidTopicFilter(const std::string& filter);

// A topic to publish to: a filter without wildcards.
bool isValidTopicName(const std::string& topic);

} // namespace mqtt_client
