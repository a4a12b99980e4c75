#include "jpeg_markers.h"

namespace door_image_test {

void bigEndian(QByteArray& out, std::uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xff));
}

void jpegMarker(QByteArray& out, std::uint8_t code, const QByteArray& body)
{
    out.append('\xff');
    out.append(static_cast<char>(code));
    bigEndian(out, static_cast<std::uint32_t>(body.size() + 2), 2);
    out.append(body);
}

QByteArray progressiveHeader(std::uint32_t width, std::uint32_t height, int components,
                             bool subsampled)
{
    QByteArray out("\xff\xd8", 2);
    jpegMarker(out, 0xdb, QByteArray(1, '\0') + QByteArray(64, '\1'));
    QByteArray frame(1, '\x08');
    bigEndian(frame, height, 2);
    bigEndian(frame, width, 2);
    frame.append(static_cast<char>(components));
    for (int c = 0; c < components; ++c) {
        frame.append(static_cast<char>(c + 1));
        frame.append(c == 0 && subsampled ? '\x22' : '\x11');
        frame.append('\0');
    }
    jpegMarker(out, 0xc2, frame);
    QByteArray tables;
    tables.append('\x00');
    tables.append(QByteArray("\x00\x03\x01", 3) + QByteArray(13, '\0'));
    tables.append("\x00\x01\x02\x03", 4);
    tables.append('\x10');
    tables.append(QByteArray("\x00\x02\x02\x03", 4) + QByteArray(12, '\0'));
    tables.append("\x00\x01\x11\x02\xf0\xe0\x21", 7);
    jpegMarker(out, 0xc4, tables);
    return out;
}

} // namespace door_image_test
