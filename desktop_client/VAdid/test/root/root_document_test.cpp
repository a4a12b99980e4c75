// The root document in the whole GUI: the application object as the process's application,
// a client interface with only its queues, the back end over the recording command port, and
// main.qml on the test's own X server. Notifications go through the real queue and handlers.
#include "gui_rig.h"

#include <VAdid/vadid_notification_sink.h>

#include <DCsettings/settings.h>
#include <gui_test/gui_test.h>
#include <gui_test/screenshot.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJSValue>
#include <QMetaEnum>
#include <QQmlApplicationEngine>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace root_test {
namespace {

namespace core = morl2_client::core;
using Status = core::NotificationStatus;
using LS = CLocalSettings;
using gui_rig::client;
using gui_rig::Start;
using gui_rig::TestClientInterface;
using gui_rig::toObject;
using gui_rig::tr;

// Whether `upper` lies above `lower` on the X server. No window manager runs on the test's
// server: the program's windows are children of the root window, which lists them bottom first.
bool stackedAbove(QWindow* upper, QWindow* lower)
{
    // Flushes the program's pending window-system requests, so the tree read below shows the
    // latest raises and maps.
    QGuiApplication::sync();
    // A separate connection to the same display; the X protocol lists the root window's children
    // in stacking order, bottom first.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    int upperAt = -1;
    int lowerAt = -1;
    if (!xcb_connection_has_error(connection)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
        if (tree) {
            const xcb_window_t* children = xcb_query_tree_children(tree);
            for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
                if (children[i] == upper->winId())
                    upperAt = i;
                if (children[i] == lower->winId())
                    lowerAt = i;
            }
            free(tree);
        }
    }
    xcb_disconnect(connection);
    // False whenever either window is not among the root's children or the connection failed, so
    // callers poll this inside waitFor.
    return upperAt >= 0 && lowerAt >= 0 && upperAt > lowerAt;
}

class RootDocument : public gui_rig::GuiTest
{
protected:
    // The commands of an accepted account-in-use query: the stored data, the account in use
    // ignored, then the login.
    static std::vector<std::string> forcedLogin()
    {
        // Formatted as the recording port writes commands: texts in double quotes and the password
        // masked as ***.
        return {R"(setLoginData("srv", "anna", ***, false, true, false))", "login()"};
    }
};

// ---- start

TEST_F(RootDocument, StartShowsTheLoginWindowAndHandsTheStoredLoginDataToTheClient)
{
    // Startup counts as done at once only without auto login, because an auto login finishes the
    // startup only when its result arrives.
    struct Row
    {
        bool autoLogin, startMinimized;
        bool startupDoneAtOnce;
    };
    for (const Row& row : {Row{false, false, true}, Row{false, true, true}, Row{true, false, false},
                           Row{true, true, false}}) {
        SCOPED_TRACE(testing::Message() << "auto " << row.autoLogin << " min " << row.startMinimized);
        // Aggregate initialisation of Start: autoLogin, then startMinimized; the other options
        // keep their defaults.
        buildGui({row.autoLogin, row.startMinimized});
        EXPECT_EQ(visibleWindows(), QStringList{"Login"});
        QQuickWindow* login = window("loginWindow");
        ASSERT_NE(login, nullptr);
        EXPECT_EQ(login->windowState() == Qt::WindowMinimized, row.startMinimized);
        EXPECT_EQ(startupDone(), row.startupDoneAtOnce);
        // While no one is logged in, the login window is the window that the window manager places
        // dialogs against.
        EXPECT_EQ(toObject(manager_->property("activeDialogMainWindow")), login);
        // take() also clears the record, so each row starts with no commands from an earlier one.
        const auto commands = port_->take();
        const auto setLoginData = std::find_if(commands.begin(), commands.end(), [](const auto& c) {
            return c.find("setLoginData") != std::string::npos;
        });
        ASSERT_NE(setLoginData, commands.end());
        // The stored server name "srv" set by buildGui must be among the arguments.
        EXPECT_NE(setLoginData->find("\"srv\""), std::string::npos) << *setLoginData;

        if (row.autoLogin) {
            // The client logs in by itself; the main window replaces the login window.
            client().notifications().notifyLogin(core::LoginStatus::KVO_OK);
            // The login notification is handled on the GUI side only after the queue has been
            // drained.
            ASSERT_TRUE(drained());
            EXPECT_EQ(visibleWindows(), QStringList{"Main"});
            EXPECT_TRUE(startupDone());
            QQuickWindow* main = window("mainWindow");
            ASSERT_NE(main, nullptr);
            // The main window inherits the start-minimized option from the login window it
            // replaces.
            EXPECT_EQ(main->windowState() == Qt::WindowMinimized, row.startMinimized);
            // A tray click brings it back and to the front.
            emit engine_->showApplicationRequested();
            EXPECT_TRUE(gui_test::waitFor([&] {
                return main->windowState() != Qt::WindowMinimized
                       && QGuiApplication::focusWindow() == main;
            }));
        }
    }
}

// ---- reactions to the back end

