/*
 * Tests PortRangeManager's search order, block requests, range limits and refusals, along with
 * PortGuard copying, assignment and release across threads. Most tests use a fixture range of ten
 * ports, 20500 to 20509. They read the TRACE and ERROR lines of the library's channel to see when
 * a port is returned.
 */
#include <network/port_range_manager.h>

#include <log_testing/log_capture.h>
#include "network_log.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using network::Port;
using network::PortRangeManager;
using Guards = std::vector<PortRangeManager::PortGuard>;

// Port values in ascending order, since the set orders Ports by number.
std::vector<std::uint16_t> values(const std::set<Port>& ports)
{
    std::vector<std::uint16_t> out;
    for (const auto& port : ports)
        out.push_back(port.value());
    return out;
}

// Reserves ports one by one until `to` is reached and keeps their guards.
Guards reserveUpTo(PortRangeManager& manager, std::uint16_t to)
{
    Guards guards;
    while (guards.empty() || guards.back().getPort().value() < to)
        guards.push_back(manager.reservePort());
    return guards;
}

// Returns the message of a std::runtime_error thrown by the action, or "no error"; other
// exceptions pass through.
std::string runtimeErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

class PortRangeManagerTest : public ::testing::Test
{
protected:
    // Ten ports, 20500 to 20509 inclusive.
    PortRangeManager manager{"Video Manager port range manager", Port(20500), Port(20509)};
};

TEST(Port, PrintsItsNumberAndOrdersByIt)
{
    std::ostringstream os;
    // 65535 prints in full, and 0 prints as a digit.
    os << Port(65535) << ' ' << Port(0);
    EXPECT_EQ(os.str(), "65535 0");
    EXPECT_TRUE(Port(80) < Port(443));
    EXPECT_EQ(Port(), Port(0));
}

TEST_F(PortRangeManagerTest, HandsOutPortsUpwardsFromTheBottom)
{
    const Guards guards = reserveUpTo(manager, 20503);
    ASSERT_EQ(guards.size(), 4u);
    for (std::size_t i = 0; i < guards.size(); ++i)
        EXPECT_EQ(guards[i].getPort(), Port(static_cast<std::uint16_t>(20500 + i)));
}

TEST_F(PortRangeManagerTest, ReturnedPortIsReusedOnlyAfterTheSearchWrapsAround)
{
    Guards guards = reserveUpTo(manager, 20502);
    // Erasing the only holder of 20500 returns it, yet the next reservation still goes above the
    // highest used port, 20502.
    guards.erase(guards.begin()); // returns 20500
    guards.push_back(manager.reservePort());
    EXPECT_EQ(guards.back().getPort(), Port(20503));
}

TEST_F(PortRangeManagerTest, SearchesBottomThenGapsWhenTheTopIsTaken)
{
    Guards guards = reserveUpTo(manager, 20509);
    // Keep 20509 only: the next port is the bottom one.
    guards.erase(guards.begin(), guards.end() - 1);
    guards.push_back(manager.reservePort());
    EXPECT_EQ(guards.back().getPort(), Port(20500));
    // 20500, 20501 and 20509 taken: the first gap.
    guards.push_back(manager.reservePort());
    EXPECT_EQ(guards.back().getPort(), Port(20501));
    guards.push_back(manager.reservePort());
    EXPECT_EQ(guards.back().getPort(), Port(20502));
}

TEST_F(PortRangeManagerTest, FullRangeRefusesAndKeepsItsPorts)
{
    // All ten ports are held, and each refusal below leaves them held.
    Guards guards = reserveUpTo(manager, 20509);
    const std::string expected =
        "PortRangeManager 'Video Manager port range manager': No / Not enough free ports!";
    EXPECT_EQ(runtimeErrorOf([&] { manager.reservePort(); }), expected);
    EXPECT_EQ(runtimeErrorOf([&] { manager.reservePort(); }), expected);
    // Freeing one makes exactly that one available again.
    guards.erase(guards.begin() + 4);
    guards.push_back(manager.reservePort());
    EXPECT_EQ(guards.back().getPort(), Port(20504));
    EXPECT_EQ(runtimeErrorOf([&] { manager.reservePort(); }), expected);
}

