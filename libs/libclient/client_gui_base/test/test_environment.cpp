// The gui_base environment and its command sink over the real managers: the client event bus,
// the client core's server interface (not logged in), a recording media facade, a fake MQTT
// connector and a GUI sink that records each notification with the thread that sent it.
// Checked: which managers the provider gets, the start and stop order, stop and deinit in
// every state (no manager thread left), each command reaching its manager's worker, and the
// failed check of a command whose manager is missing.
#include "fake_media.h"

#include <client_gui_base/audio_manager.h>
#include <client_gui_base/call_manager.h>
#include <client_gui_base/command_sink.h>
#include <client_gui_base/environment.h>
#include <client_gui_base/idle_notification_sink.h>
#include <client_gui_base/io_manager.h>
#include <client_gui_base/ip_camera_manager.h>
#include <client_gui_base/journal_manager.h>
#include <client_gui_base/notification_interface.h>
#include <client_gui_base/phone_book_manager.h>

#include <client_basic/client_log.h>
#include <client_basic/manager.h>
#include <client_basic/notification_queue.h>
#include <client_core/client_configuration.h>
#include <client_core/i_mqtt_connector.h>
#include <client_core/server_interface.h>
#include <client_core_testing/recording_notifications.h>
#include <event_bus/event_bus.h>
#include <execution/execution_log.h>
#include <execution/thread_name.h>
#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using namespace morl2_client;
using Texts = std::vector<std::string>;

// ---- collaborators --------------------------------------------------------------------------

class FakeMqtt : public core::IMqttConnector
{
public:
    // Every request reports success and keeps nothing: the handler given to subscribe is dropped,
    // so no MQTT message ever reaches the environment's managers through this connector.
    void subscribe(const std::string&, const types::Uri&, bool, const MessageHandler&,
                   bool& result) override
    {
        result = true;
    }
    void unsubscribe(const std::string&, const types::Uri&, bool& result) override
    {
        result = true;
    }
    void unsubscribeTemporaries(bool& result) override { result = true; }
};

// One record per notification of the rows: "<operation> <status...> @<sending thread>".
class GuiSink : public gui_base::IdleNotificationSink
{
public:
    // Each override reduces its notification to a short text. The test rows match on these
    // prefixes ("dnd", "journal", "cameras" and so on), so changing a prefix here changes which
    // record waitFor finds.
    void notifyReqDndSettingsImpl(const core::NotificationStatus& status,
                                  const gui_base::DndSettings&) override
    {
        record("dnd " + status.toString());
    }
    void notifyAudioVolumeSetImpl(const gui_base::SetAudioVolumeResult& result,
                                  const gui_base::AudioType& type, const unsigned& volume) override
    {
        // Example: voice volume 40 set with success gives "volume set KVO_OK KVO_VOICE 40", and
        // record then appends " @" and the sending thread's name.
        record("volume set " + result.toString() + " " + type.toString() + " " +
               std::to_string(volume));
    }
    void notifyReqJournalEntryListImpl(const core::NotificationStatus& status,
                                       const std::vector<phone_data_types::JournalEntry>&) override
    {
        record("journal " + status.toString());
    }
    void notifyReqPhoneBookContactListImpl(
        const core::NotificationStatus& status,
        const std::vector<phonebook_data_types::PhonebookContact>&) override
    {
        record("phone book " + status.toString());
    }
    void notifyReqIpCameraListImpl(const core::NotificationStatus& status,
                                   const std::vector<gui_base::IpCamera>& cameras) override
    {
        // Only the number of cameras is kept, so an empty list reads "cameras KVO_OK 0".
        record("cameras " + status.toString() + " " + std::to_string(cameras.size()));
    }
    // The status is dropped; the door record only shows that the I/O manager answered, and on
    // which thread.
    void notifyDoorOpenImpl(const core::NotificationStatus&) override { record("door"); }

    // The first record that holds `part`, waited for (bounded); empty when none came.
    std::string waitFor(const std::string& part)
    {
        // The predicate is tested before any waiting and again on each wake-up. It rescans all
        // records, so a record that came before the call is found at once. After 30 seconds
        // without a match, found stays empty and the caller's EXPECT_EQ fails.
        std::unique_lock<std::mutex> lock(mutex_);
        std::string found;
        changed_.wait_for(lock, std::chrono::seconds(30), [&] {
            for (const auto& r : records_)
                if (r.find(part) != std::string::npos) {
                    found = r;
                    return true;
                }
            return false;
        });
        return found;
    }
    // True once `count` records hold `part`; false after a generous limit.
    bool waitForCount(const std::string& part, std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] {
            // The count starts from zero on each wake-up, so records that arrived before the call
            // count too.
            std::size_t n = 0;
            for (const auto& r : records_)
                n += r.find(part) != std::string::npos ? 1 : 0;
            return n >= count;
        });
    }
    Texts records() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }

private:
    void record(const std::string& text)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The thread name is read on the sending thread, which is the manager's worker because
            // GuiEnqueuer runs each notification without handing it over.
            records_.push_back(text + " @" + execution::currentThreadName());
        }
        // Notified after the lock is released. The waiters' predicates rescan every record, so
        // none is missed between two wake-ups.
        changed_.notify_all();
    }

    // Mutable so that the const records() can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Texts records_;
};

// Runs each notification on the sink at once, on the sending thread.
class GuiEnqueuer : public bsc::INotificationEnqueuer<GuiSink>
{
public:
    // There is no queue: execute runs on the thread that pushed. That is what lets each record
    // name the manager's worker rather than a GUI thread.
    void push(NotificationPtr notification) override { notification->execute(sink); }
    // The tests reach the records through this public member, with waitFor, waitForCount and
    // records.
    GuiSink sink;
};

core::ClientConfiguration configuration()
{
    return core::ClientConfiguration(1, "Orvy", "1.0", 1, 60, "", "", "", "", "", "", "", "", "",
                                     "", 80, 80, 80, 0, 4, 0, 0, 0, 41000, 100, false, 0, false, 0,
                                     false, true, 0, L"");
}

// Counts the entries of /proc/self/task, one per thread of the process on Linux. The tests compare
// the count before and after to show that no manager thread outlives its environment.
std::size_t threadCount()
{
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++n;
    }
    return n;
}

// The names of the managers' DEBUG lines of the environment, in order.
Texts steps(const log_testing::LogCapture& log)
{
    Texts out;
    // Keeps, in logged order, only the DEBUG lines that begin with one of the four prefixes;
    // rfind(x, 0) == 0 is a starts-with test. Other DEBUG lines of the managers drop out, so the
    // expected orders list just the start and stop lines.
    for (const auto& m : log.messages(logging::DEBUG))
        if (m.rfind("Starting ", 0) == 0 || m.rfind("Stopping ", 0) == 0 ||
            m.rfind("Started ", 0) == 0 || m.rfind("Stopped ", 0) == 0)
            out.push_back(m);
    return out;
}

Texts managerTypes(const bsc::ManagerProvider& provider)
{
    Texts out;
    // Each entry is named by its runtime type, in provider order. A type not listed falls back to
    // its implementation-defined typeid name, so an unexpected manager still shows in the failure
    // message.
    for (const auto* m : provider.managers()) {
        const auto& t = m->getType();
        out.push_back(t == typeid(core::ServerInterface)        ? "server"
                      : t == typeid(gui_base::JournalManager)   ? "journal"
                      : t == typeid(gui_base::PhoneBookManager) ? "phone book"
                      : t == typeid(gui_base::IpCameraManager)  ? "IP camera"
                      : t == typeid(gui_base::CallManager)      ? "call"
                      : t == typeid(gui_base::AudioManager)     ? "audio"
                      : t == typeid(gui_base::IoManager)        ? "I/O"
                                                                : t.name());
    }
    return out;
}

// Everything the environment is given, as the client core would give it.
struct Rig
{
    // media is built on journal and gui on enqueuer, both declared earlier, so they exist when
    // those constructors run. The server is added before init runs, so it is the first entry the
    // tests expect. The bus is started here because the managers subscribe to it while they start.
    Rig()
        : media(journal)
        , gui(&enqueuer)
    {
        provider.addManager(&server);
        bus.start();
    }
    // Each test destroys its environment before the Rig, so the bus is halted only after every
    // manager has left it.
    ~Rig() { bus.halt(); }

    // `media` null: the start ends before the audio manager with std::invalid_argument.
    void start(gui_base::Environment& environment, kvoMedia::IKvoMedia* facade)
    {
        // The same bus is passed for both of the environment's bus parameters. The two nullptr
        // arguments and the factory returning an empty shared_ptr give it nothing for those slots.
        environment.start(&coreNotifications, &gui, &provider, &bus, &bus, &mqtt, nullptr, nullptr,
                          facade, [] { return std::shared_ptr<void>(); });
    }

