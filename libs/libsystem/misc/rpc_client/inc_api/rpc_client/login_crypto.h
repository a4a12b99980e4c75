#pragma once
// Hashing and nonces of the secured JSON-RPC login, also used by the client core to hash a
// password before it is stored.

#include <string>

namespace rpc_client {

// SHA-256 of the text's bytes as 64 upper-case hexadecimal digits.
std::string sha256Hex(const std::string& text);

// A fresh client nonce: 10 letters or digits from the system's cryptographic random source.
std::string generateCnonce();

} // namespace rpc_client
