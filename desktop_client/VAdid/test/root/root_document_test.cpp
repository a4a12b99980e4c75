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

#include <algorithm>
#include <cstdlib>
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

class RootDocument : public gui_rig::GuiTest
{
protected:
    // The commands of an accepted account-in-use query: the stored data, the account in use
    // ignored, then the login.
    static std::vector<std::string> forcedLogin()
    {
        return {R"(setLoginData("srv", "anna", ***, false, true, false))", "login()"};
    }
};

// ---- start

TEST_F(RootDocument, StartShowsTheLoginWindowAndHandsTheStoredLoginDataToTheClient)
{
    struct Row
    {
        bool autoLogin, startMinimized;
        bool startupDoneAtOnce;
    };
    for (const Row& row : {Row{false, false, true}, Row{false, true, true}, Row{true, false, false},
                           Row{true, true, false}}) {
        SCOPED_TRACE(testing::Message() << "auto " << row.autoLogin << " min " << row.startMinimized);
        buildGui({row.autoLogin, row.startMinimized});
        EXPECT_EQ(visibleWindows(), QStringList{"Login"});
        QQuickWindow* login = window("loginWindow");
        ASSERT_NE(login, nullptr);
        EXPECT_EQ(login->windowState() == Qt::WindowMinimized, row.startMinimized);
        EXPECT_EQ(startupDone(), row.startupDoneAtOnce);
        EXPECT_EQ(toObject(manager_->property("activeDialogMainWindow")), login);
        const auto commands = port_->take();
        const auto setLoginData = std::find_if(commands.begin(), commands.end(), [](const auto& c) {
            return c.find("setLoginData") != std::string::npos;
        });
        ASSERT_NE(setLoginData, commands.end());
        EXPECT_NE(setLoginData->find("\"srv\""), std::string::npos) << *setLoginData;

        if (row.autoLogin) {
            // The client logs in by itself; the main window replaces the login window.
            client().notifications().notifyLogin(core::LoginStatus::KVO_OK);
            ASSERT_TRUE(drained());
            EXPECT_EQ(visibleWindows(), QStringList{"Main"});
            EXPECT_TRUE(startupDone());
            QQuickWindow* main = window("mainWindow");
            ASSERT_NE(main, nullptr);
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
        buildGui({true, false});
        ASSERT_FALSE(startupDone());
        backend_->doLogin(QStringLiteral("srv"), QStringLiteral("anna"), QString(), false, true);
        failLogin(row.status);
        EXPECT_TRUE(startupDone());
        if (!*row.title) {
            EXPECT_EQ(visibleWindows(), QStringList{"Login"});
            continue;
        }
        EXPECT_EQ(visibleWindows(), (QStringList{"Login", "MessageDialog"}));
        QObject* box = windowNamed("errorMessageDialog");
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->property("titleString").toString(), tr("main", row.title));
        EXPECT_EQ(box->property("msgString").toString(), tr("main", row.message));
        EXPECT_EQ(box->property("acceptString").toString(), tr("WindowManager", "OK"));
        EXPECT_FALSE(box->property("rejectButtonVisible").toBool());
        EXPECT_EQ(qobject_cast<QWindow*>(box)->transientParent(), window("loginWindow"));
    }
}

