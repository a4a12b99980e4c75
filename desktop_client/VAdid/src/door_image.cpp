#include "door_image.h"

#include "log_channel.h"

#include <QBuffer>
#include <QImageReader>
#include <QSize>

#include <cstring>

namespace dc_gui {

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
