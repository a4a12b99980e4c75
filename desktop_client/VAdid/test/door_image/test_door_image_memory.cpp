// What decoding a refused door image costs: each input is decoded by vadid-door-image-peak in a
// process of its own, which reports how far its peak resident set and its peak address space
// grew. An image refused from its header costs no pixel memory, so both stay small; an image
// that is decoded first and refused after costs its whole size in one or the other.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

constexpr long GROWTH_BOUND_KB = 16 * 1024;

struct Cost
{
    bool run = false;
    bool null = false;
    long residentKb = -1;
    long addressSpaceKb = -1;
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
    const int read = std::fscanf(out, "null %d rss_kb %ld vm_kb %ld", &null, &cost.residentKb,
                                 &cost.addressSpaceKb);
    cost.run = pclose(out) == 0 && read == 3;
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

// A PNG of 8192 x 4096 pixels (within the pixel limits) of 16 bits a channel with alpha, which
// a reader decodes to eight bytes a pixel; its pixel data ends after a few bytes.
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

TEST(DoorImageMemory, AnImageBeyondTheLimitsIsRefusedBeforeItsPixelsAreAllocated)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string deepPng = dir.filePath("deep.png").toStdString();
    {
        const QByteArray bytes = deepPngHeader();
        std::ofstream(deepPng, std::ios::binary).write(bytes.constData(), bytes.size());
    }
    struct Case
    {
        const char* what;
        std::string path;
        int skip; // 1 for a fuzz input
    };
    const Case cases[] = {
        // The icon's directory says 256 x 256; the PNG in it says 16000 x 16000 (1 GB as RGBA).
        {"icon file holding only a PNG header", DOOR_IMAGE_REPRO "/ico-png-header-16000-square", 1},
        // The same with the whole PNG: 16000 x 16000 grey pixels (250 MB) in 250 KB.
        {"icon file holding a large PNG", DOOR_IMAGE_BIG_ICON, 1},
        {"PNG of 16 bits a channel at the pixel limits", deepPng, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Cost cost = decodeAlone(c.path, c.skip);
        ASSERT_TRUE(cost.run) << c.path;
        EXPECT_TRUE(cost.null);
        EXPECT_LT(cost.residentKb, GROWTH_BOUND_KB);
        EXPECT_LT(cost.addressSpaceKb, GROWTH_BOUND_KB);
    }
}

} // namespace
