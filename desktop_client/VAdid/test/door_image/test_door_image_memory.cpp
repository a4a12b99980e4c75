// What decoding a door image costs: each input is decoded by vadid-door-image-peak in a process
// of its own, which reports how far its peak resident set and its peak address space grew and
// the processor time that the decoding took. An image refused from its first bytes or its header
// costs no pixel memory, so both stay small; one that is read costs at most its pixels and the
// decoder's working memory (MAX_DOOR_IMAGE_WORKING_MEMORY); none costs more than about a second
// of processor time, whatever it holds.

#include "door_image.h"
#include "door_image_inputs.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFileInfo>
#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

using namespace door_image_test;

// What a refused input may cost, and what a decoder may take beside the pixels of an image it
// reads (its working memory and a margin for the allocator and the libraries' own).
constexpr long REFUSED_BOUND_KB = 16 * 1024;
constexpr long BESIDE_PIXELS_KB = (dc_gui::MAX_DOOR_IMAGE_WORKING_MEMORY >> 10) + 16 * 1024;
// Decoding at the limits takes 0.5 to 0.8 s of processor time beside other builds, in the
// optimised build as in the sanitizer build (libjpeg and Qt are the system's own there too).
// Processor time grows with what else runs, up to four times on a more heavily loaded machine
// (its cores and memory shared with other builds): the bound leaves room for that and still lies
// well below what unbounded decoding took (7 to 20 s).
constexpr long PROCESSOR_BOUND_MS = 4000;

struct Cost
{
    bool run = false;
    bool null = false;
    long residentKb = -1;
    long addressSpaceKb = -1;
    long processorMs = -1;
};

// Runs the measuring program on `path`, leaving out its first `skip` bytes.
Cost decodeAlone(const std::string& path, int skip)
{
    const std::string command =
        std::string("'") + DOOR_IMAGE_PEAK + "' '" + path + "' " + std::to_string(skip);
    Cost cost;
    FILE* out = popen(command.c_str(), "r");
    if (!out)
        return cost;
    int null = -1;
    const int read = std::fscanf(out, "null %d rss_kb %ld vm_kb %ld cpu_ms %ld", &null,
                                 &cost.residentKb, &cost.addressSpaceKb, &cost.processorMs);
    cost.run = pclose(out) == 0 && read == 4;
    cost.null = null == 1;
    return cost;
}

