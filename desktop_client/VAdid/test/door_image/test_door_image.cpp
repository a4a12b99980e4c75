// The limits of the door-image decoding, read from the header before any pixel is allocated and
// kept by libjpeg while it reads; the one format it reads, and the one WARN line of each refusal.

#include "door_image.h"
#include "door_image_inputs.h"
#include "log_channel.h"

#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

using namespace door_image_test;

// A JPEG whose baseline frame header declares the size, with its Huffman tables and a scan
// header, so that its header is read whole; it lacks the quantisation table, so that an image
// within the limits fails at once when its decoding starts.
QByteArray jpegHeader(int width, int height)
{
    QByteArray out("\xff\xd8\xff\xc0\x00\x11\x08", 7);
    for (const int value : {height, width}) {
        out.append(static_cast<char>(value >> 8));
        out.append(static_cast<char>(value & 0xff));
    }
    out.append("\x03\x01\x22\x00\x02\x11\x00\x03\x11\x00", 10);
    // DC table 0 and AC table 0 of one code each
    out.append("\xff\xc4\x00\x26", 4);
    for (const char kind : {'\x00', '\x10'}) {
        out.append(kind);
        out.append(QByteArray("\x01", 1) + QByteArray(15, '\0'));
        out.append('\0');
    }
    out.append("\xff\xda\x00\x0c\x03\x01\x00\x02\x00\x03\x00\x00\x3f\x00", 14);
    return out;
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
                          Case{1, 8193, true}, Case{8192, 2048, false}, Case{2048, 8192, false},
                          Case{4096, 4096, false}, Case{8192, 2049, true}, Case{4097, 4096, true},
                          Case{8192, 4096, true}, Case{4096, 8192, true}, Case{8192, 4097, true},
                          Case{6000, 6000, true}, Case{30000, 30000, true}}) {
        log.clear();
        const QImage image = dc_gui::decodeImageBytes(jpegHeader(c.width, c.height));
        EXPECT_TRUE(image.isNull());
        // Refused, or (within the limits) read and found without a quantisation table: one WARN
        // either way.
        const auto warnings = log.messages(logging::WARN);
        ASSERT_EQ(warnings.size(), 1u) << c.width << "x" << c.height;
        EXPECT_EQ(warnings[0].find("refused") != std::string::npos, c.refused) << warnings[0];
    }
}

TEST(DoorImage, AJpegWithinTheLimitsDecodes)
{
    const QByteArray jpeg = encoded(filled(3, 2, QImage::Format_RGB32, Qt::gray), "JPG");
    const QImage image = dc_gui::decodeImageBytes(jpeg);
    EXPECT_EQ(image.size(), QSize(3, 2));
    EXPECT_EQ(dc_gui::decodeDoorImage(jpeg.toBase64().toStdString()).size(), QSize(3, 2));
}

// The largest difference between two images' channels; -1 when they differ in size.
int largestDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return -1;
    const QImage left = a.convertToFormat(QImage::Format_RGB32);
    const QImage right = b.convertToFormat(QImage::Format_RGB32);
    int largest = 0;
    for (int y = 0; y < left.height(); ++y) {
        const auto* l = reinterpret_cast<const QRgb*>(left.constScanLine(y));
        const auto* r = reinterpret_cast<const QRgb*>(right.constScanLine(y));
        for (int x = 0; x < left.width(); ++x)
            for (const int d :
                 {qRed(l[x]) - qRed(r[x]), qGreen(l[x]) - qGreen(r[x]), qBlue(l[x]) - qBlue(r[x])})
                largest = std::max(largest, std::abs(d));
    }
    return largest;
}

