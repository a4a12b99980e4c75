// The UI engine over a back end with the recording command port, on the test's own X server
// with a tray host (the NoTray suite runs without one).
#include "backend.h"
#include "local_settings.h"
#include "log_channel.h"
#include "recording_command_port.h"
#include "screen_manager.h"
#include "translation_helper.h"
#include "ui_engine.h"

#include <VAdid/maker_info.h>

#include <DCipcam/gst_element_type.h>
#include <DCsettings/settings.h>
#include <log_testing/log_capture.h>

#include <gui_test/gui_test.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>

#include <cstdlib>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// Takes the URLs the engine hands to the desktop.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Each URL handed to open is appended in arrival order; the help test clears the list before
    // every language so the indexes 0 and 1 refer to that round's two calls.
    QList<QUrl> urls;
public slots:
    // QDesktopServices::setUrlHandler calls this slot by the name "open", so the slot's name must
    // stay as the string the test passes.
    void open(const QUrl& url) { urls << url; }
};

// Each test builds its own settings, back end and engine through create; TearDown destroys both
// singletons, so the next test's createInstance builds fresh ones rather than reusing the last
// test's.
class UiEngineTest : public ::testing::Test
{
protected:
    // Runs once for the suite. The QTemporaryDir is static so it outlives every test and the
    // variables keep naming an existing directory; data root, home and both XDG directories all
    // point into it, so settings and data the engine writes stay out of the user's own files.
    static void SetUpTestSuite()
    {
        static QTemporaryDir root;
        qputenv("ORVY_DATA_ROOT", QFile::encodeName(root.path()));
        qputenv("HOME", QFile::encodeName(root.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.path() + "/config"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(root.path() + "/data"));
    }

    // The capture is attached before create, so messages logged while the engine starts (such as
    // the warning the NoTray test counts) are already caught.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        log_ = std::make_unique<log_testing::LogCapture>(dc_gui::getLogChannel());
    }

    // The engine goes first, then the back end it was created over, then the settings object. The
    // URL handlers are unset so a later test's URLs do not go to a catcher from an earlier one.
    void TearDown() override
    {
        CUIEngine::destroyInstance();
        CBackend::destroyInstance();
        delete settings_;
        settings_ = nullptr;
        for (const char* scheme : {"file", "https"})
            QDesktopServices::unsetUrlHandler(scheme);
    }

    // Writes the given ini text to a fresh settings.ini in the test's directory and opens the
    // settings on that path. The back end takes ownership of the recording port; port_ stays a
    // plain pointer to it. withSinks false leaves instantiateVideoSinks to the test, which then
    // observes its first call.
    void create(const char* ini, bool withSinks = true)
    {
        const QString path = dir_.filePath("settings.ini");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(ini);
        file.close();
        settings_ = dc_settings::Settings::createWithPath(path, nullptr);
        auto port = std::make_unique<vadid_test::RecordingCommandPort>();
        port_ = port.get();
        backend_ = CBackend::createInstance(std::move(port));
        // Drops the commands the back end sent while it was built, so a later take returns only
        // what followed.
        port_->take();
        engine_ = CUIEngine::createInstance();
        ASSERT_TRUE(engine_);
        if (withSinks)
            engine_->instantiateVideoSinks();
    }

    // The back end's own local settings, not settings_: the tray, language and help tests change
    // their values through this object.
    CLocalSettings* settings() const { return backend_->localSettings(); }
    // Returns the menu's action only when the menu holds exactly one; with no menu or any other
    // count it gives null, so asserting on it also checks the menu's shape.
    QAction* closeAction() const
    {
        QMenu* menu = engine_->trayIcon()->contextMenu();
        return menu && menu->actions().size() == 1 ? menu->actions().first() : nullptr;
    }

    QTemporaryDir dir_;
    dc_settings::Settings* settings_ = nullptr;
    vadid_test::RecordingCommandPort* port_ = nullptr;
    CBackend* backend_ = nullptr;
    CUIEngine* engine_ = nullptr;
    std::unique_ptr<log_testing::LogCapture> log_;
};

// stayinnotify decides whether the tray icon is visible from the start (see
// ShownFromTheStartWhenTheSettingSaysSo and TrayIconFollowsTheSetting…).
const char* const kTrayShown = "[common]\nstayinnotify=true\n";
const char* const kTrayHidden = "[common]\nstayinnotify=false\n";

