/*
 * Wraps a port number in its own type that can only be built explicitly, so a plain integer never
 * becomes a Port unnoticed. Every comparison goes by the number, so ports order numerically in a
 * std::set or std::map.
 */
#pragma once
// A port number, unsigned 16 bits. Port(0) stands for "no port known".

#include <cstdint>
#include <iosfwd>

namespace network {

class Port
{
public:
    constexpr Port() = default;
    // A wider integer must be range-checked before it is cast, because the cast keeps only the low
    // 16 bits: Port(static_cast<std::uint16_t>(65536)) is Port(0).
    constexpr explicit Port(std::uint16_t value)
        : value_(value)
    {}

    constexpr std::uint16_t value() const { return value_; }

    constexpr bool operator==(const Port& other) const { return value_ == other.value_; }
    constexpr bool operator!=(const Port& other) const { return value_ != other.value_; }
    constexpr bool operator<(const Port& other) const { return value_ < other.value_; }
    constexpr bool operator<=(const Port& other) const { return value_ <= other.value_; }
    constexpr bool operator>(const Port& other) const { return value_ > other.value_; }
    constexpr bool operator>=(const Port& other) const { return value_ >= other.value_; }

private:
    // The default of 0 makes Port() equal to Port(0).
    std::uint16_t value_ = 0;
};

// The number in decimal.
std::ostream& operator<<(std::ostream& os, const Port& port);

} // namespace network
