// The I/O manager on a fake server interface, the real client event bus and the gui_base
// notification interface over a recording sink.
#include "door_notifications.h"

#include <client_gui_base/call_events.h>
#include <client_gui_base/io_manager.h>

#include <client_basic/client_log.h>
#include <client_basic/manager.h>
#include <client_core/i_server_requests.h>

#include <event_bus/event_bus.h>
#include <execution/thread_name.h>
#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using client_data_types::Statuscode;
using morl2_client::gui_base::IoManager;
using phone_data_types::Extension;

// Door and light requests as the server interface gets them: recorded with the calling
// thread, answered with `answer`. While held, a request waits inside until released.
class FakeServer : public morl2_client::core::IServerRequests
{
public:
    // Door and light requests both go through enter, which records them on the calling thread and
    // may block there; the record holds the extension, for example "door 101".
    void openDoor(const Extension& extension, Statuscode& status) override
    {
        enter("door " + extension.get(), status);
    }
    void switchLight(Statuscode& status) override { enter("light", status); }

    // A request the I/O manager should not make fails the running test through ADD_FAILURE and
    // leaves its outputs untouched.
    void startCall(const DeviceId&, const Extension&, morl2_client::core::CallId&,
                   Statuscode&) override
    {
        unexpected("startCall");
    }
    void endCall(const DeviceId&, const morl2_client::core::CallId&, Statuscode&) override
    {
        unexpected("endCall");
    }
    void subscribeVideo(const Extension&, const network::Port&,
                        std::vector<video_data_types::VideoStream>&,
                        morl2_client::core::VideoStartFailedReason&, Statuscode&) override
    {
        unexpected("subscribeVideo");
    }
    void unsubscribeVideo(const Extension&, Statuscode&) override
    {
        unexpected("unsubscribeVideo");
    }
    void findContact(const std::string&, std::string&, bool&) override
    {
        unexpected("findContact");
    }
    void getImageList(std::vector<morl2_client::core::ImageListItem>&, Statuscode&) override
    {
        unexpected("getImageList");
    }
    void takeSnapshot(const Extension&, const morl2_client::core::CallId&) override
    {
        unexpected("takeSnapshot");
    }

    void setAnswer(Statuscode answer)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        answer_ = answer;
    }
    // Set before a command, so that the next request stays inside enter until release.
    void hold()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = true;
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_ = false;
        }
        // Wakes both the requests blocked in enter and any caller of waitEntered; each re-checks
        // its own predicate.
        changed_.notify_all();
    }
    // True once a request is inside; false after a generous limit.
    bool waitEntered()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Looks only for any recorded request, so a request recorded earlier makes it return at
        // once.
        return changed_.wait_for(lock, std::chrono::seconds(30),
                                 [this] { return !requests_.empty(); });
    }
    std::vector<std::string> requests() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    std::vector<std::string> threads() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }

private:
    void enter(const std::string& request, Statuscode& status)
    {
        // The request is recorded and announced before the wait, so waitEntered sees it while it
        // is still held. The answer is read after the wait, so a setAnswer made during a hold
        // still applies.
        std::unique_lock<std::mutex> lock(mutex_);
        requests_.push_back(request);
        threads_.push_back(execution::currentThreadName());
        changed_.notify_all();
        changed_.wait(lock, [this] { return !held_; });
        status = answer_;
    }
    void unexpected(const char* request) { ADD_FAILURE() << "unexpected request " << request; }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Requests are answered OK until setAnswer is called.
    Statuscode answer_ = Statuscode::OK;
    bool held_ = false;
    std::vector<std::string> requests_;
    std::vector<std::string> threads_;
};

// A started manager with its bus, fake server and recording sink; stopped with the bus halted.
struct Rig
{
    // The bus starts first because the manager subscribes during start; the death test below shows
    // that a refused subscription fails a check.
    Rig()
    {
        bus.start();
        manager.start(&server, &bus, &notifications);
    }
    // The manager stops before the bus halts, so it leaves the bus while the bus still runs.
    ~Rig()
    {
        manager.stop();
        bus.halt();
    }