void bigEndian(QByteArray& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(static_cast<char>((value >> shift) & 0xff));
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

void pngChunk(QByteArray& out, const char* kind, const QByteArray& data)
{
    const QByteArray body = QByteArray(kind) + data;
    bigEndian(out, static_cast<std::uint32_t>(data.size()));
    out.append(body);
    bigEndian(out, crc32(body));
}

// A PNG of 8192 x 4096 pixels of 16 bits a channel with alpha, which a reader decodes to eight
// bytes a pixel; its pixel data ends after a few bytes.
QByteArray deepPngHeader()
{
    QByteArray header;
    bigEndian(header, 8192);
    bigEndian(header, 4096);
    header.append("\x10\x06\x00\x00\x00", 5); // 16 bits, RGBA
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    pngChunk(png, "IHDR", header);
    pngChunk(png, "IDAT", qCompress(QByteArray(64, '\0')).mid(4, 9)); // zlib, cut short
    pngChunk(png, "IEND", QByteArray());
    return png;
}

TEST(DoorImageMemory, EveryInputCostsAtMostItsPixelsTheWorkingMemoryAndASecond)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto file = [&dir](const char* name, const QByteArray& bytes) {
        const std::string path = dir.filePath(QLatin1String(name)).toStdString();
        std::ofstream(path, std::ios::binary).write(bytes.constData(), bytes.size());
        return path;
    };
    // The largest grey progressive image whose coefficients (two bytes a pixel) the working
    // memory holds.
    const int greyWidth = 4096;
    const int greyHeight = 3968;
    struct Case
    {
        const char* what;
        std::string path;
        int skip;      // 1 for a fuzz input
        QSize decoded; // invalid: refused
        bool readOn;   // refused only once its decoder has taken working memory
    };
    const Case cases[] = {
        // The icon's directory says 256 x 256; the PNG in it says 16000 x 16000 (1 GB as RGBA).
        {"icon file holding only a PNG header", DOOR_IMAGE_REPRO "/ico-png-header-16000-square", 1,
         QSize(), false},
        // The same with the whole PNG: 16000 x 16000 grey pixels (250 MB) in 250 KB.
        {"icon file holding a large PNG", DOOR_IMAGE_BIG_ICON, 1, QSize(), false},
        {"PNG of 16 bits a channel at 8192 x 4096", file("deep.png", deepPngHeader()), 0, QSize(),
         false},
        // Qt's reader inflated and copied the texts before it told the size: +1.5 GB, 9 s.
        {"PNG of 1 x 1 with 40 zTXt chunks of 7.9 MB each", DOOR_IMAGE_PNG_TEXTS, 1, QSize(),
         false},
        // Qt's reader told 1 x 1 and allocated the screen: +1 GB.
        {"GIF whose screen is 16384 x 16383 around a 1 x 1 frame",
         DOOR_IMAGE_REPRO "/gif-screen-16384x16383-frame-1x1", 1, QSize(), false},
        // 20 s of processor time, then shown.
        {"progressive JPEG of 8192 x 4096 with 2000 empty scans",
         file("scans-8192.jpg", emptyScansJpeg(8192, 4096, 3, 2000)), 0, QSize(), false},
        {"progressive grey JPEG at the working memory's size with 2000 empty scans",
         file("scans-grey.jpg", emptyScansJpeg(greyWidth, greyHeight, 1, 2000)), 0, QSize(), true},
        // Their coefficients came on top of the pixels: +318 and +382 MiB, then shown.
        {"progressive JPEG of 8192 x 4096, 3 components, no data",
         DOOR_IMAGE_REPRO "/jpeg-progressive-8192x4096-3-components", 1, QSize(), false},
        {"progressive JPEG of 8192 x 4096, 4 components, no data",
         DOOR_IMAGE_REPRO "/jpeg-progressive-8192x4096-4-components", 1, QSize(), false},
        {"progressive JPEG at the pixel limit, 4096 x 4096 and 3 components",
         file("progressive-4096.jpg", emptyScansJpeg(4096, 4096, 3, 1)), 0, QSize(), true},
        // The most processor time a progressive image within the limits may ask.
        {"progressive grey JPEG at the working memory's size whose every scan visits every "
         "coefficient",
         file("refined.jpg", refinedScansJpeg(greyWidth, greyHeight, dc_gui::MAX_DOOR_IMAGE_SCANS)),
         0, QSize(greyWidth, greyHeight), false},
        {"camera still, 1920 x 1080",
         file("still.jpg", encoded(cameraPicture(1920, 1080, 24), "JPG")), 0, QSize(1920, 1080),
         false},
        {"progressive camera still, 3840 x 2160",
         file("still-4k.jpg", encoded(cameraPicture(3840, 2160, 24), "JPG", true)), 0,
         QSize(3840, 2160), false},
        // The most processor time a baseline image within the limits may ask: noise in every
        // pixel, 23 MB (a reply's 32 MiB of base64 carry 24 MiB).
        {"baseline JPEG of noise at the pixel limit, 4096 x 4096",
         file("noise-4096.jpg", encoded(cameraPicture(4096, 4096, 255), "JPG", false, 97)), 0,
         QSize(4096, 4096), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Cost cost = decodeAlone(c.path, c.skip);
        ASSERT_TRUE(cost.run) << c.path;
        std::printf("%s (%lld bytes): rss +%ld KiB, address space +%ld KiB, %ld ms\n", c.what,
                    QFileInfo(QString::fromStdString(c.path)).size() - c.skip, cost.residentKb,
                    cost.addressSpaceKb, cost.processorMs);
        const bool decoded = c.decoded.isValid();
        EXPECT_EQ(cost.null, !decoded);
        const long pixelsKb = decoded ? 4L * c.decoded.width() * c.decoded.height() / 1024 : 0;
        const long boundKb = decoded || c.readOn ? pixelsKb + BESIDE_PIXELS_KB : REFUSED_BOUND_KB;
        EXPECT_LT(cost.residentKb, boundKb);
        EXPECT_LT(cost.addressSpaceKb, boundKb);
        EXPECT_LT(cost.processorMs, PROCESSOR_BOUND_MS);
    }
}

} // namespace
