#pragma once
// Key material of one connection: the Diffie-Hellman exchange that yields the session key, on
// top of the symmetric key holder.
//
// Secrets live in Crypto++ secure blocks, which are zeroed when released. A helper is used by
// its owner's thread only.

#include <rpc_client/crypto_helper.h>

#include <crypto++/dh.h>
#include <crypto++/secblock.h>

#include <memory>
#include <string>

namespace rpc_client {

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
