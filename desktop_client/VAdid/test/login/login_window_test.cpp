// The login window with its form, the server finder and the version dialog in the whole GUI:
// clicks and key presses at the items' centres, commands read from the recording port.
#include "gui_rig.h"
#include "log_channel.h"

#include <VAdid/maker_info.h>
#include <VAdid/vadid_notification_sink.h>

#include <DCsettings/settings.h>
#include <gui_test/gui_test.h>
#include <gui_test/screenshot.h>
#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>

#include <functional>
#include <string>
#include <vector>

namespace login_test {

// Takes the URLs that the program hands to the desktop.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void handle(const QUrl& url) { urls << url; }
};

namespace {

namespace core = morl2_client::core;
using gui_rig::client;
using gui_rig::Start;
using gui_rig::toObject;
using gui_rig::tr;

class LoginWindowTest : public gui_rig::GuiTest
{
protected:
    // The window of the start, once the client has answered the start's login data as it does
    // without automatic login, and the commands of the start are taken.
    QQuickWindow* startReady(const Start& start = {})
    {
        // The GUI is built from the start's settings before any client notification is sent, so
        // the form has something to show when the client answers.
        buildGui(start);
        // With automatic login the start's login is left running and unanswered, which is the
        // state the cloak tests need: a login in progress and start-up not done.
        if (!start.autoLogin) {
            client().notifications().notifyWaitingForLogin();
            // The notification has to be handled before the window is looked at. EXPECT rather
            // than ASSERT is used because gtest's ASSERT macros only work in functions returning
            // void.
            EXPECT_TRUE(drained());
        }
        QQuickWindow* login = window("loginWindow");
        EXPECT_NE(login, nullptr);
        // The lambda checks for null first, so a missing window fails the expectation instead of
        // crashing.
        EXPECT_TRUE(gui_test::waitFor([&] { return login && login->isExposed(); }));
        // The start's own commands are discarded here, so each test's first take holds only what
        // the test itself caused.
        port_->take();
        return login;
    }

    static QString text(QQuickWindow* w, const char* itemName, const char* property = "text")
    {
        QQuickItem* found = item(w, itemName);
        // A missing item yields a readable marker rather than a crash, and the comparison then
        // fails and prints it.
        return found ? found->property(property).toString() : QStringLiteral("<no item>");
    }
    static QVariant bodyValue(QQuickWindow* login, const char* property)
    {
        return item(login, "loginBody")->property(property);
    }
    // A list row by object name: delegates are children of the list's items, not its objects.
    static QQuickItem* row(QQuickWindow* w, int index)
    {
        // For example, index 1 looks for the item named serverRow1.
        const QString name = QStringLiteral("serverRow%1").arg(index);
        // A std::function is needed because a lambda cannot call itself by name; it captures
        // itself and the name by reference. The search is depth first, and the first match in
        // child order wins.
        std::function<QQuickItem*(QQuickItem*)> find = [&](QQuickItem* parent) -> QQuickItem* {
            for (QQuickItem* child : parent->childItems()) {
                if (child->objectName() == name)
                    return child;
                if (QQuickItem* found = find(child))
                    return found;
            }
            // Null when no row of that name exists, e.g. before the server list has arrived or for
            // an index past its end.
            return nullptr;
        };
        return find(w->contentItem());
    }
    // The tests read 0.6 as covering and 0.0 as at rest.
    static qreal cloakOpacity(QQuickWindow* login) { return item(login, "busyCloak")->opacity(); }

    // Clicks a text field and types into it once it has the focus.
    static void type(QQuickWindow* w, const char* field, const QString& keys)
    {
        QQuickItem* input = item(w, field);
        ASSERT_NE(input, nullptr) << field;
        // Key clicks go to the focus window, so the window is activated and its focus awaited
        // before the field is clicked.
        w->requestActivate();
        ASSERT_TRUE(gui_test::waitFor([&] { return QGuiApplication::focusWindow() == w; }));
        click(w, input);
        ASSERT_TRUE(gui_test::waitFor([&] { return input->hasActiveFocus(); })) << field;
        // End moves the cursor past existing text so the keys append. For example, "-b" typed into
        // "anna" gives "anna-b".
        QTest::keyClick(w, Qt::Key_End);
        for (const QChar c : keys)
            QTest::keyClick(w, c.toLatin1());
    }

