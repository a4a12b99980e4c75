#include "door_image.h"

#include "log_channel.h"

#include <QBuffer>
#include <QImageReader>
#include <QPixelFormat>
#include <QSize>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace dc_gui {

namespace {

// The formats whose reader tells the size from the image's own header and whose decoder
// allocates exactly that: a door image is a camera's still (JPEG), and these few still-image
// formats are read as well. A container such as an icon file is not: its reader tells the size
// of its directory entry and decodes the image that the entry holds at that image's own size.
bool isDoorImageFormat(const QByteArray& format)
{
    static const char* const formats[] = {"jpeg", "png", "gif", "bmp", "ppm", "pgm", "pbm"};
    return std::any_of(std::begin(formats), std::end(formats),
                       [&format](const char* name) { return format == name; });
}

// The bytes a pixel takes in the image that the reader will deliver: its pixel format's where
// the reader tells it before decoding (a PNG of 16 bits a channel takes eight), else four.
int bytesPerPixel(const QImageReader& reader)
{
    const QImage::Format format = reader.imageFormat();
    const int bits =
        format == QImage::Format_Invalid ? 0 : QImage::toPixelFormat(format).bitsPerPixel();
    return std::max(4, (bits + 7) / 8);
}

} // namespace

QImage decodeImageBytes(const QByteArray& bytes)
{
    if (bytes.isEmpty()) {
        KVO_LOG(getLogChannel(), logging::WARN, "door image: no image data");
        return QImage();
    }
    QByteArray data(bytes); // shares, never copies: QBuffer needs a non-const array
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead()) {
        KVO_LOG(getLogChannel(), logging::WARN, "door image: not an image of a known format (% bytes)",
                bytes.size());
        return QImage();
    }
    if (!isDoorImageFormat(reader.format())) {
        KVO_LOG(getLogChannel(), logging::WARN,
                "door image: % data refused (a door image is JPEG, PNG, GIF, BMP or PPM)",
                reader.format().toStdString());
        return QImage();
    }
    // A reader that cannot tell the size before decoding is not trusted with the data.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) {
        KVO_LOG(getLogChannel(), logging::WARN, "door image: % image without a readable size",
                reader.format().toStdString());
        return QImage();
    }
    if (size.width() > MAX_DOOR_IMAGE_SIDE || size.height() > MAX_DOOR_IMAGE_SIDE ||
        static_cast<long long>(size.width()) * size.height() > MAX_DOOR_IMAGE_PIXELS) {
        KVO_LOG(getLogChannel(), logging::WARN,
                "door image: % x % pixels refused (at most % a side and % in all)", size.width(),
                size.height(), MAX_DOOR_IMAGE_SIDE, MAX_DOOR_IMAGE_PIXELS);
        return QImage();
    }
    const long long pixelBytes =
        static_cast<long long>(size.width()) * size.height() * bytesPerPixel(reader);
    if (pixelBytes > MAX_DOOR_IMAGE_BYTES) {
        KVO_LOG(getLogChannel(), logging::WARN,
                "door image: % x % pixels of % bytes each refused (at most % bytes)", size.width(),
                size.height(), bytesPerPixel(reader), MAX_DOOR_IMAGE_BYTES);
        return QImage();
    }
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        KVO_LOG(getLogChannel(), logging::WARN, "door image: % image cannot be read: %",
                reader.format().toStdString(), reader.errorString().toStdString());
        return QImage();
    }
    // The header promised a size; a decoder that delivers another one is not believed.
    if (image.width() > MAX_DOOR_IMAGE_SIDE || image.height() > MAX_DOOR_IMAGE_SIDE ||
        static_cast<long long>(image.width()) * image.height() > MAX_DOOR_IMAGE_PIXELS) {
        KVO_LOG(getLogChannel(), logging::WARN, "door image: decoded to % x % pixels: refused",
                image.width(), image.height());
        return QImage();
    }
    return image;
}

QImage decodeDoorImage(const std::string& content)
{
    const std::size_t end = content.find('\0');
    const std::size_t length = end == std::string::npos ? content.size() : end;
    return decodeImageBytes(
        QByteArray::fromBase64(QByteArray::fromRawData(content.data(), static_cast<int>(length))));
}

} // namespace dc_gui
