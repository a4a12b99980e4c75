#pragma once
// A random identifier of 16 bytes, each between 0 and 254, written as the run of their
// decimal numbers (16 to 48 digits). The bytes come from the kernel's cryptographic random
// source, so identifiers differ between instances and between runs.

#include <array>
#include <cstdint>
#include <string>

namespace utils {

class Uuid
{
public:
    using Bytes = std::array<std::uint8_t, 16>;

    // Throws std::system_error when the system's random source cannot be read.
    Uuid();
    virtual ~Uuid();

    Uuid(const Uuid&) = default;
    Uuid& operator=(const Uuid&) = default;

    // Each byte in unsigned decimal without leading zeros, all run together.
    std::string toString() const;
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

} // namespace utils