    // The finder opened from the login form, shown and asked for a new list.
    QQuickWindow* openFinder(QQuickWindow* login)
    {
        // Each opening must send exactly one requestServerListData(), which is why the reopening
        // checks see a fresh request every time.
        click(login, "serverFinderButton");
        QQuickWindow* finder = window("serverFinderDialog");
        EXPECT_NE(finder, nullptr);
        EXPECT_TRUE(gui_test::waitFor([&] { return finder && finder->isExposed(); }));
        EXPECT_EQ(port_->take(), std::vector<std::string>{"requestServerListData()"});
        return finder;
    }

    static void answerServers(const std::vector<std::pair<std::string, std::string>>& nameAndIp)
    {
        std::vector<core::ServerListItem> servers;
        // Gives each row a distinct MAC address: the rows get suffixes 50, 51, 52 in order. All
        // rows share the host name.
        int mac = 0;
        for (const auto& [name, ip] : nameAndIp) {
            core::ServerListItem server;
            server.serverName = name;
            server.ipAddress = ip;
            server.hostName = "host";
            server.macAddress = "00:11:22:33:44:5" + std::to_string(mac++);
            servers.push_back(server);
        }
        client().notifications().notifyServers(servers);
        ASSERT_TRUE(drained());
    }
};

// ---- the form

TEST_F(LoginWindowTest, TheFormIsFilledFromTheSettingsEachTimeTheWindowShows)
{
    // The default start leaves the settings with server srv, user anna and no password, as the
    // following checks show.
    QQuickWindow* login = startReady();
    EXPECT_EQ(text(login, "serverField"), "srv");
    EXPECT_EQ(text(login, "userNameField"), "anna");
    EXPECT_EQ(text(login, "passwordField"), "");
    EXPECT_EQ(bodyValue(login, "serverName").toString(), "srv");

    // Typed text reaches the form's properties at once.
    type(login, "userNameField", QStringLiteral("-b"));
    // The body's property follows at once, without leaving the field.
    EXPECT_EQ(bodyValue(login, "userName").toString(), "anna-b");
    click(login, "autoLoginCheckBox");
    EXPECT_TRUE(bodyValue(login, "autologinChecked").toBool());

    // Shown again, the form holds the stored values, not the typed ones.
    QMetaObject::invokeMethod(manager_, "hideLoginWindow");
    // Changed while the window is hidden, so showing it again must reload the form. The typed "-b"
    // and the ticked box are then expected to be gone.
    CLocalSettings* local = backend_->localSettings();
    local->setServerName(QStringLiteral("10.1.2.3"));
    local->setPassword(QStringLiteral("pw"));
    QMetaObject::invokeMethod(manager_, "showLoginWindow", Q_ARG(QVariant, false));
    ASSERT_TRUE(login->isVisible());
    EXPECT_EQ(text(login, "serverField"), "10.1.2.3");
    EXPECT_EQ(text(login, "userNameField"), "anna");
    EXPECT_EQ(text(login, "passwordField"), "pw");
    EXPECT_FALSE(item(login, "autoLoginCheckBox")->property("checked").toBool());
    EXPECT_EQ(bodyValue(login, "serverName").toString(), "10.1.2.3");
    EXPECT_EQ(bodyValue(login, "userName").toString(), "anna");
    EXPECT_EQ(bodyValue(login, "password").toString(), "pw");
    EXPECT_FALSE(bodyValue(login, "autologinChecked").toBool());
    // Hiding and showing the window send nothing to the client.
    EXPECT_TRUE(port_->take().empty());
}

TEST_F(LoginWindowTest, LogInStoresTheTypedDataPasswordIncludedBeforeItLogsInAndLogsNoSecret)
{
    // A distinctive value, so the log search below cannot match unrelated text.
    const QString secret = QStringLiteral("Geh31m-pw!");
    log_testing::LogCapture log(dc_gui::getLogChannel(), log_testing::LogCapture::Scope::AllModules);
    QQuickWindow* login = startReady();
    type(login, "serverField", QStringLiteral("x"));
    type(login, "passwordField", secret);
    click(login, "autoLoginCheckBox");

    // What the settings file and the password store hold when the login starts.
    struct Stored
    {
        QString server, user, password;
        bool autoLogin = false;
        bool seen = false;
    } stored;
    // Records the settings at the first moment loginInProgress becomes true. The seen flag stops
    // later changes from overwriting them, which proves the data was stored before the login
    // began.
    QObject::connect(backend_, &CBackend::loginInProgressChanged, [&] {
        if (!backend_->loginInProgress() || stored.seen)
            return;
        stored = {settings_->rpcServer(), settings_->rpcUser(), settings_->rpcPassword(),
                  settings_->rpcAutoLoginEnabled(), true};
    });
    click(login, "loginButton");
    ASSERT_TRUE(stored.seen);
    // "srv" plus the typed "x".
    EXPECT_EQ(stored.server, "srvx");
    EXPECT_EQ(stored.user, "anna");
    EXPECT_EQ(stored.password, secret);
    EXPECT_TRUE(stored.autoLogin);
    // The recorder masks the password as ***. setLoginData must come before login().
    EXPECT_EQ(port_->take(),
              (std::vector<std::string>{R"(setLoginData("srvx", "anna", ***, false, false, true))",
                                        "login()"}));

    // A refused login keeps the typed form.
    failLogin(core::LoginStatus::KVO_LOGIN_CREDENTIALS_INVALID);
    EXPECT_EQ(text(login, "passwordField"), secret);
    EXPECT_EQ(text(login, "serverField"), "srvx");

    // Without any captured lines, the check for the secret below would pass trivially.
    EXPECT_FALSE(log.lines().empty());
    EXPECT_FALSE(log.anyLineContains(secret.toStdString()));
}

TEST_F(LoginWindowTest, ReturnOrEnterInThePasswordFieldLogsInUnlessALoginRuns)
{
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Enter");
        QQuickWindow* login = startReady();
        type(login, "passwordField", QStringLiteral("pw"));
        // Sent straight after typing, so the key lands in the password field, which still has the
        // focus.
        QTest::keyClick(login, key);
        EXPECT_EQ(port_->take(),
                  (std::vector<std::string>{R"(setLoginData("srv", "anna", ***, false, false, false))",
                                            "login()"}));
        EXPECT_EQ(settings_->rpcPassword(), QStringLiteral("pw"));
        // The running login covers the form: the key starts no second one.
        ASSERT_TRUE(backend_->loginInProgress());
        // The cloak is expected to swallow the second press, so no second setLoginData or login()
        // is recorded.
        QTest::keyClick(login, key);
        EXPECT_TRUE(port_->take().empty());
    }
}

