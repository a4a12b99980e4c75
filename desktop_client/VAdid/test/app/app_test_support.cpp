/*
 * Shared fixtures and the entry point of the application object's tests. One RecordingApp, one
 * queue-only client and the recording command port live for the whole run and are reached through
 * app, client and port. RecordingApp records each last-door-set handler run, whether it ran on the
 * app's thread and begin and end marks, and can run a one-shot action inside a chosen handler.
 * main isolates the home directory, builds the objects in the program's order before the tests and
 * releases them afterwards.
 */
#include "app_test_support.h"
#include "isolated_home.h"

#include "backend.h"
#include "ui_engine.h"

#include <DCsettings/settings.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QSystemTrayIcon>
#include <QThread>

#include <cstdlib>
#include <memory>

namespace app_test {

namespace {

RecordingApp* s_app = nullptr;
QueueOnlyClient* s_client = nullptr;
vadid_test::RecordingCommandPort* s_port = nullptr;

} // namespace

void RecordingApp::notifyLastDoorSetImpl(const phone_data_types::Extension& extension)
{
    const std::string ext = extension.get();
    runs_.push_back({ext, QThread::currentThread() == thread()});
    marks_.push_back("begin " + ext);
    if (action_ && ext == actionFor_) {
        // The action is moved out and cleared before it runs, so it fires once and may arm a new
        // one through onHandler.
        auto action = std::move(action_);
        action_ = nullptr;
        action();
    }
    // The real handler still runs, between the begin and end marks.
    VAdidNotificationSink::notifyLastDoorSetImpl(extension);
    marks_.push_back("end " + ext);
}

std::vector<RecordingApp::Run> RecordingApp::takeRuns()
{
    // Returns the recorded runs and leaves the list empty for the next test.
    return std::exchange(runs_, {});
}

std::vector<std::string> RecordingApp::takeMarks()
{
    return std::exchange(marks_, {});
}

void RecordingApp::onHandler(const std::string& extension, std::function<void()> action)
{
    actionFor_ = extension;
    action_ = std::move(action);
}

RecordingApp& app()
{
    return *s_app;
}

QueueOnlyClient& client()
{
    return *s_client;
}

vadid_test::RecordingCommandPort& port()
{
    return *s_port;
}

void rebuildGui()
{
    // Engine first, then back end, in the same order as the application object's destructor.
    CUIEngine::destroyInstance();
    CBackend::destroyInstance();
    auto port = std::make_unique<vadid_test::RecordingCommandPort>();
    s_port = port.get();
    CBackend::createInstance(std::move(port));
    // Re-setting the interface also clears the released and loop-ended flags before init builds
    // the engine.
    s_app->setClientInterface(*s_client);
    s_app->init();
    // Drops what the port recorded during init, so a test sees only the commands it caused.
    s_port->take();
}

bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds bound)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!predicate()) {
        // One last check after the deadline counts a predicate that became true during the final
        // slice of events.
        if (std::chrono::steady_clock::now() > end)
            return predicate();
        // Each pass processes events for at most 10 milliseconds before the predicate is checked
        // again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

bool drained()
{
    // True once every queued notification has been popped by the application object, within
    // waitFor's default bound.
    return waitFor([] { return client().getNotificationDequeuer().size() == 0; });
}

} // namespace app_test

int main(int argc, char** argv)
{
    QTemporaryDir home;
    // Without a temporary home the run stops with exit code 2 before any test.
    if (!home.isValid())
        return 2;
    vadid_test::isolateProcessHome(home);

    // As the program: the application object first, then the settings, the client and init.
    auto app = std::make_unique<app_test::RecordingApp>(argc, argv);
    app_test::s_app = app.get();
    ::testing::InitGoogleTest(&argc, argv);
    dc_settings::Settings* settings =
        dc_settings::Settings::createWithPath(home.path() + "/config/settings.ini", nullptr);

    // The client is started only after the settings exist, as in the program.
    auto client = std::make_unique<app_test::QueueOnlyClient>(app.get());
    client->start();
    app_test::s_client = client.get();
    // Under a tray host, as the program meets it: the host is there before the program starts
    // (the host may still be taking the tray when this process starts).
    if (qEnvironmentVariableIsSet("APP_TEST_TRAY") &&
        !app_test::waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
        return 3;
    // The back end exists before init, over the recording port: init keeps it.
    app_test::rebuildGui();

    const int result = RUN_ALL_TESTS();

    // The client stops and the interface is released before the objects are destroyed, so no
    // notification reaches a dying application object.
    client->stop();
    app->releaseClientInterface();
    client.reset();
    app.reset();
    // The settings are deleted last, after the application object's destructor has torn down the
    // engine and back end.
    delete settings;
    return result;
}