TEST(PortRangeManager, BlockRequestsHonourRangeAndGaps)
{
    // A one-port range, with min equal to max.
    PortRangeManager single("single", Port(7000), Port(7000));
    const auto first = single.reservePort();
    EXPECT_EQ(first.getPort(), Port(7000));
    EXPECT_EQ(runtimeErrorOf([&] { single.reservePort(); }),
              "PortRangeManager 'single': No / Not enough free ports!");

    PortRangeManager small("small", Port(100), Port(104));
    // Checked only while nothing is used: 100 + 6 − 1 = 105 > 104.
    EXPECT_EQ(runtimeErrorOf([&] { small.reservePorts(6); }),
              "PortRangeManager 'small': Range to small! MinPort=100, MaxPort=104, "
              "RequestedPorts=6");
    // A request for zero ports is refused as if the range were full.
    EXPECT_EQ(runtimeErrorOf([&] { small.reservePorts(0); }),
              "PortRangeManager 'small': No / Not enough free ports!");
    // Blocks are consecutive: two from the bottom, then three above 101, which fills the range.
    EXPECT_EQ(values(small.reservePorts(2)), (std::vector<std::uint16_t>{100, 101}));
    EXPECT_EQ(values(small.reservePorts(3)), (std::vector<std::uint16_t>{102, 103, 104}));
    // Once ports are used, an oversized request gets the "not enough" message instead of "too
    // small".
    EXPECT_EQ(runtimeErrorOf([&] { small.reservePorts(6); }),
              "PortRangeManager 'small': No / Not enough free ports!");
    // Returned directly, without guards.
    small.returnPort(Port(101));
    small.returnPort(Port(102));
    // 100, 103, 104 used: a block of two fits in the gap, a block of three nowhere.
    EXPECT_EQ(runtimeErrorOf([&] { small.reservePorts(3); }),
              "PortRangeManager 'small': No / Not enough free ports!");
    EXPECT_EQ(values(small.reservePorts(2)), (std::vector<std::uint16_t>{101, 102}));
}

TEST(PortRangeManager, TopOfThePortSpaceDoesNotWrapToZero)
{
    // The range ends at the top of the 16-bit space; the search's long arithmetic keeps 65535 + 1
    // from wrapping to 0.
    PortRangeManager manager("top", Port(65533), Port(65535));
    Guards guards = reserveUpTo(manager, 65535);
    guards.erase(guards.begin()); // 65534 and 65535 stay
    const auto next = manager.reservePort();
    // The top is taken and 65533 lies free below the lowest used port, 65534, so the bottom step
    // picks it.
    EXPECT_EQ(next.getPort(), Port(65533));
    EXPECT_EQ(runtimeErrorOf([&] { manager.reservePort(); }),
              "PortRangeManager 'top': No / Not enough free ports!");
}

TEST(PortRangeManager, RefusesEmptyAndOverlongRangesWithAnError)
{
    log_testing::LogCapture log(network::getLogChannel());
    // The constructor also logs once at ERROR before throwing.
    EXPECT_THROW(PortRangeManager("empty", Port(20510), Port(20509)), std::invalid_argument);
    EXPECT_EQ(log.messages(logging::ERROR).size(), 1u);

    const struct
    {
        long start;
        long width;
        bool valid;
    } cases[] = {
        {20500, 10, true},   {20500, 1, true},   {65535, 1, true},  {0, 65536, true},
        {20500, 0, false},   {20500, -3, false}, {65530, 7, false}, {65536, 1, false},
        {-1, 10, false},     {0, 65537, false},
        // Widths from a settings file may be anything: no overflow on the way to refusing them.
        {1, LONG_MAX, false}, {65535, LONG_MAX, false}, {LONG_MIN, 2, false},
        {LONG_MAX, 1, false},
    };
    // Valid exactly when start is in [0, 65535] and width is between 1 and 65536 − start; 65530
    // with width 7 would end at 65536, one past the top.
    for (const auto& c : cases) {
        if (c.valid) {
            const auto manager = PortRangeManager::fromStartAndWidth("video", c.start, c.width);
            // The last port is start + width − 1; width 65536 from 0 covers the whole space.
            EXPECT_EQ(manager->getMinPort().value(), c.start);
            EXPECT_EQ(manager->getMaxPort().value(), c.start + c.width - 1);
        } else {
            EXPECT_THROW(PortRangeManager::fromStartAndWidth("video", c.start, c.width),
                         std::invalid_argument)
                << c.start << " " << c.width;
        }
    }
}

