// Decodes one file as a door image in a process of its own and prints what the decoding cost:
//   vadid-door-image-peak FILE [SKIP]
// leaves out the first SKIP bytes of FILE (1 for a fuzz input: its first byte chooses the fuzz
// target's form, 0 being the bytes as they are) and prints one line
//   null <0|1> rss_kb <growth of the peak resident set> vm_kb <growth of the peak address space>
//   cpu_ms <processor time of the decoding, user and system>
// Small images (a JPEG, a progressive JPEG, a PNG and an icon file) are decoded first, so that
// loading libraries and plugins and the first log line are not counted. The address space
// counts what a decoder asked for even where it never touched it (a pixel buffer that reading
// fails to fill).
#include "door_image.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageWriter>

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

long peakResidentKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long processorMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000L +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000L;
}

long peakAddressSpaceKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmPeak:", 0) == 0)
            return std::stol(line.substr(7));
    return -1;
}

QByteArray encoded(const char* format, bool progressive = false)
{
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::gray);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    // The image format plugins are found through the application's paths.
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [SKIP]\n", argv[0]);
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "%s: cannot be read\n", argv[1]);
        return 2;
    }
    const QByteArray bytes = file.readAll().mid(argc > 2 ? std::stoi(argv[2]) : 0);
    for (const char* format : {"JPG", "PNG", "ICO"})
        dc_gui::decodeImageBytes(encoded(format));
    dc_gui::decodeImageBytes(encoded("JPG", true));

    const long resident = peakResidentKb();
    const long addressSpace = peakAddressSpaceKb();
    if (resident <= 0 || addressSpace <= 0) {
        std::fprintf(stderr, "the peak resident set and address space cannot be read\n");
        return 2;
    }
    const long processor = processorMs();
    const bool null = dc_gui::decodeImageBytes(bytes).isNull();
    std::printf("null %d rss_kb %ld vm_kb %ld cpu_ms %ld\n", null ? 1 : 0,
                peakResidentKb() - resident, peakAddressSpaceKb() - addressSpace,
                processorMs() - processor);
    return 0;
}