TEST_F(UiEngineTest, PublishesItsTypesAndContextPropertiesToQml)
{
    create(kTrayHidden);
    // A second createInstance while one exists returns the same pointer.
    ASSERT_EQ(CUIEngine::createInstance(), engine_) << "one instance per process";
    QQmlApplicationEngine* qml = engine_->qmlEngine();
    ASSERT_EQ(qml->rootObjects().size(), 1) << "main.qml loaded";
    QQmlContext* root = qml->rootContext();
    EXPECT_EQ(root->contextProperty("backend").value<QObject*>(), backend_);
    EXPECT_EQ(root->contextProperty("settings").value<QObject*>(), settings());
    EXPECT_EQ(root->contextProperty("uiEngine").value<QObject*>(), engine_);
    EXPECT_EQ(root->contextProperty("translationHelper").value<QObject*>(),
              engine_->translationHelper());
    EXPECT_TRUE(root->contextProperty("imageHandler").value<QObject*>());
    EXPECT_TRUE(qml->imageProvider("ArchiveImageProvider"));

    QQmlComponent component(qml);
    // Creating this component fails if any imported module, enum value, context property or
    // registered type is missing, so each property below checks one piece of what the engine
    // publishes.
    component.setData(
        "import QtQuick 2.15\n"
        "import backend 1.0\n"
        "import uiengine 1.0\n"
        "import windows 1.0\n"
        "import IPCameraSupport 1.0\n"
        "QtObject {\n"
        "    property int noAudio: UIEngine.ErrorMessageNoAudioDevice\n"
        "    property int sipPort: UIEngine.ErrorMessageSIPPortInUse\n"
        "    property string trigger: 'x' + translationHelper.translationTrigger\n"
        "    property bool sinks: uiEngine.callVideoSink !== null\n"
        "                         && uiEngine.cameraObservationVideoSink !== null\n"
        "    property size screen: uiEngine.screenManager.getAvailableScreenSize(0)\n"
        "    property bool tray: uiEngine.systemTrayAvailable\n"
        "    property var dialog: QmlQFileDialog { selectExisting: false }\n"
        "    property var camera: VideoStreamController {}\n"
        "    property var window: AppWindow { visible: false }\n"
        "}\n",
        QUrl());
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    // These pin the numeric values the QML enum gives: ErrorMessageNoAudioDevice is 2 and
    // ErrorMessageSIPPortInUse is 1.
    EXPECT_EQ(object->property("noAudio").toInt(), 2);
    EXPECT_EQ(object->property("sipPort").toInt(), 1);
    // Before any language change the trigger reads as an empty string, so 'x' plus it gives "x".
    EXPECT_EQ(object->property("trigger").toString(), "x");
    EXPECT_TRUE(object->property("sinks").toBool());
    // The size of the single screen on the test's X server.
    EXPECT_EQ(object->property("screen").toSize(), QSize(1280, 1024));
    // True although kTrayHidden hides the icon: the property reports the tray host, not the icon's
    // visibility.
    EXPECT_TRUE(object->property("tray").toBool());
    EXPECT_TRUE(object->property("dialog").value<QObject*>());
    EXPECT_TRUE(object->property("camera").value<QObject*>());
    EXPECT_TRUE(object->property("window").value<QObject*>());

    // The native-only types cannot be created from QML.
    for (const char* type : {"backend 1.0\nBackend", "backend 1.0\nLocalSettings",
                             "uiengine 1.0\nUIEngine", "uiengine 1.0\nScreenManager"}) {
        QQmlComponent uncreatable(qml);
        // Each entry holds the module and the type, so the text becomes for example "import
        // backend 1.0" then "Backend {}"; creating a native-only type must give a component error.
        uncreatable.setData(QByteArray("import ") + type + " {}\n", QUrl());
        EXPECT_TRUE(uncreatable.isError()) << type;
    }
    EXPECT_FALSE(engine_->touchMonitorAvailable()) << "the X server has no touch screen";
}

TEST_F(UiEngineTest, BuildsBothVideoSinksAndHandsTheirElementsToTheBackEnd)
{
    // withSinks false, so the spy below sees the engine's first call to instantiateVideoSinks.
    create(kTrayHidden, false);
    EXPECT_FALSE(engine_->callVideoSink());
    QSignalSpy changed(engine_, &CUIEngine::videoSinksChanged);
    engine_->instantiateVideoSinks();
    // One notification covers both sinks.
    EXPECT_EQ(changed.count(), 1);
    QObject* call = engine_->callVideoSink();
    QObject* camera = engine_->cameraObservationVideoSink();
    ASSERT_TRUE(call);
    ASSERT_TRUE(camera);
    EXPECT_NE(call, camera);
    EXPECT_STREQ(call->metaObject()->className(), "GSTSink");
    EXPECT_EQ(call->parent(), nullptr);
    auto* callElement = call->property("gstElement").value<GstElement*>();
    auto* cameraElement = camera->property("gstElement").value<GstElement*>();
    ASSERT_TRUE(callElement);
    ASSERT_TRUE(cameraElement);

    // The call sink went to the client at once (beside what the root document asks at its
    // start); the observation sink goes with each start.
    const std::vector<std::string> created = port_->take();
    // rfind with a start of 0 tests for a prefix; exactly one setCallVideoSink command means the
    // call sink was sent once and not again for each use.
    EXPECT_EQ(std::count_if(created.begin(), created.end(),
                            [](const std::string& c) { return c.rfind("setCallVideoSink(", 0) == 0; }),
              1)
        << ::testing::PrintToString(created);
    // The observation sink is not sent at creation; starting an observation must end with the
    // command that carries it.
    backend_->startCameraObservation("**601");
    const std::vector<std::string> started = port_->take();
    ASSERT_FALSE(started.empty());
    EXPECT_NE(started.back().find("startCameraObservation("), std::string::npos) << started.back();

    // Nothing in the whole sequence logged an error.
    EXPECT_TRUE(log_->messages(logging::ERROR).empty());
}

