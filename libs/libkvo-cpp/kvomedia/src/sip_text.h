#pragma once
// Checks and escapes for the client's values that the facade puts into SIP text (request
// URIs, "From", "Contact", content types). A value with CR, LF or NUL is refused outright;
// otherwise a user part is percent-escaped outside the characters a SIP user part may hold
// (an escape already present stays), a display name is quoted with '"' and '\' escaped, a
// host must be host[:port] and a content type token/token. Valid input comes out byte for
// byte as it went in. Pure functions, callable from any thread.

#include <string>

namespace kvoMedia {
namespace sipText {

// CR, LF or NUL anywhere.
bool hasLineBreakOrNul(const std::string& text);
// '%' escapes of every byte outside RFC 3261's user characters; "%HH" stays as it is.
std::string escapeUser(const std::string& user);
// The quoted form of a display name: '"', the name with '"' and '\' escaped, '"'.
std::string quoteDisplayName(const std::string& name);
// Host name, IPv4 address or bracketed IPv6 reference, with an optional ":port" (1..65535);
// empty is allowed (a URI of a user alone).
bool isValidHost(const std::string& host);
// Empty, or a letter followed by letters, digits, '+', '-' or '.'.
bool isValidScheme(const std::string& scheme);
// token "/" token.
bool isValidContentType(const std::string& contentType);

// The SIP text of a URI given by its four parts, in the layout of KvoSipUri::toString, with
// the checks and escapes above. False when a part is refused; `badField` then names the part
// ("display name", "scheme", "user" or "host").
bool uriText(const std::string& displayName, const std::string& scheme, const std::string& user,
             const std::string& host, std::string& text, std::string& badField);

} // namespace sipText
} // namespace kvoMedia
