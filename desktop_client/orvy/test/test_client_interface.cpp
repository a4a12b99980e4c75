// The desktop client interface over the real client core environment, with the media engine
// without sound on free loopback ports and the gui_base environment: start and stop leave
// nothing behind and run the gui_base managers inside the core's start and stop, a gui_base
// command reaches its manager and comes back as a notification, and a start that fails on a
// taken SIP port leaves the object stopped with nothing running.

#include "sip_peer.h"

#include <orvy/client_interface.h>
#include <orvy_testing/client_rig.h>

#include <client_basic/client_log.h>
#include <kvomedia/i_kvo_media.h>

#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace morl2_client;

using orvy_testing::eventually;

std::size_t threads()
{
    return orvy_testing::threadCount();
}
std::size_t descriptors()
{
    return orvy_testing::descriptorCount();
}

// The configuration as the desktop client makes it; no server is reached (ports 1), SIP on
// the given port.
core::ClientConfiguration configuration(std::uint16_t sipPort)
{
    return core::ClientConfiguration(2, "PC", "1.9.0", 5, 60, "", "", "", "", "", "", "", "", "",
                                     "", 50, 50, 50, 1, 4, sipPort, 41000, 100, 20500, 10, false, 1,
                                     false, 0, false, false, 1, L"");
}

std::uint16_t freeSipPort()
{
    return static_cast<std::uint16_t>(testpeer::freeUdpPort());
}

struct CountingCallback : bsc::INotificationQueueCallback
{
    void notificationAvailable() override { ++calls; }
    std::atomic<int> calls{0};
};

// A GUI that pops and runs each notification at once, on the sending thread, and counts the
// answers to reqDndSettings.
struct DndGui : bsc::INotificationQueueCallback, desktop::IdleNotificationSink
{
    void notificationAvailable() override
    {
        client->getNotificationDequeuer().pop()->execute(*this);
    }
    void notifyReqDndSettingsImpl(const core::NotificationStatus& status,
                                  const gui_base::DndSettings&) override
    {
        if (status == core::NotificationStatus::KVO_OK)
            ++dndAnswers;
    }
    desktop::ClientInterface* client = nullptr;
    std::atomic<int> dndAnswers{0};
};

using testpeer::HeldUdpPort;

std::string refusal(const std::function<void()>& call)
{
    try {
        call();
    } catch (const bsc::Exception& e) {
        return e.what();
    }
    return "(no exception)";
}

// One whole cycle first: the process-wide parts (the logger, the media libraries' own
// threads and descriptors made once) are then in place for the counts.
void warmUp()
{
    CountingCallback callback;
    desktop::ClientInterface client(&callback, configuration(freeSipPort()));
    client.start();
    client.stop();
}

TEST(DesktopClientInterface, StartAndStopLeaveThreadsAndDescriptorsAsBefore)
{
    warmUp();
    const std::size_t threadsBefore = threads();
    const std::size_t descriptorsBefore = descriptors();
    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle + 1));
        DndGui gui;
        desktop::ClientInterface client(&gui, configuration(freeSipPort()));
        gui.client = &client;
        client.start();
        EXPECT_EQ(client.getState(), bsc::State::KVO_STARTED);
        EXPECT_GT(threads(), threadsBefore);
        // A gui_base command reaches the call manager, whose answer comes back through the
        // notification queue.
        client.getCommandInterface().reqDndSettings();
        EXPECT_TRUE(eventually([&] { return gui.dndAnswers == 1; }));
        client.stop();
        EXPECT_EQ(client.getState(), bsc::State::KVO_STOPPED);
        EXPECT_EQ(refusal([&] { client.getCommandInterface().reqDndSettings(); }),
                  "Cannot enqueue command: Not running!");
    }
    EXPECT_TRUE(eventually([&] { return threads() <= threadsBefore; }))
        << threads() << " threads, " << threadsBefore << " before";
    EXPECT_TRUE(eventually([&] { return descriptors() <= descriptorsBefore; }))
        << descriptors() << " descriptors, " << descriptorsBefore << " before";
}

TEST(DesktopClientInterface, AStartThatFailsOnATakenSipPortLeavesItStoppedWithNothingRunning)
{
    warmUp();
    const std::size_t threadsBefore = threads();
    HeldUdpPort held;
    ASSERT_NE(held.port(), 0);
    {
        CountingCallback callback;
        desktop::ClientInterface client(&callback, configuration(held.port()));
        log_testing::LogCapture log(getLogChannel());
        std::int32_t code = 0;
        try {
            client.start();
        } catch (const kvoMedia::initFailed& failure) {
            code = failure.code();
        }
        EXPECT_EQ(code, 1006);
        EXPECT_TRUE(log.contains(logging::ERROR, "Could not start!"));
        EXPECT_EQ(client.getState(), bsc::State::KVO_STOPPED);
        EXPECT_TRUE(eventually([&] { return threads() <= threadsBefore; }))
            << threads() << " threads, " << threadsBefore << " before";
        EXPECT_EQ(refusal([&] { client.getCommandInterface().reqDndSettings(); }),
                  "Cannot enqueue command: Not running!");
    }
    EXPECT_EQ(threads(), threadsBefore);
}

// The gui_base environment starts inside the core's start (after the media engine) and stops
// inside the core's stop: after the login, whose logout goes through the gui_base call manager,
// and before the bus.
TEST(DesktopClientInterface, TheGuiBaseEnvironmentRunsInsideTheCoreEnvironment)
{
    warmUp();
    CountingCallback callback;
    desktop::ClientInterface client(&callback, configuration(freeSipPort()));
    log_testing::LogCapture log(getLogChannel());
    client.start();
    client.stop();
    const std::vector<std::string> milestones = {
        "Created kvoMedia.",
        "Starting GUI base environment.",
        "Started GUI base environment.",
        "Started ClientInterface!",
        "Stopping ClientInterface!",
        "Login state machine stopped in state 'Waiting for initial login data'.",
        "Stopping GUI base environment.",
        "Stopped GUI base environment.",
        "Stopped ClientInterface!",
    };
    std::vector<std::string> seen;
    for (const auto& line : log.lines())
        if (std::find(milestones.begin(), milestones.end(), line.message) != milestones.end())
            seen.push_back(line.message);
    EXPECT_EQ(seen, milestones);
}

} // namespace