TEST_F(RootDocument, FailedLoginsShowTheirMessageAndEndTheStart)
{
    // A row whose title is empty expects no box at all.
    struct Row
    {
        core::LoginStatus::Value status;
        const char* title; // empty: no message
        const char* message;
    };
    const Row rows[] = {
        {core::LoginStatus::KVO_LOGIN_CREDENTIALS_INVALID, "Error login",
         "Invalid user name or password."},
        {core::LoginStatus::KVO_LOGIN_FAILED, "Error connect", "Unable to connect to server."},
        {core::LoginStatus::KVO_WRONG_CLIENT_VERSION, "", ""},
        {core::LoginStatus::KVO_WRONG_CLIENT_TYPE, "Error incompatible",
         "This client is not compatible."},
        {core::LoginStatus::KVO_NO_CFG_DATA, "Error unknown", "Unknown error."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        // With auto login the startup is not done yet, so the failed login is the thing that ends
        // it.
        buildGui({true, false});
        ASSERT_FALSE(startupDone());
        backend_->doLogin(QStringLiteral("srv"), QStringLiteral("anna"), QString(), false, true);
        failLogin(row.status);
        EXPECT_TRUE(startupDone());
        // The wrong-client-version row shows no error box here; only the login window stays.
        if (!*row.title) {
            EXPECT_EQ(visibleWindows(), QStringList{"Login"});
            continue;
        }
        EXPECT_EQ(visibleWindows(), (QStringList{"Login", "MessageDialog"}));
        QObject* box = windowNamed("errorMessageDialog");
        ASSERT_NE(box, nullptr);
        // The expected texts go through the same catalog lookup as the program's, so the check
        // holds whichever catalog is installed.
        EXPECT_EQ(box->property("titleString").toString(), tr("main", row.title));
        EXPECT_EQ(box->property("msgString").toString(), tr("main", row.message));
        EXPECT_EQ(box->property("acceptString").toString(), tr("WindowManager", "OK"));
        EXPECT_FALSE(box->property("rejectButtonVisible").toBool());
        // The box is owned by the login window, so it stays above that window and moves with it.
        EXPECT_EQ(qobject_cast<QWindow*>(box)->transientParent(), window("loginWindow"));
    }
}

TEST_F(RootDocument, AccountInUseAsksAndLogsInAgainOnlyWhenAccepted)
{
    // Each answer gets a fresh GUI, so the command record and the windows of one run do not carry
    // over into the other.
    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "OK" : "Cancel");
        buildGui();
        backend_->doLogin(QStringLiteral("srv"), QStringLiteral("anna"), QString(), false, false);
        // The login's own commands are dropped, so after the answer only the answer's commands
        // remain.
        port_->take();
        failLogin(core::LoginStatus::KVO_ACCOUNT_IN_USE);
        const auto boxes = messageBoxes();
        ASSERT_EQ(boxes.size(), 1);
        QQuickWindow* query = boxes.first();
        EXPECT_EQ(query->property("titleString").toString(), tr("main", "Error account in use"));
        EXPECT_EQ(query->property("msgString").toString(),
                  tr("main", "Account already in use!\nForce login?"));
        EXPECT_EQ(query->property("acceptString").toString(), tr("main", "OK"));
        EXPECT_EQ(query->property("rejectString").toString(), tr("main", "Cancel"));
        // A synthetic click reaches the box only once it is mapped and exposed on the X server.
        ASSERT_TRUE(gui_test::waitFor([&] { return query->isExposed(); }));
        click(query, accept ? "acceptButton" : "rejectButton");
        EXPECT_TRUE(gui_test::waitFor([&] { return messageBoxes().isEmpty(); }));
        const auto commands = port_->take();
        // Accepting resends the stored data with the account in use ignored and logs in;
        // cancelling sends nothing.
        if (accept)
            EXPECT_EQ(commands, forcedLogin());
        else
            EXPECT_TRUE(commands.empty());
        EXPECT_EQ(visibleWindows(), QStringList{"Login"});
    }
}

TEST_F(RootDocument, VersionCheckResults)
{
    buildGui();
    using V = core::VersionCheckStatus;
    // The system version carries its own "%2" marker, to show that a marker inside an inserted
    // version is not replaced again.
    client().notifications().notifyClientVersionCheck(V::KVO_WRONG_VERSION, "4.2 %2", "1.9",
                                                      "2.0");
    ASSERT_TRUE(drained());
    EXPECT_EQ(visibleWindows(), (QStringList{"Login", "SystemSynchronizationDialog"}));
    QObject* dialog = windowNamed("systemSynchronizationDialog");
    ASSERT_NE(dialog, nullptr);
    // Worked example with the untranslated text: "%1" becomes "4.2 %2", then only the last "%2"
    // (the template's own) becomes "2.0", which gives "System Version 4.2 %2 requires Client
    // Version 2.0!".
    EXPECT_EQ(dialog->property("titleStr").toString(), tr("main", "Error version"));
    // The versions go in once: a marker inside a version stays as it is.
    EXPECT_EQ(dialog->property("message").toString(),
              tr("main", "System Version %1 requires Client Version %2!")
                  .replace(QLatin1String("%1"), QLatin1String("4.2 %2"))
                  .replace(QRegularExpression(QStringLiteral("%2(?!.*%2)")), QStringLiteral("2.0")));
    // A passing check closes the synchronization dialog and removes it from the window manager, so
    // the lookup returns null.
    client().notifications().notifyClientVersionCheck(V::KVO_VERSION_OK, "4.2", "1.9", "1.9");
    ASSERT_TRUE(drained());
    EXPECT_EQ(visibleWindows(), QStringList{"Login"});
    EXPECT_EQ(windowNamed("systemSynchronizationDialog"), nullptr);

    struct Row
    {
        V::Value status;
        const char* title;
        const char* message;
    };
    // These two results are shown in an ordinary message box, not in the synchronization dialog.
    for (const Row& row : {Row{V::KVO_CLIENT_NOT_SUPPORTED, "Error client support",
                               "Client not supported."},
                           Row{V::KVO_VERSION_CHECK_FAILED, "Error connect",
                               "Unable to connect to server."}}) {
        client().notifications().notifyClientVersionCheck(row.status, "4.2", "1.9", "2.0");
        ASSERT_TRUE(drained());
        const auto boxes = messageBoxes();
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_EQ(boxes.first()->property("titleString").toString(), tr("main", row.title));
        EXPECT_EQ(boxes.first()->property("msgString").toString(), tr("main", row.message));
    }
}