    // Returns once the manager has taken the event (queued its work, if any).
    void publish(std::unique_ptr<dto::Item> record,
                 const std::string& name = morl2_client::gui_base::events::LAST_DOOR_CHANGED)
    {
        // Asserted, so a refused event fails the test at once.
        ASSERT_TRUE(bus.acceptEventAndWait(event_bus::makeEvent(name, std::move(record))));
    }
    void publishLastDoor(const std::string& extension)
    {
        auto record = std::make_unique<morl2_client::LastDoorChangedData>();
        *record->extension = extension;
        publish(std::move(record));
    }
    gui_base_test::DoorNotificationSink& sink() { return enqueuer.sink; }

    // Members are built in this order and destroyed in reverse. The manager, declared last, is
    // destroyed before the bus, server and notifications it uses.
    event_bus::EventBus bus{"Client event bus"};
    FakeServer server;
    gui_base_test::DirectEnqueuer enqueuer;
    morl2_client::gui_base::NotificationInterface<gui_base_test::DoorNotificationSink>
        notifications{&enqueuer};
    IoManager manager;
};

class IoManagerTest : public ::testing::Test
{
protected:
    // Declared before rig_, so the capture is in place before the rig's manager starts and
    // outlives it.
    log_testing::LogCapture lines_{morl2_client::getLogChannel()};
    Rig rig_;
};

// One server request per command, whatever it answers; the GUI gets the answer.
TEST_F(IoManagerTest, OpensTheGivenOrTheLastDoorOnce)
{
    struct Case
    {
        const char* label;
        std::vector<std::string> lastDoors; // published in this order before the command
        std::string extension;
        Statuscode answer;
        std::string opened;
        std::string notified;
    };
    // Each case gets its own Rig, so no last door carries over. For example, {"100", "102"} with
    // no door given opens 102, and {"100", ""} clears the last door so the request goes out with
    // an empty extension.
    const std::vector<Case> cases = {
        {"given door, no last door", {}, "101", Statuscode::OK, "101", "door KVO_OK"},
        {"given door before last door", {"100"}, "101", Statuscode::OK, "101", "door KVO_OK"},
        {"no door given: the last door", {"100"}, "", Statuscode::OK, "100", "door KVO_OK"},
        {"the latest last door", {"100", "102"}, "", Statuscode::OK, "102", "door KVO_OK"},
        {"no door at all: asked as is", {}, "", Statuscode::INVID, "", "door KVO_FAILED"},
        {"a cleared last door", {"100", ""}, "", Statuscode::INVID, "", "door KVO_FAILED"},
        {"reply lost", {}, "100", Statuscode::CONNECT, "100", "door KVO_FAILED"},
        {"session lost", {}, "100", Statuscode::NOLOGIN, "100", "door KVO_FAILED"},
        {"a failure above zero", {}, "100", Statuscode::GENERAL_ERROR, "100", "door KVO_FAILED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Cleared for each case, so contains and count see only this case's lines.
        lines_.clear();
        std::vector<std::string> expected;
        {
            Rig rig;
            rig.server.setAnswer(c.answer);
            for (const auto& door : c.lastDoors) {
                rig.publishLastDoor(door);
                expected.push_back("last door " + door);
            }
            // openDoor returns true once the command is taken, without waiting for the server.
            ASSERT_TRUE(rig.manager.openDoor(Extension(c.extension)));
            expected.push_back(c.notified);
            // Each published last door gives one record before the door answer, so the count to
            // wait for is the number of last doors plus one.
            ASSERT_TRUE(rig.sink().waitFor(expected.size()));
            // After the stop, the server's and the sink's lists can no longer grow.
            rig.manager.stop(); // nothing else is left to run
            EXPECT_EQ(rig.server.requests(), std::vector<std::string>{"door " + c.opened});
            EXPECT_EQ(rig.sink().records(), expected);
        }
        // The requested and the resolved extension are both logged at ERROR level, whatever the
        // answer.
        EXPECT_TRUE(lines_.contains(logging::ERROR, "openDoorInternal '" + c.extension + "'!"));
        EXPECT_TRUE(
            lines_.contains(logging::ERROR, "openDoorInternal new extension '" + c.opened + "'!"));
        // The failure line comes once for any answer but OK, including CONNECT and NOLOGIN.
        EXPECT_EQ(
            lines_.count(logging::ERROR, "Opening door with extension '" + c.opened + "' failed!"),
            c.answer == Statuscode::OK ? 0u : 1u);
    }
}

TEST_F(IoManagerTest, SwitchesTheLightOnce)
{
    struct Case
    {
        Statuscode answer;
        std::string notified;
    };
    const std::vector<Case> cases = {{Statuscode::OK, "light KVO_OK"},
                                     {Statuscode::NOPERM, "light KVO_FAILED"},
                                     {Statuscode::CONNECT, "light KVO_FAILED"}};
    // These lists grow across cases because one rig_ serves all three, so each case also expects
    // the earlier requests and records.
    std::vector<std::string> requests, notified;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.toString());
        lines_.clear();
        rig_.server.setAnswer(c.answer);
        ASSERT_TRUE(rig_.manager.switchLight());
        requests.push_back("light");
        notified.push_back(c.notified);
        // Waits for the number of records so far, for example 2 in the second case.
        ASSERT_TRUE(rig_.sink().waitFor(notified.size()));
        EXPECT_EQ(rig_.server.requests(), requests);
        EXPECT_EQ(rig_.sink().records(), notified);
        EXPECT_EQ(lines_.count(logging::ERROR, "Switching light failed!"),
                  c.answer == Statuscode::OK ? 0u : 1u);
    }
}