TEST_F(RootDocument, AccountInUseAsksAndLogsInAgainOnlyWhenAccepted)
{
    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "OK" : "Cancel");
        buildGui();
        backend_->doLogin(QStringLiteral("srv"), QStringLiteral("anna"), QString(), false, false);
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
        ASSERT_TRUE(gui_test::waitFor([&] { return query->isExposed(); }));
        click(query, accept ? "acceptButton" : "rejectButton");
        EXPECT_TRUE(gui_test::waitFor([&] { return messageBoxes().isEmpty(); }));
        const auto commands = port_->take();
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
    client().notifications().notifyClientVersionCheck(V::KVO_WRONG_VERSION, "4.2 %2", "1.9",
                                                      "2.0");
    ASSERT_TRUE(drained());
    EXPECT_EQ(visibleWindows(), (QStringList{"Login", "SystemSynchronizationDialog"}));
    QObject* dialog = windowNamed("systemSynchronizationDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->property("titleStr").toString(), tr("main", "Error version"));
    // The versions go in once: a marker inside a version stays as it is.
    EXPECT_EQ(dialog->property("message").toString(),
              tr("main", "System Version %1 requires Client Version %2!")
                  .replace(QLatin1String("%1"), QLatin1String("4.2 %2"))
                  .replace(QRegularExpression(QStringLiteral("%2(?!.*%2)")), QStringLiteral("2.0")));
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
    emit backend_->callStateChanged(); // no call: nothing
    EXPECT_EQ(visibleWindows(), QStringList{"Main"});
    emit backend_->observationStartFailed(7);
    EXPECT_EQ(visibleWindows(), (QStringList{"Main", "Observation"}));
    backend_->notifyCallInfoUpdate("c1", "door1", CBackend::CallStateRinging,
                                   CBackend::CallDirectionIncoming, CBackend::CallTypeDoorCall, "");
    EXPECT_EQ(visibleWindows(), (QStringList{"Call", "Main", "Observation"}));
}

// ---- lost connection, login after errors

TEST_F(RootDocument, LostConnectionReturnsToTheLoginWindowAndSaysSo)
{
    buildGui();
    login();
    for (const char* show : {"showSettingsDialog", "showCameraViewWindow", "showPhotoViewWindow",
                             "showServerFinderDialog", "showIPCameraEditDialog", "showCallWindow"})
        QMetaObject::invokeMethod(manager_, show);
    QMetaObject::invokeMethod(manager_, "showSystemSynchronizationDialog", Q_ARG(QVariant, "t"),
                              Q_ARG(QVariant, "m"));
    ASSERT_EQ(visibleWindows().size(), 8) << visibleWindows().join(',').toStdString();

    client().notifications().notifyLogout(Status::KVO_OK); // not asked for
    ASSERT_TRUE(drained());
    EXPECT_EQ(visibleWindows(), (QStringList{"Login", "MessageDialog", "SystemSynchronizationDialog"}));
    const auto boxes = messageBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes.first()->property("msgString").toString(),
              tr("main", "Connection to server lost."));
    EXPECT_TRUE(startupDone());

    // A successful login closes the error message box.
    login();
    EXPECT_EQ(windowNamed("errorMessageDialog"), nullptr);
}

// ---- start errors

TEST_F(RootDocument, StartErrorsShowTheirMessageAndTwoOfThemEndTheProgram)
{
    struct Row
    {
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
        for (const bool byCloseButton : {false, true}) {
            SCOPED_TRACE(testing::Message() << row.message << (byCloseButton ? " close" : " OK"));
            buildGui();
            gui_rig::app().showErrorMsg(E(row.kind));
            const auto boxes = messageBoxes();
            ASSERT_EQ(boxes.size(), 1);
            QQuickWindow* box = boxes.first();
            EXPECT_EQ(box->property("titleString").toString(), tr("main", row.title));
            EXPECT_EQ(box->property("msgString").toString(), tr("main", row.message));
            EXPECT_EQ(quit_->count(), 0);
            ASSERT_TRUE(gui_test::waitFor([&] { return box->isExposed(); }));
            if (byCloseButton)
                clickClose(box);
            else
                click(box, "acceptButton");
            EXPECT_TRUE(gui_test::waitFor([&] { return !box->isVisible(); }));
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
        void startEnvironment() override { throw std::runtime_error("SIP port in use"); }
    };
    FailingStart failing(&gui_rig::app());
    EXPECT_ANY_THROW(failing.start());
    buildGui({}, &failing);
    gui_rig::app().showErrorMsg(dc_gui::VAdidErrorMsg(dc_gui::VAdidErrorMsg::KVO_ERROR_MSG_SIP_PORT_IN_USE));
    EXPECT_EQ(visibleWindows(), (QStringList{"Login", "MessageDialog"}));
    const auto boxes = messageBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes.first()->property("msgString").toString(),
              tr("main", "Cannot open SIP port."));
    destroyGui();
}

// ---- placing

