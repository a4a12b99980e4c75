/*
 * Owns the QML side of the GUI and the tray icon. The constructor initialises GStreamer, creates
 * the screen manager, QML engine, translation helper and image handler, registers types and fills
 * the root context before loading main.qml, then builds the tray menu and icon and ties them to
 * the local settings. instantiateVideoSinks must run after construction to create the two GSTSink
 * objects and hand their GStreamer elements to the back end. The remaining methods are small
 * services called from QML or the application object, and the destructor hides the app windows
 * before deleting the QML engine.
 */
#include "ui_engine.h"

#include "app_window.h"
#include "backend.h"
#include "image_provider.h"
#include "list_models.h"
#include "local_settings.h"
#include "log_channel.h"
#include "qml_file_dialog.h"
#include "screen_manager.h"
#include "translation_helper.h"

#include <VAdid/maker_info.h>

#include <DCipcam/gst_element_type.h>
#include <DCipcam/qml_types.h>
#include <DCipcam/video_stream_controller.h>

#include <basic/sprintf.h>

#include <gst/gst.h>

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QTouchDevice>
#include <QUrl>
#include <QWindow>
#include <QtQml>

// The single instance shared by createInstance, instance and destroyInstance.
CUIEngine* CUIEngine::s_instance = nullptr;

namespace {

void registerGstElementMetaType()
{
    // A function-local static runs the registration once, however often this is called.
    static const int id = qRegisterMetaType<GstElement*>("GstElement*");
    (void)id;
}

} // namespace

CUIEngine* CUIEngine::createInstance()
{
    // A second call returns the existing engine and constructs nothing.
    if (!s_instance)
        s_instance = new CUIEngine();
    return s_instance;
}

CUIEngine* CUIEngine::instance()
{
    return s_instance;
}

void CUIEngine::destroyInstance()
{
    delete s_instance;
    // Cleared so that instance returns null and a later createInstance can build a new engine.
    s_instance = nullptr;
}

CUIEngine::CUIEngine() : QObject(nullptr)
{
    // GStreamer must be initialised before the video sinks built from GSTSink can create their
    // elements.
    gst_init(nullptr, nullptr);
    CBackend* backend = CBackend::instance();
    KVO_CHECK(backend != nullptr, "pBackend != NULL");

    screenManager_ = new CScreenManager(this);
    // Created without a parent, so the destructor deletes it explicitly and controls when it goes
    // relative to the windows and sinks.
    engine_ = new QQmlApplicationEngine();
    translationHelper_ = new CTranslationHelper(this);
    imageHandler_ = new CImageHandler(this);

    // Types and context properties must exist before load, because main.qml resolves its imports
    // and binds to backend, settings and uiEngine while it loads.
    registerQmlTypes();
    setupRootContext();
    engine_->addImportPath(QStringLiteral(":/qml"));
    engine_->load(QUrl(QStringLiteral("qrc:///qml/main.qml")));

    // The menu has no parent; the destructor deletes it, and with it the close action it owns.
    trayMenu_ = new QMenu();
    trayCloseAction_ = trayMenu_->addAction(tr("Close"));
    connect(trayCloseAction_, &QAction::triggered, this, &CUIEngine::onTrayCloseActived);

    // Read once; systemTrayAvailable keeps reporting this value even if a tray host appears later.
    systemTrayAvailable_ = QSystemTrayIcon::isSystemTrayAvailable();
    if (!systemTrayAvailable_)
        KVO_LOG(dc_gui::getLogChannel(), logging::WARN,
                "UI engine: the desktop has no system tray: no tray icon, and closing the "
                "last window ends the program whatever the tray setting says");

    CLocalSettings* settings = backend->localSettings();
    trayIcon_ = new QSystemTrayIcon(this);
    trayIcon_->setContextMenu(trayMenu_);
    trayIcon_->setIcon(QIcon(QStringLiteral(":/graphics_global/vantor_pc-client.ico")));
    trayIcon_->setToolTip(QGuiApplication::applicationDisplayName());
    // The icon starts hidden unless the setting asks for it; onShowIconInNotificationAreaChanged
    // keeps it in step afterwards.
    if (settings && settings->showIconInNotificationArea())
        trayIcon_->setVisible(true);

    connect(trayIcon_, &QSystemTrayIcon::activated, this, &CUIEngine::onTrayIconActivated);
    // Without settings neither the icon visibility nor the tray menu text follows later changes.
    if (settings) {
        connect(settings, &CLocalSettings::showIconInNotificationAreaChanged, this,
                &CUIEngine::onShowIconInNotificationAreaChanged);
        connect(settings, &CLocalSettings::languageChanged, this, &CUIEngine::onLanguageChanged);
    }
}

