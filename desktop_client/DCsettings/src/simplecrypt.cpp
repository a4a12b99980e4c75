/*
 * Scrambles byte arrays and text under a 64-bit key, and reverses it. The output is a version
 * byte, a flags byte, then a body holding a random lead byte, optional integrity bytes (a 2-byte
 * checksum or a 20-byte SHA-1 digest) and the payload, which may be compressed. The body is XORed
 * with the key bytes and chained to the previous scrambled byte. The flags tell decryptToByteArray
 * which integrity check and decompression to undo. The text methods wrap the byte methods in UTF-8
 * and Base64.
 */
#include "simplecrypt.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QtGlobal>

namespace dc_settings {

namespace {
// Written as the first output byte; decryption rejects any other first byte.
constexpr char version = 3;
// Size in bytes of the SHA-1 digest that precedes the payload when the hash flag is set.
constexpr int sha1Length = 20;
} // namespace

SimpleCrypt::SimpleCrypt(std::uint64_t key_)
{
    assignKey(key_);
}

void SimpleCrypt::assignKey(std::uint64_t key_)
{
    key = key_;
    keyBytes.clear();
    // Key bytes are stored low byte first, so key 0x0102 gives 0x02, 0x01, then six zero bytes;
    // the scramble loops index them with i % 8.
    for (int i = 0; i < 8; ++i)
        keyBytes.append(static_cast<char>((key >> (8 * i)) & 0xff));
}

QByteArray SimpleCrypt::encryptToByteArray(const QByteArray& plain)
{
    if (keyBytes.isEmpty()) {
        qWarning("No key set.");
        error = ErrorNoKeySet;
        return QByteArray();
    }

    QByteArray payload = plain;
    char flags = CryptoFlagNone;
    if (compression == CompressionAlways) {
        payload = qCompress(payload, 9);
        flags |= CryptoFlagCompression;
    } else if (compression == CompressionAuto) {
        const QByteArray compressed = qCompress(payload, 9);
        if (compressed.size() < payload.size()) {
            payload = compressed;
            flags |= CryptoFlagCompression;
        }
    }

    QByteArray integrityData;
    if (integrity == ProtectionChecksum) {
        flags |= CryptoFlagChecksum;
        const quint16 sum = qChecksum(payload.constData(), static_cast<uint>(payload.size()));
        // The checksum is stored high byte first and read back the same way during decryption.
        integrityData.append(static_cast<char>(sum >> 8));
        integrityData.append(static_cast<char>(sum & 0xff));
    } else if (integrity == ProtectionHash) {
        flags |= CryptoFlagHash;
        integrityData = QCryptographicHash::hash(payload, QCryptographicHash::Sha1);
    }

    // The lead byte makes two scrambles of one text differ.
    QByteArray body;
    body.reserve(1 + integrityData.size() + payload.size());
    body.append(static_cast<char>(QRandomGenerator::system()->generate() & 0xff));
    body.append(integrityData);
    body.append(payload);

    char previous = 0;
    // Each byte becomes the plain byte XOR the key byte XOR the previous scrambled byte, so a
    // change to one byte alters every byte after it.
    for (int i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>(body.at(i) ^ keyBytes.at(i % 8) ^ previous);
        previous = body.at(i);
    }

    QByteArray result;
    result.reserve(2 + body.size());
    result.append(version);
    result.append(flags);
    result.append(body);
    error = ErrorNoError;
    return result;
}

QByteArray SimpleCrypt::decryptToByteArray(const QByteArray& scrambled)
{
    if (keyBytes.isEmpty()) {
        qWarning("No key set.");
        error = ErrorNoKeySet;
        return QByteArray();
    }
    if (scrambled.size() < 3)
        return QByteArray();
    if (scrambled.at(0) != version) {
        error = ErrorUnknownVersion;
        qWarning("Invalid version or not a cyphertext.");
        return QByteArray();
    }

    const char flags = scrambled.at(1);
    QByteArray body = scrambled.mid(2);
    char previous = 0;
    // previous must be the scrambled byte, saved before it is overwritten, to match encryption
    // chaining on its output bytes.
    for (int i = 0; i < body.size(); ++i) {
        const char current = body.at(i);
        body[i] = static_cast<char>(current ^ previous ^ keyBytes.at(i % 8));
        previous = current;
    }
    // The lead byte is dropped only after unscrambling, because it is part of the chain.
    body = body.mid(1); // the lead byte

    bool intact = true;
    if (flags & CryptoFlagChecksum) {
        if (body.size() < 2) {
            error = ErrorIntegrityFailed;
            return QByteArray();
        }
        const quint16 stored = static_cast<quint16>((static_cast<unsigned char>(body.at(0)) << 8) |
                                                    static_cast<unsigned char>(body.at(1)));
        body = body.mid(2);
        intact = stored == qChecksum(body.constData(), static_cast<uint>(body.size()));
    } else if (flags & CryptoFlagHash) {
        if (body.size() < sha1Length) {
            error = ErrorIntegrityFailed;
            return QByteArray();
        }
        const QByteArray stored = body.left(sha1Length);
        body = body.mid(sha1Length);
        intact = stored == QCryptographicHash::hash(body, QCryptographicHash::Sha1);
    }
    if (!intact) {
        error = ErrorIntegrityFailed;
        return QByteArray();
    }

    if (flags & CryptoFlagCompression)
        body = qUncompress(body);

    error = ErrorNoError;
    return body;
}

QString SimpleCrypt::encryptText(const QString& text)
{
    // Base64 output is ASCII, so fromLatin1 keeps it exactly; decryptText reverses this with
    // toLatin1.
    return QString::fromLatin1(encryptToByteArray(text.toUtf8()).toBase64());
}

QString SimpleCrypt::decryptText(const QString& text)
{
    return QString::fromUtf8(decryptToByteArray(QByteArray::fromBase64(text.toLatin1())));
}

} // namespace dc_settings
