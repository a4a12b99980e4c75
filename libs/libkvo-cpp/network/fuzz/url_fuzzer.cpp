// URL texts from a peer (the stream URL of a video subscription): parsing never crashes or
// throws, and the printed URL parses back to the same parts and prints the same.

#include <network/url.h>

#include <fuzz_check.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const network::Url url(fuzz::text(data, size));
    const std::string printed = url.toString();
    const network::Url again(printed);
    FUZZ_CHECK(again.getProtocol() == url.getProtocol());
    FUZZ_CHECK(again.getHost() == url.getHost());
    FUZZ_CHECK(again.getPort() == url.getPort());
    FUZZ_CHECK(again.getPath() == url.getPath());
    FUZZ_CHECK(again.toString() == printed);
    // A parsed URL has a host: a name or an address.
    FUZZ_CHECK(url.getProtocol() == network::PROTOCOL_UNDEFINED || !url.getHostName().empty() ||
               url.getAddress().getVersion() != network::IpAddress::UNDEFINED);
    return 0;
}
