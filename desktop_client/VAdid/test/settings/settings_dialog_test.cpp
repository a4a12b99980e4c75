// The settings dialog, its pages and the IP-camera edit dialog in the whole GUI: the
// application object as the process's application, the back end over the recording command
// port, main.qml on the test's own X server, clicks at item centres. Every test runs with a
// stored password, and no log line or Qt message of any test may hold it or a typed one.
#include "gui_rig.h"

#include "log_channel.h"

#include <DCsettings/settings.h>
#include <gui_test/gui_test.h>
#include <gui_test/screenshot.h>
#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace settings_test {
namespace {

using LS = CLocalSettings;
using gui_rig::Start;
using gui_rig::toObject;
using gui_rig::tr;

const QString kStoredPassword = QStringLiteral("stored-Pw-4711");
const QString kTypedPassword = QStringLiteral("typed-Pw-0815");

// Qt's messages (QML's console among them) while a test runs.
std::mutex s_messagesMutex;
// Messages collected since the last SetUp. The mutex guards them because Qt may call a message
// handler from any thread, not just the GUI thread.
QStringList s_messages;
// The handler that was active before SetUp installed recordMessage. TearDown puts it back and
// resets it to null.
QtMessageHandler s_previousHandler = nullptr;

// Installed by SetUp as the Qt message handler. Each message is appended under the mutex and then
// handed to the handler that was active before, so the test output still shows it. The lock is
// released before forwarding, so the earlier handler never runs while the mutex is held.
void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    {
        std::lock_guard<std::mutex> lock(s_messagesMutex);
        s_messages << text;
    }
    if (s_previousHandler)
        s_previousHandler(type, context, text);
}

