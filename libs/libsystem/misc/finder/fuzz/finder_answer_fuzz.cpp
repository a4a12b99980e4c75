// Finder answers as a datagram delivers them: the text up to its first zero byte, split into
// seven fields.
#include <finder/finder.h>

#include <fuzz_check.h>

#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::size_t length = std::min(size, finder::MAX_ANSWER_SIZE);
    const void* zero = std::memchr(data, 0, length);
    const std::string answer(reinterpret_cast<const char*>(data),
                             zero ? static_cast<const std::uint8_t*>(zero) - data : length);
    std::string f[7];
    if (finder::parseServerInfo(answer, f[0], f[1], f[2], f[3], f[4], f[5], f[6])) {
        // The fields put back together give the answer again.
        std::string joined = f[0];
        for (int i = 1; i < 7; ++i)
            joined += "|" + f[i];
        FUZZ_CHECK(joined == answer);
        for (int i = 0; i < 6; ++i)
            FUZZ_CHECK(f[i].find('|') == std::string::npos && f[i].find('\\') == std::string::npos);
        finder::isValidServerAddress(f[1]);
    }
    return 0;
}
