/*
 * Checks SIP URIs and host[:port] text before they are used. verifySipUri bounds the length, has
 * sofia-sip parse the text into a temporary memory home through parseSipUrl, then requires a sip
 * or sips scheme and a non-empty host. parseSocketAddress accepts a bracketed IPv6 address with an
 * optional port, a bare IPv6 address, or an IPv4 address or host name with an optional port. The
 * helpers in the anonymous namespace check one form each.
 */
#include "sip_stack_impl.h"

#include <sofia-sip/sip.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/su_alloc.h>
#include <sofia-sip/url.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace sipstack {
namespace {

bool isHostName(const std::string& text)
{
    if (text.empty() || text.size() > 253)
        return false;
    std::size_t labelStart = 0;
    // Runs one past the end so the last label is checked as if a dot followed it; "a..b" meets an
    // empty label at the second dot and fails.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '.') {
            const std::size_t length = i - labelStart;
            if (length == 0 || length > 63) {
                // A single trailing dot is allowed ("host.example.").
                if (!(length == 0 && i == text.size() && i > 0))
                    return false;
            } else if (text[labelStart] == '-' || text[i - 1] == '-') {
                return false;
            }
            labelStart = i + 1;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '-' && c != '_')
            return false;
    }
    return true;
}

bool isPort(const std::string& text)
{
    if (text.empty() || text.size() > 5)
        return false;
    if (!std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return false;
    // Five digits at most, so atoi cannot overflow; "65536" fails, while "00080" passes as 80.
    return std::atoi(text.c_str()) < 65536;
}

bool isIpv4(const std::string& text)
{
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool isIpv6(const std::string& text)
{
    in6_addr address{};
    return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

} // namespace

bool parseSocketAddress(const std::string& text)
{
    // Empty text counts as valid.
    if (text.empty())
        return true;
    if (text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos || !isIpv6(text.substr(1, close - 1)))
            return false;
        if (close + 1 == text.size())
            return true;
        return text[close + 1] == ':' && isPort(text.substr(close + 2));
    }
    // Tried before the colon split, because a bare address such as "::1" has colons that rfind
    // would take for a port separator.
    if (isIpv6(text))
        return true;
    const std::size_t colon = text.rfind(':');
    const std::string host = colon == std::string::npos ? text : text.substr(0, colon);
    if (colon != std::string::npos && !isPort(text.substr(colon + 1)))
        return false;
    if (isIpv4(host))
        return true;
    // Dotted digits that are no IPv4 address are no host name either.
    if (std::all_of(host.begin(), host.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; }))
        return false;
    return isHostName(host);
}

url_t const* parseSipUrl(su_home_t* home, const std::string& uri)
{
    // A name-addr ("Name <sip:...>") or a bare URI.
    if (uri.find('<') != std::string::npos) {
        // The text is parsed as a To header value, which yields the URI inside the angle brackets.
        sip_to_t* to = sip_to_make(home, uri.c_str());
        return to != nullptr ? to->a_url : nullptr;
    }
    return url_make(home, uri.c_str());
}

status_t verifySipUri(const std::string& uri)
{
    if (uri.empty())
        return SS_SIP_EMISSINGREQURI;
    if (uri.size() > 2048)
        return SS_SIP_EURITOOLONG;
    // The parsed URL lives in this home, so the status is settled before su_home_deinit frees it.
    su_home_t home[1] = {SU_HOME_INIT(home)};
    url_t const* url = parseSipUrl(home, uri);
    status_t status = SS_SUCCESS;
    if (url == nullptr)
        status = SS_SIP_EINVALIDURI;
    else if (url->url_scheme == nullptr || url->url_type == url_invalid)
        status = SS_SIP_EINVALIDURI;
    else if (url->url_type != url_sip && url->url_type != url_sips)
        status = SS_SIP_EINVALIDSCHEME;
    else if (url->url_host == nullptr || url->url_host[0] == '\0')
        status = SS_SIP_EINVALIDURI;
    su_home_deinit(home);
    return status;
}

} // namespace sipstack
