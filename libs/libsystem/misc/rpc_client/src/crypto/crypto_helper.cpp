#include "crypto/dh_crypto_helper.h"

#include <rpc_client/login_crypto.h>

#include <utils/base64.h>

#include <crypto++/aes.h>
#include <crypto++/filters.h>
#include <crypto++/hex.h>
#include <crypto++/integer.h>
#include <crypto++/misc.h>
#include <crypto++/modes.h>
#include <crypto++/osrng.h>
#include <crypto++/sha.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <sys/random.h>

namespace rpc_client {

namespace {

const char NONCE_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr unsigned int NONCE_LENGTH = 10;
constexpr unsigned int GROUP_BITS = 256;
constexpr unsigned int RESEED_BYTES = 32;

// A pool seeded from the operating system, topped up without blocking.
void reseed(CryptoPP::AutoSeededRandomPool& pool)
{
    pool.Reseed(false, RESEED_BYTES);
}

std::string toBase64(const CryptoPP::SecByteBlock& block)
{
    return utils::base64Encode(block.data(), static_cast<unsigned int>(block.size()), false, true);
}

// Decimal digits followed by ".", as Crypto++ writes an integer in decimal.
std::string decimalText(const CryptoPP::Integer& value)
{
    std::ostringstream os;
    os << std::dec << value;
    return os.str();
}

// The kernel's cryptographic source without opening a file; Crypto++'s reader of the system
// source where that call is not available.
void osRandom(CryptoPP::byte* buffer, std::size_t length)
{
    std::size_t filled = 0;
    while (filled < length) {
        const ssize_t n = getrandom(buffer + filled, length - filled, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            CryptoPP::NonblockingRng().GenerateBlock(buffer + filled, length - filled);
            return;
        }
        filled += static_cast<std::size_t>(n);
    }
}

} // namespace

void secureWipe(std::string& text)
{
    if (!text.empty())
        CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>(&text[0]), text.size());
    text.clear();
}

std::string sha256Hex(const std::string& text)
{
    CryptoPP::SHA256 hash;
    CryptoPP::byte digest[CryptoPP::SHA256::DIGESTSIZE];
    hash.CalculateDigest(digest, reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size());
    std::string hex;
    CryptoPP::HexEncoder encoder(new CryptoPP::StringSink(hex), true);
    encoder.Put(digest, sizeof(digest));
    encoder.MessageEnd();
    return hex;
}

std::string generateCnonce()
{
    // Straight from the operating system's source; bytes of 248 and above are drawn again so
    // that every character of the 62 is equally likely.
    constexpr unsigned int ALPHABET_SIZE = sizeof(NONCE_ALPHABET) - 1;
    constexpr unsigned int LIMIT = 256 - 256 % ALPHABET_SIZE;
    CryptoPP::byte random[2 * NONCE_LENGTH];
    std::string nonce;
    nonce.reserve(NONCE_LENGTH);
    while (nonce.size() < NONCE_LENGTH) {
        osRandom(random, sizeof(random));
        for (CryptoPP::byte b : random) {
            if (b < LIMIT && nonce.size() < NONCE_LENGTH)
                nonce += NONCE_ALPHABET[b % ALPHABET_SIZE];
        }
    }
    CryptoPP::SecureWipeArray(random, sizeof(random));
    return nonce;
}

// ---- CryptoHelper ------------------------------------------------------------------------

CryptoHelper::CryptoHelper() = default;

CryptoHelper::~CryptoHelper()
{
    CryptoPP::SecureWipeArray(key_.data(), key_.size());
}

void CryptoHelper::setKey(const std::string& keyText)
{
    std::string bytes = utils::base64Decode(keyText, false);
    CryptoPP::SHA256().CalculateDigest(
        key_.data(), reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size());
    secureWipe(bytes);
}

std::string CryptoHelper::encrypt(const std::string& plainText) const
{
    if (plainText.empty())
        return std::string();
    // CFB is a stream mode: the ciphertext has the plaintext's length, without padding.
    CryptoPP::SecByteBlock cipher(plainText.size());
    const CryptoPP::byte iv[CryptoPP::AES::BLOCKSIZE] = {};
    CryptoPP::CFB_Mode<CryptoPP::AES>::Encryption aes(key_.data(), key_.size(), iv);
    aes.ProcessData(cipher.data(), reinterpret_cast<const CryptoPP::byte*>(plainText.data()),
                    plainText.size());
    return toBase64(cipher);
}

std::string CryptoHelper::decrypt(const std::string& cipherText) const
{
    std::string cipher = utils::base64Decode(cipherText, false);
    // Zero-filled and at least as long as the plaintext (the Base64 text is longer than its
    // bytes), so the result ends at the first zero byte.
    CryptoPP::SecByteBlock plain(std::max(cipherText.size(), cipher.size()) + 1);
    std::memset(plain.data(), 0, plain.size());
    if (!cipher.empty()) {
        const CryptoPP::byte iv[CryptoPP::AES::BLOCKSIZE] = {};
        CryptoPP::CFB_Mode<CryptoPP::AES>::Decryption aes(key_.data(), key_.size(), iv);
        aes.ProcessData(plain.data(), reinterpret_cast<const CryptoPP::byte*>(cipher.data()),
                        cipher.size());
    }
    secureWipe(cipher);
    return std::string(reinterpret_cast<const char*>(plain.data()));
}

// ---- DhCryptoHelper ----------------------------------------------------------------------

DhCryptoHelper::DhCryptoHelper() = default;

DhCryptoHelper::~DhCryptoHelper()
{
    agreedValue_.reset();
    publicKey_.reset();
    privateKey_.reset();
}

void DhCryptoHelper::generateKeys()
{
    CryptoPP::AutoSeededRandomPool pool;
    reseed(pool);
    domain_.AccessGroupParameters().GenerateRandomWithKeySize(pool, GROUP_BITS);

    privateKey_ = std::make_unique<CryptoPP::SecByteBlock>(domain_.PrivateKeyLength());
    publicKey_ = std::make_unique<CryptoPP::SecByteBlock>(domain_.PublicKeyLength());
    agreedValue_ = std::make_unique<CryptoPP::SecByteBlock>(domain_.AgreedValueLength());
    agreed_ = false;

    domain_.GenerateKeyPair(pool, *privateKey_, *publicKey_);

    pKey_ = toBase64(*publicKey_);
    const auto& group = domain_.GetGroupParameters();
    primP_ = decimalText(group.GetModulus());
    rootG_ = decimalText(group.GetGenerator());
}

bool DhCryptoHelper::agree(const std::string& otherPublicKeyText)
{
    agreed_ = false;
    if (!privateKey_)
        return false;
    std::string decoded = utils::base64Decode(otherPublicKeyText, false);
    // The library reads exactly as many bytes as the modulus has: a shorter value would be
    // read past its end, a longer one cut.
    if (decoded.size() != domain_.PublicKeyLength()) {
        secureWipe(decoded);
        return false;
    }
    CryptoPP::SecByteBlock other(reinterpret_cast<const CryptoPP::byte*>(decoded.data()),
                                 decoded.size());
    secureWipe(decoded);
    agreed_ = domain_.Agree(*agreedValue_, *privateKey_, other, true);
    return agreed_;
}

std::string DhCryptoHelper::getSessionKey() const
{
    if (!agreed_ || !agreedValue_)
        return std::string();
    return toBase64(*agreedValue_);
}

} // namespace rpc_client