// The last door goes to the GUI, with its lines; a control character reaches the log escaped.
TEST_F(IoManagerTest, TakesTheLastDoorFromTheBus)
{
    rig_.publishLastDoor("100");
    // The GUI record keeps the raw newline; only the log lines show it as \x0A.
    rig_.publishLastDoor("1\n2");
    ASSERT_TRUE(rig_.sink().waitFor(2));
    EXPECT_EQ(rig_.sink().records(), (std::vector<std::string>{"last door 100", "last door 1\n2"}));
    // Both records were made on the manager's worker, named IoManager::NAME.
    EXPECT_EQ(rig_.sink().threads(), (std::vector<std::string>{IoManager::NAME, IoManager::NAME}));
    EXPECT_TRUE(lines_.contains(logging::DEBUG, "'100' is now last door!"));
    EXPECT_TRUE(lines_.contains(logging::INFO, "setLastDoorImpl '100'!"));
    EXPECT_TRUE(lines_.contains(logging::DEBUG, "'1\\x0A2' is now last door!"));
    EXPECT_TRUE(lines_.contains(logging::INFO, "setLastDoorImpl '1\\x0A2'!"));
    EXPECT_TRUE(rig_.server.requests().empty());
}

// An event without a last-door record is logged and changes nothing: the next opening
// without a door still opens the door set before.
TEST_F(IoManagerTest, AnEventWithoutItsRecordLeavesTheLastDoor)
{
    rig_.publishLastDoor("100");
    // Both a null record and a record of another type under the last-door event name log one
    // unusable-payload error each, hence the count of 2.
    rig_.publish(nullptr);
    rig_.publish(std::make_unique<morl2_client::CallIdChangedData>());
    // With an empty extension the manager opens the last door, still 100.
    ASSERT_TRUE(rig_.manager.openDoor(Extension()));
    ASSERT_TRUE(rig_.sink().waitFor(2));
    EXPECT_EQ(rig_.sink().records(), (std::vector<std::string>{"last door 100", "door KVO_OK"}));
    EXPECT_EQ(rig_.server.requests(), std::vector<std::string>{"door 100"});
    EXPECT_EQ(
        lines_.count(logging::ERROR, "Consumed event 'last door changed' with unusable payload!"),
        2u);
}

