#pragma once
// Scrambling of a short text under a 64-bit key, for the stored server password when no
// secret store is reachable. This hides the password from a casual look at the file; it is
// no protection against someone who can read the library. The file holding the result is
// kept owner-only.
//
// Scrambled form: version byte 3, flags byte (1 compressed, 2 checksum, 4 SHA-1), then the
// body (a random lead byte, the integrity data, the payload), each byte XORed with a key byte
// and the previous scrambled byte.

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace dc_settings {

class SimpleCrypt
{
public:
    enum CompressionMode { CompressionAuto = 0, CompressionAlways = 1, CompressionNever = 2 };
    enum IntegrityProtectionMode { ProtectionNone = 0, ProtectionChecksum = 1, ProtectionHash = 2 };
    enum Error {
        ErrorNoError = 0,
        ErrorNoKeySet = 1,
        ErrorUnknownVersion = 2,
        ErrorIntegrityFailed = 3
    };
    enum CryptoFlag {
        CryptoFlagNone = 0,
        CryptoFlagCompression = 1,
        CryptoFlagChecksum = 2,
        CryptoFlagHash = 4
    };

    SimpleCrypt() = default;
    explicit SimpleCrypt(std::uint64_t key);

    void assignKey(std::uint64_t key);
    bool hasKey() const { return !keyBytes.isEmpty(); }

    QByteArray encryptToByteArray(const QByteArray& plain);
    QByteArray decryptToByteArray(const QByteArray& scrambled);
    QString encryptText(const QString& text);
    QString decryptText(const QString& text);

    std::uint64_t key = 0;
    QByteArray keyBytes;
    int compression = CompressionAuto;
    int integrity = ProtectionChecksum;
    int error = ErrorNoError;
};

} // namespace dc_settings
