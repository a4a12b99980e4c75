#pragma once

#include <string>

namespace http {

// What a log line shows of a secret: its length and the first 8 hexadecimal digits of its
// SHA-256, "<n> bytes, #1a2b3c4d". Enough to tell two tokens apart, nothing to reuse.
std::string fingerprint(const std::string& secret);

// A header line for a log: the value of "Authorization", "Proxy-Authorization", "Cookie"
// and "X-UUID" (names compared without case) replaced by its fingerprint.
std::string headerForLog(const std::string& name, const std::string& value);

} // namespace http