// The item of that object name anywhere under the window's content (also delegates and
// loaded items, which are not QObject children of their view).
QQuickItem* findItem(QQuickItem* root, const QString& name)
{
    // Depth-first search in childItems() order that returns the first item with a matching name.
    // If two items share a name, the one reached first wins. A null root, or a tree without the
    // name, gives nullptr.
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    const auto children = root->childItems();
    for (QQuickItem* child : children) {
        if (QQuickItem* found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// Each test builds the GUI through the rig, then drives it only through object names. The helpers
// below look items up afresh on every call, so they still work after delegates or loaded pages are
// recreated.
class SettingsDialogTest : public gui_rig::GuiTest
{
protected:
    void SetUp() override
    {
        // The ringtones must be in place before any test builds the GUI, because the settings scan
        // the ringtone folder when they are created.
        installRingtones();
        // The log captures and the message handler start before any GUI exists, so every line from
        // building, using and tearing down the GUI is seen by the secret check in TearDown.
        guiLog_ = std::make_unique<log_testing::LogCapture>(
            dc_gui::getLogChannel(), log_testing::LogCapture::Scope::AllModules);
        settingsLog_ = std::make_unique<log_testing::LogCapture>("DC_SETTINGS");
        {
            std::lock_guard<std::mutex> lock(s_messagesMutex);
            s_messages.clear();
        }
        s_previousHandler = qInstallMessageHandler(recordMessage);
    }

    void TearDown() override
    {
        // The base TearDown runs first, so messages from tearing down the GUI still reach
        // recordMessage. Only after that is the previous handler restored.
        gui_rig::GuiTest::TearDown();
        qInstallMessageHandler(s_previousHandler);
        s_previousHandler = nullptr;
        QStringList messages;
        {
            std::lock_guard<std::mutex> lock(s_messagesMutex);
            // The messages are copied under the lock and checked outside it, so the gtest macros
            // and their streaming never run while the mutex is held.
            messages = s_messages;
        }
        // Both the stored and the typed password are searched for in every captured GUI log line
        // and every recorded Qt message. Any hit fails the test that just ran.
        for (const QString& secret : {kStoredPassword, kTypedPassword}) {
            EXPECT_FALSE(guiLog_->anyLineContains(secret.toStdString())) << secret.toStdString();
            for (const QString& message : messages)
                EXPECT_FALSE(message.contains(secret)) << message.toStdString();
        }
        // The captures are released only after the checks have read them.
        settingsLog_.reset();
        guiLog_.reset();
    }

    // The generated ringtones in the data root's ringtone folder, where the settings look for
    // them when they are created.
    static void installRingtones()
    {
        // The ringtone folder under the test home's data root. mkpath creates any missing parent
        // folders and does nothing if the folder is already there.
        const QString target = gui_rig::home().path() + QStringLiteral("/root/ringtones");
        QDir().mkpath(target);
        const QDir source(QStringLiteral(KVO_TEST_RINGTONES));
        for (const QString& name : ringtoneFiles()) {
            // A file that is already present is left alone, so repeated SetUps against the same
            // home copy each ringtone only once.
            if (!QFileInfo::exists(target + '/' + name))
                QFile::copy(source.filePath(name), target + '/' + name);
        }
    }
    static QStringList ringtoneFiles()
    {
        // Files only, sorted by name. The ringtone test sorts the settings' list the same way
        // before comparing the two.
        return QDir(QStringLiteral(KVO_TEST_RINGTONES)).entryList(QDir::Files, QDir::Name);
    }

    // Only valid after buildGui has created the back end. Every caller goes through openSettings
    // first.
    LS& local() const { return *backend_->localSettings(); }

    // Logged in with a stored password, the settings dialog shown.
    QQuickWindow* openSettings(const Start& start = {})
    {
        // The GUI is built first, because local() needs the back end. The password is written to
        // the settings file before login, so login and the dialog both work with a stored
        // password.
        buildGui(start);
        local().setPassword(kStoredPassword);
        local().writeSettings();
        login();
        return showSettings();
    }
    QQuickWindow* showSettings()
    {
        QVariant result;
        // The manager's showSettingsDialog is called by name and returns the window wrapped in a
        // QVariant. toObject unwraps it, and the cast yields null if the result is not a
        // QQuickWindow.
        QMetaObject::invokeMethod(manager_, "showSettingsDialog", Q_RETURN_ARG(QVariant, result));
        auto* dialog = qobject_cast<QQuickWindow*>(toObject(result));
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // returning void. A failure here still returns null, and callers check that with
        // ASSERT_NE.
        EXPECT_NE(dialog, nullptr);
        if (dialog) {
            // The dialog is only returned once it is exposed, so clicks and item lookups act on a
            // window that is mapped on the X server.
            EXPECT_TRUE(gui_test::waitFor([&] { return dialog->isExposed(); }));
        }
        return dialog;
    }

    static QQuickItem* find(QQuickWindow* w, const QString& name)
    {
        return w ? findItem(w->contentItem(), name) : nullptr;
    }
    static bool shown(QQuickWindow* w, const QString& name)
    {
        QQuickItem* found = find(w, name);
        // An item that is missing counts the same as one that is hidden.
        return found && found->isVisible();
    }
    static QVariant value(QQuickWindow* w, const QString& name, const char* property)
    {
        QQuickItem* found = find(w, name);
        // A missing item fails the test but still returns an invalid QVariant. That converts to
        // false, 0 or an empty string, so the comparison that follows fails as well instead of
        // crashing.
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found ? found->property(property) : QVariant();
    }
    static void clickOn(QQuickWindow* w, const QString& name)
    {
        QQuickItem* found = find(w, name);
        // If the item is missing, the failed ASSERT ends only this helper. The calling test
        // carries on, and its later checks report what the missing click left undone.
        ASSERT_NE(found, nullptr) << name.toStdString();
        click(w, found);
    }
    // Replaces a text field's text as a user does: click, select all, type.
    static void typeInto(QQuickWindow* w, const QString& name, const QString& text)
    {
        clickOn(w, name);
        // Waits until the clicked field has active focus, so that the key clicks below reach it
        // and not whatever had focus before.
        ASSERT_TRUE(gui_test::waitFor([&] { return find(w, name)->hasActiveFocus(); }));
        // Ctrl+A selects the whole text, and the first typed character replaces the selection.
        // With nothing to type, Delete clears the selection instead, which leaves the field empty.
        QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
        if (text.isEmpty())
            QTest::keyClick(w, Qt::Key_Delete);
        // One key click per character, converted with toLatin1, as a keyboard would send it.
        for (const QChar c : text)
            QTest::keyClick(w, c.toLatin1());
    }
    // For example, "audio" gives "audioPageButton". The page itself is named with the suffix
    // "Page", as in "audioPage".
    static QString pageButton(const char* page) { return QString::fromLatin1(page) + "PageButton"; }
    void showPage(QQuickWindow* dialog, const char* page)
    {
        clickOn(dialog, pageButton(page));
        // The page must be visible straight after the click. A missing button or page fails the
        // test here.
        ASSERT_TRUE(shown(dialog, QString::fromLatin1(page) + "Page")) << page;
    }
    // The index of a language in the language page's list.
    int languageIndex(const QString& name) const { return local().availableLanguages().indexOf(name); }

    std::unique_ptr<log_testing::LogCapture> guiLog_;
    std::unique_ptr<log_testing::LogCapture> settingsLog_;
};

// ---- the dialog

TEST_F(SettingsDialogTest, PageButtonsAndAudioBoxesFollowTheAudioMode)
{
    // One row per combination of CTI mode and audio mode. For example, {false, 3} hides both the
    // audio and the ringtone page buttons. In CTI mode the audio page button is hidden for every
    // mode, and the ringtone page button shows only for modes 0 and 2.
    struct Row
    {
        bool cti;
        int audioMode;
        bool audioPage, ringtonePage;
        bool input, output; // on the audio page
    };
    const Row rows[] = {
        {false, 0, true, true, true, true},    {false, 1, true, false, true, false},
        {false, 2, true, true, false, true},   {false, 3, false, false, false, false},
        {true, 0, false, true, false, false},  {true, 1, false, false, false, false},
        {true, 2, false, true, false, false},
    };
    QQuickWindow* dialog = openSettings();
    ASSERT_NE(dialog, nullptr);
    // All rows share one open dialog, so the buttons and boxes must follow mode changes made while
    // the dialog is shown, without reopening it.
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "cti " << row.cti << " mode " << row.audioMode);
        backend_->setCtiMode(row.cti);
        backend_->setAudioMode(row.audioMode);
        EXPECT_EQ(shown(dialog, pageButton("audio")), row.audioPage);
        EXPECT_EQ(shown(dialog, pageButton("ringtone")), row.ringtonePage);
        // These page buttons stay visible whatever the modes are.
        for (const char* always : {"login", "general", "ipCamera", "design", "language", "license",
                                   "logout"})
            EXPECT_TRUE(shown(dialog, pageButton(always))) << always;
        // The volume boxes can only be checked on rows where the audio page can be reached.
        if (!row.audioPage)
            continue;
        showPage(dialog, "audio");
        EXPECT_EQ(shown(dialog, "inputVolumeBox"), row.input);
        EXPECT_EQ(shown(dialog, "outputVolumeBox"), row.output);
        if (row.output) {
            // Below the input box, or at the top without it.
            const qreal y = value(dialog, "outputVolumeBox", "y").toReal();
            // For example, mode 2 hides the input box, so the output box sits at y 0. Mode 0 shows
            // both boxes, so the output box's y must not be 0.
            EXPECT_EQ(y == 0, !row.input) << y;
        }
        // Switching back to the login page means the next row's mode change never hides a page
        // that is still shown.
        showPage(dialog, "login");
    }
}

TEST_F(SettingsDialogTest, PageButtonsSwitchPagesAndTheBottomButtons)
{
    QQuickWindow* dialog = openSettings();
    ASSERT_NE(dialog, nullptr);
    struct Row
    {
        const char* page;
        bool buttons;
        const char* rightButton;
    };
    // The license page shows neither bottom button, the logout page labels the right button "Log
    // off", and every other page shows "Save". The table ends on login, so the dialog is left on
    // its first page.
    const Row rows[] = {
        {"general", true, "Save"},  {"audio", true, "Save"},    {"ringtone", true, "Save"},
        {"ipCamera", true, "Save"}, {"design", true, "Save"},   {"language", true, "Save"},
        {"license", false, ""},     {"logout", true, "Log off"}, {"login", true, "Save"},
    };
    const QStringList pages{"login", "general", "audio", "ringtone", "ipCamera",
                            "design", "language", "license", "logout"};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.page);
        showPage(dialog, row.page);
        // Exactly one page is visible at a time, and only its button reports itself as active.
        for (const QString& page : pages) {
            EXPECT_EQ(shown(dialog, page + "Page"), page == QLatin1String(row.page)) << page.toStdString();
            EXPECT_EQ(value(dialog, page + "PageButton", "active").toBool(),
                      page == QLatin1String(row.page))
                << page.toStdString();
        }
        EXPECT_EQ(shown(dialog, "cancelButton"), row.buttons);
        EXPECT_EQ(shown(dialog, "acceptButton"), row.buttons);
        if (row.buttons) {
            EXPECT_EQ(value(dialog, "cancelButton", "text").toString(), tr("SettingsDialog", "Cancel"));
            EXPECT_EQ(value(dialog, "acceptButton", "text").toString(),
                      tr("SettingsDialog", row.rightButton));
        }
        // The page ends above the buttons; without them it reaches down to the border.
        QQuickItem* area = find(dialog, "pageArea");
        ASSERT_NE(area, nullptr);
        // The page area's bottom edge is taken in scene coordinates, so it can be compared with
        // the button's top edge and with the window height.
        const qreal bottom = area->mapToScene(QPointF(0, area->height())).y();
        if (row.buttons)
            EXPECT_LT(bottom, find(dialog, "cancelButton")->mapToScene(QPointF(0, 0)).y());
        else
            EXPECT_EQ(qRound(bottom), dialog->height() - 21 - 2);
    }
}

