// The door images that the server sends, through the client's own checks and libjpeg's limits:
// only JPEG is read, its size from the header checked against the limits before any pixel is
// decoded, its scans and its decoder's working memory bounded while it is read (door_image.h).
//
// libjpeg and Qt come from the system and are not instrumented: the fuzzer sees only the
// client's branches and would hardly ever get past the format and size checks with bytes alone.
// So the first input byte chooses a form: 0, the bytes as they are; 1 to 4, a PNG, GIF, BMP or
// PPM header that claims the width and height of the next six bytes (three each, as far as the
// format holds them), followed by the rest of the input; 5, a JPEG with a baseline frame header
// that claims them; 6, a JPEG with a progressive frame header that claims them, of 1, 3 (4:4:4 or
// 4:2:0) or 4 components as the top two bits of the second byte say, and its quantisation and
// Huffman tables, so that the rest of the input need only be scans (an SOS marker and its data).
// Each form is decoded as the image file and as the base64 text of the notification.
// - a result is null or within the limits, with a positive size;
// - an image whose header claims more than the limits is refused (null): the size is checked
//   before the decoder allocates for it;
// - anything that is not a JPEG is refused (null).
// ctest and scripts/run-fuzz.sh run it with a malloc limit a little above the largest image's
// pixel memory and an RSS limit a little above those pixels and the decoder's working memory
// (CMakeLists.txt), so a decoder that takes more memory than the limits allow is a finding even
// when the image is refused afterwards. The reproducers (fuzz/repro/door_image) are inputs that
// once did: an icon file whose directory says 256 x 256 and whose PNG says 16000 x 16000 (and the
// whole 16000 x 16000 PNG made at build time by fuzz/make_icon_png.py); a 35-byte GIF whose
// logical screen is 16384 x 16383 around a 1 x 1 frame; a progressive JPEG of 150 bytes and
// 8192 x 4096 pixels of 3 and of 4 components, whose coefficients took 192 and 256 MiB beside
// the pixels.
#include "door_image.h"
#include "jpeg_markers.h"

#include <fuzz_check.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QImage>

#include <cstddef>
#include <cstdint>
#include <string>

// The address sanitizer keeps freed memory resident in a quarantine, 256 MiB by default: four
// images of the largest size, which the RSS limit would have to allow beside the one being
// decoded. A quarantine of 64 MiB still holds the freed memory of the last input or two.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options()
{
    return "quarantine_size_mb=64";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Qt's image code as the program runs it, inside an application.
    static QCoreApplication app(*argc, *argv);
    return 0;
}

namespace {

using door_image_test::bigEndian;
using door_image_test::progressiveHeader;

void checkWithinLimits(const QImage& image)
{
    if (image.isNull())
        return;
    FUZZ_CHECK(image.width() > 0 && image.height() > 0);
    FUZZ_CHECK(image.width() <= dc_gui::MAX_DOOR_IMAGE_SIDE);
    FUZZ_CHECK(image.height() <= dc_gui::MAX_DOOR_IMAGE_SIDE);
    FUZZ_CHECK(static_cast<long long>(image.width()) * image.height() <=
               dc_gui::MAX_DOOR_IMAGE_PIXELS);
}

bool beyondLimits(std::uint32_t width, std::uint32_t height)
{
    return width > static_cast<std::uint32_t>(dc_gui::MAX_DOOR_IMAGE_SIDE) ||
           height > static_cast<std::uint32_t>(dc_gui::MAX_DOOR_IMAGE_SIDE) ||
           static_cast<long long>(width) * height > dc_gui::MAX_DOOR_IMAGE_PIXELS;
}

void littleEndian(QByteArray& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::uint32_t crc32(const QByteArray& bytes)
{
    std::uint32_t crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= static_cast<std::uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A header of `form` claiming width x height (as far as the format holds them: `width` and
// `height` are set to what it claims); `shape` is the second input byte.
QByteArray header(int form, std::uint8_t shape, std::uint32_t& width, std::uint32_t& height)
{
    QByteArray out;
    switch (form) {
    case 1: { // PNG: signature and IHDR (8-bit RGB) with its CRC
        out.append("\x89PNG\r\n\x1a\n", 8);
        QByteArray chunk("IHDR");
        bigEndian(chunk, width, 4);
        bigEndian(chunk, height, 4);
        chunk.append("\x08\x02\x00\x00\x00", 5);
        bigEndian(out, 13, 4);
        out.append(chunk);
        bigEndian(out, crc32(chunk), 4);
        break;
    }
    case 2: // GIF: logical screen, no global colour table
        width &= 0xffff;
        height &= 0xffff;
        out.append("GIF89a");
        littleEndian(out, width, 2);
        littleEndian(out, height, 2);
        out.append("\x00\x00\x00", 3);
        break;
    case 3: // BMP: file header and BITMAPINFOHEADER, 24 bits, uncompressed
        out.append("BM");
        littleEndian(out, 54, 4);
        littleEndian(out, 0, 4);
        littleEndian(out, 54, 4);
        littleEndian(out, 40, 4);
        littleEndian(out, width, 4);
        littleEndian(out, height, 4);
        littleEndian(out, 1, 2);
        littleEndian(out, 24, 2);
        for (int i = 0; i < 6; ++i)
            littleEndian(out, 0, 4);
        break;
    case 4: // PPM
        out.append(QByteArray::fromStdString("P6\n" + std::to_string(width) + " " +
                                             std::to_string(height) + "\n255\n"));
        break;
    case 5: // JPEG: SOI and a baseline frame header, three components
        width &= 0xffff;
        height &= 0xffff;
        out.append("\xff\xd8\xff\xc0\x00\x11\x08", 7);
        bigEndian(out, height, 2);
        bigEndian(out, width, 2);
        out.append("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
        break;
    default: { // JPEG: a progressive frame and its tables
        width &= 0xffff;
        height &= 0xffff;
        static const int components[] = {1, 3, 3, 4};
        const int kind = shape >> 6;
        out = progressiveHeader(width, height, components[kind], kind == 2);
        break;
    }
    }
    return out;
}

// Decodes `bytes` as a file and as text, one after the other (the first image is released
// before the second is decoded, as the program holds one at a time).
void decodeBothWays(const QByteArray& bytes, bool mustBeRefused)
{
    const bool jpeg = bytes.startsWith(QByteArray("\xff\xd8", 2));
    {
        const QImage file = dc_gui::decodeImageBytes(bytes);
        checkWithinLimits(file);
        FUZZ_CHECK(!(mustBeRefused || !jpeg) || file.isNull());
    }
    const QImage text = dc_gui::decodeDoorImage(bytes.toBase64().toStdString());
    checkWithinLimits(text);
    FUZZ_CHECK(!(mustBeRefused || !jpeg) || text.isNull());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        decodeBothWays(QByteArray(), false);
        return 0;
    }
    const int form = data[0] % 7;
    if (form == 0 || size < 7) {
        decodeBothWays(
            QByteArray(reinterpret_cast<const char*>(data) + 1, static_cast<int>(size - 1)), false);
        return 0;
    }
    std::uint32_t width = (std::uint32_t{data[1]} << 16) | (std::uint32_t{data[2]} << 8) | data[3];
    std::uint32_t height = (std::uint32_t{data[4]} << 16) | (std::uint32_t{data[5]} << 8) | data[6];
    QByteArray bytes = header(form, data[1], width, height);
    bytes.append(reinterpret_cast<const char*>(data) + 7, static_cast<int>(size - 7));
    decodeBothWays(bytes, beyondLimits(width, height));
    return 0;
}