TEST_F(RootDocument, AStoredPositionOffEveryScreenCentresTheMainWindow)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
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
            EXPECT_EQ(main->position(), QPoint(0, 0));
        } else {
            const QPoint centre = main->geometry().center();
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
    dialog->hide();
    dialog->setMaximumHeight(screen.height() + 300);
    dialog->setMinimumHeight(screen.height() + 300);
    dialog->setHeight(screen.height() + 300);
    QMetaObject::invokeMethod(manager_, "positionWindow", Q_ARG(QVariant, QVariant::fromValue<QObject*>(dialog)));
    EXPECT_EQ(dialog->height(), screen.height());
    EXPECT_EQ(dialog->y(), screen.top());
    EXPECT_EQ(dialog->geometry().center().x(), screen.center().x());
}

// ---- the logout cloak

TEST_F(RootDocument, WhileALogoutRunsEveryWindowIsCoveredAndIgnoresTheMouse)
{
    buildGui();
    backend_->doLogin(QStringLiteral("srv"), QStringLiteral("anna"), QString(), false, false);
    failLogin(core::LoginStatus::KVO_ACCOUNT_IN_USE);
    port_->take();
    ASSERT_EQ(messageBoxes().size(), 1);
    QPointer<QQuickWindow> query = messageBoxes().first();
    ASSERT_TRUE(gui_test::waitFor([&] { return query->isExposed(); }));

    backend_->setLogoutInProgress(true);
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
        auto* quick = qobject_cast<QQuickWindow*>(w);
        if (!quick || !w->isVisible() || !w->property("windowType").isValid())
            continue;
        auto* cloak = quick->findChild<QQuickItem*>(QStringLiteral("logoutCloak"));
        ASSERT_NE(cloak, nullptr);
        EXPECT_TRUE(cloak->isVisible());
        EXPECT_EQ(cloak->width(), w->width());
    }
    click(query, "acceptButton");
    QCoreApplication::processEvents();
    EXPECT_TRUE(query->isVisible());
    EXPECT_TRUE(port_->take().empty());

    backend_->setLogoutInProgress(false);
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
    const Row rows[] = {
        {"acceptButton", true, "accepted"},  {"rejectButton", true, "rejected"},
        {"closeButton", true, "rejected"},   {"closeButton", false, "accepted"},
        {"acceptButton", false, "accepted"}, {"close", true, "rejected"},
        {"close", false, "accepted"},        {"hide", true, "rejected"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.how << " reject " << row.rejectVisible);
        QVariant result;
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
        while (QTcpSocket* socket = listener.nextPendingConnection()) {
            socket->waitForReadyRead(2000);
            paths << QString::fromLatin1(socket->readLine()).section(' ', 1, 1);
            socket->close();
        }
        return paths.contains(QStringLiteral("/control"));
    }));
    EXPECT_EQ(paths, QStringList{"/control"});
    delete rich;
}

// ---- screenshots

TEST_F(RootDocument, UnableToConnectScreenshots)
{
    for (const bool black : {false, true}) {
        Start start;
        start.designIsBlack = black;
        buildGui(start);
        backend_->doLogin(QStringLiteral("srv"), QStringLiteral("anna"), QString(), false, false);
        failLogin(core::LoginStatus::KVO_LOGIN_FAILED);
        ASSERT_EQ(messageBoxes().size(), 1);
        QQuickWindow* box = messageBoxes().first();
        // The login window was shown (and raised) after the box, when the login status
        // changed. No window manager runs on the test's X server to keep a transient box above
        // its parent, as desktops do: the test raises it, or the grab of the screen shows the
        // login window.
        box->raise();
        const int dpi = qRound(box->screen()->logicalDotsPerInch());
        EXPECT_TRUE(gui_test::matchesScreenshot(
            box, QStringLiteral("unable-to-connect-%1-%2dpi")
                     .arg(black ? QStringLiteral("black") : QStringLiteral("white"))
                     .arg(dpi)));
    }
}

} // namespace
} // namespace root_test

int main(int argc, char** argv)
{
    return gui_rig::runAll(argc, argv);
}
