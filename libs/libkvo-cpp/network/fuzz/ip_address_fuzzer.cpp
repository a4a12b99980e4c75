// Address texts from settings and peers: parsing never crashes or throws; a text counts as
// valid exactly when it gives an address, and that address's text gives the same address.

#include <network/ip_address.h>

#include <fuzz_check.h>

#include <cstdint>
#include <string>
#include <typeinfo>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using network::IpAddress;
    const std::string text = fuzz::text(data, size);
    const bool valid = IpAddress::isValid(text, IpAddress::IPV4);
    const IpAddress address(text, IpAddress::IPV4);
    FUZZ_CHECK(address.getVersion() == IpAddress::IPV4);
    const std::string printed = address.toString();
    if (!valid) {
        FUZZ_CHECK(printed == "0.0.0.0");
        return 0;
    }
    FUZZ_CHECK(IpAddress::isValid(printed, IpAddress::IPV4));
    const IpAddress again(printed, IpAddress::IPV4);
    FUZZ_CHECK(again.toString() == printed);
    FUZZ_CHECK(again.isV6() == address.isV6());
    if (!address.isV6()) {
        FUZZ_CHECK(IpAddress(address.toUint32(), true).toString() == printed);
    } else {
        try {
            address.toUint32();
            FUZZ_CHECK(!"an IPv6 address has no 32-bit value");
        } catch (const std::bad_cast&) {
        }
    }
    return 0;
}