TEST_F(SettingsDialogTest, SaveStoresTheLoginDataAndCloses)
{
    QQuickWindow* dialog = openSettings();
    ASSERT_NE(dialog, nullptr);
    // The form opens with the stored data.
    EXPECT_EQ(value(dialog, "serverField", "text").toString(), QStringLiteral("srv"));
    EXPECT_EQ(value(dialog, "userNameField", "text").toString(), QStringLiteral("anna"));
    // The password field starts out holding the stored password. TearDown checks that this text
    // never reaches a log.
    EXPECT_EQ(value(dialog, "passwordField", "text").toString(), kStoredPassword);
    EXPECT_FALSE(value(dialog, "autoLoginCheckBox", "checked").toBool());

    typeInto(dialog, "serverField", QStringLiteral("10.0.0.7"));
    typeInto(dialog, "userNameField", QStringLiteral("bert"));
    typeInto(dialog, "passwordField", kTypedPassword);
    // After the typing above, autoLoginCheckBox is ticked, which turns the box from off to on.
    clickOn(dialog, "autoLoginCheckBox");
    // Nothing is taken before Save.
    EXPECT_EQ(local().serverName(), QStringLiteral("srv"));
    EXPECT_EQ(local().password(), kStoredPassword);
    // A page's change is saved with them.
    showPage(dialog, "design");
    clickOn(dialog, "blackDesignBox");
    showPage(dialog, "login");

    clickOn(dialog, "acceptButton");
    EXPECT_TRUE(gui_test::waitFor([&] { return !dialog->isVisible(); }));
    EXPECT_EQ(local().serverName(), QStringLiteral("10.0.0.7"));
    EXPECT_TRUE(local().autoLoginEnabled());

    // The file holds them (the password scrambled), and the settings give the password back.
    const QFileInfoList files = QDir(settings_->settingsPath())
                                    .entryInfoList({QStringLiteral("settings-*.ini")}, QDir::Files,
                                                   QDir::Time);
    ASSERT_FALSE(files.isEmpty());
    const QString ini = files.first().absoluteFilePath();
    QSettings file(ini, QSettings::IniFormat);
    EXPECT_EQ(file.value(QStringLiteral("rpc/server")).toString(), QStringLiteral("10.0.0.7"));
    EXPECT_EQ(file.value(QStringLiteral("rpc/user")).toString(), QStringLiteral("bert"));
    EXPECT_TRUE(file.value(QStringLiteral("rpc/autologin")).toBool());
    QFile raw(ini);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    // The raw bytes must not contain the typed password in UTF-8, while rpcPassword still returns
    // it in clear.
    EXPECT_FALSE(raw.readAll().contains(kTypedPassword.toUtf8()));
    EXPECT_EQ(settings_->rpcPassword(), kTypedPassword);
    // readSettings reloads the file, so the black design and the user name are shown to have been
    // written, not just held in memory.
    local().readSettings();
    EXPECT_TRUE(local().designIsBlack());
    EXPECT_EQ(local().userName(), QStringLiteral("bert"));
}

