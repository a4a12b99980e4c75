#pragma once
// Identifiers that peers must not guess (SSRC, Call-ID, SDP session ids, tags) come from the
// kernel's random source (getrandom), never from a seeded generator.

#include <cstddef>
#include <cstdint>
#include <string>

namespace sipstack {

std::uint32_t randomU32();
std::uint64_t randomU64();
// `bytes` random bytes as lower-case hex (2 x bytes characters).
std::string randomHex(std::size_t bytes);

} // namespace sipstack