CUIEngine::~CUIEngine()
{
    // The windows hide while their QML still runs, so that each stores its geometry on the
    // way (the settings outlive this engine); deleting the engine would hide them silently.
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        // Only visible windows of the AppWindow type are hidden; other top-level windows are left
        // as they are.
        if (window->isVisible() && qobject_cast<CAppWindow*>(window))
            window->hide();
    }
    delete trayMenu_;
    trayMenu_ = nullptr;
    trayCloseAction_ = nullptr;
    // The sinks have C++ ownership and no parent, so nothing else deletes them; they go before the
    // engine whose component created them.
    delete m_pCallVideoSink;
    m_pCallVideoSink = nullptr;
    delete m_pCameraObservationVideoSink;
    m_pCameraObservationVideoSink = nullptr;
    delete engine_;
    engine_ = nullptr;
}

void CUIEngine::registerQmlTypes()
{
    // Registered once per process: a second engine (tests) finds them in place.
    static bool registered = false;
    // The flag is never reset, so destroying and recreating the engine does not register anything
    // twice.
    if (registered)
        return;
    registered = true;

    // An empty reason is passed to every uncreatable registration.
    const QString none; // no reason text
    registerGstElementMetaType();
    dc_ipcam::registerQmlTypes(); // GSTVideo's GSTSink, IPCameraSupport's VideoStreamController
    qmlRegisterType<CAppWindow>("windows", 1, 0, "AppWindow");
    qmlRegisterUncreatableType<CBackend>("backend", 1, 0, "Backend", none);
    qmlRegisterUncreatableType<CDashboardModel>("backend", 1, 0, "DashboardModel", none);
    qmlRegisterUncreatableType<CCameraModel>("backend", 1, 0, "CameraModel", none);
    qmlRegisterUncreatableType<CLocalSettings>("backend", 1, 0, "LocalSettings", none);
    qmlRegisterUncreatableType<CImageModel>("backend", 1, 0, "ImageModel", none);
    qmlRegisterUncreatableType<CContactModel>("backend", 1, 0, "ContactModel", none);
    qmlRegisterUncreatableType<CServerModel>("backend", 1, 0, "ServerModel", none);
    qmlRegisterUncreatableType<CIPCameraModel>("backend", 1, 0, "IPCameraModel", none);
    qmlRegisterUncreatableType<CDashboardCommands>("backend", 1, 0, "DashboardCommands", none);
    qmlRegisterUncreatableType<CUIEngine>("uiengine", 1, 0, "UIEngine", none);
    qmlRegisterUncreatableType<CTranslationHelper>("uiengine", 1, 0, "TranslationHelper", none);
    qmlRegisterUncreatableType<CScreenManager>("uiengine", 1, 0, "ScreenManager", none);
    qmlRegisterUncreatableType<CImageHandler>("uiengine", 1, 0, "ImageHandler", none);
    qmlRegisterType<CQmlQFileDialog>("uiengine", 1, 0, "QmlQFileDialog");
    qRegisterMetaType<CImageRequestor*>("CImageRequestor*");
    qRegisterMetaType<CUIEngine::ErrorMessage>("CUIEngine::ErrorMessage");
}

void CUIEngine::setupRootContext()
{
    CBackend* backend = CBackend::instance();
    engine_->addImageProvider(QStringLiteral("ArchiveImageProvider"), new CArchiveImageProvider());
    QQmlContext* root = engine_->rootContext();
    root->setContextProperty(QStringLiteral("backend"), backend);
    root->setContextProperty(QStringLiteral("settings"), backend->localSettings());
    root->setContextProperty(QStringLiteral("uiEngine"), this);
    root->setContextProperty(QStringLiteral("translationHelper"), translationHelper_);
    root->setContextProperty(QStringLiteral("imageHandler"), imageHandler_);
}

void CUIEngine::setStartupDone(bool done)
{
    // Writing the current value emits nothing, so QML bindings re-evaluate only on a real change.
    if (done == startupDone_)
        return;
    startupDone_ = done;
    emit startupDoneChanged();
}

void CUIEngine::requestErrorMessage(ErrorMessage errorMessage)
{
    emit showErrorMessageRequested(errorMessage);
}

void CUIEngine::requestStartErrorMessage(ErrorMessage errorMessage, const QString& failure)
{
    emit showStartErrorMessageRequested(errorMessage, failure);
}