TEST_F(SettingsDialogTest, CancelAndTheCloseButtonUndoWhatWasNotSaved)
{
    QQuickWindow* dialog = openSettings();
    ASSERT_NE(dialog, nullptr);
    // The language and window colour from before the changes, to compare with once the dialog is
    // closed.
    const QString stored = local().language();
    const QColor white = dialog->color();
    // The same edits are undone twice, first through the Cancel button and then through the
    // window's close button, which clickClose presses.
    for (const char* how : {"cancelButton", "closeButton"}) {
        SCOPED_TRACE(how);
        typeInto(dialog, "userNameField", QStringLiteral("carl"));
        showPage(dialog, "design");
        clickOn(dialog, "blackDesignBox");
        // Design and language take effect in the local settings as soon as they are clicked. That
        // is why closing the dialog without Save has to undo them.
        EXPECT_TRUE(local().designIsBlack());
        EXPECT_NE(dialog->color(), white); // at once, in the open dialog
        showPage(dialog, "language");
        clickOn(dialog, QStringLiteral("language_%1").arg(languageIndex(QStringLiteral("Deutsch"))));
        EXPECT_EQ(local().language(), QStringLiteral("Deutsch"));
        if (QLatin1String(how) == QLatin1String("closeButton"))
            clickClose(dialog);
        else
            clickOn(dialog, how);
        EXPECT_TRUE(gui_test::waitFor([&] { return !dialog->isVisible(); }));
        EXPECT_FALSE(local().designIsBlack());
        EXPECT_EQ(local().language(), stored);
        EXPECT_EQ(dialog->color(), white);

        // It opens again on the login page with the stored data.
        ASSERT_EQ(showSettings(), dialog);
        EXPECT_TRUE(shown(dialog, "loginPage"));
        EXPECT_EQ(value(dialog, "userNameField", "text").toString(), QStringLiteral("anna"));
        EXPECT_EQ(local().userName(), QStringLiteral("anna"));
    }
}

TEST_F(SettingsDialogTest, LogOffReloadsClosesAndLogsOut)
{
    QQuickWindow* dialog = openSettings();
    ASSERT_NE(dialog, nullptr);
    showPage(dialog, "design");
    clickOn(dialog, "blackDesignBox");
    showPage(dialog, "logout");
    EXPECT_EQ(value(dialog, "logoutQuestion", "text").toString(),
              tr("LogoutSettingsPage", "Do you really want to log off?"));
    // Drains the commands sent so far, so the next take() returns only what the Log off click
    // sends.
    port_->take();
    clickOn(dialog, "acceptButton");
    EXPECT_TRUE(gui_test::waitFor([&] { return !dialog->isVisible(); }));
    // The black design picked before logging off is not kept, because logging off reloads the
    // stored settings.
    EXPECT_FALSE(local().designIsBlack());
    const auto commands = port_->take();
    ASSERT_EQ(commands.size(), 1u);
    // rfind with position 0 can only match at the start, so this checks that the single command
    // begins with "logout(".
    EXPECT_EQ(commands.front().rfind("logout(", 0), 0u) << commands.front();
}

// ---- general page

TEST_F(SettingsDialogTest, GeneralBoxesWriteTheirSettingAndFollowIt)
{
    QQuickWindow* dialog = openSettings();
    ASSERT_NE(dialog, nullptr);
    showPage(dialog, "general");
    struct Row
    {
        const char* box;
        // Pointers to the getter and setter of each box's setting, called as (local().*row.get)()
        // so that one loop covers every box.
        bool (LS::*get)() const;
        void (LS::*set)(bool);
    };
    const Row rows[] = {
        {"autostartBox", &LS::applicationAutostart, &LS::setApplicationAutostart},
        {"staysOnTopBox", &LS::applicationStaysOnTop, &LS::setApplicationStaysOnTop},
        {"startMinimizedBox", &LS::applicationStartMinimized, &LS::setApplicationStartMinimized},
        {"notificationAreaBox", &LS::showIconInNotificationArea, &LS::setShowIconInNotificationArea},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.box);
        const QString checkBox = QString::fromLatin1(row.box) + "CheckBox";
        // The value before the click, whichever it is. The click must flip it, and setting it back
        // directly must tick or untick the box again.
        const bool before = (local().*row.get)();
        EXPECT_EQ(value(dialog, checkBox, "checked").toBool(), before);
        clickOn(dialog, checkBox);
        EXPECT_EQ((local().*row.get)(), !before);
        EXPECT_EQ(value(dialog, checkBox, "checked").toBool(), !before);
        // A change from elsewhere shows.
        (local().*row.set)(before);
        EXPECT_EQ(value(dialog, checkBox, "checked").toBool(), before);
    }
}

