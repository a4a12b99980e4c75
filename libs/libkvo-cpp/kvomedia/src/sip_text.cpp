/*
 * Character classes and validators behind the public checks, and the escaping that builds a URI's
 * SIP text. uriText checks the four parts in a fixed order, names the first one refused and builds
 * nothing, and otherwise joins them as KvoSipUri::toString does, the user escaped and the display
 * name quoted. All work on bytes, so any byte at 0x80 or above counts as outside every class.
 */
#include "sip_text.h"

#include <cstdlib>
#include <cstring>

namespace kvoMedia {
namespace sipText {

namespace {

bool isAlnum(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isHex(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// unreserved (alphanum and mark) and user-unreserved of RFC 3261.
bool isUserChar(unsigned char c)
{
    // The `c != 0` guard is needed because strchr also finds the terminating NUL, which would make
    // byte 0 count as a user character.
    return isAlnum(c) || (c != 0 && std::strchr("-_.!~*'()&=+$,;?/", c) != nullptr);
}

bool isTokenChar(unsigned char c)
{
    // The characters of a token besides letters and digits; the same NUL guard as above.
    return isAlnum(c) || (c != 0 && std::strchr("-.!%*_+`'~", c) != nullptr);
}

bool isToken(const std::string& text)
{
    if (text.empty())
        return false;
    for (unsigned char c : text) {
        if (!isTokenChar(c))
            return false;
    }
    return true;
}

bool isValidPort(const std::string& port)
{
    // Digits only and at most five of them, then the value must fall in 1 to 65535: "5060" passes,
    // "0" and "99999" fail.
    if (port.empty() || port.size() > 5)
        return false;
    for (unsigned char c : port) {
        if (c < '0' || c > '9')
            return false;
    }
    const long value = std::strtol(port.c_str(), nullptr, 10);
    return value >= 1 && value <= 65535;
}

bool isValidHostName(const std::string& name)
{
    // A name may not start with '.' or '-'; after that only letters, digits, '-' and '.' are
    // allowed, which also covers dotted IPv4 addresses.
    if (name.empty() || name.front() == '.' || name.front() == '-')
        return false;
    for (unsigned char c : name) {
        if (!isAlnum(c) && c != '-' && c != '.')
            return false;
    }
    return true;
}

bool isValidIpv6Reference(const std::string& text)
{
    // At least "[" plus two characters plus "]", so "[::]" is the shortest accepted; inside only
    // hex digits, ':' and '.'.
    if (text.size() < 4 || text.front() != '[' || text.back() != ']')
        return false;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!isHex(c) && c != ':' && c != '.')
            return false;
    }
    return true;
}

} // namespace

bool hasLineBreakOrNul(const std::string& text)
{
    // Built with an explicit length of 3 so the NUL is part of the set; a plain literal would end
    // at it.
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

std::string escapeUser(const std::string& user)
{
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(user.size());
    for (std::size_t i = 0; i < user.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(user[i]);
        if (isUserChar(c)) {
            out += static_cast<char>(c);
        } else if (c == '%' && i + 2 < user.size() && isHex(user[i + 1]) &&
                   isHex(user[i + 2])) {
            out += static_cast<char>(c); // an escape that is already there
        } else {
            // Every other byte becomes '%' and two upper-case hex digits: a space gives "%20", '#'
            // gives "%23".
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0x0f];
        }
    }
    return out;
}

std::string quoteDisplayName(const std::string& name)
{
    std::string out = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

bool isValidHost(const std::string& host)
{
    if (host.empty())
        return true;
    std::string name = host;
    std::string port;
    // A bracketed host may be followed only by ":port"; "[::1]:5060" passes, "[::1]x" fails.
    if (host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string::npos)
            return false;
        name = host.substr(0, close + 1);
        const std::string rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':' || !isValidPort(rest.substr(1)))
                return false;
        }
        return isValidIpv6Reference(name);
    }
    // The first ':' splits name and port, so "host:5060" is checked as host and 5060; an
    // unbracketed IPv6 address fails on its second part.
    const std::size_t colon = host.find(':');
    if (colon != std::string::npos) {
        name = host.substr(0, colon);
        port = host.substr(colon + 1);
        if (!isValidPort(port))
            return false;
    }
    return isValidHostName(name);
}

bool isValidScheme(const std::string& scheme)
{
    if (scheme.empty())
        return true;
    const unsigned char first = static_cast<unsigned char>(scheme[0]);
    // The first character must be a letter, since isAlnum also accepts digits.
    if (!isAlnum(first) || (first >= '0' && first <= '9'))
        return false;
    for (unsigned char c : scheme) {
        if (!isAlnum(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

bool isValidContentType(const std::string& contentType)
{
    const std::size_t slash = contentType.find('/');
    if (slash == std::string::npos)
        return false;
    return isToken(contentType.substr(0, slash)) && isToken(contentType.substr(slash + 1));
}

bool uriText(const std::string& displayName, const std::string& scheme, const std::string& user,
             const std::string& host, std::string& text, std::string& badField)
{
    text.clear();
    badField.clear();
    // The first refused part in this order is the one named. The user is checked only for CR, LF
    // and NUL, because escapeUser turns every other byte into a valid form.
    if (hasLineBreakOrNul(displayName))
        badField = "display name";
    else if (hasLineBreakOrNul(scheme) || !isValidScheme(scheme))
        badField = "scheme";
    else if (hasLineBreakOrNul(user))
        badField = "user";
    else if (hasLineBreakOrNul(host) || !isValidHost(host))
        badField = "host";
    if (!badField.empty())
        return false;
    // The quoted display name and the angle brackets appear only together, as in
    // KvoSipUri::toString.
    if (!displayName.empty())
        text += quoteDisplayName(displayName) + "<";
    if (!scheme.empty())
        text += scheme + ":";
    text += escapeUser(user);
    if (!host.empty())
        text += "@" + host;
    if (!displayName.empty())
        text += ">";
    return true;
}

} // namespace sipText
} // namespace kvoMedia