TEST_F(LoginWindowTest, ThePasswordTakesAtMost2000Characters)
{
    QQuickWindow* login = startReady();
    // Set directly to 1998 characters, so only two typed characters fit: 1998 + 2 = 2000, and the
    // 'c' is dropped. Both the shown text and the body's property must stop there.
    item(login, "passwordField")->setProperty("text", QString(1998, QLatin1Char('p')));
    type(login, "passwordField", QStringLiteral("abc"));
    const QString expected = QString(1998, QLatin1Char('p')) + QStringLiteral("ab");
    EXPECT_EQ(text(login, "passwordField"), expected);
    EXPECT_EQ(bodyValue(login, "password").toString(), expected);
}

// ---- busy cloak, Cancel and close

TEST_F(LoginWindowTest, TheCloakCoversTheFormUntilStartUpEndsAndWhileALoginRuns)
{
    // Automatic login: the start's login runs and start-up is not done.
    QQuickWindow* login = startReady({true});
    ASSERT_FALSE(startupDone());
    // qFuzzyCompare suits the animated 0.6. The checks for 0.0 use == because qFuzzyCompare cannot
    // compare against zero.
    EXPECT_TRUE(gui_test::waitFor([&] { return qFuzzyCompare(cloakOpacity(login), 0.6); }));

    // Cancel stays usable above the cloak: it stops the login and ends the start.
    click(login, "cancelButton");
    // Cancelling a running automatic login stops it and ends start-up without quitting; the quit
    // count stays 0.
    EXPECT_EQ(port_->take(), std::vector<std::string>{"cancelLogin()"});
    EXPECT_TRUE(startupDone());
    EXPECT_EQ(quit_->count(), 0);
    // Only the client's answer removes the cloak.
    client().notifications().notifyWaitingForLogin();
    ASSERT_TRUE(drained());
    EXPECT_TRUE(gui_test::waitFor([&] { return cloakOpacity(login) == 0.0; }));

    // Log In covers the form again until the client answers.
    click(login, "loginButton");
    // setLoginData and login(), as in the tests above.
    EXPECT_EQ(port_->take().size(), 2u);
    EXPECT_TRUE(backend_->loginInProgress());
    EXPECT_TRUE(gui_test::waitFor([&] { return qFuzzyCompare(cloakOpacity(login), 0.6); }));
    // A failed login ends the busy state, and the cloak fades back out.
    failLogin(core::LoginStatus::KVO_LOGIN_FAILED);
    EXPECT_TRUE(gui_test::waitFor([&] { return cloakOpacity(login) == 0.0; }));
}

