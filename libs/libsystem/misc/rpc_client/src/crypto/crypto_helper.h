#pragma once
// Key material of one connection: the Diffie-Hellman exchange that yields the session key and
// the AES-256-CFB decryption of values the server encrypts under it.
//
// Secrets live in Crypto++ secure blocks, which are zeroed when released. A helper is used by
// its owner's thread only.

#include <crypto++/dh.h>
#include <crypto++/secblock.h>

#include <memory>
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

    // `keyText` is Base64 (the session key); the AES key becomes SHA-256 of its bytes.
    void setKey(const std::string& keyText);

    // `cipherText` is Base64 of AES-256-CFB ciphertext (full-block feedback, all-zero IV).
    // The plaintext ends at its first zero byte.
    std::string decrypt(const std::string& cipherText) const;

private:
    int keyLength_ = KEY_LENGTH;
    CryptoPP::SecByteBlock key_;
};

class DhCryptoHelper : public CryptoHelper
{
public:
    DhCryptoHelper();
    ~DhCryptoHelper() override;

    // A new random 256-bit safe-prime group and a new key pair; the agreed value is undefined
    // until the next successful agree().
    void generateKeys();

    // Agreement with the peer's public value (Base64). False when the value does not have
    // the modulus' length or the library rejects it; no agreed value exists then.
    bool agree(const std::string& otherPublicKeyText);

    std::string getPKey() const { return pKey_; }
    std::string getPrimP() const { return primP_; }
    std::string getRootG() const { return rootG_; }

    // The agreed value as Base64; empty while there is none.
    std::string getSessionKey() const;

private:
    std::string pKey_;
    std::string primP_;
    std::string rootG_;
    CryptoPP::DH domain_;
    std::unique_ptr<CryptoPP::SecByteBlock> privateKey_;
    std::unique_ptr<CryptoPP::SecByteBlock> publicKey_;
    std::unique_ptr<CryptoPP::SecByteBlock> agreedValue_;
    bool agreed_ = false;
};

} // namespace rpc_client

namespace rpc_client {

// Overwrites the text's bytes before it is released.
void secureWipe(std::string& text);

} // namespace rpc_client
