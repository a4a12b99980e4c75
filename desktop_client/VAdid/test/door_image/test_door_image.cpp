// The limits of the door-image decoding, read from the header before any pixel is allocated,
// and the formats it reads.

#include "door_image.h"
#include "log_channel.h"

#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QImage>

namespace {

// A binary PPM that declares the size and carries no pixels.
QByteArray ppmHeader(int width, int height)
{
    return QByteArray("P6\n") + QByteArray::number(width) + ' ' + QByteArray::number(height) +
           "\n255\n";
}

TEST(DoorImage, SizesAboveTheLimitsAreRefusedFromTheHeader)
{
    struct Case
    {
        int width;
        int height;
        bool refused;
    };
    log_testing::LogCapture log(dc_gui::getLogChannel());
    for (const Case& c : {Case{8192, 1, false}, Case{1, 8192, false}, Case{8193, 1, true},
                          Case{1, 8193, true}, Case{8192, 4096, false}, Case{4096, 8192, false},
                          Case{8192, 4097, true}, Case{6000, 6000, true}, Case{30000, 30000, true}}) {
        log.clear();
        const QImage image = dc_gui::decodeImageBytes(ppmHeader(c.width, c.height));
        EXPECT_TRUE(image.isNull());
        // Refused, or (within the limits) read and found without pixels: one WARN either way.
        const auto warnings = log.messages(logging::WARN);
        ASSERT_EQ(warnings.size(), 1u) << c.width << "x" << c.height;
        EXPECT_EQ(warnings[0].find("refused") != std::string::npos, c.refused) << warnings[0];
    }
}

TEST(DoorImage, APpmWithinTheLimitsDecodes)
{
    QByteArray ppm = ppmHeader(3, 2);
    ppm.append(QByteArray(3 * 2 * 3, '\x7f'));
    const QImage image = dc_gui::decodeImageBytes(ppm);
    EXPECT_EQ(image.size(), QSize(3, 2));
    EXPECT_EQ(dc_gui::decodeDoorImage(ppm.toBase64().toStdString()).size(), QSize(3, 2));
}

QByteArray encoded(const char* format, int width, int height,
                   QImage::Format pixels = QImage::Format_RGB32)
{
    QImage image(width, height, pixels);
    image.fill(QColor(20, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return bytes;
}

// The door_image fuzz target's seed input `name`, without its first byte (0: the bytes as they
// are).
QByteArray corpusFile(const char* name)
{
    QFile file(QStringLiteral(DOOR_IMAGE_CORPUS "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll().mid(1);
}

// A door image is a camera's JPEG still; the other still-image formats whose header tells the
// size that is decoded are read too. An icon file is refused whatever it holds: its directory
// tells another size than that of the image in it.
TEST(DoorImage, TheStillImageFormatsAreReadAndAnIconFileIsRefused)
{
    struct Case
    {
        const char* what;
        QByteArray bytes;
        QSize size; // invalid: refused
    };
    const Case cases[] = {
        {"JPEG", encoded("JPG", 32, 24), QSize(32, 24)},
        {"PNG", encoded("PNG", 8, 6), QSize(8, 6)},
        {"PNG of 16 bits a channel", encoded("PNG", 64, 32, QImage::Format_RGBA64), QSize(64, 32)},
        {"GIF", corpusFile("one_pixel.gif"), QSize(1, 1)},
        {"BMP", encoded("BMP", 5, 3), QSize(5, 3)},
        {"PPM", encoded("PPM", 3, 5), QSize(3, 5)},
        {"icon file", encoded("ICO", 16, 16, QImage::Format_ARGB32), QSize()},
    };
    log_testing::LogCapture log(dc_gui::getLogChannel());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        const QImage image = dc_gui::decodeImageBytes(c.bytes);
        if (c.size.isValid()) {
            EXPECT_EQ(image.size(), c.size);
            EXPECT_TRUE(log.messages(logging::WARN).empty());
        } else {
            EXPECT_TRUE(image.isNull());
            const auto warnings = log.messages(logging::WARN);
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_NE(warnings[0].find("ico data refused"), std::string::npos) << warnings[0];
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The image format plugins (JPEG, GIF, ICO) are found through the application's paths.
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