// A door image is a camera's JPEG still, colour or grey, baseline or progressive: decoded to the
// pixels that Qt's own reader gave for it. Any other format is refused whatever it holds, and
// so are a CMYK and an arithmetic-coded JPEG, which no camera sends: one WARN each.
TEST(DoorImage, OnlyAJpegStillIsReadAndAnythingElseIsRefusedWithOneWarning)
{
    struct Case
    {
        const char* what;
        QByteArray bytes;
        QImage::Format format; // Format_Invalid: refused
        const char* warning;   // a part of the refusal's WARN line
    };
    QFile gif(QStringLiteral(DOOR_IMAGE_CORPUS "/one_pixel.gif"));
    ASSERT_TRUE(gif.open(QIODevice::ReadOnly));
    const QImage picture = cameraPicture(64, 48, 24);
    const Case cases[] = {
        {"JPEG", encoded(picture, "JPG"), QImage::Format_RGB32, nullptr},
        {"JPEG of one colour",
         encoded(filled(32, 24, QImage::Format_RGB32, QColor(20, 120, 200)), "JPG"),
         QImage::Format_RGB32, nullptr},
        {"progressive JPEG", encoded(picture, "JPG", true), QImage::Format_RGB32, nullptr},
        {"grey JPEG", encoded(picture.convertToFormat(QImage::Format_Grayscale8), "JPG"),
         QImage::Format_Grayscale8, nullptr},
        {"PNG", encoded(picture, "PNG"), QImage::Format_Invalid, "png data refused"},
        {"PNG of 16 bits a channel",
         encoded(filled(64, 32, QImage::Format_RGBA64, Qt::blue), "PNG"), QImage::Format_Invalid,
         "png data refused"},
        {"GIF", gif.readAll().mid(1), QImage::Format_Invalid, "gif data refused"},
        {"BMP", encoded(picture, "BMP"), QImage::Format_Invalid, "bmp data refused"},
        {"PPM", encoded(picture, "PPM"), QImage::Format_Invalid, "ppm data refused"},
        {"icon file", encoded(filled(16, 16, QImage::Format_ARGB32, Qt::red), "ICO"),
         QImage::Format_Invalid, "ico data refused"},
        {"text", QByteArray("not an image at all"), QImage::Format_Invalid,
         "not an image of a known format (19 bytes)"},
        {"CMYK JPEG", cmykJpeg(16, 16), QImage::Format_Invalid,
         "JPEG in CMYK (4 components) refused"},
        {"arithmetic-coded JPEG", arithmeticJpeg(16, 16), QImage::Format_Invalid,
         "arithmetic-coded JPEG refused"},
    };
    log_testing::LogCapture log(dc_gui::getLogChannel());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.bytes.isEmpty());
        log.clear();
        const QImage image = dc_gui::decodeImageBytes(c.bytes);
        const auto warnings = log.messages(logging::WARN);
        if (c.format != QImage::Format_Invalid) {
            const QImage byQt = QImage::fromData(c.bytes, "JPG");
            ASSERT_FALSE(byQt.isNull());
            EXPECT_EQ(image.format(), c.format);
            EXPECT_EQ(image.size(), byQt.size());
            EXPECT_LE(largestDifference(image, byQt), 1);
            EXPECT_TRUE(warnings.empty());
        } else {
            EXPECT_TRUE(image.isNull());
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
        }
    }
    // The colour comes out in the right channels.
    const QImage plain = dc_gui::decodeImageBytes(cases[1].bytes);
    ASSERT_FALSE(plain.isNull());
    const QColor colour = plain.pixelColor(16, 12);
    EXPECT_NEAR(colour.red(), 20, 6);
    EXPECT_NEAR(colour.green(), 120, 6);
    EXPECT_NEAR(colour.blue(), 200, 6);
    EXPECT_EQ(colour.alpha(), 255);
}

// libjpeg's errors end the decoding with a null image and its warnings keep it, as Qt's reader
// did: data that end early are shown as far as they go. One WARN line either way, and the
// process goes on.
TEST(DoorImage, DamagedDataGiveOneWarningAndAnImageOnlyWhereLibjpegReadsOn)
{
    const QByteArray whole = encoded(cameraPicture(64, 48, 24), "JPG");
    struct Case
    {
        const char* what;
        QByteArray bytes;
        bool shown;
        const char* warning;
    };
    const Case cases[] = {
        {"cut in the middle of its data", whole.left(whole.size() / 2), true,
         "shown as far as it is readable"},
        {"garbage after the start marker", QByteArray("\xff\xd8", 2) + QByteArray(100, 'x'), false,
         "JPEG data cannot be read"},
        {"only the start marker", QByteArray("\xff\xd8", 2), false, "JPEG data cannot be read"},
        {"cut before its Huffman tables", whole.left(whole.indexOf("\xff\xc4")) + "\xff\xd9", false,
         "JPEG data cannot be read"},
    };
    log_testing::LogCapture log(dc_gui::getLogChannel());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        const QImage image = dc_gui::decodeImageBytes(c.bytes);
        EXPECT_EQ(!image.isNull(), c.shown);
        if (c.shown) {
            EXPECT_EQ(image.size(), QSize(64, 48));
        }
        const auto warnings = log.messages(logging::WARN);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
    }
}

// libjpeg's own limits, at their edges: the scans a JPEG may have, and the working memory beside
// the pixels, which a progressive image's coefficients take (two bytes a sample).
TEST(DoorImage, ScansAndWorkingMemoryAreBoundedByLibjpeg)
{
    struct Case
    {
        const char* what;
        QByteArray bytes;
        bool shown;
        const char* warning;
    };
    const int scans = dc_gui::MAX_DOOR_IMAGE_SCANS;
    const Case cases[] = {
        {"as many scans as allowed", emptyScansJpeg(64, 64, 3, scans), true,
         "shown as far as it is readable"},
        {"one scan more", emptyScansJpeg(64, 64, 3, scans + 1), false,
         "JPEG of more than 32 scans refused"},
        // 2048 x 2048 x 3 samples: 24 MiB of coefficients.
        {"progressive 4:4:4 of 4 megapixels", emptyScansJpeg(2048, 2048, 3, 1), true,
         "shown as far as it is readable"},
        // 2560 x 2560 x 3 samples: 37.5 MiB.
        {"progressive 4:4:4 of 6.5 megapixels", emptyScansJpeg(2560, 2560, 3, 1), false,
         "progressive JPEG refused: decoding it needs more than 32 MiB beside its pixels"},
        // 4096 x 2560 x 1.5 samples: 30 MiB.
        {"progressive 4:2:0 of 10.5 megapixels", emptyScansJpeg(4096, 2560, 3, 1, true), true,
         "shown as far as it is readable"},
        {"progressive 4:2:0 at the pixel limit", emptyScansJpeg(4096, 4096, 3, 1, true), false,
         "needs more than 32 MiB"},
    };
    log_testing::LogCapture log(dc_gui::getLogChannel());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        EXPECT_EQ(!dc_gui::decodeImageBytes(c.bytes).isNull(), c.shown);
        const auto warnings = log.messages(logging::WARN);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Qt's image writers and readers (JPEG, ICO), which make and check the inputs of both test
    // files, are found through the application's paths.
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