TEST_F(UiEngineTest, TrayIconFollowsTheSettingAndItsClicksRequestTheApplication)
{
    // The tray host must be up before the engine is created, since the engine asks whether a tray
    // exists at creation and warns if not.
    ASSERT_TRUE(gui_test::waitForSystemTray());
    create(kTrayHidden);
    ASSERT_TRUE(engine_->systemTrayAvailable());
    // With a tray host present no warning is logged; the NoTray suite expects exactly one.
    EXPECT_TRUE(log_->messages(logging::WARN).empty());
    QSystemTrayIcon* tray = engine_->trayIcon();
    EXPECT_FALSE(tray->isVisible());
    EXPECT_FALSE(tray->icon().isNull());
    // The icon's visibility follows the setting at once, without running the event loop.
    settings()->setShowIconInNotificationArea(true);
    EXPECT_TRUE(tray->isVisible());
    settings()->setShowIconInNotificationArea(false);
    EXPECT_FALSE(tray->isVisible());

    QSignalSpy requested(engine_, &CUIEngine::showApplicationRequested);
    // Unknown, Context, DoubleClick, Trigger, MiddleClick: a single or a double click asks.
    const std::vector<std::pair<QSystemTrayIcon::ActivationReason, int>> reasons = {
        {QSystemTrayIcon::Unknown, 0},     {QSystemTrayIcon::Context, 0},
        {QSystemTrayIcon::DoubleClick, 1}, {QSystemTrayIcon::Trigger, 1},
        {QSystemTrayIcon::MiddleClick, 0},
    };
    for (const auto& r : reasons) {
        requested.clear();
        // Emits the signal a click on the icon gives; only DoubleClick and Trigger must each yield
        // one showApplicationRequested, and the other reasons none.
        emit tray->activated(r.first); // as the tray icon reports a click
        EXPECT_EQ(requested.count(), r.second) << "reason " << int(r.first);
    }
}

TEST_F(UiEngineTest, ShownFromTheStartWhenTheSettingSaysSo)
{
    ASSERT_TRUE(gui_test::waitForSystemTray());
    create(kTrayShown);
    EXPECT_TRUE(engine_->trayIcon()->isVisible());
    ASSERT_TRUE(closeAction());
    // Compared against the current translation, whatever catalog is loaded; the next check guards
    // against an empty text matching an empty translation.
    EXPECT_EQ(closeAction()->text(), QCoreApplication::translate("CUIEngine", "Close"));
    EXPECT_FALSE(closeAction()->text().isEmpty());
    EXPECT_EQ(engine_->trayIcon()->toolTip(), QGuiApplication::applicationDisplayName());
}

