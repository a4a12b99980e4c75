#include <network/url.h>

#include "network_log.h"

#include <utils/string_utils.h>

#include <utility>

namespace network {

namespace {

// Decimal digits with an optional "+", at most 65535. `reason` says why a text fails.
bool parsePort(const std::string& text, Port& port, std::string& reason)
{
    std::size_t i = (!text.empty() && text[0] == '+') ? 1 : 0;
    if (i == text.size()) {
        reason = "no digits";
        return false;
    }
    unsigned long value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            reason = "not a decimal number";
            return false;
        }
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > 65535) {
            reason = "above 65535";
            return false;
        }
    }
    port = Port(static_cast<std::uint16_t>(value));
    return true;
}

// The path is kept without the "/" that separates it from the port: "x" and "/x" given to a
// constructor both mean the path x, and toString writes exactly one "/" before the path. A
// parsed "//x" thus keeps its path "/x" through toString and a new parse.
std::string withoutLeadingSeparator(const std::string& path)
{
    if (path.compare(0, URL_PATH_SEPARATOR.size(), URL_PATH_SEPARATOR) == 0)
        return path.substr(URL_PATH_SEPARATOR.size());
    return path;
}

} // namespace

Url::Url(const std::string& url)
    : protocol_(PROTOCOL_UNDEFINED)
    , port_(0)
{
    parse(url);
}

Url::Url(std::string protocol, const std::string& hostName, Port port, const std::string& path)
    : protocol_(std::move(protocol))
    , hostName_(hostName)
    , port_(port)
    , path_(withoutLeadingSeparator(path))
{}

Url::Url(std::string protocol, const IpAddress& address, Port port, const std::string& path)
    : protocol_(std::move(protocol))
    , address_(address)
    , port_(port)
    , path_(withoutLeadingSeparator(path))
{}

std::string Url::getHost() const
{
    return hostName_.empty() ? address_.toString() : hostName_;
}

std::string Url::toString() const
{
    std::string out = protocol_ + URL_PROTOCOL_SEPARATOR + getHost() + URL_PORT_SEPARATOR;
    out += std::to_string(port_.value());
    out += URL_PATH_SEPARATOR;
    out += path_;
    return out;
}

Port Url::defaultPort(const std::string& protocol)
{
    const auto found = DEFAULT_PORTS.find(utils::toLower(protocol));
    return found != DEFAULT_PORTS.end() ? found->second : Port(0);
}

bool Url::parse(const std::string& url)
{
    const std::size_t separator = url.find(URL_PROTOCOL_SEPARATOR);
    if (separator == std::string::npos) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "Invalid URL '%' - protocol separator '%' not found.", url,
                URL_PROTOCOL_SEPARATOR);
        return false;
    }
    const std::size_t hostStart = separator + URL_PROTOCOL_SEPARATOR.size();

    // Host and port end at the first "/" after the protocol; a ":" in the path is no port
    // separator.
    const std::size_t pathSeparator = url.find(URL_PATH_SEPARATOR, hostStart);
    const std::size_t authorityEnd =
        pathSeparator == std::string::npos ? url.size() : pathSeparator;
    std::size_t portSeparator = url.find(URL_PORT_SEPARATOR, hostStart);
    if (portSeparator >= authorityEnd)
        portSeparator = std::string::npos;
    const std::size_t hostEnd = portSeparator == std::string::npos ? authorityEnd : portSeparator;
    // Without a host the URL addresses nothing (it would read as 0.0.0.0).
    if (hostEnd == hostStart) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Invalid URL '%' - the host is empty.", url);
        return false;
    }

    protocol_ = url.substr(0, separator);
    path_ = pathSeparator == std::string::npos
                ? std::string()
                : url.substr(pathSeparator + URL_PATH_SEPARATOR.size());
    setHost(url.substr(hostStart, hostEnd - hostStart));
    if (portSeparator == std::string::npos) {
        port_ = defaultPort(protocol_);
        return true;
    }

    const std::size_t portStart = portSeparator + URL_PORT_SEPARATOR.size();
    const std::string portText = url.substr(portStart, authorityEnd - portStart);
    std::string reason;
    if (!parsePort(portText, port_, reason)) {
        KVO_LOG(getLogChannel(), logging::ERROR, "Port % is not a number or not in range: %",
                portText, reason);
        return false;
    }
    return true;
}

void Url::setHost(const std::string& host)
{
    if (IpAddress::isValid(host, IpAddress::IPV4)) {
        address_ = IpAddress(host, IpAddress::IPV4);
        hostName_.clear();
    } else {
        address_ = IpAddress();
        hostName_ = host;
    }
}

} // namespace network