TEST_F(RootDocument, CallAndObservationSignalsOpenTheirWindows)
{
    buildGui();
    login();
    // A call-state change with no call in the back end opens nothing.
    emit backend_->callStateChanged(); // no call: nothing
    EXPECT_EQ(visibleWindows(), QStringList{"Main"});
    // A failed observation start opens the observation window; the argument's value is not checked
    // here.
    emit backend_->observationStartFailed(7);
    EXPECT_EQ(visibleWindows(), (QStringList{"Main", "Observation"}));
    // An incoming ringing door call opens the call window next to the others already open.
    backend_->notifyCallInfoUpdate("c1", "door1", CBackend::CallStateRinging,
                                   CBackend::CallDirectionIncoming, CBackend::CallTypeDoorCall, "");
    EXPECT_EQ(visibleWindows(), (QStringList{"Call", "Main", "Observation"}));
}

// A call from the GUI that the server or the called side refuses is told in a message box;
// one that the user ends, or that was answered, is not.
TEST_F(RootDocument, ARefusedCallIsToldInAMessageBox)
{
    // Each row's before list is the states reported before Finished; whether a box appears depends
    // only on that history.
    struct Row
    {
        const char* what;
        std::vector<CBackend::CallState> before; // reported before finished
        bool told;
    };
    const Row rows[] = {
        {"refused while connecting", {}, true},
        {"refused while ringing", {CBackend::CallStateRinging}, true},
        {"ended by the user", {CBackend::CallStateRinging, CBackend::CallStateDisconnected}, false},
        {"answered, then ended", {CBackend::CallStateAccepted}, false},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        buildGui();
        login();
        // Each row calls a different number: 101, 102, 103, 104.
        const QString number = QString::number(100 + ++n);
        backend_->doCall(number, QStringLiteral("Front door"));
        // doCall opens the call window; the call's id is then read from the back end's call list
        // and used for every later update.
        ASSERT_TRUE(gui_test::waitFor([] { return visibleWindows().contains("Call"); }));
        const std::string id = backend_->calls().front().callId.toStdString();
        for (const CBackend::CallState state : row.before)
            backend_->notifyCallInfoUpdate(id, number.toStdString(), state,
                                           CBackend::CallDirectionOutgoing,
                                           CBackend::CallTypeDoorCall, "Front door");
        // Every row ends its call with Finished; the earlier states decide whether it counts as
        // refused.
        backend_->notifyCallInfoUpdate(id, number.toStdString(), CBackend::CallStateFinished,
                                       CBackend::CallDirectionOutgoing, CBackend::CallTypeDoorCall,
                                       "Front door");
        const auto boxes = messageBoxes();
        if (!row.told) {
            EXPECT_TRUE(boxes.isEmpty());
            continue;
        }
        ASSERT_EQ(boxes.size(), 1);
        QQuickWindow* box = boxes.first();
        EXPECT_EQ(box->property("titleString").toString(), tr("main", "Error call"));
        EXPECT_EQ(box->property("msgString").toString(), tr("main", "Unable to establish call."));
        // The box belongs to the main window, which is the owner while someone is logged in.
        EXPECT_EQ(box->transientParent(), window("mainWindow"));
    }
}

// ---- lost connection, login after errors

