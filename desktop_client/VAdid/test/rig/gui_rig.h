#pragma once
// The whole GUI on the test's own X server, for the window tests: the application object as
// the process's application, a client interface with only its queues (a test pushes
// notifications as the client's threads do), the back end over the recording command port,
// and main.qml as the program loads it. A test program's main is gui_rig::runAll.

#include "recording_command_port.h"
#include "test_client_interface.h"

#include "backend.h"
#include "local_settings.h"
#include "ui_engine.h"

#include <gtest/gtest.h>

#include <QList>
#include <QPoint>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <string>
#include <vector>

class QQuickItem;
class QQuickWindow;
class QTemporaryDir;

namespace dc_settings {
class Settings;
}
namespace dc_gui {
class VAdidNotificationSink;
}

namespace gui_rig {

dc_gui::VAdidNotificationSink& app();
TestClientInterface& client();
// The process's private home (HOME, XDG folders, data root "<home>/root").
QTemporaryDir& home();

// A QObject held by a QML property (a QJSValue or a QObject*).
QObject* toObject(const QVariant& value);
QString tr(const char* context, const char* key);

// The start options of a test's GUI.
struct Start
{
    bool autoLogin = false;
    bool startMinimized = false;
    bool designIsBlack = false;
    // A stored main-window geometry (real-pixel position, virtual size); none when empty.
    QPoint mainPos{-1, -1};
};

class GuiTest : public ::testing::Test
{
protected:
    void TearDown() override { destroyGui(); }

    // Builds settings, back end (recording port) and UI engine as the program's init does.
    void buildGui(const Start& start = {}, TestClientInterface* client = nullptr);
    void destroyGui();

    // Waits until every notification pushed so far has been handled.
    static bool drained();

    QObject* windowNamed(const char* name) const;
    QQuickWindow* window(const char* name) const;
    // The visible windows by type, sorted: "Login", "Main", "MessageDialog", ...
    static QStringList visibleWindows();
    // The visible message boxes.
    static QList<QQuickWindow*> messageBoxes();

    // An item of a window by object name; null when there is none.
    static QQuickItem* item(QQuickWindow* w, const char* itemName);
    // A left click at the centre of a visible item.
    static void click(QQuickWindow* w, const char* itemName);
    static void click(QQuickWindow* w, QQuickItem* item);
    // The title bar's close button of a window.
    static void clickClose(QQuickWindow* w) { click(w, "closeButton"); }

    // A manual login that the client accepts: the main window replaces the login window; the
    // commands of the login are taken from the port.
    void login();
    // A refused login as the client reports it: the login's result, the logout that follows
    // and the wait for the next login.
    void failLogin(morl2_client::core::LoginStatus::Value status);
    static bool startupDone();

    dc_settings::Settings* settings_ = nullptr;
    vadid_test::RecordingCommandPort* port_ = nullptr;
    CBackend* backend_ = nullptr;
    CUIEngine* engine_ = nullptr;
    QObject* manager_ = nullptr;
    std::unique_ptr<QSignalSpy> quit_;
};

// The main of a window test program: isolates the process's home, creates the application
// object and the client interface, runs every test and tears down in the program's order.
int runAll(int argc, char** argv);

} // namespace gui_rig