TEST_F(SettingsDialogTest, PanelModeSetsOnTopClearsStartMinimizedAndLocksBoth)
{
    QQuickWindow* dialog = openSettings();
    ASSERT_NE(dialog, nullptr);
    // Both values are preset to the opposite of what panel mode imposes, so the test sees panel
    // mode change each of them.
    local().setApplicationStaysOnTop(false);
    local().setApplicationStartMinimized(true);
    showPage(dialog, "general");
    EXPECT_FALSE(shown(dialog, "staysOnTopBoxCover"));

    clickOn(dialog, "panelModeBoxCheckBox");
    EXPECT_TRUE(local().panelMode());
    // The windows take the on-top hint anew.
    ASSERT_TRUE(gui_test::waitFor([&] { return dialog->isExposed(); }));
    EXPECT_TRUE(dialog->flags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(local().applicationStaysOnTop());
    EXPECT_FALSE(local().applicationStartMinimized());
    for (const char* box : {"staysOnTopBox", "startMinimizedBox"}) {
        SCOPED_TRACE(box);
        const QString name = QString::fromLatin1(box);
        EXPECT_TRUE(shown(dialog, name + "Cover"));
        EXPECT_FALSE(find(dialog, name + "CheckBox")->isEnabled());
        EXPECT_EQ(value(dialog, name + "CheckBox", "checked").toBool(),
                  name == QLatin1String("staysOnTopBox"));
        // A click on a locked box changes nothing.
        const QPointF centre = find(dialog, name + "CheckBox")->mapToScene(QPointF(20, 10));
        QTest::mouseClick(dialog, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }
    EXPECT_TRUE(local().applicationStaysOnTop());
    EXPECT_FALSE(local().applicationStartMinimized());

    // Off again: the boxes are free and keep their values.
    clickOn(dialog, "panelModeBoxCheckBox");
    EXPECT_FALSE(local().panelMode());
    EXPECT_FALSE(shown(dialog, "staysOnTopBoxCover"));
    EXPECT_TRUE(find(dialog, "startMinimizedBoxCheckBox")->isEnabled());
    EXPECT_TRUE(local().applicationStaysOnTop());
}

TEST_F(SettingsDialogTest, PanelModeBoxTakesTheMainWindowsButtonsAtOnceAndUntickingBringsThem)
{
    QQuickWindow* dialog = openSettings();
    ASSERT_NE(dialog, nullptr);
    QQuickWindow* main = window("mainWindow");
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(main->isVisible());
    showPage(dialog, "general");
    // Returns the visibility of the main window's close and minimise buttons as a pair, so a
    // failure prints both. EXPECT is allowed here because the lambda returns a value.
    const auto buttonsShown = [&] {
        QQuickItem* close = find(main, "closeButton");
        QQuickItem* minimise = find(main, "minimizeButton");
        EXPECT_NE(close, nullptr);
        EXPECT_NE(minimise, nullptr);
        return std::pair<bool, bool>{close && close->isVisible(), minimise && minimise->isVisible()};
    };
    const auto shownPair = [](bool close, bool minimise) { return std::pair<bool, bool>{close, minimise}; };
    EXPECT_EQ(buttonsShown(), shownPair(true, true));
    // At the click, before Save: the dialog stays open.
    for (const bool panel : {true, false, true, false}) {
        SCOPED_TRACE(panel ? "ticked" : "unticked");
        clickOn(dialog, "panelModeBoxCheckBox");
        EXPECT_EQ(local().panelMode(), panel);
        EXPECT_EQ(buttonsShown(), shownPair(!panel, !panel));
        EXPECT_TRUE(dialog->isVisible());
    }
}

// ---- ringtones and volumes

TEST_F(SettingsDialogTest, RingtonePageListsTheInstalledRingtonesAsOneChoice)
{
    QQuickWindow* dialog = openSettings();
    ASSERT_NE(dialog, nullptr);
    // The settings' list, sorted like ringtoneFiles(), must hold exactly the installed files. At
    // least three are needed for first, second and a third tone set from elsewhere.
    QStringList listed = local().availableRingtones();
    listed.sort();
    ASSERT_EQ(listed, ringtoneFiles());
    ASSERT_GE(listed.size(), 3);
    showPage(dialog, "ringtone");
    EXPECT_TRUE(shown(dialog, "ringtoneChoice"));
    // With the tone list shown, the volume box sits below it at a positive y.
    EXPECT_GT(value(dialog, "ringtoneVolumeBox", "y").toReal(), 0); // below the list
    for (const QString& tone : listed)
        EXPECT_EQ(value(dialog, "ringtone_" + tone, "text").toString(), tone);

    const auto checkedTones = [&] {
        QStringList checked;
        for (const QString& tone : listed) {
            if (value(dialog, "ringtone_" + tone, "checked").toBool())
                checked << tone;
        }
        return checked;
    };
    const QString first = listed.at(0);
    const QString second = listed.at(1);
    port_->take();
    // Choosing first, then second, then second again. Only the first two clicks may send a
    // command, as the next check confirms.
    for (const QString& tone : {first, second, second}) {
        SCOPED_TRACE(tone.toStdString());
        clickOn(dialog, "ringtone_" + tone);
        EXPECT_EQ(local().ringtone(), tone);
        EXPECT_EQ(checkedTones(), QStringList{tone});
    }
    // The second click on a chosen tone changes nothing.
    const auto commands = port_->take();
    ASSERT_EQ(commands.size(), 2u);
    // The first command ends with the first tone's name followed by a quote and a closing
    // parenthesis. The second command is a setRingtone for the second tone.
    EXPECT_NE(commands.at(0).find(first.toStdString() + "\")"), std::string::npos) << commands.at(0);
    EXPECT_EQ(commands.at(1).rfind("setRingtone(", 0), 0u) << commands.at(1);
    // A change from elsewhere shows.
    local().setRingtone(listed.at(2));
    EXPECT_EQ(checkedTones(), QStringList{listed.at(2)});
}

TEST_F(SettingsDialogTest, InCtiModeTheRingtonePageShowsOnlyTheVolumeAtTheTop)
{
    QQuickWindow* dialog = openSettings();
    ASSERT_NE(dialog, nullptr);
    // CTI mode with audio mode 0 keeps the ringtone page button, as the first test's table shows,
    // so the page can be opened.
    backend_->setCtiMode(true);
    backend_->setAudioMode(0);
    showPage(dialog, "ringtone");
    EXPECT_FALSE(shown(dialog, "ringtoneChoice"));
    EXPECT_FALSE(shown(dialog, "ringtoneDescription"));
    EXPECT_TRUE(shown(dialog, "ringtoneVolumeBox"));
    // With the list and the description hidden, the volume box moves up to y 0.
    EXPECT_EQ(value(dialog, "ringtoneVolumeBox", "y").toReal(), 0);
}

TEST_F(SettingsDialogTest, EachSliderSendsOneCommandPerStep)
{
    struct Row
    {
        const char* page;
        const char* slider;
        const char* command;
        int (LS::*get)() const;
        void (LS::*set)(int);
    };
    const Row rows[] = {
        {"audio", "inputVolumeBoxSlider", "setMicrophoneVolume", &LS::inputVolume, &LS::setInputVolume},
        {"audio", "outputVolumeBoxSlider", "setVoiceVolume", &LS::outputVolume, &LS::setOutputVolume},
        {"ringtone", "ringtoneVolumeBoxSlider", "setRingtoneVolume", &LS::ringtoneVolume,
         &LS::setRingtoneVolume},
    };
    QQuickWindow* dialog = openSettings();
    ASSERT_NE(dialog, nullptr);
    // Audio mode 0 outside CTI mode shows both volume boxes on the audio page, so all three
    // sliders can be reached.
    backend_->setCtiMode(false);
    backend_->setAudioMode(0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.slider);
        showPage(dialog, row.page);
        QQuickItem* slider = find(dialog, row.slider);
        ASSERT_NE(slider, nullptr);
        ASSERT_TRUE(slider->isVisible());
        // Drains earlier commands, so only this slider's commands are counted.
        port_->take();

        // A drag from the left third to the right, pixel by pixel.
        const QPointF start = slider->mapToScene(QPointF(slider->width() / 3, slider->height() / 2));
        QTest::mousePress(dialog, Qt::LeftButton, Qt::NoModifier, start.toPoint());
        for (int dx = 1; dx <= 60; ++dx)
            QTest::mouseMove(dialog, (start + QPointF(dx, 0)).toPoint());
        QTest::mouseRelease(dialog, Qt::LeftButton, Qt::NoModifier, (start + QPointF(60, 0)).toPoint());
        const auto commands = port_->take();
        // At least five commands must come from the drag, each one a single step above the one
        // before. For example, 34, 35 and so on up to 40 leave both the setting and the slider at
        // 40. The first value is not checked.
        ASSERT_GE(commands.size(), 5u);
        const std::string prefix = std::string(row.command) + "(";
        int last = -1;
        for (const std::string& command : commands) {
            ASSERT_EQ(command.rfind(prefix, 0), 0u) << command;
            // std::stoi reads the leading digits and stops at ')', so "setVoiceVolume(35)" gives
            // 35.
            const int volume = std::stoi(command.substr(prefix.size()));
            if (last >= 0) {
                EXPECT_EQ(volume, last + 1) << command;
            }
            last = volume;
        }
        EXPECT_EQ((local().*row.get)(), last);
        EXPECT_EQ(qRound(slider->property("value").toReal()), last);

        // The arrow keys step once.
        QTest::keyClick(dialog, Qt::Key_Right);
        EXPECT_EQ(port_->take(), std::vector<std::string>{prefix + std::to_string(last + 1) + ")"});
        // A value from elsewhere moves the slider and sends only the setting's own command.
        (local().*row.set)(10);
        EXPECT_EQ(port_->take(), std::vector<std::string>{prefix + "10)"});
        EXPECT_EQ(qRound(slider->property("value").toReal()), 10);
    }
}

// ---- IP cameras

TEST_F(SettingsDialogTest, IPCamerasAreAddedThroughTheEditDialogAndRemovedBySelection)
{
    QQuickWindow* dialog = openSettings();
    ASSERT_NE(dialog, nullptr);
    showPage(dialog, "ipCamera");
    // The remove button stays disabled until a camera row is selected.
    EXPECT_FALSE(find(dialog, "removeIPCameraButton")->isEnabled());

    clickOn(dialog, "addIPCameraButton");
    QQuickWindow* edit = window("ipCameraEditDialog");
    ASSERT_NE(edit, nullptr);
    ASSERT_TRUE(gui_test::waitFor([&] { return edit->isExposed(); }));
    // The edit dialog is a separate window whose transient parent is the settings dialog.
    EXPECT_EQ(edit->transientParent(), dialog);
    struct Row
    {
        const char* url;
        const char* name;
        bool ok;
    };
    // OK is enabled only when both the URL and the name are non-empty. The last row leaves both
    // filled in, which the Cancel check below relies on.
    for (const Row& row : {Row{"", "", false}, Row{"rtsp://cam/1", "", false},
                           Row{"", "Garden", false}, Row{"rtsp://cam/1", "Garden", true}}) {
        SCOPED_TRACE(testing::Message() << row.url << " / " << row.name);
        typeInto(edit, "urlField", QString::fromLatin1(row.url));
        typeInto(edit, "cameraNameField", QString::fromLatin1(row.name));
        EXPECT_EQ(find(edit, "okButton")->isEnabled(), row.ok);
    }
    // Cancel adds nothing; the dialog keeps the input for the next time.
    clickOn(edit, "cancelButton");
    EXPECT_TRUE(gui_test::waitFor([&] { return !edit->isVisible(); }));
    // Cancel adds nothing to the settings' camera list.
    EXPECT_EQ(settings_->listIpCameras().size(), 0);
    clickOn(dialog, "addIPCameraButton");
    ASSERT_TRUE(gui_test::waitFor([&] { return edit->isExposed(); }));
    // The reopened dialog still holds the last input, so OK adds "Garden" without any new typing.
    EXPECT_EQ(value(edit, "urlField", "text").toString(), QStringLiteral("rtsp://cam/1"));
    clickOn(edit, "okButton");
    EXPECT_TRUE(gui_test::waitFor([&] { return !edit->isVisible(); }));
    ASSERT_EQ(settings_->listIpCameras().size(), 1);
    EXPECT_EQ(settings_->listIpCameras().first().name, QStringLiteral("Garden"));
    EXPECT_EQ(settings_->listIpCameras().first().url, QStringLiteral("rtsp://cam/1"));

    // A second camera; the list shows both, nothing selected yet.
    clickOn(dialog, "addIPCameraButton");
    ASSERT_TRUE(gui_test::waitFor([&] { return edit->isExposed(); }));
    typeInto(edit, "urlField", QStringLiteral("http://cam/2"));
    typeInto(edit, "cameraNameField", QStringLiteral("Gate"));
    clickOn(edit, "okButton");
    // The settings update and the list delegate appear separately. Waiting for both means the row
    // can be clicked safely.
    ASSERT_TRUE(gui_test::waitFor([&] { return settings_->listIpCameras().size() == 2; }));
    ASSERT_TRUE(gui_test::waitFor([&] { return find(dialog, "ipCameraRow_1") != nullptr; }));
    EXPECT_FALSE(find(dialog, "removeIPCameraButton")->isEnabled());

    clickOn(dialog, "ipCameraRow_1");
    EXPECT_TRUE(find(dialog, "removeIPCameraButton")->isEnabled());
    // The name is taken before removal. The camera that remains must be the other one, and the
    // selection is cleared, which disables the button again.
    const QString removed = settings_->listIpCameras().at(1).name;
    clickOn(dialog, "removeIPCameraButton");
    ASSERT_EQ(settings_->listIpCameras().size(), 1);
    EXPECT_NE(settings_->listIpCameras().first().name, removed);
    EXPECT_FALSE(find(dialog, "removeIPCameraButton")->isEnabled());
}

TEST_F(SettingsDialogTest, TheIPCameraPageShowsItsOwnScrollBarOnlyWhenThePageScrolls)
{
    QQuickWindow* dialog = openSettings();
    ASSERT_NE(dialog, nullptr);
    local().addIPCamera(QStringLiteral("Front door"), QStringLiteral("rtsp://127.0.0.1/front"));
    showPage(dialog, "ipCamera");
    QQuickItem* page = find(dialog, "ipCameraPage");
    ASSERT_NE(page, nullptr);
    // The page's scroll area and the camera list each have their own scroll bar, both reached
    // through QML properties.
    auto* area = page->property("scrollArea").value<QQuickItem*>();
    ASSERT_NE(area, nullptr);
    auto* pageBar = area->property("m_scrollbar").value<QQuickItem*>();
    auto* listBar = value(dialog, "ipCameraList", "m_scrollbar").value<QQuickItem*>();
    ASSERT_NE(pageBar, nullptr);
    ASSERT_NE(listBar, nullptr);
    // The right edge of an item in scene coordinates, rounded to whole pixels.
    const auto right = [](QQuickItem* i) { return qRound(i->mapToScene(QPointF(i->width(), 0)).x()); };
    struct Row
    {
        const char* height;
        int pixels;
        bool pageBar; // beside the list's bar, with its handle
    };
    const int tall = dialog->height();
    // Starting height, then the smallest height, then the starting height again. The page's bar
    // must appear only while the page is too short for its content, and go away once it fits
    // again.
    for (const Row& row : {Row{"first", tall, false}, Row{"smallest", dialog->minimumHeight(), true},
                           Row{"first again", tall, false}}) {
        SCOPED_TRACE(row.height);
        // The window's size is the one asked for at once; its content follows when the X
        // server has resized it.
        dialog->setHeight(row.pixels);
        ASSERT_TRUE(gui_test::waitFor([&] { return dialog->contentItem()->height() == row.pixels; }));
        EXPECT_TRUE(listBar->isVisible());
        EXPECT_EQ(pageBar->isVisible(), row.pageBar);
        if (row.pageBar) {
            EXPECT_TRUE(pageBar->property("handleVisible").toBool());
            EXPECT_EQ(right(pageBar), right(page));
            // While both bars are visible, the list's bar ends to the left of the page bar's left
            // edge, so the two never overlap.
            EXPECT_LT(right(listBar), pageBar->mapToScene(QPointF(0, 0)).x());
        } else {
            // The list's bar stands at the page's right edge, where the other pages have theirs.
            EXPECT_EQ(right(listBar), right(page));
        }
    }
}

// ---- licence page

TEST_F(SettingsDialogTest, LicencePageShowsVersionsOperatingModeAndLicenceText)
{
    QQuickWindow* dialog = openSettings();
    ASSERT_NE(dialog, nullptr);
    // The versions are set after the dialog opens. The license page must show the current values.
    backend_->setClientVersion(QStringLiteral("4.2.0"));
    backend_->setSystemVersion(QStringLiteral("3.1.7"));
    showPage(dialog, "license");
    EXPECT_FALSE(shown(dialog, "cancelButton"));
    EXPECT_FALSE(shown(dialog, "acceptButton"));
    EXPECT_EQ(value(dialog, "productVersionValue", "text").toString(), QStringLiteral("4.2.0"));
    EXPECT_EQ(value(dialog, "systemVersionValue", "text").toString(), QStringLiteral("3.1.7"));
    const QString licence = engine_->getLicenseText();
    EXPECT_FALSE(licence.isEmpty());
    EXPECT_EQ(value(dialog, "licensePage", "licenceText").toString(), licence);
    // Shown line by line, the first one at the top.
    const QStringList lines = value(dialog, "licensePage", "licenceLines").toStringList();
    EXPECT_EQ(lines.join('\n'), licence);
    // The view creates its current item after layout, so the test waits for it.
    ASSERT_TRUE(gui_test::waitFor([&] {
        QQuickItem* view = find(dialog, "licenseText");
        return view && view->property("currentItem").value<QQuickItem*>() != nullptr;
    }));
    auto* first = find(dialog, "licenseText")->property("currentItem").value<QQuickItem*>();
    EXPECT_EQ(first->property("text").toString(), lines.value(0));
    EXPECT_TRUE(first->isVisible());
    QQuickItem* view = find(dialog, "licenseText")->property("view").value<QQuickItem*>();
    ASSERT_NE(view, nullptr);
    // contentY equal to originY means the view is scrolled to its very top.
    EXPECT_EQ(view->property("contentY").toReal(), view->property("originY").toReal());

    // The page wraps the text to its width, once: the notice's own paragraphs (up to the list
    // of components) come as one line each, and a line the page breaks is a whole paragraph.
    const int components = lines.indexOf(QRegularExpression(QStringLiteral("Components .*")));
    ASSERT_GT(components, 0);
    int wrapped = 0;
    for (int i = 0; i < components; ++i) {
        SCOPED_TRACE(lines.at(i).toStdString());
        // Evaluating positionViewAtIndex in the view's own QML context scrolls line i into view.
        // That creates its delegate, which itemAtIndex can then return.
        QQmlExpression show(qmlContext(view), view,
                            QStringLiteral("positionViewAtIndex(%1, ListView.Contain)").arg(i));
        show.evaluate();
        ASSERT_FALSE(show.hasError()) << show.error().toString().toStdString();
        QQuickItem* shown = nullptr;
        QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, shown),
                                  Q_ARG(int, i));
        ASSERT_NE(shown, nullptr);
        // A delegate with more than one line has been wrapped by the page. Such a line must be a
        // whole paragraph, so the next line is blank.
        if (shown->property("lineCount").toInt() > 1) {
            ++wrapped;
            EXPECT_TRUE(lines.value(i + 1).isEmpty()) << lines.value(i + 1).toStdString();
        }
    }
    EXPECT_GE(wrapped, 3);

    const auto t = [](const char* key) { return tr("LicenseSettingsPage", key); };
    const QString dash = QStringLiteral(" - ");
    struct Row
    {
        bool cti;
        int audioMode;
        QString text;
    };
    // For example, {false, 1} gives "normal - without speaker". In CTI mode, mode 2 shows plain
    // "CTI", while mode 3 shows "CTI - without speaker", the same as mode 1.
    const Row rows[] = {
        {false, 0, t("normal")},
        {false, 1, t("normal") + dash + t("without speaker")},
        {false, 2, t("normal") + dash + t("without mic")},
        {false, 3, t("normal") + dash + t("without audio")},
        {true, 0, t("CTI")},
        {true, 1, t("CTI") + dash + t("without speaker")},
        {true, 2, t("CTI")},
        {true, 3, t("CTI") + dash + t("without speaker")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "cti " << row.cti << " mode " << row.audioMode);
        backend_->setCtiMode(row.cti);
        backend_->setAudioMode(row.audioMode);
        EXPECT_EQ(value(dialog, "operatingModeValue", "text").toString(), row.text);
    }
}

