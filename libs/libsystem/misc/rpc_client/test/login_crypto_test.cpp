/*
 * Tests the login crypto against fixed answers and against an independent peer. Digests must equal
 * known upper-case hex, and client nonces must be ten distinct alphanumerics. DhCryptoHelper's
 * decimal and Base64 texts are fed to a separate Crypto++ DH object, which has to reach the same
 * agreed value. generateKeys must run before the helper's texts or agree are used; each call
 * replaces the group and clears the last agreed value. CryptoHelper's encrypt and decrypt are
 * checked against vectors made elsewhere and against each other.
 */
#include "crypto/dh_crypto_helper.h"

#include <rpc_client/login_crypto.h>

#include <utils/base64.h>

#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <set>

#include <crypto++/osrng.h>

using namespace rpc_client;

namespace {
// Encodes with the same base64Encode flags as the other texts in this file, so peer values and
// expected keys compare as plain strings.
std::string toBase64(const CryptoPP::SecByteBlock& block)
{
    return utils::base64Encode(block.data(), static_cast<unsigned int>(block.size()), false, true);
}
} // namespace

TEST(LoginCryptoTest, Sha256HexIsTheUpperCaseDigestOfTheBytes)
{
    const struct
    {
        std::string text;
        const char* hex;
    } cases[] = {
        {"", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
        {"abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
        {"T\xc3\xbcrklingel", "C4DA22D82F9FD9F9E6C143CB6314CD46780EECEBCC5B44446E9AB4D29B1F3653"},
        {std::string("a\0b", 3),
         "59B271AE1BBCB1D31D41929817F4B16FB439EB4F31520B5AD1D5CE98920A7138"}, // the zero byte is
                                                                              // hashed too
    };
    // The texts are std::string, which keeps the embedded zero byte that a char pointer would cut
    // off; the digest must match exactly, upper-case hex included.
    for (const auto& c : cases) {
        EXPECT_EQ(sha256Hex(c.text), c.hex);
    }
}

TEST(LoginCryptoTest, ClientNoncesAreTenRandomLettersOrDigits)
{
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string nonce = generateCnonce();
        ASSERT_EQ(nonce.size(), 10u);
        for (char c : nonce)
            ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << nonce;
        seen.insert(nonce);
    }
    // All 200 must differ, since the set shrinks on any repeat.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(LoginCryptoTest, KeyExchangeTextsHaveTheirWireForms)
{
    DhCryptoHelper dh;
    dh.generateKeys();
    // Decimal digits without a leading zero, ending in a dot; the agreement test strips that dot
    // before parsing.
    const std::regex decimal("[1-9][0-9]*\\.");
    EXPECT_TRUE(std::regex_match(dh.getPrimP(), decimal)) << dh.getPrimP();
    EXPECT_TRUE(std::regex_match(dh.getRootG(), decimal)) << dh.getRootG();
    // 32 bytes encode to 44 Base64 characters ending in one '='.
    EXPECT_EQ(dh.getPKey().size(), 44u);
    EXPECT_EQ(dh.getPKey().back(), '=');
    EXPECT_EQ(utils::base64Decode(dh.getPKey(), false).size(), 32u);
    EXPECT_EQ(dh.getSessionKey(), "") << "no agreed value before an agreement";

    const std::string firstGroup = dh.getPrimP();
    // Each generateKeys picks a new group, so the prime changes.
    dh.generateKeys();
    EXPECT_NE(dh.getPrimP(), firstGroup);
}

TEST(LoginCryptoTest, AgreesWithAPeerInTheSameGroup)
{
    DhCryptoHelper dh;
    dh.generateKeys();

    // The peer takes the group from the wire texts, as the server does.
    const auto withoutStop = [](std::string text) {
        text.pop_back();
        return text;
    };
    CryptoPP::AutoSeededRandomPool pool;
    CryptoPP::DH peer(CryptoPP::Integer(withoutStop(dh.getPrimP()).c_str()),
                      CryptoPP::Integer(withoutStop(dh.getRootG()).c_str()));
    // The peer makes its own key pair in the group read back from the helper's texts.
    CryptoPP::SecByteBlock peerPrivate(peer.PrivateKeyLength());
    CryptoPP::SecByteBlock peerPublic(peer.PublicKeyLength());
    peer.GenerateKeyPair(pool, peerPrivate, peerPublic);
    const std::string ownPublic = utils::base64Decode(dh.getPKey(), false);
    CryptoPP::SecByteBlock peerAgreed(peer.AgreedValueLength());
    // The peer computes the shared value from the helper's decoded public key; Agree returns false
    // if it rejects that key.
    ASSERT_TRUE(peer.Agree(peerAgreed, peerPrivate,
                           reinterpret_cast<const CryptoPP::byte*>(ownPublic.data())));

    ASSERT_TRUE(dh.agree(toBase64(peerPublic)));
    // Both sides must hold the same agreed value, compared as Base64.
    EXPECT_EQ(dh.getSessionKey(), toBase64(peerAgreed));
    EXPECT_EQ(dh.getSessionKey().size(), 44u);
    EXPECT_EQ(dh.getSessionKey().back(), '=');

    // New keys: the agreed value of the old ones is gone.
    dh.generateKeys();
    EXPECT_EQ(dh.getSessionKey(), "");
}

TEST(LoginCryptoTest, RefusesPeerValuesOfWrongLengthOrOutsideTheGroup)
{
    DhCryptoHelper dh;
    dh.generateKeys();
    // All zeros and a value of one are 32 bytes long but outside the usable range; 16 and 33 bytes
    // have the wrong length.
    const std::string zeros(32, '\0');
    const std::string one = std::string(31, '\0') + '\x01';
    const std::string shortValue(16, '\x05');
    const std::string longValue(33, '\x05');
    for (const std::string& bytes : {zeros, one, shortValue, longValue}) {
        const std::string text =
            utils::base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<unsigned int>(bytes.size()), false, true);
        EXPECT_FALSE(dh.agree(text)) << text;
        EXPECT_EQ(dh.getSessionKey(), "");
    }
    EXPECT_FALSE(dh.agree("not base64 at all"));
}

TEST(LoginCryptoTest, DecryptsWhatTheServerEncryptsUnderTheSessionKey)
{
    // Vectors made with an independent AES-256-CFB implementation: key = SHA-256 of the
    // 32 agreed bytes 0x01..0x20, all-zero IV.
    const std::string sessionKey = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=";
    const struct
    {
        const char* cipher;
        const char* plain;
    } cases[] = {
        {"5d3r82FHCd2rS24eUZtt", "sip-secret-anna"},
        {"95fsmXnaG90sJDlvDjYnDhP+yV5v0eObvOsdKcBBGE6YRZmqbYEJW3WIEmk=",
         "a longer SIP password of more than one block"},
        {"9cL09n/YDMo=", "cut"}, // the plaintext "cut\0here" ends at its zero byte
        {"", ""},
    };
    CryptoHelper crypto;
    crypto.setKey(sessionKey);
    for (const auto& c : cases)
        EXPECT_EQ(crypto.decrypt(c.cipher), c.plain) << c.cipher;

    CryptoHelper wrongKey;
    wrongKey.setKey("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
    // A wrong key yields some other text, not the plaintext.
    EXPECT_NE(wrongKey.decrypt(cases[0].cipher), cases[0].plain);
}

TEST(LoginCryptoTest, EncryptsToBase64OfTheStreamCipherTextOfThePlaintextsLength)
{
    // Made with python3-cryptography: AES-256-CFB (128-bit feedback), key = SHA-256 of the
    // 32 bytes 0x01..0x20, all-zero IV, standard Base64 with padding.
    const std::string key = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=";
    const struct
    {
        std::string plain;
        const char* cipher;
    } cases[] = {
        {"x", "7g=="},
        {"sip-secret-anna", "5d3r82FHCd2rS24eUZtt"},
        {"sixteen byte msg", "5d74gnLYEI9uDgRaDis1Gg=="},   // one whole block
        {"seventeen bytes!!", "5dL2k3nJG8piVxJGWiM1XMc="},  // one byte into the second
        {std::string("a\0b", 3), "97fi"},                    // a zero byte is encrypted too
        {"T\xc3\xbcrklingel", "wnQ8hHzRF8FrEhw="},
        {"", ""},
    };
    CryptoHelper crypto;
    crypto.setKey(key);
    for (const auto& c : cases) {
        const std::string cipher = crypto.encrypt(c.plain);
        EXPECT_EQ(cipher, c.cipher) << c.plain;
        // Cipher text is exactly as long as the plaintext, with no block padding: 17 bytes stay
        // 17, not 32.
        EXPECT_EQ(utils::base64Decode(cipher, false).size(), c.plain.size()) << c.plain;
        // Texts with a zero byte skip the round trip, since decryption ends at the first zero.
        if (c.plain.find('\0') == std::string::npos) {
            EXPECT_EQ(crypto.decrypt(cipher), c.plain) << "round trip of " << c.plain;
        }
    }

    // A longer text of every byte value but zero comes back whole.
    std::string all;
    for (int i = 1; i < 256; ++i)
        all += static_cast<char>(i);
    EXPECT_EQ(crypto.decrypt(crypto.encrypt(all)), all);

    CryptoHelper otherKey;
    otherKey.setKey("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
    // Another key gives other cipher text for the same plaintext.
    EXPECT_NE(otherKey.encrypt("sip-secret-anna"), "5d3r82FHCd2rS24eUZtt");
}