TEST_F(PortRangeManagerTest, LastCopyOfAGuardReturnsThePortOnce)
{
    log_testing::LogCapture log(network::getLogChannel());
    const std::string returned =
        "PortRangeManager 'Video Manager port range manager': Returned port 20500.";
    {
        // The guard lives on the heap so that it can be dropped while its copy stays alive in this
        // scope.
        auto first = std::make_unique<PortRangeManager::PortGuard>(manager.reservePort());
        const PortRangeManager::PortGuard copy(*first);
        first.reset();
        // The copy still shares the port, so nothing has been returned yet.
        EXPECT_EQ(log.count(logging::TRACE, returned), 0u);
        EXPECT_EQ(copy.getPort(), Port(20500));
    }
    // Leaving the scope drops the last share: one TRACE line and no ERROR from a second return.
    EXPECT_EQ(log.count(logging::TRACE, returned), 1u);
    EXPECT_TRUE(log.messages(logging::ERROR).empty());
}

TEST_F(PortRangeManagerTest, AssignmentReturnsTheOldPortOfItsLastHolder)
{
    log_testing::LogCapture log(network::getLogChannel());
    PortRangeManager::PortGuard a = manager.reservePort(); // 20500
    const PortRangeManager::PortGuard b = manager.reservePort(); // 20501
    PortRangeManager::PortGuard& self = a;
    // Self-assignment through a reference must keep the port; without the early return, the reset
    // would return 20500 and leave the guard empty.
    a = self;
    EXPECT_EQ(a.getPort(), Port(20500));
    EXPECT_EQ(log.count(logging::TRACE, "PortRangeManager 'Video Manager port range manager': "
                                        "Returned port 20500."),
              0u);
    // a was the only holder of 20500, so assigning over it returns 20500.
    a = b;
    EXPECT_EQ(a.getPort(), Port(20501));
    EXPECT_EQ(log.count(logging::TRACE, "PortRangeManager 'Video Manager port range manager': "
                                        "Returned port 20500."),
              1u);
    // A shared holder keeps its port when assigned over.
    PortRangeManager::PortGuard c = manager.reservePort(); // 20502
    // c becomes a third holder of 20501, which a and b already share, so 20501 stays reserved; c's
    // own 20502 goes back.
    c = a;
    EXPECT_EQ(log.count(logging::TRACE, "PortRangeManager 'Video Manager port range manager': "
                                        "Returned port 20501."),
              0u);
}

TEST_F(PortRangeManagerTest, ReturningAFreePortIsLoggedAndIgnored)
{
    log_testing::LogCapture log(network::getLogChannel());
    const auto guard = manager.reservePort();
    // 20505 was never reserved.
    manager.returnPort(Port(20505));
    EXPECT_EQ(log.messages(logging::ERROR),
              std::vector<std::string>{"PortRangeManager 'Video Manager port range manager': "
                                       "Returning port that is not in use?!"});
    // The bogus return changed nothing: the next port is still 20501.
    EXPECT_EQ(manager.reservePort().getPort(), Port(20501));
}

// Copies of one guard dropped on several threads at once: the port goes back exactly once.
TEST_F(PortRangeManagerTest, CopiesReleasedOnDifferentThreadsReturnThePortOnce)
{
    log_testing::LogCapture log(network::getLogChannel());
    // Many rounds give the threads more chances to race on the last release.
    for (int round = 0; round < 200; ++round) {
        std::vector<std::thread> threads;
        {
            const PortRangeManager::PortGuard guard = manager.reservePort();
            for (int i = 0; i < 4; ++i)
                threads.emplace_back([copy = guard]() mutable {
                    const PortRangeManager::PortGuard local(copy);
                    // Copy-constructs and assigns between two holders of the same port on each
                    // thread; whichever copy goes last returns the port.
                    copy = local;
                });
        }
        for (auto& thread : threads)
            thread.join();
    }
    // A second return of a port would have logged "not in use" at ERROR.
    EXPECT_TRUE(log.messages(logging::ERROR).empty());
    // Every port came back: the whole range can be reserved again.
    Guards all;
    // Ten reservations succeed only if no port of the range is still marked used.
    for (int i = 0; i < 10; ++i)
        EXPECT_NO_THROW(all.push_back(manager.reservePort()));
}

} // namespace