    call_test::Journal journal;
    call_test::RecordingMedia media;
    event_bus::EventBus bus{"Client event bus"};
    FakeMqtt mqtt;
    // The only manager the Rig adds itself; every other provider entry comes from the
    // environment's init.
    core::ServerInterface server;
    bsc::ManagerProvider provider;
    client_core_testing::RecordingNotifications coreNotifications;
    GuiEnqueuer enqueuer;
    gui_base::NotificationInterface<GuiSink> gui;
    core::ClientConfiguration config = configuration();
};

// The DEBUG lines of a full start, in order. The audio manager logs under the name
// CLIENT_CORE_AUDIO_MGR, and the video manager logs a start although managerTypes never lists it
// among the provider's entries.
const Texts START_ORDER = {
    "Starting GUI base environment.",  "Starting phone book manager.",
    "Starting journal book manager.",  "Starting IP camera manager.",
    "Starting CLIENT_CORE_AUDIO_MGR.", "Starting video manager.",
    "Starting call manager.",          "Starting I/O manager.",
    "Started GUI base environment.",
};
// Stop is not the start reversed: I/O, IP camera, journal and phone book stop first, then call,
// video and audio last.
const Texts STOP_ORDER = {
    "Stopping GUI base environment.", "Stopping I/O manager.",
    "Stopping IP camera manager.",    "Stopping journal book manager.",
    "Stopping phone book manager.",   "Stopping call manager.",
    "Stopping video manager.",        "Stopping CLIENT_CORE_AUDIO_MGR.",
    "Stopped GUI base environment.",
};