TEST_F(RootDocument, LostConnectionReturnsToTheLoginWindowAndSaysSo)
{
    buildGui();
    login();
    // Opens six windows by the manager's show methods; together with Main and the synchronization
    // dialog this makes eight.
    for (const char* show : {"showSettingsDialog", "showCameraViewWindow", "showPhotoViewWindow",
                             "showServerFinderDialog", "showIPCameraEditDialog", "showCallWindow"})
        QMetaObject::invokeMethod(manager_, show);
    QMetaObject::invokeMethod(manager_, "showSystemSynchronizationDialog", Q_ARG(QVariant, "t"),
                              Q_ARG(QVariant, "m"));
    // If this count is off, the listed names show which window failed to open.
    ASSERT_EQ(visibleWindows().size(), 8) << visibleWindows().join(',').toStdString();

    // A logout that the GUI did not request counts as a lost connection.
    client().notifications().notifyLogout(Status::KVO_OK); // not asked for
    ASSERT_TRUE(drained());
    // The lost connection closes the main window and every dialog opened from it, except the
    // synchronization dialog; the login window and the message box are shown.
    EXPECT_EQ(visibleWindows(), (QStringList{"Login", "MessageDialog", "SystemSynchronizationDialog"}));
    const auto boxes = messageBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes.first()->property("msgString").toString(),
              tr("main", "Connection to server lost."));
    // The startup is done, so the next login is an ordinary manual one.
    EXPECT_TRUE(startupDone());

    // A successful login closes the error message box.
    login();
    // After the second login the error box is gone and no longer known to the manager.
    EXPECT_EQ(windowNamed("errorMessageDialog"), nullptr);
}

// ---- start errors

TEST_F(RootDocument, StartErrorsShowTheirMessageAndTwoOfThemEndTheProgram)
{
    struct Row
    {
        // The kind passed to showErrorMsg; together with quits it says which messages end the
        // program.
        dc_gui::VAdidErrorMsg::Value kind;
        const char* title;
        const char* message;
        bool quits;
    };
    using E = dc_gui::VAdidErrorMsg;
    const Row rows[] = {
        {E::KVO_ERROR_MSG_SIP_PORT_IN_USE, "Error sip port in use", "Cannot open SIP port.", true},
        {E::KVO_ERROR_MSG_NO_AUDIO_DEVICE, "Error no audio device", "No audio device found.", true},
        {E::Value(0), "Error unknown", "Unknown error.", false},
    };
    for (const Row& row : rows) {
        // Closing through the title bar's button must have the same effect as the OK button.
        for (const bool byCloseButton : {false, true}) {
            SCOPED_TRACE(testing::Message() << row.message << (byCloseButton ? " close" : " OK"));
            buildGui();
            gui_rig::app().showErrorMsg(E(row.kind));
            const auto boxes = messageBoxes();
            ASSERT_EQ(boxes.size(), 1);
            QQuickWindow* box = boxes.first();
            EXPECT_EQ(box->property("titleString").toString(), tr("main", row.title));
            EXPECT_EQ(box->property("msgString").toString(), tr("main", row.message));
            // Showing the box alone never quits; only answering it may.
            EXPECT_EQ(quit_->count(), 0);
            ASSERT_TRUE(gui_test::waitFor([&] { return box->isExposed(); }));
            if (byCloseButton)
                clickClose(box);
            else
                click(box, "acceptButton");
            EXPECT_TRUE(gui_test::waitFor([&] { return !box->isVisible(); }));
            // Both ways of closing give one quit() for the two fatal kinds and none for the
            // general one.
            EXPECT_EQ(quit_->count(), row.quits ? 1 : 0);
        }
    }
}

