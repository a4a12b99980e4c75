#include <utils/uuid.h>

#include <cerrno>
#include <system_error>

#include <sys/random.h>

namespace utils {

namespace {

// Fills `buffer` from the kernel's random source (blocks only until it is seeded at boot).
void readRandom(std::uint8_t* buffer, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::getrandom(buffer + done, length - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        done += static_cast<std::size_t>(n);
    }
}

} // namespace

Uuid::Uuid()
{
    // Bytes lie in 0..254: a drawn 255 is drawn again, so the others stay equally likely.
    std::uint8_t pool[32];
    std::size_t used = sizeof(pool);
    for (auto& byte : bytes_) {
        for (;;) {
            if (used == sizeof(pool)) {
                readRandom(pool, sizeof(pool));
                used = 0;
            }
            const std::uint8_t candidate = pool[used++];
            if (candidate != 255) {
                byte = candidate;
                break;
            }
        }
    }
}

Uuid::~Uuid() = default;

std::string Uuid::toString() const
{
    std::string out;
    out.reserve(48);
    for (const auto byte : bytes_)
        out += std::to_string(byte);
    return out;
}

} // namespace utils