// The caller never waits for the server: while a request is under way, further commands are
// taken at once and run after it, in order, on the manager's worker.
TEST_F(IoManagerTest, CommandsQueueBehindARunningRequest)
{
    // The first request stays blocked inside the server until release.
    rig_.server.hold();
    ASSERT_TRUE(rig_.manager.openDoor(Extension(std::string("100"))));
    // Waiting until that request is inside makes the next commands queue behind it instead of
    // racing it.
    ASSERT_TRUE(rig_.server.waitEntered());
    EXPECT_TRUE(rig_.manager.switchLight());
    EXPECT_TRUE(rig_.manager.openDoor(Extension(std::string("101"))));
    // Only the held request has reached the server, although switchLight and the second openDoor
    // already returned true.
    EXPECT_EQ(rig_.server.requests(), std::vector<std::string>{"door 100"});
    rig_.server.release();
    ASSERT_TRUE(rig_.sink().waitFor(3));
    EXPECT_EQ(rig_.server.requests(), (std::vector<std::string>{"door 100", "light", "door 101"}));
    // All three ran on the one worker thread, in the order the commands were given.
    EXPECT_EQ(rig_.server.threads(), std::vector<std::string>(3, IoManager::NAME));
    EXPECT_EQ(rig_.sink().records(),
              (std::vector<std::string>{"door KVO_OK", "light KVO_OK", "door KVO_OK"}));
}

// Refused before start and after stop; subscribed only between them; found by its type.
TEST_F(IoManagerTest, CommandsOutsideStartAndStopAreRefused)
{
    // A separate manager, never started by a Rig; it shares the rig's bus, server and
    // notifications.
    IoManager manager;
    EXPECT_EQ(manager.name(), "I/O manager");
    morl2_client::bsc::ManagerProvider provider;
    provider.addManager(&manager);
    EXPECT_EQ(provider.getManager<IoManager>(), &manager);

    EXPECT_FALSE(manager.openDoor(Extension(std::string("100"))));
    EXPECT_FALSE(manager.switchLight());
    // The rig's own manager already holds a subscription, so counts are compared to the value
    // before this start.
    const std::size_t before = rig_.bus.subscriptionCount();
    manager.start(&rig_.server, &rig_.bus, &rig_.notifications);
    EXPECT_EQ(rig_.bus.subscriptionCount(), before + 1);
    manager.stop();
    EXPECT_EQ(rig_.bus.subscriptionCount(), before);
    EXPECT_FALSE(manager.openDoor(Extension(std::string("100"))));
    EXPECT_FALSE(manager.switchLight());
    manager.stop(); // a second stop does nothing
    EXPECT_TRUE(rig_.server.requests().empty());
    EXPECT_TRUE(rig_.sink().records().empty());
}

// A bus that refuses the subscription or its removal is a failed check.
class RefusingBus : public event_bus::IEventConsumerManager
{
public:
    // add and remove are the results returned by every addConsumer and removeConsumer call.
    RefusingBus(bool add, bool remove)
        : add_(add)
        , remove_(remove)
    {
    }
    bool addConsumer(event_bus::IEventConsumer*, const std::set<std::string>&) override
    {
        return add_;
    }
    bool removeConsumer(event_bus::IEventConsumer*) override { return remove_; }

private:
    bool add_;
    bool remove_;
};

TEST(IoManagerDeathTest, ARefusedSubscriptionEndsTheProcess)
{
    // The child runs the test again from its start, without the threads of earlier tests.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    FakeServer server;
    gui_base_test::DirectEnqueuer enqueuer;
    morl2_client::gui_base::NotificationInterface<gui_base_test::DoorNotificationSink>
        notifications{&enqueuer};
    // With the subscription refused, start itself ends the process on the registerSuccess check.
    EXPECT_DEATH(
        {
            log_testing::reportToStderr();
            RefusingBus bus(false, true);
            IoManager manager;
            manager.start(&server, &bus, &notifications);
        },
        "check failed \\(Register did not work! Event bus not running\\?\\) \\[registerSuccess\\]");
    // Here start succeeds, and the failed check comes from stop, when the bus refuses
    // removeConsumer.
    EXPECT_DEATH(
        {
            log_testing::reportToStderr();
            RefusingBus bus(true, false);
            IoManager manager;
            manager.start(&server, &bus, &notifications);
            manager.stop();
        },
        "check failed \\(Unregister did not work! Event bus not running\\?\\) "
        "\\[unregisterSuccess\\]");
}

} // namespace
