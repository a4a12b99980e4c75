// The I/O manager with its real collaborators: the server interface logged in at the
// installation simulator, the client event bus and the gui_base notification interface over a
// recording sink.
#include "door_notifications.h"
#include "logged_in_server.h"

#include <client_gui_base/call_events.h>
#include <client_gui_base/io_manager.h>

#include <client_basic/client_log.h>
#include <log_testing/log_capture.h>

#include <gtest/gtest.h>
#include <json/value.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using morl2_client::gui_base::IoManager;
using phone_data_types::Extension;

using gui_base_test::parse;

class IoManagerPeersTest : public gui_base_test::LoggedInServerTest
{
protected:
    void SetUp() override
    {
        sim_.setData("doors", parse(R"([{"id": 1, "hasAudio": true, "hasVideo": true,
                                         "name": "Door 1", "number": "100"}])"));
        ASSERT_NO_FATAL_FAILURE(logIn());
        manager_.start(&server_, &bus_, &notifications_);

        // The call manager's word on the last door.
        auto record = std::make_unique<morl2_client::LastDoorChangedData>();
        *record->extension = "100";
        ASSERT_TRUE(bus_.acceptEventAndWait(event_bus::makeEvent(
            morl2_client::gui_base::events::LAST_DOOR_CHANGED, std::move(record))));
        ASSERT_TRUE(sink().waitFor(1));
    }

    void TearDown() override
    {
        manager_.stop();
        logOut();
    }

    gui_base_test::DoorNotificationSink& sink() { return enqueuer_.sink; }

    std::size_t requestsOf(const std::string& method)
    {
        std::size_t count = 0;
        for (const auto& request : sim_.requests())
            count += request["method"].asString() == method ? 1 : 0;
        return count;
    }

    gui_base_test::DirectEnqueuer enqueuer_;
    morl2_client::gui_base::NotificationInterface<gui_base_test::DoorNotificationSink>
        notifications_{&enqueuer_};
    IoManager manager_;
};

// Without a door given the last door opens, once; the light switches once.
TEST_F(IoManagerPeersTest, OpensTheLastDoorAndSwitchesTheLight)
{
    ASSERT_TRUE(manager_.openDoor(Extension()));
    ASSERT_TRUE(sink().waitFor(2));
    ASSERT_TRUE(manager_.switchLight());
    ASSERT_TRUE(sink().waitFor(3));
    EXPECT_EQ(sink().records(),
              (std::vector<std::string>{"last door 100", "door KVO_OK", "light KVO_OK"}));
    const Json::Value effects = sim_.state()["effects"];
    EXPECT_EQ(effects["doorOpenings"], parse(R"(["100"])"));
    EXPECT_EQ(effects["lightSwitches"].asInt(), 1);
}

// The opening request (the second, with the server's nonce) is carried out but its reply is
// lost: the door has opened once, nothing is sent again, and the GUI hears of the failure.
TEST_F(IoManagerPeersTest, AnOpeningWhoseReplyIsLostIsNotRepeated)
{
    log_testing::LogCapture lines(morl2_client::getLogChannel());
    sim_.misbehave("openDoor2", "nth:2:drop");
    ASSERT_TRUE(manager_.openDoor(Extension()));
    ASSERT_TRUE(sink().waitFor(2));
    EXPECT_EQ(sink().records(), (std::vector<std::string>{"last door 100", "door KVO_FAILED"}));
    EXPECT_EQ(sim_.state()["effects"]["doorOpenings"], parse(R"(["100"])"));
    EXPECT_EQ(requestsOf("openDoor2"), 2u);
    EXPECT_EQ(relogin_.calls.load(), 0);
    EXPECT_TRUE(lines.contains(logging::INFO, "Request failed with status 'CONNECT'. Not repeated: "
                                              "the server may have carried it out."));
    EXPECT_TRUE(lines.contains(logging::ERROR, "Opening door with extension '100' failed!"));
}

} // namespace
