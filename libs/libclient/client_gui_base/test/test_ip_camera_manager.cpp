// The IP camera manager on the real client event bus, the in-memory configuration store and
// the gui_base notification interface over a recording sink.
#include "fake_config_manager.h"
#include "services_notifications.h"

#include <client_gui_base/ip_camera_manager.h>

#include <client_basic/client_log.h>
#include <client_core/core_events.h>

#include <event_bus/event_bus.h>
#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using morl2_client::gui_base::IpCamera;
using morl2_client::gui_base::IpCameraManager;
using Records = std::vector<std::string>;

IpCamera camera(unsigned id, const std::string& name, const std::string& url)
{
    IpCamera c;
    c.id = id;
    c.name = name;
    c.url = url;
    return c;
}

// A started manager with its bus, store (or none) and recording sink; stopped with the bus
// halted.
struct Rig
{
    explicit Rig(bool withStore = true)
    {
        bus.start();
        manager.start(&notifications, withStore ? &store : nullptr, &bus);
    }
    ~Rig()
    {
        manager.stop();
        bus.halt();
    }

    // Waits until the sink holds `count` records and returns them.
    Records recordsAfter(std::size_t count)
    {
        EXPECT_TRUE(sink().waitFor(count)) << "only " << sink().records().size() << " records";
        return sink().records();
    }
    // Returns once the manager has taken the event (queued its work).
    void publish(const std::string& name)
    {
        ASSERT_TRUE(bus.acceptEventAndWait(event_bus::makeEvent(name)));
    }
    gui_base_test::ServicesNotificationSink& sink() { return enqueuer.sink; }

    event_bus::EventBus bus{"Client event bus"};
    gui_base_test::FakeConfigManager store;
    gui_base_test::ServicesEnqueuer enqueuer;
    morl2_client::gui_base::NotificationInterface<gui_base_test::ServicesNotificationSink>
        notifications{&enqueuer};
    IpCameraManager manager;
};

// Ids are never given twice while their camera remains: after a delete, an add takes one
// more than the largest id, so an update or delete always reaches the camera it names.
TEST(IpCameraManagerTest, AnAddTakesTheLargestIdPlusOne)
{
    Rig rig(false);
    rig.manager.addIpCamera("a", "rtsp://a", true);
    rig.manager.addIpCamera("b", "rtsp://b", true);
    rig.manager.addIpCamera("c", "rtsp://c", true);
    rig.manager.deleteIpCamera(1, true);
    rig.manager.addIpCamera("d", "rtsp://d", true);
    rig.manager.setIpCamera(camera(2, "c2", "rtsp://c2"), true);
    rig.manager.deleteIpCamera(1, true);
    rig.manager.setIpCamera(camera(1, "x", "rtsp://x"), true);
    rig.manager.deleteIpCamera(3, true);
    rig.manager.addIpCamera("e", "rtsp://e", true);
    rig.manager.reqIpCameraList();
    EXPECT_EQ(rig.recordsAfter(11),
              (Records{
                  "add KVO_OK 0 a rtsp://a",
                  "add KVO_OK 1 b rtsp://b",
                  "add KVO_OK 2 c rtsp://c",
                  "delete camera KVO_OK 1",
                  "add KVO_OK 3 d rtsp://d",
                  "set KVO_OK",
                  "delete camera KVO_FAILED 1",
                  "set KVO_FAILED",
                  "delete camera KVO_OK 3",
                  // The largest is 2 again: 3 is free once more.
                  "add KVO_OK 3 e rtsp://e",
                  "cameras KVO_OK [0 a rtsp://a, 2 c2 rtsp://c2, 3 e rtsp://e]",
              }));
    for (const std::string& thread : rig.sink().threads())
        EXPECT_EQ(thread, IpCameraManager::NAME);
}

