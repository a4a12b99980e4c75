#include "door_image_inputs.h"
#include "jpeg_markers.h"

#include <QBuffer>
#include <QColor>
#include <QImageWriter>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

namespace door_image_test {

namespace {

// A scan header: `ids` (component identifiers), the spectral band and the bit positions.
QByteArray scanHeader(const QByteArray& ids, int start, int end, int high, int low)
{
    QByteArray body(1, static_cast<char>(ids.size()));
    for (const char id : ids) {
        body.append(id);
        body.append('\0'); // DC and AC table 0
    }
    body.append(static_cast<char>(start));
    body.append(static_cast<char>(end));
    body.append(static_cast<char>((high << 4) | low));
    QByteArray out;
    jpegMarker(out, 0xda, body);
    return out;
}

// Entropy-coded bits, a 0 byte stuffed after each 0xff, the last byte filled with ones.
class BitWriter
{
public:
    void put(std::uint32_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            byte_ = static_cast<std::uint8_t>((byte_ << 1) | ((value >> i) & 1));
            if (++filled_ == 8) {
                out_.append(static_cast<char>(byte_));
                if (byte_ == 0xff)
                    out_.append('\0');
                byte_ = 0;
                filled_ = 0;
            }
        }
    }
    QByteArray take()
    {
        while (filled_ != 0)
            put(1, 1);
        return out_;
    }

private:
    QByteArray out_;
    std::uint8_t byte_ = 0;
    int filled_ = 0;
};

// End-of-band runs of 32767 blocks (AC code 1101 and 14 ones) over at least `blocks` blocks
// (what a run claims beyond the scan's last block is dropped).
QByteArray endOfBandRuns(long blocks)
{
    BitWriter bits;
    for (; blocks > 0; blocks -= 32767) {
        bits.put(0xd, 4);
        bits.put(0x3fff, 14);
    }
    return bits.take();
}

// libjpeg's encoder writing into memory; its settings made by `configure`.
template <typename Configure>
QByteArray libjpegEncoded(int width, int height, int components, J_COLOR_SPACE space,
                          Configure configure)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = space;
    jpeg_set_defaults(&info);
    configure(info);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width * components));
    while (info.next_scanline < info.image_height) {
        for (int x = 0; x < width * components; ++x)
            row[static_cast<std::size_t>(x)] =
                static_cast<JSAMPLE>((x * 7 + info.next_scanline) & 0xff);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    QByteArray out(reinterpret_cast<const char*>(buffer), static_cast<int>(size));
    std::free(buffer);
    return out;
}

} // namespace

QByteArray encoded(const QImage& image, const char* format, bool progressive, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    writer.setQuality(quality);
    if (!writer.write(image))
        return QByteArray();
    return bytes;
}

QImage filled(int width, int height, QImage::Format format, QColor colour)
{
    QImage image(width, height, format);
    image.fill(colour);
    return image;
}

QImage cameraPicture(int width, int height, int noise)
{
    QImage image(width, height, QImage::Format_RGB32);
    std::uint32_t state = 12345;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            state = state * 1103515245u + 12345u;
            const int n = noise > 0 ? static_cast<int>((state >> 16) % (noise + 1)) : 0;
            line[x] = qRgb((x * 255 / width + n) & 0xff, (y * 255 / height + n) & 0xff,
                           ((x + y) / 4 + n) & 0xff);
        }
    }
    return image;
}

QByteArray cmykJpeg(int width, int height)
{
    return libjpegEncoded(width, height, 4, JCS_CMYK, [](jpeg_compress_struct&) {});
}

QByteArray arithmeticJpeg(int width, int height)
{
    return libjpegEncoded(width, height, 3, JCS_RGB,
                          [](jpeg_compress_struct& info) { info.arith_code = TRUE; });
}

QByteArray emptyScansJpeg(int width, int height, int components, int scans, bool subsampled)
{
    QByteArray out = progressiveHeader(width, height, components, subsampled);
    QByteArray all;
    for (int c = 1; c <= components; ++c)
        all.append(static_cast<char>(c));
    out.append(scanHeader(all, 0, 0, 0, 0));
    for (int n = 1; n < scans; ++n)
        out.append(scanHeader(QByteArray(1, static_cast<char>(1 + n % components)), 1, 63, 0, 0));
    out.append("\xff\xd9", 2);
    return out;
}

QByteArray refinedScansJpeg(int width, int height, int scans)
{
    const long blocks = static_cast<long>((width + 7) / 8) * ((height + 7) / 8);
    QByteArray out = progressiveHeader(width, height, 1, false);
    out.append(scanHeader("\x01", 0, 0, 0, 0));
    BitWriter dc; // a difference of 0 (code 00) in every block
    for (long b = 0; b < blocks; ++b)
        dc.put(0, 2);
    out.append(dc.take());
    // The first AC scan leaves its last bit to the refinements, which therefore look at every
    // coefficient of every block of their band, however few bits they hold.
    out.append(scanHeader("\x01", 1, 63, 0, 1));
    out.append(endOfBandRuns(blocks));
    for (int n = 2; n < scans; ++n) {
        out.append(scanHeader("\x01", 1, 63, 1, 0));
        out.append(endOfBandRuns(blocks));
    }
    out.append("\xff\xd9", 2);
    return out;
}

} // namespace door_image_test
