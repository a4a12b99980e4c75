/*
 * Checks that a Uuid's text is its 16 bytes in decimal run together, and that its bytes cover 0 to
 * 254 but never 255. It also checks that identifiers differ between two instances and between a
 * forked child and its parent.
 */
#include <utils/uuid.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(Uuid, TextIsTheRunOfTheDecimalBytes)
{
    const utils::Uuid uuid;
    std::string expected;
    for (const auto byte : uuid.bytes())
        expected += std::to_string(byte);
    const std::string text = uuid.toString();
    EXPECT_EQ(text, expected);
    EXPECT_GE(text.size(), 16u);
    EXPECT_LE(text.size(), 48u);
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(c); }));
}

TEST(Uuid, BytesCoverZeroTo254AndNever255)
{
    std::array<int, 256> seen{};
    // 2000 identifiers give 32000 bytes, about 125 for each value, so a value that never appears
    // points to a skewed source rather than to chance.
    for (int i = 0; i < 2000; ++i) {
        const utils::Uuid uuid;
        for (const auto byte : uuid.bytes())
            ++seen[byte];
    }
    EXPECT_EQ(seen[255], 0);
    for (int value = 0; value < 255; ++value)
        EXPECT_GT(seen[value], 0) << value;
}

TEST(Uuid, InstancesDiffer)
{
    const utils::Uuid a;
    const utils::Uuid b;
    EXPECT_NE(a.bytes(), b.bytes());
}

// A process started from this one inherits any state of a seeded or unseeded pseudo-random
// generator; its identifiers must still differ from ours.
TEST(Uuid, DiffersBetweenProcesses)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child draws its own identifier after the fork and sends its 16 bytes back through the
    // pipe, exiting with 1 when the write falls short.
    if (child == 0) {
        const utils::Uuid uuid;
        const auto written = ::write(fds[1], uuid.bytes().data(), uuid.bytes().size());
        ::_exit(written == 16 ? 0 : 1);
    }
    ::close(fds[1]);
    const utils::Uuid ours;
    utils::Uuid::Bytes theirs{};
    EXPECT_EQ(::read(fds[0], theirs.data(), theirs.size()), 16);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(ours.bytes(), theirs);
}

} // namespace
