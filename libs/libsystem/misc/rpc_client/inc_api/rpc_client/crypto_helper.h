#pragma once
// A symmetric key and AES-256-CFB under it (full-block feedback, all-zero IV): the decryption
// of values the server encrypts under the session key, and the encryption that turns a text
// into a stable Base64 identifier.
//
// The key is derived from a Base64 text as SHA-256 of its bytes and is zeroed when the holder
// is released. A holder is used by its owner's thread only.

#include <array>
#include <string>

namespace rpc_client {

class CryptoHelper
{
public:
    static constexpr int KEY_LENGTH = 32;

    CryptoHelper();
    virtual ~CryptoHelper();

    CryptoHelper(const CryptoHelper&) = delete;
    CryptoHelper& operator=(const CryptoHelper&) = delete;

    // `keyText` is Base64 (the standard alphabet); the AES key becomes SHA-256 of its bytes.
    void setKey(const std::string& keyText);

    // Standard Base64 ("=" padded) of the ciphertext, which is exactly as long as the
    // plaintext; an empty plaintext gives an empty text.
    std::string encrypt(const std::string& plainText) const;

    // `cipherText` is Base64 of ciphertext made as by encrypt. The plaintext ends at its
    // first zero byte.
    std::string decrypt(const std::string& cipherText) const;

private:
    std::array<unsigned char, KEY_LENGTH> key_{};
};

// Overwrites the text's bytes before it is released.
void secureWipe(std::string& text);

} // namespace rpc_client