TEST_F(RootDocument, AFailedClientStartStillShowsItsMessage)
{
    // As the media engine's start failure: the start throws and the client stays stopped.
    class FailingStart : public TestClientInterface
    {
    public:
        using TestClientInterface::TestClientInterface;

    protected:
        // The start throws as the media engine's failure does, so the interface never reaches its
        // running state.
        void startEnvironment() override { throw std::runtime_error("SIP port in use"); }
    };
    FailingStart failing(&gui_rig::app());
    // This interface stays stopped; it is handed to buildGui below so the application uses it.
    EXPECT_ANY_THROW(failing.start());
    using E = dc_gui::VAdidErrorMsg;
    // The media engine's code picks the message; any other failure is named below the
    // general one. Either way the program ends once the box is answered.
    const std::string failure = "PortRangeManager 'video': Invalid range!";
    const struct
    {
        E::Value kind;
        const char* message;
        bool named;
    } rows[] = {
        {E::KVO_ERROR_MSG_SIP_PORT_IN_USE, "Cannot open SIP port.", false},
        {E::KVO_ERROR_MSG_UNSPECIFIED, "Unknown error.", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        buildGui({}, &failing);
        // A baseline for the count, so the check below does not depend on what building the GUI
        // did.
        const int quits = quit_->count();
        // The catalog is the built GUI's.
        const QString message = tr("main", row.message)
                                + (row.named ? "\n\n" + QString::fromStdString(failure)
                                             : QString());
        // Expected for the second row: the translated "Unknown error.", a blank line, then the
        // failure text; the first row's message stands alone.
        gui_rig::app().showStartError(E(row.kind), failure);
        EXPECT_EQ(visibleWindows(), (QStringList{"Login", "MessageDialog"}));
        const auto boxes = messageBoxes();
        ASSERT_EQ(boxes.size(), 1);
        QQuickWindow* box = boxes.first();
        EXPECT_EQ(box->property("msgString").toString(), message);
        ASSERT_TRUE(gui_test::waitFor([&] { return box->isExposed(); }));
        click(box, "acceptButton");
        EXPECT_TRUE(gui_test::waitFor([&] { return !box->isVisible(); }));
        // A start error ends the program once it is answered, whichever kind it is.
        EXPECT_EQ(quit_->count(), quits + 1);
        // Detaches the application from the local failing interface before that object goes out of
        // scope at the end of the test body.
        destroyGui();
    }
}

// A save that does not reach the settings file (a folder has taken the file's place) shows the
// message of an unspecified error with the file below it; the program goes on.
TEST_F(RootDocument, AFailedSaveIsShownAndTheProgramGoesOn)
{
    buildGui();
    // The settings file of this build, e.g. "<home>/config/settings-1.ini".
    const QString file = settings_->settingsFile();
    ASSERT_TRUE(QFile::remove(file));
    // A folder now takes the file's path, so writing the settings there fails.
    ASSERT_TRUE(QDir().mkpath(file));
    backend_->localSettings()->setUserName(QStringLiteral("carla"));
    // The failed write must show its box synchronously; the box is looked up right after this
    // call, without waiting.
    backend_->localSettings()->writeSettings();
    const auto boxes = messageBoxes();
    ASSERT_EQ(boxes.size(), 1);
    QQuickWindow* box = boxes.first();
    EXPECT_EQ(box->property("titleString").toString(), tr("main", "Error unknown"));
    EXPECT_EQ(box->property("msgString").toString(),
              tr("main", "Unknown error.") + "\n\n" +
                  QStringLiteral("The settings could not be saved in '%1'.").arg(file));
    ASSERT_TRUE(gui_test::waitFor([&] { return box->isExposed(); }));
    click(box, "acceptButton");
    EXPECT_TRUE(gui_test::waitFor([&] { return !box->isVisible(); }));
    // Unlike a start error, answering this box must not quit.
    EXPECT_EQ(quit_->count(), 0);
    EXPECT_EQ(visibleWindows(), QStringList{"Login"});
    destroyGui();
    // Even destroying the GUI wrote nothing into the folder; removing it afterwards leaves the
    // private home as it was.
    EXPECT_TRUE(QDir(file).isEmpty());
    QDir().rmdir(file);
}

// ---- dialogs above their window

TEST_F(RootDocument, EveryDialogBelongsToItsWindowAndStaysAboveItWhenTheWindowComesToTheFront)
{
    using Opened = std::pair<QQuickWindow*, QQuickWindow*>; // the dialog and its window
    // Calls a window-manager method that returns a QVariant and reads it as a window; this gives
    // null when the method returns no window.
    const auto call = [&](const char* method) {
        QVariant result;
        QMetaObject::invokeMethod(manager_, method, Q_RETURN_ARG(QVariant, result));
        return qobject_cast<QQuickWindow*>(toObject(result));
    };
    const auto show = [&](const char* method) {
        QQuickWindow* shown = call(method);
        // The method's name is printed when the window does not appear.
        EXPECT_TRUE(shown && gui_test::waitFor([&] { return shown->isExposed(); })) << method;
        return shown;
    };
    // A refused login exactly as the client reports one, started by a manual login.
    const auto refusedLogin = [&](core::LoginStatus::Value status) {
        backend_->doLogin(QStringLiteral("srv"), QStringLiteral("anna"), QString(), false, false);
        failLogin(status);
    };
    struct Row
    {
        const char* what;
        bool loggedIn;
        std::function<Opened()> open; // as the program opens it
        bool modal;
        // Each entry is either "close", which closes the dialog itself, or a window-manager
        // method; they run in order.
        std::vector<const char*> close; // what closes it and the windows opened for it
    };
    // One GUI for the rows before the login and one for those after it: each row closes what
    // it opened.
    const Row rows[] = {
        // The login window is shown and raised after the message, when the login status
        // changes.
        {"failed login", false,
         [&] {
             // The login window is shown and raised again after the box appears, so this row
             // checks that the box still ends up above it.
             refusedLogin(core::LoginStatus::KVO_LOGIN_FAILED);
             return Opened{window("errorMessageDialog"), window("loginWindow")};
         },
         true, {"closeErrorMessageDialog"}},
        {"account in use", false,
         [&] {
             refusedLogin(core::LoginStatus::KVO_ACCOUNT_IN_USE);
             const auto boxes = messageBoxes();
             // The account-in-use query has no object name in the manager, so it is found among
             // the visible message boxes.
             return Opened{boxes.isEmpty() ? nullptr : boxes.first(), window("loginWindow")};
         },
         true, {"close"}},
        {"version", false,
         [&] {
             client().notifications().notifyClientVersionCheck(
                 core::VersionCheckStatus::KVO_WRONG_VERSION, "4.2", "1.9", "2.0");
             EXPECT_TRUE(drained());
             return Opened{window("systemSynchronizationDialog"), window("loginWindow")};
         },
         false, {"hideSystemSynchronizationDialog"}},
        {"server finder from the login window", false,
         [&] {
             // Clicks the login window's own button, which is how the program opens this dialog.
             click(window("loginWindow"), "serverFinderButton");
             return Opened{window("serverFinderDialog"), window("loginWindow")};
         },
         true, {"hideServerFinderDialog"}},
        {"message while logged in", true,
         [&] {
             gui_rig::app().showErrorMsg(dc_gui::VAdidErrorMsg(dc_gui::VAdidErrorMsg::Value(0)));
             return Opened{window("errorMessageDialog"), window("mainWindow")};
         },
         true, {"closeErrorMessageDialog"}},
        {"settings", true, [&] { return Opened{show("showSettingsDialog"), window("mainWindow")}; },
         true, {"hideSettingsDialog"}},
        {"IP-camera edit", true,
         [&] {
             QQuickWindow* settings = show("showSettingsDialog");
             // A dialog opened from the settings is owned by the settings dialog, not by the main
             // window.
             return Opened{show("showIPCameraEditDialog"), settings};
         },
         true, {"hideIPCameraEditDialog", "hideSettingsDialog"}},
        {"server finder from the settings", true,
         [&] {
             QQuickWindow* settings = show("showSettingsDialog");
             click(settings, "serverFinderButton");
             return Opened{window("serverFinderDialog"), settings};
         },
         true, {"hideServerFinderDialog", "hideSettingsDialog"}},
    };
    bool built = false;
    bool loggedIn = false;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The first row always builds a GUI; after that a new one is built only when a row needs
        // the other login state.
        if (!built || row.loggedIn != loggedIn) {
            buildGui();
            built = true;
            loggedIn = row.loggedIn;
            if (loggedIn) {
                login();
                ASSERT_TRUE(gui_test::waitFor([&] { return window("mainWindow")->isExposed(); }));
            } else {
                // The client answers the start's login data: no login runs, the form is usable.
                client().notifications().notifyWaitingForLogin();
                // The client answers, so a later refusedLogin meets a login window that is ready
                // and not waiting.
                ASSERT_TRUE(drained());
                ASSERT_TRUE(gui_test::waitFor([&] { return window("loginWindow")->isExposed(); }));
            }
        }
        const Opened opened = row.open();
        QQuickWindow* dialog = opened.first;
        QQuickWindow* owner = opened.second;
        ASSERT_NE(dialog, nullptr);
        ASSERT_NE(owner, nullptr);
        // Ownership is checked through the transient parent that the program sets.
        EXPECT_EQ(dialog->transientParent(), owner);
        EXPECT_TRUE(gui_test::waitFor([&] { return dialog->isExposed(); }));
        // Stacking is polled because raises reach the X server asynchronously.
        EXPECT_TRUE(gui_test::waitFor([&] { return stackedAbove(dialog, owner); }));

        // The window comes to the front again (a tray click, the settings button): its dialog
        // stays above it, and a modal one takes the keyboard.
        if (owner == window("loginWindow"))
            QMetaObject::invokeMethod(manager_, "showLoginWindow", Q_ARG(QVariant, true));
        else if (owner == window("mainWindow"))
            QMetaObject::invokeMethod(manager_, "showMainWindow", Q_ARG(QVariant, true));
        else
            show("showSettingsDialog");
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(gui_test::waitFor([&] { return stackedAbove(dialog, owner); }));
        // A modal dialog must take the keyboard from its owner; a modeless one leaves it with the
        // owner.
        QWindow* keyboard = row.modal ? static_cast<QWindow*>(dialog) : owner;
        EXPECT_TRUE(gui_test::waitFor([&] { return QGuiApplication::focusWindow() == keyboard; }))
            << (QGuiApplication::focusWindow() ? QGuiApplication::focusWindow()->title().toStdString()
                                               : std::string("no window"));
        // A box goes away once answered: it is watched through a guard.
        const QPointer<QQuickWindow> shown(dialog);
        for (const char* close : row.close) {
            if (qstrcmp(close, "close") == 0)
                dialog->close();
            else
                call(close);
        }
        // The dialog counts as gone when it has been deleted or is hidden.
        ASSERT_TRUE(gui_test::waitFor([&] { return !shown || !shown->isVisible(); }));
        // Each row must leave only its base window open, so the next row starts from the same
        // state.
        ASSERT_EQ(visibleWindows(), QStringList{loggedIn ? "Main" : "Login"});
    }
}

