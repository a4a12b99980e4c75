// The application object moves each notification onto the GUI thread: one queued signal per
// push, one pop per signal, handlers in push order, never inside the push.

#include "app_test_support.h"

#include "backend.h"
#include "local_settings.h"
#include "log_channel.h"
#include "ui_engine.h"

#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTimer>

#include <mutex>
#include <thread>

namespace app_test {
namespace {

using Extension = phone_data_types::Extension;

// Each test starts with an empty notification queue, no recorded runs or marks and a fresh capture
// of the GUI log channel, so counts read in a test belong to that test alone.
class Dispatch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A notification left over from an earlier test would otherwise be handled here and appear
        // among this test's runs; the ASSERT stops the test if the queue cannot be emptied within
        // waitFor's bound.
        ASSERT_TRUE(drained());
        app().takeRuns();
        app().takeMarks();
        // The capture is made after draining, so lines logged by earlier handlers are not counted;
        // TearDown drops it.
        log_ = std::make_unique<log_testing::LogCapture>(dc_gui::getLogChannel());
    }
    void TearDown() override { log_.reset(); }

    void push(const std::string& extension)
    {
        // The push happens on the calling thread, as the client pushes; the handler runs later,
        // from the GUI thread's event loop.
        client().notifications().notifyLastDoorSet(Extension(extension));
    }
    static std::vector<std::string> extensions(const std::vector<RecordingApp::Run>& runs)
    {
        std::vector<std::string> out;
        for (const auto& run : runs)
            out.push_back(run.extension);
        return out;
    }
    // The queue of the notifications that will never be popped is replaced by a fresh one.
    static void restartClient()
    {
        // After start the application object is given the client again, so it reads from the
        // restarted queue and not from the one holding the unpopped notifications.
        client().stop();
        client().start();
        app().setClientInterface(client());
    }

    std::unique_ptr<log_testing::LogCapture> log_;
};

TEST_F(Dispatch, PushesOfTwoThreadsRunOnceEachOnTheGuiThreadInPushOrder)
{
    // Two threads of 500 pushes give 1000 runs to compare, enough for the threads to interleave.
    constexpr int PER_THREAD = 500;
    std::mutex orderMutex;
    std::vector<std::string> pushOrder;
    auto pusher = [&](const std::string& prefix) {
        for (int i = 0; i < PER_THREAD; ++i) {
            // The push order is the order of this lock; the threads take turns at random.
            std::lock_guard<std::mutex> lock(orderMutex);
            const std::string extension = prefix + std::to_string(i);
            pushOrder.push_back(extension);
            // The push is made under the same lock as the record, so pushOrder is exactly the
            // queue's order.
            push(extension);
        }
    };
    std::thread a(pusher, "a");
    std::thread b(pusher, "b");
    a.join();
    b.join();

    ASSERT_TRUE(drained());
    const auto runs = app().takeRuns();
    // The whole sequence is compared, so any lost, doubled or reordered run fails.
    EXPECT_EQ(extensions(runs), pushOrder);
    for (const auto& run : runs)
        ASSERT_TRUE(run.onGuiThread) << run.extension;
    // Nothing runs twice: the next notification is the next to run.
    push("next");
    ASSERT_TRUE(drained());
    EXPECT_EQ(extensions(app().takeRuns()), std::vector<std::string>{"next"});
}

TEST_F(Dispatch, APushInsideAHandlerRunsAfterItReturned)
{
    // The action runs inside the "outer" handler; the marks then show that "inner" begins only
    // after "outer" ended, so a push never runs its handler within itself.
    app().onHandler("outer", [this] { push("inner"); });
    push("outer");
    ASSERT_TRUE(drained());
    EXPECT_EQ(app().takeMarks(),
              (std::vector<std::string>{"begin outer", "end outer", "begin inner", "end inner"}));
}

TEST_F(Dispatch, APushOnTheGuiThreadRunsFromTheEventLoop)
{
    push("gui");
    // Straight after a push on the GUI thread nothing has run yet: the handler waits for the event
    // loop.
    EXPECT_TRUE(app().takeRuns().empty());
    ASSERT_TRUE(drained());
    EXPECT_EQ(extensions(app().takeRuns()), std::vector<std::string>{"gui"});
}

TEST_F(Dispatch, NothingIsHandledAfterTheEventLoopHasEnded)
{
    // The quit is posted on a zero timer, so exec starts, processes it and returns, leaving an
    // event loop that has ended.
    QTimer::singleShot(0, &app(), [] { QCoreApplication::quit(); });
    QCoreApplication::exec();

    push("late-1");
    push("late-2");
    const std::string dropped = "notification after the event loop ended: not handled";
    // Each of the two pushes is logged once at DEBUG and not handled; waitFor returns when the
    // count reaches 2.
    EXPECT_TRUE(waitFor([&] { return log_->count(logging::DEBUG, dropped) == 2; }));
    EXPECT_TRUE(app().takeRuns().empty());
    // Neither notification was popped, so both are still in the queue.
    EXPECT_EQ(client().getNotificationDequeuer().size(), 2u);

    // drained runs the event loop again, so "again" is handled once the client is restarted.
    restartClient();
    push("again");
    ASSERT_TRUE(drained());
    EXPECT_EQ(extensions(app().takeRuns()), std::vector<std::string>{"again"});
}

