// The limits of the door-image decoding, read from the header before any pixel is allocated.

#include "door_image.h"
#include "log_channel.h"

#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <QByteArray>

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

} // namespace
