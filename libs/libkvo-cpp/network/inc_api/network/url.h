#pragma once
// A URL of protocol, host (an IP address or a host name), port and path.
//
// Parsed from "protocol://host[:port][/path]": the port, when given, ends the host part before
// the first "/"; without one the protocol's default port applies. A text that does not parse
// never throws: the URL keeps what was parsed before the fault (protocol "undefined", port 0
// when nothing was), and the fault is logged at ERROR. A text without a host ("http://",
// "http://:8080/x") is such a fault.
//
// The path is kept without its leading "/": "x" and "/x" given to a constructor are the same
// path, and "protocol://host//x" has the path "/x". toString writes one "/" before the path,
// so a printed URL parses back to the same parts.

#include <network/ip_address.h>
#include <network/port.h>

#include <map>
#include <string>

namespace network {

// Shared constants, defined here so that every source has its own copy, ready before any of
// its own static objects use them.
const std::string PROTOCOL_HTTP = "http";
const std::string PROTOCOL_HTTPS = "https";
const std::string PROTOCOL_RTP = "rtp";
const std::string PROTOCOL_UNDEFINED = "undefined";
const std::string URL_PROTOCOL_SEPARATOR = "://";
const std::string URL_PORT_SEPARATOR = ":";
const std::string URL_PATH_SEPARATOR = "/";
// Lower-case protocol name to its default port.
const std::map<std::string, Port> DEFAULT_PORTS = {
    {PROTOCOL_HTTP, Port(80)},
    {PROTOCOL_HTTPS, Port(443)},
    {PROTOCOL_RTP, Port(0)},
};

class Url
{
public:
    explicit Url(const std::string& url);
    // The host name is stored as given, also when it is an address text. One leading "/" of
    // the path is dropped (see above).
    Url(std::string protocol, const std::string& hostName, Port port, const std::string& path);
    Url(std::string protocol, const IpAddress& address, Port port, const std::string& path);

    const std::string& getProtocol() const { return protocol_; }
    // The host name when there is one, else the address text ("0.0.0.0" when undefined).
    std::string getHost() const;
    const std::string& getHostName() const { return hostName_; }
    const IpAddress& getAddress() const { return address_; }
    Port getPort() const { return port_; }
    const std::string& getPath() const { return path_; }

    // protocol://host:port/path, the port always written, one "/" before the path.
    std::string toString() const;

    // The default port of a protocol (case does not matter), Port(0) for an unknown one.
    static Port defaultPort(const std::string& protocol);

private:
    bool parse(const std::string& url);
    void setHost(const std::string& host);

    std::string protocol_;
    IpAddress address_;
    std::string hostName_;
    Port port_;
    std::string path_;
};

} // namespace network
