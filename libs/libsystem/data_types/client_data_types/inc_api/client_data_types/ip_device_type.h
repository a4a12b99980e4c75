#pragma once
// The kind of client that logs in (sent as "clientType"); the desktop client is PCSOFTWARE.

#include <cstdint>
#include <string>

namespace client_data_types {

class IpDeviceType
{
public:
    enum Value : std::int32_t {
        UNDEFINED = -1,
        IPHONE = 1,
        PCSOFTWARE = 2,
        SIPPHONE = 3,
        EXTERNAL_PHONE_DEVICE = 4,
        BRAKKO_RVX_CLIENT = 5,
        MORVANE = 6,
    };

    constexpr IpDeviceType(std::int32_t value = UNDEFINED)
        : value_(value)
    {
    }

    constexpr std::int32_t value() const { return value_; }
    constexpr operator std::int32_t() const { return value_; }

    // The enumerator name; "_ENUM_MACRO_FAILURE_" for any other value.
    std::string toString() const;

private:
    std::int32_t value_;
};

} // namespace client_data_types