// Each change asked with save writes the section (names and URLs, no ids); a refused update
// or delete writes nothing. A load gives ids from 0 in stored order and writes nothing.
TEST(IpCameraManagerTest, KeepsItsSectionInTheStore)
{
    std::string stored;
    {
        Rig rig;
        EXPECT_EQ(rig.store.consumers().size(), 1u);
        rig.manager.addIpCamera("a", "rtsp://u:p@a/1", true);
        rig.manager.addIpCamera("b", "rtsp://b", false);
        rig.manager.deleteIpCamera(9, true);
        rig.manager.setIpCamera(camera(7, "x", "y"), true);
        rig.manager.setIpCamera(camera(1, "b2", "rtsp://b2"), true);
        rig.recordsAfter(5);
        rig.manager.reqIpCameraList(); // queued behind the saves
        rig.recordsAfter(6);
        EXPECT_EQ(rig.store.writes(), 2u);
        stored = rig.store.section("cameras");
        EXPECT_EQ(stored,
                  R"([{"name":"a","url":"rtsp://u:p@a/1"},{"name":"b2","url":"rtsp://b2"}])");
        rig.manager.stop();
        EXPECT_TRUE(rig.store.consumers().empty());
    }

    const struct
    {
        const char* label;
        std::string section;
        Records records;
    } loads[] = {
        {"two cameras",
         stored,
         {"add KVO_OK 0 a rtsp://u:p@a/1", "add KVO_OK 1 b2 rtsp://b2",
          "cameras KVO_OK [0 a rtsp://u:p@a/1, 1 b2 rtsp://b2]"}},
        {"no section", "", {"cameras KVO_OK []"}},
        {"a broken section", R"([{"name":"a","url":)", {"cameras KVO_OK []"}},
    };
    for (const auto& load : loads) {
        SCOPED_TRACE(load.label);
        Rig rig;
        rig.manager.addIpCamera("old", "rtsp://old", false); // replaced by the load
        if (!load.section.empty())
            rig.store.setSection("cameras", load.section);
        rig.manager.loadConfig();
        const Records records = rig.recordsAfter(1 + load.records.size());
        EXPECT_EQ(Records(records.begin() + 1, records.end()), load.records);
        EXPECT_EQ(rig.store.writes(), 0u);
    }
}

// A change made while the manager stops is still saved: its queued save would be refused.
TEST(IpCameraManagerTest, AChangeJustBeforeTheStopIsSaved)
{
    Rig rig;
    rig.manager.addIpCamera("a", "rtsp://a", true);
    rig.manager.stop();
    EXPECT_EQ(rig.store.section("cameras"), R"([{"name":"a","url":"rtsp://a"}])");
    EXPECT_EQ(rig.store.writes(), 1u);
}

// Without a store nothing registers and load and save change nothing.
TEST(IpCameraManagerTest, WithoutStoreLoadAndSaveDoNothing)
{
    Rig rig(false);
    rig.manager.addIpCamera("a", "rtsp://a", true);
    rig.manager.loadConfig();
    rig.manager.saveConfig();
    rig.manager.reqIpCameraList();
    EXPECT_EQ(rig.recordsAfter(2),
              (Records{"add KVO_OK 0 a rtsp://a", "cameras KVO_OK [0 a rtsp://a]"}));
    EXPECT_TRUE(rig.store.consumers().empty());
    EXPECT_EQ(rig.store.writes(), 0u);
}

// A logout empties the list without a notification or a save; observations are only
// acknowledged, whatever camera they name.
TEST(IpCameraManagerTest, LogoutEmptiesTheListAndObservationsAreAcknowledged)
{
    Rig rig;
    rig.manager.addIpCamera("a", "rtsp://a", true);
    rig.manager.addIpCamera("b", "rtsp://b", true);
    rig.recordsAfter(2);
    rig.publish(morl2_client::events::LOGGED_OUT);
    rig.publish(morl2_client::events::LOGGED_IN); // not for this manager
    rig.manager.reqIpCameraList();
    rig.manager.startIpCameraObservation(camera(0, "gone", "rtsp://gone"));
    rig.manager.stopIpCameraObservation(camera(42, "", ""));
    rig.manager.addIpCamera("c", "rtsp://c", false);
    EXPECT_EQ(rig.recordsAfter(6),
              (Records{"add KVO_OK 0 a rtsp://a", "add KVO_OK 1 b rtsp://b", "cameras KVO_OK []",
                       "start KVO_OK", "stop KVO_OK", "add KVO_OK 0 c rtsp://c"}));
    EXPECT_EQ(rig.store.writes(), 2u); // the two adds' saves; none for the logout
}

// Each change is logged in its own words, with the id it acts on.
TEST(IpCameraManagerTest, LogsEachChange)
{
    log_testing::LogCapture lines(morl2_client::getLogChannel());
    {
        Rig rig;
        rig.manager.addIpCamera("a", "rtsp://a", false);
        rig.manager.setIpCamera(camera(0, "b", "rtsp://b"), false);
        rig.manager.deleteIpCamera(0, false);
        rig.recordsAfter(3);
    }
    for (const char* text :
         {"Adding camera 'a' at url 'rtsp://a' with id '0'.",
          "Updating camera '0' with name 'b' at url 'rtsp://b'.", "Deliting camera with id '0'."})
        EXPECT_TRUE(lines.contains(logging::DEBUG, text)) << text;
}

// A stream URL's user name and password reach no log line, of any module.
TEST(IpCameraManagerTest, LogsUrlsWithoutUserInformation)
{
    log_testing::LogCapture lines(morl2_client::getLogChannel(),
                                  log_testing::LogCapture::Scope::AllModules);
    {
        Rig rig;
        rig.manager.addIpCamera("door", "rtsp://admin:S3cret-1@10.0.0.5:554/live?x=S3cret-2", true);
        rig.manager.setIpCamera(camera(0, "door", "http://viewer:S3cret-3@cam.local/mjpg"), true);
        rig.manager.reqIpCameraList();
        rig.recordsAfter(3);
    }
    bool shown = false;
    for (const auto& line : lines.lines()) {
        EXPECT_EQ(line.message.find("S3cret"), std::string::npos) << line.message;
        shown = shown || line.message.find("rtsp://10.0.0.5:554/live?...") != std::string::npos;
    }
    EXPECT_TRUE(shown);

    const struct
    {
        std::string url;
        std::string logged;
    } urls[] = {
        {"rtsp://u:p@host/x", "rtsp://host/x"},
        {"rtsp://host:554/x", "rtsp://host:554/x"},
        {"u:p@host/x", "host/x"},
        // A password with unescaped '@' or '/': everything before the last '@' goes.
        {"rtsp://u:p@ss/w@host/x", "rtsp://host/x"},
        {"http://host/a?user=u&pass=p#f", "http://host/a?..."},
        {"rtsp://host/\n", "rtsp://host/\\x0A"},
        {"", ""},
    };
    for (const auto& u : urls)
        EXPECT_EQ(IpCameraManager::urlForLog(u.url), u.logged) << u.url;
}

} // namespace