TEST_F(Dispatch, QuitPolicyCountsTheTraySettingOnlyWithATray)
{
    struct Case
    {
        bool icon;
        bool tray;
        bool quit;
    };
    // The application quits on the last window closed unless both the icon and the tray are on,
    // e.g. icon true, tray false gives true.
    for (const Case& c : {Case{false, false, true}, Case{true, false, true},
                          Case{false, true, true}, Case{true, true, false}})
        EXPECT_EQ(dc_gui::VAdidNotificationSink::quitOnLastWindowClosedFor(c.icon, c.tray), c.quit)
            << "icon " << c.icon << " tray " << c.tray;

    // Follows the setting at once, as far as the desktop's tray allows: a tray only under the
    // tray host of the second run of this program.
    CLocalSettings* settings = CBackend::instance()->localSettings();
    const bool tray = CUIEngine::instance()->systemTrayAvailable();
    ASSERT_EQ(tray, qEnvironmentVariableIsSet("APP_TEST_TRAY"));
    // true, false, true switches the setting both ways, so the policy is shown to follow each
    // change.
    for (bool icon : {true, false, true}) {
        settings->setShowIconInNotificationArea(icon);
        EXPECT_EQ(QGuiApplication::quitOnLastWindowClosed(), !(icon && tray)) << "icon " << icon;
    }
}

TEST_F(Dispatch, ErrorMessagesMapEveryUnknownKindToTheUnspecifiedOne)
{
    std::vector<CUIEngine::ErrorMessage> shown;
    // The lambda holds shown by reference; it is disconnected at the end, before shown goes out of
    // scope.
    const auto connection = QObject::connect(
        CUIEngine::instance(), &CUIEngine::showErrorMessageRequested,
        [&](CUIEngine::ErrorMessage message) { shown.push_back(message); });
    struct Case
    {
        std::uint32_t kind;
        CUIEngine::ErrorMessage shown;
        const char* text;
    };
    for (const Case& c :
         {Case{0, CUIEngine::ErrorMessageUnspecified, "KVO_ERROR_MSG_UNSPECIFIED"},
          Case{1, CUIEngine::ErrorMessageSIPPortInUse, "KVO_ERROR_MSG_SIP_PORT_IN_USE"},
          Case{2, CUIEngine::ErrorMessageNoAudioDevice, "KVO_ERROR_MSG_NO_AUDIO_DEVICE"},
          Case{7, CUIEngine::ErrorMessageUnspecified, "_ENUM_MACRO_FAILURE_"}}) {
        // Both are cleared per case, so each case expects exactly one signal and one INFO line;
        // kind 7 is unknown, becomes Unspecified and logs the name "_ENUM_MACRO_FAILURE_".
        shown.clear();
        log_->clear();
        app().showErrorMsg(dc_gui::VAdidErrorMsg(c.kind));
        EXPECT_EQ(shown, std::vector<CUIEngine::ErrorMessage>{c.shown}) << c.kind;
        EXPECT_EQ(log_->messages(logging::INFO),
                  std::vector<std::string>{std::string("show error msg ") + c.text});
    }
    QObject::disconnect(connection);
}

TEST_F(Dispatch, ShowMainWindowAsksTheQmlForTheApplication)
{
    QSignalSpy spy(CUIEngine::instance(), &CUIEngine::showApplicationRequested);
    app().onShowMainWindow();
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(log_->contains(logging::INFO, "show main window"));
}

TEST_F(Dispatch, AfterReleaseNoCommandIsSentAndNoNotificationHandled)
{
    // After release, commands are refused with a WARN and never reach the recording port.
    app().releaseClientInterface();

    EXPECT_NO_THROW(CBackend::instance()->switchLight());
    EXPECT_NO_THROW(CBackend::instance()->openDoor(QStringLiteral("1001")));
    EXPECT_TRUE(port().lines().empty());
    EXPECT_TRUE(log_->containsPart(logging::WARN, "command switchLight refused"));
    EXPECT_TRUE(log_->containsPart(logging::WARN, "command openDoor refused"));

    push("released");
    EXPECT_TRUE(waitFor([&] {
        return log_->count(logging::DEBUG,
                           "notification after the client interface was released: not handled") ==
               1;
    }));
    EXPECT_TRUE(app().takeRuns().empty());
    // An empty part matches any message, so this checks that no ERROR line was logged at all.
    EXPECT_FALSE(log_->containsPart(logging::ERROR, ""));

    // The test leaves a fresh queue and a rebuilt GUI with the client interface set again, so
    // later tests start as after main's set-up.
    client().stop();
    client().start();
    rebuildGui();
}

} // namespace
} // namespace app_test
