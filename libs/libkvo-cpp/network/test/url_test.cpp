/*
 * Tests network::Url by parsing texts into protocol, address, host name, port and path, printing
 * them back, and checking which parse errors reach the network log channel. A table of ParseCase
 * rows drives the main test. Each row is parsed in turn with a LogCapture cleared before it, so
 * the ERROR lines compared belong to that row only. Further tests check that a printed URL parses
 * back to the same parts, that a dotted IPv4 host keeps its IPv4 tag, that a URL built from parts
 * prints them unchanged, and that the default port ignores the case of the protocol.
 */
#include <network/url.h>

#include <log_testing/log_capture.h>
#include "network_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using network::IpAddress;
using network::Port;
using network::Url;

// One row of the parse table: the input text, then the parts, the printed form and the single
// ERROR line expected from it.
struct ParseCase
{
    std::string text;
    std::string protocol;
    std::string address; // text of the address, "0.0.0.0" when undefined
    std::string hostName;
    // Compared as Port(port); 0 in the rows where no port is written and the protocol has no
    // default, as for rtp and ftp.
    std::uint16_t port;
    // Expected without the one '/' that follows the host: "/stream" gives "stream" and "//x" gives
    // "/x".
    std::string path;
    std::string printed;
    std::string errorLine; // empty: parsed without an error
};

TEST(Url, ParsesAndPrintsTexts)
{
    const ParseCase cases[] = {
        {"rtp://10.0.0.5:20500/stream", "rtp", "10.0.0.5", "", 20500, "stream",
         "rtp://10.0.0.5:20500/stream", ""},
        {"rtp://gateway.local/live/door", "rtp", "0.0.0.0", "gateway.local", 0, "live/door",
         "rtp://gateway.local:0/live/door", ""},
        {"HTTP://gateway.local", "HTTP", "0.0.0.0", "gateway.local", 80, "",
         "HTTP://gateway.local:80/", ""},
        {"HttpS://10.0.0.5/api", "HttpS", "10.0.0.5", "", 443, "api", "HttpS://10.0.0.5:443/api",
         ""},
        {"ftp://gateway.local/x", "ftp", "0.0.0.0", "gateway.local", 0, "x",
         "ftp://gateway.local:0/x", ""},
        {"rtp://gateway.local//x", "rtp", "0.0.0.0", "gateway.local", 0, "/x",
         "rtp://gateway.local:0//x", ""},
        {"http://gateway.local:8080", "http", "0.0.0.0", "gateway.local", 8080, "",
         "http://gateway.local:8080/", ""},
        {"http://gateway.local:+81/", "http", "0.0.0.0", "gateway.local", 81, "",
         "http://gateway.local:81/", ""},
        {"http://gateway.local:65535/", "http", "0.0.0.0", "gateway.local", 65535, "",
         "http://gateway.local:65535/", ""},
        // A ":" in the path belongs to the path.
        {"rtp://gateway.local/a:b", "rtp", "0.0.0.0", "gateway.local", 0, "a:b",
         "rtp://gateway.local:0/a:b", ""},
        {"http://10.0.0.5:8080/cam?x=1:2", "http", "10.0.0.5", "", 8080, "cam?x=1:2",
         "http://10.0.0.5:8080/cam?x=1:2", ""},
        // Faults: the protocol separator is missing, or the port is no 16-bit number.
        {"gateway.local:20500", "undefined", "0.0.0.0", "", 0, "", "undefined://0.0.0.0:0/",
         "Invalid URL 'gateway.local:20500' - protocol separator '://' not found."},
        {"", "undefined", "0.0.0.0", "", 0, "", "undefined://0.0.0.0:0/",
         "Invalid URL '' - protocol separator '://' not found."},
        {"rtp://gateway.local:abc/x", "rtp", "0.0.0.0", "gateway.local", 0, "x",
         "rtp://gateway.local:0/x",
         "Port abc is not a number or not in range: not a decimal number"},
        {"rtp://gateway.local:70000/x", "rtp", "0.0.0.0", "gateway.local", 0, "x",
         "rtp://gateway.local:0/x", "Port 70000 is not a number or not in range: above 65535"},
        {"rtp://gateway.local:-1/x", "rtp", "0.0.0.0", "gateway.local", 0, "x",
         "rtp://gateway.local:0/x",
         "Port -1 is not a number or not in range: not a decimal number"},
        {"rtp://gateway.local:/x", "rtp", "0.0.0.0", "gateway.local", 0, "x",
         "rtp://gateway.local:0/x", "Port  is not a number or not in range: no digits"},
        {"rtp://gateway.local: 80/x", "rtp", "0.0.0.0", "gateway.local", 0, "x",
         "rtp://gateway.local:0/x",
         "Port  80 is not a number or not in range: not a decimal number"},
        // Without a host the text is refused as a whole.
        {"http://", "undefined", "0.0.0.0", "", 0, "", "undefined://0.0.0.0:0/",
         "Invalid URL 'http://' - the host is empty."},
        {"rtp://:20500/x", "undefined", "0.0.0.0", "", 0, "", "undefined://0.0.0.0:0/",
         "Invalid URL 'rtp://:20500/x' - the host is empty."},
        {"http:///x", "undefined", "0.0.0.0", "", 0, "", "undefined://0.0.0.0:0/",
         "Invalid URL 'http:///x' - the host is empty."},
        // A bracketed IPv6 host is split at its first ":".
        {"rtp://[::1]:20500/x", "rtp", "0.0.0.0", "[", 0, "x", "rtp://[:0/x",
         "Port :1]:20500 is not a number or not in range: not a decimal number"},
    };
    log_testing::LogCapture log(network::getLogChannel());
    for (const auto& c : cases) {
        // Cleared for each row; without this an earlier row's ERROR line would be counted against
        // the next row.
        log.clear();
        const Url url(c.text);
        EXPECT_EQ(url.getProtocol(), c.protocol) << c.text;
        EXPECT_EQ(url.getAddress().toString(), c.address) << c.text;
        EXPECT_EQ(url.getHostName(), c.hostName) << c.text;
        EXPECT_EQ(url.getPort(), Port(c.port)) << c.text;
        EXPECT_EQ(url.getPath(), c.path) << c.text;
        EXPECT_EQ(url.toString(), c.printed) << c.text;
        // Only ERROR lines are compared: a row that parses cleanly must log none, and a faulty one
        // exactly its single line.
        const auto errors = log.messages(logging::ERROR);
        if (c.errorLine.empty())
            EXPECT_TRUE(errors.empty()) << c.text;
        else
            EXPECT_EQ(errors, std::vector<std::string>{c.errorLine}) << c.text;
    }
}

