// The WAV header reader on arbitrary file contents: whatever it accepts must describe
// samples that lie inside the file, in whole 16-bit blocks of a supported format.

#include "audio/pj_wavplaylist.h"

#include <sipstack/stack_log.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = [] {
        sipstack::setLogLevel(0);
        return true;
    }();
    (void)quiet;
    const int fd = ::memfd_create("wav", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    nukMedia::WavFileFormat format;
    if (nukMedia::ReadWavHeader(fd, written, &format) == 0) {
        const std::uint64_t block = 2ull * format.channels;
        if (format.bitsPerSample != 16 || format.channels == 0 || format.sampleRate == 0 ||
            format.dataLength < 400 || format.dataLength % block != 0 || format.dataStart < 44 ||
            format.dataStart + format.dataLength > written)
            __builtin_trap();
    }
    ::close(fd);
    return 0;
}