TEST_F(LoginWindowTest, TheCloakTakesTheMouseWhileStartUpIsNotDone)
{
    // Automatic login whose start has not ended yet, with no login running.
    QQuickWindow* login = startReady({true});
    client().notifications().notifyWaitingForLogin();
    ASSERT_TRUE(drained());
    ASSERT_FALSE(backend_->loginInProgress());
    ASSERT_FALSE(startupDone());
    EXPECT_TRUE(gui_test::waitFor([&] { return qFuzzyCompare(cloakOpacity(login), 0.6); }));
    // Both clicks land on the cloak: no command is recorded and the finder does not open.
    click(login, "loginButton");
    click(login, "serverFinderButton");
    EXPECT_TRUE(port_->take().empty());
    EXPECT_EQ(visibleWindows(), QStringList{"Login"});
}

TEST_F(LoginWindowTest, CancelOrTheCloseButtonWithoutALoginEndTheProgram)
{
    for (const bool closeButton : {false, true}) {
        SCOPED_TRACE(closeButton ? "close button" : "Cancel");
        QQuickWindow* login = startReady();
        if (closeButton)
            clickClose(login);
        else
            click(login, "cancelButton");
        // Each round expects exactly one quit, so a new start must begin the count again.
        EXPECT_EQ(quit_->count(), 1);
        EXPECT_TRUE(port_->take().empty());
    }
}

// ---- the server finder

TEST_F(LoginWindowTest, TheFinderCopiesOnlyTheChosenAddressAndStartsAfreshEachTime)
{
    QQuickWindow* login = startReady();
    QQuickWindow* finder = openFinder(login);
    ASSERT_NE(finder, nullptr);
    // Application modal, so the login form cannot be used while the finder is open.
    EXPECT_EQ(finder->modality(), Qt::ApplicationModal);
    QQuickItem* ok = item(finder, "okButton");
    answerServers({{"Haus", "192.168.1.20"}, {"Garage", "192.168.1.21"}});
    // The first row is current, but nothing is chosen yet.
    EXPECT_FALSE(ok->isEnabled());

    // Cancel answers nothing.
    click(finder, "cancelButton");
    // Cancel closes the finder and leaves the server field as it was.
    EXPECT_TRUE(gui_test::waitFor([&] { return !finder->isVisible(); }));
    EXPECT_EQ(text(login, "serverField"), "srv");

    finder = openFinder(login);
    // ok was found at the first opening, so these checks hold only if the same dialog is shown
    // again.
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_EQ(item(finder, "serverList")->property("index").toInt(), -1);
    answerServers({{"Haus", "192.168.1.20"}, {"Garage", "192.168.1.21"}});
    // Row 1 is Garage at 192.168.1.21.
    QQuickItem* chosen = row(finder, 1);
    ASSERT_NE(chosen, nullptr);
    click(finder, chosen);
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_TRUE(chosen->property("active").toBool());
    EXPECT_FALSE(row(finder, 0)->property("active").toBool());
    click(finder, ok);
    EXPECT_TRUE(gui_test::waitFor([&] { return !finder->isVisible(); }));
    // Only the server changes; the user name is left alone.
    EXPECT_EQ(text(login, "serverField"), "192.168.1.21");
    EXPECT_EQ(bodyValue(login, "serverName").toString(), "192.168.1.21");
    EXPECT_EQ(text(login, "userNameField"), "anna");

    // Reopened: no choice, a new search.
    finder = openFinder(login);
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_EQ(item(finder, "serverList")->property("index").toInt(), -1);
    // The previous choice is cleared, not just hidden.
    EXPECT_EQ(finder->property("selectedServerIPAddress").toString(), "");
    EXPECT_TRUE(port_->take().empty());
}

