/*
 * Produces random integers and hex strings from the kernel's getrandom. One helper loops until
 * every requested byte is filled and aborts the process if the kernel gives no randomness.
 */
#include <sipstack/stack_random.h>

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace sipstack {

namespace {

void fill(void* buffer, std::size_t size)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        // getrandom may return fewer bytes than asked for, so the loop continues from the count
        // already filled. EINTR simply retries.
        const ssize_t got = ::getrandom(bytes + done, size - done, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // No kernel randomness at all: identifiers could be guessed, so nothing goes on.
            std::fprintf(stderr, "getrandom failed: errno %d\n", errno);
            std::abort();
        }
        done += static_cast<std::size_t>(got);
    }
}

} // namespace

std::uint32_t randomU32()
{
    std::uint32_t value = 0;
    fill(&value, sizeof value);
    return value;
}

std::uint64_t randomU64()
{
    std::uint64_t value = 0;
    fill(&value, sizeof value);
    return value;
}

std::string randomHex(std::size_t bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string raw(bytes, '\0');
    fill(raw.data(), raw.size());
    std::string text;
    text.reserve(bytes * 2);
    for (unsigned char c : raw) {
        // Each byte becomes two lowercase hex digits, high nibble first, so 0xA7 gives "a7" and
        // the text is twice as long as the byte count.
        text.push_back(digits[c >> 4]);
        text.push_back(digits[c & 15]);
    }
    return text;
}

} // namespace sipstack
