// The door images that the server sends: any bytes through the image decoding, once as the
// image file and once as the base64 text of the notification. A result is null or within the
// size limits; nothing crashes, nothing allocates for a size the header only claims.

#include "door_image.h"

#include <fuzz_check.h>

#include <QCoreApplication>
#include <QImage>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The image format plugins (JPEG, GIF, ICO) are found through the application's paths.
    static QCoreApplication app(*argc, *argv);
    return 0;
}

namespace {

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    checkWithinLimits(dc_gui::decodeImageBytes(bytes));
    checkWithinLimits(dc_gui::decodeDoorImage(bytes.toBase64().toStdString()));
    return 0;
}