TEST_F(LoginWindowTest, AServerNameWithMarkupIsShownAsTextAndFetchesNothing)
{
    QQuickWindow* login = startReady();
    // A local listener on a free port: if the row rendered the name as rich text, the engine would
    // request /finder from it.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    const QString markup = QStringLiteral("<img src=\"http://127.0.0.1:%1/finder\"><b>Haus</b>")
                               .arg(listener.serverPort());
    QQuickWindow* finder = openFinder(login);
    ASSERT_NE(finder, nullptr);
    answerServers({{markup.toStdString(), "192.168.1.20"}});
    // The finder is rendered, so any image load the row would make is started.
    ASSERT_FALSE(gui_test::grabStable(finder).isNull());
    QQuickItem* markupRow = row(finder, 0);
    ASSERT_NE(markupRow, nullptr);
    bool shown = false;
    for (QQuickItem* child : markupRow->childItems()) {
        if (child->property("text").toString() == markup) {
            shown = true;
            EXPECT_EQ(child->property("textFormat").toInt(), 0 /* Text.PlainText */);
        }
    }
    EXPECT_TRUE(shown);

    // The control: rich text in the same engine does fetch, from another path. Once its
    // request has arrived, the row's would have arrived before it.
    QQmlComponent component(engine_->qmlEngine());
    component.setData(QStringLiteral("import QtQuick 2.15\nText { textFormat: Text.RichText; "
                                     "text: '<img src=\"http://127.0.0.1:%1/control\">' }")
                          .arg(listener.serverPort())
                          .toUtf8(),
                      QUrl());
    std::unique_ptr<QObject> rich(component.create());
    ASSERT_NE(rich, nullptr);
    // Parented into the finder's scene so it is rendered and its image fetched.
    qobject_cast<QQuickItem*>(rich.get())->setParentItem(finder->contentItem());
    QStringList paths;
    ASSERT_TRUE(gui_test::waitFor([&] {
        // Each connection's first line is an HTTP request line such as "GET /control HTTP/1.1";
        // section 1 of it is the path. Each socket waits up to 2000 ms for data.
        while (QTcpSocket* socket = listener.nextPendingConnection()) {
            socket->waitForReadyRead(2000);
            paths << QString::fromLatin1(socket->readLine()).section(' ', 1, 1);
            socket->close();
        }
        return paths.contains(QStringLiteral("/control"));
    }));
    // Exactly one request and only /control: a /finder request would show the row had fetched its
    // image.
    EXPECT_EQ(paths, QStringList{"/control"});
}

// ---- the version dialog