TEST_F(UiEngineTest, LanguageChangeRetranslatesTheTrayAndQmlTextsAndCloseQuits)
{
    create(kTrayShown);
    QTranslator german;
    ASSERT_TRUE(german.load(QStringLiteral(KVO_TEST_CATALOG_DE)));

    QQmlComponent component(engine_->qmlEngine());
    // Appending translationTrigger makes the binding depend on it, so when the trigger changes QML
    // evaluates qsTranslate again and picks up the new catalog.
    component.setData("import QtQuick 2.15\n"
                      "QtObject { property string text: qsTranslate('CUIEngine', 'Close')"
                      " + translationHelper.translationTrigger }\n",
                      QUrl());
    std::unique_ptr<QObject> text(component.create());
    ASSERT_TRUE(text) << component.errorString().toStdString();
    // (the root document has loaded the catalog of the settings' language)
    const QString before = QCoreApplication::translate("CUIEngine", "Close");
    EXPECT_EQ(text->property("text").toString(), before);

    QSignalSpy trigger(engine_->translationHelper(), &CTranslationHelper::translationTriggerChanged);
    // The translator is installed before the language is set, so the retranslation the language
    // change starts already finds the German texts.
    QCoreApplication::installTranslator(&german);
    settings()->setLanguage("Deutsch");
    // One trigger change per language change.
    EXPECT_EQ(trigger.count(), 1);
    const QString translated = QCoreApplication::translate("CUIEngine", "Close");
    EXPECT_NE(translated, before);
    EXPECT_EQ(closeAction()->text(), translated);
    EXPECT_EQ(text->property("text").toString(), translated);

    QCoreApplication::removeTranslator(&german);
    settings()->setLanguage("English");
    EXPECT_EQ(trigger.count(), 2);
    EXPECT_EQ(closeAction()->text(), QCoreApplication::translate("CUIEngine", "Close"));
    EXPECT_EQ(text->property("text").toString(), closeAction()->text());

    // Choosing the entry ends the event loop.
    QTimer::singleShot(0, closeAction(), &QAction::trigger);
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    bound.start(60000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

TEST_F(UiEngineTest, StartupFlagAndErrorRequestsNotify)
{
    create(kTrayHidden);
    // (the root document may have ended its start already)
    engine_->setStartupDone(false);
    QSignalSpy startup(engine_, &CUIEngine::startupDoneChanged);
    engine_->setStartupDone(false);
    // Setting the value the flag already holds emits nothing; of the four calls only false to true
    // emits.
    EXPECT_EQ(startup.count(), 0);
    engine_->setStartupDone(true);
    engine_->setStartupDone(true);
    EXPECT_EQ(startup.count(), 1);
    EXPECT_TRUE(engine_->startupDone());

    QSignalSpy errors(engine_, &CUIEngine::showErrorMessageRequested);
    engine_->requestErrorMessage(CUIEngine::ErrorMessageNoAudioDevice);
    ASSERT_EQ(errors.count(), 1);
    // The requested message comes as the signal's first argument, carried as the enum type.
    EXPECT_EQ(errors.at(0).at(0).value<CUIEngine::ErrorMessage>(), CUIEngine::ErrorMessageNoAudioDevice);
}

TEST_F(UiEngineTest, LicenceTextIsTheNoticeMadeFromThePackages)
{
    create(kTrayHidden);
    QFile notice(QStringLiteral(KVO_TEST_LICENCE_NOTICE));
    ASSERT_TRUE(notice.open(QIODevice::ReadOnly));
    const QString expected = QString::fromUtf8(notice.readAll());
    ASSERT_FALSE(expected.isEmpty());
    // The text must equal the notice file at KVO_TEST_LICENCE_NOTICE exactly.
    EXPECT_EQ(engine_->getLicenseText(), expected);
    EXPECT_TRUE(engine_->getLicenseText().contains("GPL"));
}

TEST_F(UiEngineTest, HelpAndDownloadPagesFollowTheLanguage)
{
    create(kTrayHidden);
    UrlCatcher catcher;
    // Both schemes go to the catcher, so no browser opens and each URL the engine hands over is
    // recorded.
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    const QString program = QCoreApplication::applicationDirPath();
    struct Case
    {
        const char* language;
        const char* code;
        const char* page;
    };
    const std::vector<Case> cases = {
        {"Dansk", "da", vadid_maker::kDownloadPageInternational},
        {"Deutsch", "de", vadid_maker::kDownloadPageGerman},
        {"English", "en", vadid_maker::kDownloadPageInternational},
    };
    // Each language changes both pages: help is a local file under the program directory's help
    // folder with the language code in its name, and the download page is the German one only for
    // Deutsch, the international one for Dansk and English. Help is asked first, so it is urls[0].
    for (const Case& c : cases) {
        settings()->setLanguage(c.language);
        catcher.urls.clear();
        engine_->showExternalHelp();
        engine_->openVantorHomepage();
        ASSERT_EQ(catcher.urls.size(), 2) << c.language;
        EXPECT_EQ(catcher.urls[0],
                  QUrl::fromLocalFile(program + "/help/orvy-help_" + c.code + ".html"))
            << c.language;
        EXPECT_EQ(catcher.urls[1], QUrl(c.page)) << c.language;
    }
    // A trailing slash on the directory gives the same path, with no doubled slash.
    EXPECT_EQ(CUIEngine::helpFilePath("/opt/orvy", "sv"), "/opt/orvy/help/orvy-help_sv.html");
    EXPECT_EQ(CUIEngine::helpFilePath("/opt/orvy/", "sv"), "/opt/orvy/help/orvy-help_sv.html");
}

// Without a tray host: one WARN, and systemTrayAvailable reads false for the quit policy.
using NoTray = UiEngineTest;

TEST_F(NoTray, WarnsOnceAndReportsNoTray)
{
    // The setting asks for the icon, yet without a tray host availability reads false and exactly
    // one warning naming the missing tray is logged.
    create(kTrayShown);
    EXPECT_FALSE(engine_->systemTrayAvailable());
    const auto warnings = log_->messages(logging::WARN);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("no system tray"), std::string::npos) << warnings[0];
}

} // namespace

#include "test_ui_engine.moc"