bool CUIEngine::touchMonitorAvailable()
{
    // Returns true as soon as one touch screen is found; touch pads do not count.
    for (const QTouchDevice* device : QTouchDevice::devices())
        if (device->type() == QTouchDevice::TouchScreen)
            return true;
    return false;
}

QObject* CUIEngine::createVideoSink(QQmlComponent& component, const char* name)
{
    // create returns null when the component failed to compile or instantiate, which is logged
    // below.
    QObject* sink = component.create();
    if (!sink) {
        KVO_LOG(dc_gui::getLogChannel(), logging::ERROR, "% was not created!!!", name);
        return nullptr;
    }
    // Without a parent and with C++ ownership the QML garbage collector never deletes the sink;
    // the destructor does.
    sink->setParent(nullptr);
    QQmlEngine::setObjectOwnership(sink, QQmlEngine::CppOwnership);
    return sink;
}

void CUIEngine::instantiateVideoSinks()
{
    QQmlComponent component(engine_);
    component.setData("import GSTVideo 1.0\nGSTSink{}", QUrl());
    // Compile errors are only logged; the two create calls below then return null and each logs
    // its own failure.
    if (component.status() != QQmlComponent::Ready) {
        for (const QQmlError& error : component.errors())
            KVO_LOG(dc_gui::getLogChannel(), logging::ERROR, "Component error: %",
                    dc_gui::utf8(error.toString()));
    }
    CBackend* backend = CBackend::instance();

    m_pCallVideoSink = createVideoSink(component, "m_pCallVideoSink");
    if (m_pCallVideoSink) {
        // Reading the property as GstElement* relies on the meta type registered in
        // registerQmlTypes.
        auto* element = m_pCallVideoSink->property("gstElement").value<GstElement*>();
        if (element && backend)
            backend->setCallVideoSink(element);
    }
    m_pCameraObservationVideoSink = createVideoSink(component, "m_pCameraObservationVideoSink");
    if (m_pCameraObservationVideoSink) {
        auto* element = m_pCameraObservationVideoSink->property("gstElement").value<GstElement*>();
        if (element && backend)
            backend->setObservationVideoSink(element);
    }
    // Emitted even when a sink is null, so QML rereads both properties and sees null for a failed
    // one.
    emit videoSinksChanged();
}

QString CUIEngine::getLicenseText()
{
    QFile file(QStringLiteral(":/license/license_en.txt"));
    // A missing resource yields an empty string rather than an error.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

QString CUIEngine::helpFilePath(const QString& applicationDir, const QString& languageCode)
{
    QString path = applicationDir;
    // For example "/opt/app" and "de" give "/opt/app/help/orvy-help_de.html"; a directory already
    // ending in the separator gets no second one.
    if (!path.endsWith(QDir::separator()))
        path += QDir::separator();
    return path + QStringLiteral("help/orvy-help_%1.html").arg(languageCode);
}

void CUIEngine::showExternalHelp()
{
    CBackend* backend = CBackend::instance();
    // Without a back end or settings the English help page is opened.
    const QString code = backend && backend->localSettings()
                             ? backend->localSettings()->currentLanguageCode()
                             : QStringLiteral("en");
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(helpFilePath(QCoreApplication::applicationDirPath(), code)));
}

void CUIEngine::openVantorHomepage()
{
    CBackend* backend = CBackend::instance();
    // Only a German locale picks the German page; every other language, and a missing back end,
    // gets the international page.
    const bool german = backend && backend->localSettings()
                        && backend->localSettings()->currentLocaleLanguage() == QLocale::German;
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(
        german ? vadid_maker::kDownloadPageGerman : vadid_maker::kDownloadPageInternational)));
}

void CUIEngine::onLanguageChanged()
{
    // The empty trigger text changes nothing, but the signal makes every QML binding that appends
    // it re-translate.
    emit translationHelper_->translationTriggerChanged();
    if (trayCloseAction_)
        trayCloseAction_->setText(tr("Close"));
}

void CUIEngine::onShowIconInNotificationAreaChanged()
{
    CBackend* backend = CBackend::instance();
    // Without settings the icon keeps its current visibility.
    if (backend && backend->localSettings())
        trayIcon_->setVisible(backend->localSettings()->showIconInNotificationArea());
}

void CUIEngine::onTrayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Trigger is a single click; context-menu and middle-click activations do not show the
    // application.
    if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
        emit showApplicationRequested();
}

void CUIEngine::onTrayCloseActived()
{
    // Ends the event loop; teardown then follows in the application object's destructor.
    QCoreApplication::quit();
}