// ---- language

// Answers the dialog's title while `german` is set, below whatever the catalog of the
// language holds: so the title differs between the languages with any catalog.
class GermanTitle : public QTranslator
{
public:
    // Read by translate() and written by the test around each language click.
    std::atomic<bool> german{false};

    QString translate(const char* context, const char* source, const char*, int) const override
    {
        if (german && qstrcmp(context, "SettingsDialog") == 0 && qstrcmp(source, "Settings") == 0)
            return QStringLiteral("Einstellungen (Test)");
        // An empty result lets every other lookup fall through to the catalogs and the source
        // texts.
        return QString();
    }
    bool isEmpty() const override { return false; }
};

TEST_F(SettingsDialogTest, ALanguageSwitchRetitlesTheOpenDialog)
{
    // Installed before the GUI is built, so the dialog's first title already goes through this
    // translator.
    GermanTitle translator;
    QCoreApplication::installTranslator(&translator);
    QQuickWindow* dialog = openSettings();
    ASSERT_NE(dialog, nullptr);
    const QString english = dialog->title();
    EXPECT_EQ(english, tr("SettingsDialog", "Settings"));
    showPage(dialog, "language");
    const int deutsch = languageIndex(QStringLiteral("Deutsch"));
    // The flag is set before the click, so the retranslation the language switch triggers already
    // finds the German title.
    translator.german = true;
    clickOn(dialog, QStringLiteral("language_%1").arg(deutsch));
    EXPECT_EQ(local().language(), QStringLiteral("Deutsch"));
    // Asked again now that the flag is set, so this returns the German title the dialog should
    // show.
    const QString german = tr("SettingsDialog", "Settings");
    EXPECT_NE(german, english);
    EXPECT_EQ(dialog->title(), german);
    EXPECT_EQ(value(dialog, "acceptButton", "text").toString(), tr("SettingsDialog", "Save"));
    // Only the clicked language is checked.
    for (int i = 0; i < local().availableLanguages().size(); ++i)
        EXPECT_EQ(value(dialog, QStringLiteral("language_%1").arg(i), "checked").toBool(), i == deutsch)
            << i;

    // Clearing the flag before choosing English checks that switching back restores the original
    // title.
    translator.german = false;
    clickOn(dialog, QStringLiteral("language_%1").arg(languageIndex(QStringLiteral("English"))));
    EXPECT_EQ(dialog->title(), english);
    QCoreApplication::removeTranslator(&translator);
}

// ---- screenshot

TEST_F(SettingsDialogTest, LicencePageScreenshot)
{
    QQuickWindow* dialog = openSettings();
    ASSERT_NE(dialog, nullptr);
    // The versions and modes are fixed, so the page renders the same text on every run and can be
    // compared with the stored image.
    backend_->setClientVersion(QStringLiteral("4.2.0"));
    backend_->setSystemVersion(QStringLiteral("3.1.7"));
    backend_->setCtiMode(false);
    backend_->setAudioMode(0);
    showPage(dialog, "license");
    EXPECT_TRUE(gui_test::matchesScreenshot(dialog, QStringLiteral("settings-licence-white-96dpi")));
}

} // namespace
} // namespace settings_test

int main(int argc, char** argv)
{
    // Hands the arguments to gui_rig::runAll, which runs every test and returns its result.
    return gui_rig::runAll(argc, argv);
}