TEST_F(LoginWindowTest, TheVersionDialogShowsTheVersionsAndItsOkOpensTheDownloadPage)
{
    UrlCatcher catcher;
    // QDesktopServices sends http and https URLs to the catcher's slot instead of the desktop. The
    // handlers are unset at the end, before the catcher goes out of scope.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "handle");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "handle");
    enum Way { Ok, Cancel, CloseButton };
    for (const Way way : {Ok, Cancel, CloseButton}) {
        // Prints the enum value, 0 to 2, for a failing round.
        SCOPED_TRACE(way);
        // Cleared each round, so each round's check sees only its own URL.
        catcher.urls.clear();
        startReady();
        // The first and third versions appear in the message as system and client version; the
        // middle one does not.
        client().notifications().notifyClientVersionCheck(core::VersionCheckStatus::KVO_WRONG_VERSION,
                                                          "4.2", "1.9", "2.0");
        ASSERT_TRUE(drained());
        QQuickWindow* dialog = window("systemSynchronizationDialog");
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(gui_test::waitFor([&] { return dialog->isExposed(); }));
        EXPECT_EQ(text(dialog, "titleText"), tr("main", "Error version"));
        EXPECT_EQ(text(dialog, "messageText"),
                  tr("main", "System Version %1 requires Client Version %2!").arg("4.2", "2.0"));
        switch (way) {
        case Ok:
            click(dialog, "okButton");
            break;
        case Cancel:
            click(dialog, "cancelButton");
            break;
        case CloseButton:
            clickClose(dialog);
            break;
        }
        EXPECT_TRUE(gui_test::waitFor([&] { return !dialog->isVisible(); }));
        if (way == Ok)
            EXPECT_EQ(catcher.urls, QList<QUrl>{QUrl(vadid_maker::kDownloadPageInternational)});
        else
            EXPECT_TRUE(catcher.urls.isEmpty());
        // Closing the dialog in any of the three ways leaves only the login window visible.
        EXPECT_EQ(visibleWindows(), QStringList{"Login"});
    }
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

// ---- screenshots

TEST_F(LoginWindowTest, LoginWindowScreenshot)
{
    QQuickWindow* login = startReady();
    // The window is hidden and shown around the change so the form reloads and the picture
    // includes the stored password.
    QMetaObject::invokeMethod(manager_, "hideLoginWindow");
    backend_->localSettings()->setPassword(QStringLiteral("secret"));
    QMetaObject::invokeMethod(manager_, "showLoginWindow", Q_ARG(QVariant, false));
    // Not busy, and the cloak at rest: its fade starts a frame after the state changes, so an
    // opacity of 0 alone may be the start of a fade in.
    ASSERT_TRUE(gui_test::waitFor([&] {
        return login->isExposed() && !login->property("busy").toBool() &&
               cloakOpacity(login) == 0.0;
    }));
    // The density is part of the image name, so each screen density has its own reference image;
    // 96 gives "login-white-96dpi".
    const int dpi = qRound(login->screen()->logicalDotsPerInch());
    EXPECT_TRUE(gui_test::matchesScreenshot(login, QStringLiteral("login-white-%1dpi").arg(dpi)));
}

TEST_F(LoginWindowTest, ServerFinderScreenshot)
{
    QQuickWindow* login = startReady();
    QQuickWindow* finder = openFinder(login);
    ASSERT_NE(finder, nullptr);
    answerServers({{"Haus", "192.168.1.20"},
                   {"<img src=\"http://127.0.0.1:9/x\"><b>Garage</b>", "192.168.1.21"},
                   {"Werkstatt", "192.168.1.22"}});
    // Row 2 is Werkstatt; choosing it enables OK and marks that row active in the picture.
    click(finder, row(finder, 2));
    ASSERT_TRUE(item(finder, "okButton")->isEnabled());
    // Moves the pointer to a fixed corner so the picture does not depend on where the last click
    // left it.
    QTest::mouseMove(finder, QPoint(1, 1));
    const int dpi = qRound(finder->screen()->logicalDotsPerInch());
    EXPECT_TRUE(
        gui_test::matchesScreenshot(finder, QStringLiteral("server-finder-white-%1dpi").arg(dpi)));
}

} // namespace
} // namespace login_test

int main(int argc, char** argv)
{
    // The exit code is runAll's, which receives the command line unchanged.
    return gui_rig::runAll(argc, argv);
}

#include "login_window_test.moc"