// Joins expected log orders; for example, START_ORDER + STOP_ORDER lists 18 lines.
Texts operator+(Texts a, const Texts& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- environment ------------------------------------------------------------------------------

TEST(GuiBaseEnvironment, InitFillsTheProviderAndStartAndStopRunInOrder)
{
    // Declared before the environment of the inner block, so the Rig outlives it.
    Rig rig;
    // Counted after the Rig has started its bus, so only threads made by the environment can
    // change the count.
    const std::size_t threadsBefore = threadCount();
    log_testing::LogCapture log(getLogChannel());
    {
        gui_base::Environment environment;
        // init fills the provider with six managers after the server, in a fixed order, without
        // starting any of them.
        environment.init(&rig.provider, rig.config, 1, 0);
        EXPECT_EQ(managerTypes(rig.provider),
                  (Texts{"server", "journal", "phone book", "IP camera", "call", "audio", "I/O"}));
        ASSERT_NE(environment.callManager(), nullptr);
        // The environment's call manager is the very object held by the provider.
        EXPECT_EQ(rig.provider.getManager<gui_base::CallManager>(), environment.callManager());

        rig.start(environment, &rig.media);
        EXPECT_EQ(steps(log), START_ORDER);
        environment.stop();
        // steps reads the whole capture, so after stop it holds the start lines followed by the
        // stop lines.
        EXPECT_EQ(steps(log), START_ORDER + STOP_ORDER);

        environment.deinit(&rig.provider);
        // deinit takes out only what init added; the server added by the Rig stays.
        EXPECT_EQ(managerTypes(rig.provider), Texts{"server"});
        EXPECT_EQ(environment.callManager(), nullptr);
    }
    // Checked after the inner block, once the environment's destructor has run.
    EXPECT_EQ(threadCount(), threadsBefore);
}

// Whatever state the environment is left in, stop, deinit and the destructor end every manager
// thread and leave only the server interface in the provider.
TEST(GuiBaseEnvironment, StopDeinitAndDestructionAreSafeInEveryState)
{
    // Each row brings the environment into one state. The loop then checks the start lines of that
    // bring-up and tears down from it twice: once through stop and deinit, once through the
    // destructor alone.
    const struct
    {
        const char* name;
        std::function<void(Rig&, gui_base::Environment&)> bringUp;
        Texts started; // the managers whose start was logged
        // When set, stop is called a second time to show that a repeated stop changes nothing.
        bool stopTwice;
    } rows[] = {
        {"never initialised", [](Rig&, gui_base::Environment&) {}, {}, false},
        {"after init only",
         [](Rig& r, gui_base::Environment& e) { e.init(&r.provider, r.config, 1, 0); },
         {},
         false},
        {"after a start that failed before the audio manager",
         [](Rig& r, gui_base::Environment& e) {
             e.init(&r.provider, r.config, 1, 0);
             // The failed start leaves four start lines logged (environment, phone book, journal,
             // IP camera). stop and deinit must then cope with some managers started and the
             // others not.
             EXPECT_THROW(r.start(e, nullptr), std::invalid_argument);
         },
         {"Starting GUI base environment.", "Starting phone book manager.",
          "Starting journal book manager.", "Starting IP camera manager."},
         false},
        {"started, stopped twice",
         [](Rig& r, gui_base::Environment& e) {
             e.init(&r.provider, r.config, 1, 0);
             r.start(e, &r.media);
         },
         START_ORDER, true},
        {"started, initialised again (the first managers stopped), started",
         [](Rig& r, gui_base::Environment& e) {
             e.init(&r.provider, r.config, 1, 0);
             r.start(e, &r.media);
             // A second init on a started environment stops the first managers, which is why this
             // row expects a stop sequence between the two starts.
             e.init(&r.provider, r.config, 1, 0);
             r.start(e, &r.media);
         },
         START_ORDER + STOP_ORDER + START_ORDER, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh Rig for each row, so no manager or thread from one row counts in the next.
        Rig rig;
        const std::size_t threadsBefore = threadCount();
        {
            log_testing::LogCapture log(getLogChannel());
            gui_base::Environment environment;
            row.bringUp(rig, environment);
            // Compared before stop, so it lists only the bring-up's lines.
            EXPECT_EQ(steps(log), row.started);
            environment.stop();
            if (row.stopTwice)
                environment.stop();
            environment.deinit(&rig.provider);
            // deinit is called twice in every row; the second call must leave the provider as the
            // first did.
            environment.deinit(&rig.provider);
            EXPECT_EQ(managerTypes(rig.provider), Texts{"server"});
        }
        {
            // Destroyed without stop or deinit: the destructor alone ends the managers (the
            // provider is emptied by hand, as deinit would).
            gui_base::Environment environment;
            row.bringUp(rig, environment);
            // The provider is reset before the environment's destructor runs at the end of the
            // block, so it never holds pointers to destroyed managers.
            rig.provider = bsc::ManagerProvider();
            rig.provider.addManager(&rig.server);
        }
        // One check covers both blocks: no thread from either environment is left.
        EXPECT_EQ(threadCount(), threadsBefore);
    }
}

// ---- command sink -----------------------------------------------------------------------------

// One command per manager reaches that manager's worker, which answers the GUI.
TEST(GuiBaseCommandSink, EachManagersCommandRunsOnItsWorker)
{
    Rig rig;
    gui_base::Environment environment;
    environment.init(&rig.provider, rig.config, 1, 0);
    // The sink finds its managers in the provider that init filled; it is built before the start.
    gui_base::CommandSink sink(&rig.provider);

    // Before the start the audio manager's executor refuses the command.
    {
        log_testing::LogCapture executionLog(execution::getLogChannel());
        // Sent before the start: the audio manager exists but its executor is not running, so the
        // command is refused with a warning and no GUI record follows.
        sink.setVoiceVolume(40);
        EXPECT_TRUE(executionLog.contains(
            logging::WARN, "AsyncExecutor CLIENT_CORE_AUDIO_MGR: Enqueuing of command failed."));
    }
    // From here on each manager's worker runs, and every command below should be answered.
    rig.start(environment, &rig.media);

    const struct
    {
        const char* name;
        std::function<void(gui_base::CommandSink&)> run;
        const char* answer; // what tells the awaited record from others (the start applies
                            // the configured volumes)
        const char* expected;
    } rows[] = {
        {"call", [](gui_base::CommandSink& s) { s.reqDndSettings(); }, "dnd",
         "dnd KVO_OK @Call Manager"},
        {"audio", [](gui_base::CommandSink& s) { s.setVoiceVolume(40); }, "KVO_VOICE 40",
         "volume set KVO_OK KVO_VOICE 40 @CLIENT_CORE_AUDIO_MGR"},
        {"audio, microphone", [](gui_base::CommandSink& s) { s.setMicrophoneVolume(30); },
         "KVO_MICROPHONE 30", "volume set KVO_OK KVO_MICROPHONE 30 @CLIENT_CORE_AUDIO_MGR"},
        {"journal (no gateway)", [](gui_base::CommandSink& s) { s.reqJournalEntryList(); },
         "journal", "journal KVO_FAILED @journal book manager"},
        {"phone book (no gateway)", [](gui_base::CommandSink& s) { s.reqPhoneBookContactList(); },
         "phone book", "phone book KVO_FAILED @phone book manager"},
        {"IP camera", [](gui_base::CommandSink& s) { s.reqIpCameraList(); }, "cameras",
         "cameras KVO_OK 0 @IP camera manager"},
        {"I/O", [](gui_base::CommandSink& s) { s.openDoor(""); }, "door", "door @I/O manager"},
    };
    // waitFor returns the first matching record and records from earlier rows stay, so a row's
    // answer text must not match any record left before it.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.run(sink);
        // On a timeout, the printed records show what did arrive.
        EXPECT_EQ(rig.enqueuer.sink.waitFor(row.answer), row.expected)
            << testing::PrintToString(rig.enqueuer.sink.records());
    }

    // stopCameraObservation ends the observation through the call manager's endCall with the
    // same call id; the DND answer queued behind it shows that it has run.
    log_testing::LogCapture log(getLogChannel());
    // obs-7 is no known call, so the call manager logs one error; no answer to this command is
    // awaited.
    sink.stopCameraObservation(core::CallId("obs-7"));
    // Queued on the call manager's worker behind the stop, so its answer arrives only after the
    // stop has run.
    sink.reqDndSettings();
    // Two, because the "call" row above already left one matching record.
    ASSERT_TRUE(rig.enqueuer.sink.waitForCount("dnd KVO_OK", 2));
    // Exactly one error shows that endCall ran once, with the same id.
    EXPECT_EQ(log.count(logging::ERROR, "No call with ID 'obs-7'!"), 1u);

    // Stopped and deinitialised before the Rig halts its bus at the end of the test.
    environment.stop();
    environment.deinit(&rig.provider);
}

TEST(GuiBaseCommandSinkDeathTest, AMissingManagerEndsTheProcess)
{
    // With this style, the child process runs the test binary again up to this test, instead of
    // forking a process that carries the parent's threads.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Every other manager is there, none started: a command that looked up the wrong one
    // would be refused by its executor and return.
    gui_base::CallManager call(false, 0, 1, 0);
    // None of these six managers is started, so none of them runs a worker thread.
    gui_base::AudioManager audio{gui_base::AudioManagerSettings()};
    gui_base::JournalManager journal;
    gui_base::PhoneBookManager phoneBook;
    gui_base::IpCameraManager ipCamera;
    gui_base::IoManager io;
    const struct
    {
        const char* name;
        bsc::IManager* missing;
        std::function<void(gui_base::CommandSink&)> run;
        const char* report;
    } rows[] = {
        {"call", &call,
         [](gui_base::CommandSink& s) { s.stopCameraObservation(core::CallId("c1")); },
         "check failed \\(No CallManager!\\) \\[callManager\\]"},
        {"audio", &audio, [](gui_base::CommandSink& s) { s.reqRingtoneMute(); },
         "check failed \\(No AudioManager!\\) \\[audioManager\\]"},
        {"journal", &journal, [](gui_base::CommandSink& s) { s.deleteJournal(); },
         "check failed \\(No JournalManager!\\) \\[journalManager\\]"},
        {"phone book", &phoneBook,
         [](gui_base::CommandSink& s) {
             s.deletePhoneBookContact(phonebook_data_types::PhonebookContact());
         },
         "check failed \\(No PhoneBookManager!\\) \\[phoneBookManager\\]"},
        {"IP camera", &ipCamera, [](gui_base::CommandSink& s) { s.deleteIpCamera(1); },
         "check failed \\(No IpCameraManager!\\) \\[ipCameraManager\\]"},
        {"I/O", &io, [](gui_base::CommandSink& s) { s.switchLight(); },
         "check failed \\(No IoManager!\\) \\[ioManager\\]"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        bsc::ManagerProvider provider;
        // Each row registers all six managers except the one its command needs, so the command has
        // to fail its check rather than reach another manager.
        for (bsc::IManager* m :
             {static_cast<bsc::IManager*>(&call), static_cast<bsc::IManager*>(&audio),
              static_cast<bsc::IManager*>(&journal), static_cast<bsc::IManager*>(&phoneBook),
              static_cast<bsc::IManager*>(&ipCamera), static_cast<bsc::IManager*>(&io)})
            if (m != row.missing)
                provider.addManager(m);
        gui_base::CommandSink sink(&provider);
        // The child reports to stderr so that EXPECT_DEATH can match the failed check against the
        // row's pattern, whose parentheses, brackets and question marks are escaped for the regex.
        EXPECT_DEATH(
            {
                log_testing::reportToStderr();
                row.run(sink);
            },
            row.report);
    }
}

} // namespace