// ---- placing

TEST_F(RootDocument, AStoredPositionOffEveryScreenCentresTheMainWindow)
{
    // Positions are judged against the primary screen's available area.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Kept: the stored point is used. Centred: the window is moved to the screen's centre.
    // SettingsDefault: the settings already replaced the stored point.
    enum Place { Kept, Centred, SettingsDefault };
    struct Row
    {
        QPoint stored;
        Place place;
    };
    // The main window is 401 x 641: 5 x 5 pixels on the screen are enough, 3 x 3 are not. The
    // settings give their default (the screen's corner) for a negative position.
    const Row rows[] = {
        {QPoint(100, 50), Kept},
        {QPoint(screen.right() - 4, screen.bottom() - 4), Kept},
        {QPoint(screen.right() - 2, screen.bottom() - 2), Centred},
        {QPoint(5000, 5000), Centred},
        {QPoint(-2000, 40), SettingsDefault},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.stored.x() << "," << row.stored.y());
        Start start;
        start.mainPos = row.stored;
        buildGui(start);
        login();
        QQuickWindow* main = window("mainWindow");
        ASSERT_NE(main, nullptr);
        if (row.place == Kept) {
            EXPECT_EQ(main->position(), row.stored);
        } else if (row.place == SettingsDefault) {
            // For a negative position the settings give the screen's corner (0, 0), and that point
            // is on screen, so it is kept.
            EXPECT_EQ(main->position(), QPoint(0, 0));
        } else {
            const QPoint centre = main->geometry().center();
            // A tolerance of 2 in Manhattan distance allows for integer rounding of both centres.
            EXPECT_LE((centre - screen.center()).manhattanLength(), 2)
                << main->x() << "," << main->y();
        }
    }
}