// A printed URL parses back to the same parts.
TEST(Url, PrintedUrlParsesBackToTheSameParts)
{
    // Repeated slashes, an empty path, a ':' in the path and an unknown protocol must each survive
    // a print followed by a reparse.
    const char* const texts[] = {"http://h//x",       "rtp://gateway.local///a//b/",
                                 "http://h/",         "http://10.0.0.5:8080//",
                                 "https://h:443/a:b", "x://h"};
    for (const char* text : texts) {
        const Url first(text);
        // The printed text writes the port out, so the second parse reads the port from the text
        // instead of taking a default.
        const Url second(first.toString());
        EXPECT_EQ(second.getProtocol(), first.getProtocol()) << text;
        EXPECT_EQ(second.getHost(), first.getHost()) << text;
        EXPECT_EQ(second.getPort(), first.getPort()) << text;
        EXPECT_EQ(second.getPath(), first.getPath()) << text;
        EXPECT_EQ(second.toString(), first.toString()) << text;
    }
    const Url built("rtp", "gateway.local", Port(5), "//x");
    EXPECT_EQ(built.toString(), "rtp://gateway.local:5//x");
    EXPECT_EQ(Url(built.toString()).getPath(), built.getPath());
}

TEST(Url, ParsedAddressHostKeepsTheIpv4Tag)
{
    const Url url("rtp://10.0.0.5:20500/stream");
    // A dotted host in parsed text fills the address with the IPv4 tag, and getHost gives it back
    // as text.
    EXPECT_EQ(url.getAddress().getVersion(), IpAddress::IPV4);
    EXPECT_EQ(url.getHost(), "10.0.0.5");
    EXPECT_EQ(Url("rtp://gateway.local/x").getAddress().getVersion(), IpAddress::UNDEFINED);
}

TEST(Url, BuiltFromPartsPrintsThemUnchanged)
{
    // Built from strings, even a dotted IPv4 host stays a host name and no address is derived from
    // it, unlike a parsed one.
    const Url byName("rtp", "192.168.1.10", Port(8080), "x");
    EXPECT_EQ(byName.getHostName(), "192.168.1.10");
    EXPECT_EQ(byName.getAddress().getVersion(), IpAddress::UNDEFINED);
    EXPECT_EQ(byName.toString(), "rtp://192.168.1.10:8080/x");
    // A leading '/' of the given path is taken as the separator, so "/x" and "x" print alike and
    // getPath returns "x".
    EXPECT_EQ(Url("rtp", "192.168.1.10", Port(8080), "/x").toString(),
              "rtp://192.168.1.10:8080/x");
    EXPECT_EQ(Url("rtp", "192.168.1.10", Port(8080), "/x").getPath(), "x");

    // Built from an IpAddress, getHost prints the address, and the empty path prints as a single
    // '/'.
    const Url byAddress("https", IpAddress("10.1.2.3", IpAddress::IPV4), Port(443), "");
    EXPECT_EQ(byAddress.getHost(), "10.1.2.3");
    EXPECT_EQ(byAddress.toString(), "https://10.1.2.3:443/");
}

TEST(Url, DefaultPortIgnoresCaseOfProtocol)
{
    // In these checks only http and https have a default port (80 and 443). Any other protocol,
    // the empty one included, gives 0.
    EXPECT_EQ(Url::defaultPort("http"), Port(80));
    EXPECT_EQ(Url::defaultPort("HTTPS"), Port(443));
    EXPECT_EQ(Url::defaultPort("rtp"), Port(0));
    EXPECT_EQ(Url::defaultPort("ftp"), Port(0));
    EXPECT_EQ(Url::defaultPort(""), Port(0));
}

} // namespace