TEST_F(RootDocument, DialogsTallerThanTheScreenAreShrunkAndPlacedAtItsTop)
{
    buildGui();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QVariant result;
    QMetaObject::invokeMethod(manager_, "showServerFinderDialog", Q_RETURN_ARG(QVariant, result));
    QQuickWindow* dialog = window("serverFinderDialog");
    ASSERT_NE(dialog, nullptr);
    // The dialog is hidden before it is resized, so the placement below is the only thing that
    // moves it.
    dialog->hide();
    dialog->setMaximumHeight(screen.height() + 300);
    // Minimum and maximum are pinned as well, so the window keeps 300 pixels more than the
    // screen's height until positionWindow shrinks it.
    dialog->setMinimumHeight(screen.height() + 300);
    dialog->setHeight(screen.height() + 300);
    QMetaObject::invokeMethod(manager_, "positionWindow", Q_ARG(QVariant, QVariant::fromValue<QObject*>(dialog)));
    // Shrunk to exactly the screen's available height, placed at its top, and still centred
    // across.
    EXPECT_EQ(dialog->height(), screen.height());
    EXPECT_EQ(dialog->y(), screen.top());
    EXPECT_EQ(dialog->geometry().center().x(), screen.center().x());
}

// ---- the logout cloak

TEST_F(RootDocument, WhileALogoutRunsEveryWindowIsCoveredAndIgnoresTheMouse)
{
    buildGui();
    backend_->doLogin(QStringLiteral("srv"), QStringLiteral("anna"), QString(), false, false);
    // The account-in-use query gives a box that sends commands when accepted, which shows whether
    // a click gets through.
    failLogin(core::LoginStatus::KVO_ACCOUNT_IN_USE);
    port_->take();
    ASSERT_EQ(messageBoxes().size(), 1);
    QPointer<QQuickWindow> query = messageBoxes().first();
    ASSERT_TRUE(gui_test::waitFor([&] { return query->isExposed(); }));

    // While a logout runs, each visible program window must show its cloak across its full width.
    backend_->setLogoutInProgress(true);
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
        auto* quick = qobject_cast<QQuickWindow*>(w);
        // Only visible Quick windows with a windowType are the program's; any others are skipped.
        if (!quick || !w->isVisible() || !w->property("windowType").isValid())
            continue;
        auto* cloak = quick->findChild<QQuickItem*>(QStringLiteral("logoutCloak"));
        ASSERT_NE(cloak, nullptr);
        EXPECT_TRUE(cloak->isVisible());
        EXPECT_EQ(cloak->width(), w->width());
    }
    // The cloak takes this click: the box stays open and no command is sent.
    click(query, "acceptButton");
    // Lets any event the click caused be handled before the checks.
    QCoreApplication::processEvents();
    EXPECT_TRUE(query->isVisible());
    EXPECT_TRUE(port_->take().empty());

    backend_->setLogoutInProgress(false);
    // Once the logout is over, the same click answers the query and sends the forced login.
    click(query, "acceptButton");
    // An answered query goes away.
    EXPECT_TRUE(gui_test::waitFor([&] { return !query || !query->isVisible(); }));
    EXPECT_EQ(port_->take(), forcedLogin());
}

// ---- the message box

TEST_F(RootDocument, TheMessageBoxEmitsExactlyOneAnswerWhicheverWayItCloses)
{
    buildGui();
    struct Row
    {
        const char* how;
        bool rejectVisible;
        const char* answer;
    };
    // Closing through the title bar, close() or hide() counts as rejected when a reject button is
    // shown, and as accepted when it is not.
    const Row rows[] = {
        {"acceptButton", true, "accepted"},  {"rejectButton", true, "rejected"},
        {"closeButton", true, "rejected"},   {"closeButton", false, "accepted"},
        {"acceptButton", false, "accepted"}, {"close", true, "rejected"},
        {"close", false, "accepted"},        {"hide", true, "rejected"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.how << " reject " << row.rejectVisible);
        QVariant result;
        // A query has both buttons; a plain box has only accept.
        if (row.rejectVisible)
            QMetaObject::invokeMethod(manager_, "showMessageBoxQuery", Q_RETURN_ARG(QVariant, result),
                                      Q_ARG(QVariant, "t"), Q_ARG(QVariant, "m"),
                                      Q_ARG(QVariant, "yes"), Q_ARG(QVariant, "no"),
                                      Q_ARG(QVariant, QVariant()));
        else
            QMetaObject::invokeMethod(manager_, "showMessageBox", Q_RETURN_ARG(QVariant, result),
                                      Q_ARG(QVariant, "t"), Q_ARG(QVariant, "m"),
                                      Q_ARG(QVariant, QVariant()));
        QPointer<QQuickWindow> box = qobject_cast<QQuickWindow*>(toObject(result));
        ASSERT_NE(box, nullptr);
        // The spies are attached before the box is answered, so an emission during the close is
        // not missed.
        QSignalSpy accepted(box, SIGNAL(accepted()));
        QSignalSpy rejected(box, SIGNAL(rejected()));
        ASSERT_TRUE(gui_test::waitFor([&] { return box->isExposed(); }));
        const QString how = QString::fromLatin1(row.how);
        if (how == QLatin1String("close"))
            box->close();
        else if (how == QLatin1String("hide"))
            box->hide();
        else
            click(box, row.how);
        ASSERT_TRUE(gui_test::waitFor([&] { return accepted.count() + rejected.count() > 0; }));
        // Handles further events so that a second emission, if one came, would be counted too.
        QCoreApplication::processEvents();
        EXPECT_EQ(accepted.count(), QLatin1String(row.answer) == QLatin1String("accepted") ? 1 : 0);
        EXPECT_EQ(rejected.count(), QLatin1String(row.answer) == QLatin1String("rejected") ? 1 : 0);
        // An answered box goes away. A hide() from the test itself answers outside any event
        // loop, where processing events leaves deferred deletions alone: deliver them as a
        // running loop would.
        EXPECT_TRUE(gui_test::waitFor([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return box.isNull();
        }));
    }
}

TEST_F(RootDocument, MarkupInAMessageIsShownAsTextAndFetchesNothing)
{
    buildGui();
    // A local listener: any image the box tried to load would connect to it.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    const QString markup =
        QStringLiteral("<img src=\"http://127.0.0.1:%1/x\"><b>bold</b>").arg(listener.serverPort());
    QVariant result;
    QMetaObject::invokeMethod(manager_, "showErrorMessage", Q_RETURN_ARG(QVariant, result),
                              Q_ARG(QVariant, "t"), Q_ARG(QVariant, markup),
                              Q_ARG(QVariant, QVariant()));
    auto* box = qobject_cast<QQuickWindow*>(toObject(result));
    ASSERT_NE(box, nullptr);
    // Waits for a stable rendering, so any load the text started has had time to begin.
    ASSERT_FALSE(gui_test::grabStable(box).isNull());
    auto* text = box->findChild<QQuickItem*>(QStringLiteral("messageText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->property("text").toString(), markup);
    EXPECT_EQ(text->property("textFormat").toInt(), 0 /* Text.PlainText */);

    // The control: rich text in the same engine does fetch, from another path. Once its
    // request has arrived, the box's would have arrived before it.
    QObject* rich = nullptr;
    {
        QQmlComponent component(engine_->qmlEngine());
        // Rich text in the same engine fetches from another path on the same listener; once that
        // request arrives, any request from the box would already have come.
        component.setData(QStringLiteral("import QtQuick 2.15\nText { textFormat: Text.RichText; "
                                         "text: '<img src=\"http://127.0.0.1:%1/control\">' }")
                              .arg(listener.serverPort())
                              .toUtf8(),
                          QUrl());
        rich = component.create();
        ASSERT_NE(rich, nullptr);
        qobject_cast<QQuickItem*>(rich)->setParentItem(box->contentItem());
    }
    QStringList paths;
    ASSERT_TRUE(gui_test::waitFor([&] {
        // Reads each request line, e.g. "GET /control HTTP/1.1"; its second word is the path.
        while (QTcpSocket* socket = listener.nextPendingConnection()) {
            socket->waitForReadyRead(2000);
            paths << QString::fromLatin1(socket->readLine()).section(' ', 1, 1);
            socket->close();
        }
        return paths.contains(QStringLiteral("/control"));
    }));
    // Only the control's path arrived, so the box fetched nothing.
    EXPECT_EQ(paths, QStringList{"/control"});
    // The control was parented into the box only as a visual item, so it is deleted here.
    delete rich;
}

// ---- screenshots

TEST_F(RootDocument, UnableToConnectScreenshots)
{
    // One GUI for each design, white and black, each compared with its own reference image.
    for (const bool black : {false, true}) {
        Start start;
        start.designIsBlack = black;
        buildGui(start);
        backend_->doLogin(QStringLiteral("srv"), QStringLiteral("anna"), QString(), false, false);
        failLogin(core::LoginStatus::KVO_LOGIN_FAILED);
        ASSERT_EQ(messageBoxes().size(), 1);
        QQuickWindow* box = messageBoxes().first();
        // The login window was shown and raised after the box, when the login status changed;
        // the box stays above it on the screen, which has no window manager.
        const int dpi = qRound(box->screen()->logicalDotsPerInch());
        EXPECT_TRUE(gui_test::matchesScreenshot(
            box, QStringLiteral("unable-to-connect-%1-%2dpi")
                     .arg(black ? QStringLiteral("black") : QStringLiteral("white"))
                     .arg(dpi)));
    }
}

} // namespace
} // namespace root_test

// The shared rig builds the process's home, application and client interface around all these
// tests.
int main(int argc, char** argv)
{
    return gui_rig::runAll(argc, argv);
}
