#pragma once
// The owner of the QML side: initialises GStreamer, creates the QML engine, registers every
// native type the QML uses, fills the root context, loads qrc:///qml/main.qml, builds the two
// video sinks (call video and camera observation) and keeps the tray icon with its menu.
// It also serves QML the start-up flag, the touch-screen test, the licence text, the help
// page and the maker's download page.
//
// One instance per process: the GUI application object creates it after the back end
// (createInstance), calls instantiateVideoSinks at once and destroys it before the back end.
//
// Without a system tray (no tray host on the desktop) the tray icon cannot be shown: the
// engine logs one WARN at creation and systemTrayAvailable reads false, so that the quit
// policy and the windows' close buttons do not count on the tray setting.
//
// GUI thread only.

#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

class CImageHandler;
class CScreenManager;
class CTranslationHelper;
class QAction;
class QMenu;
class QQmlApplicationEngine;

class CUIEngine : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool startupDone READ startupDone WRITE setStartupDone NOTIFY startupDoneChanged)
    Q_PROPERTY(QObject* callVideoSink READ callVideoSink NOTIFY videoSinksChanged)
    Q_PROPERTY(QObject* cameraObservationVideoSink READ cameraObservationVideoSink NOTIFY
                   videoSinksChanged)
    Q_PROPERTY(CScreenManager* screenManager READ screenManager CONSTANT)
    Q_PROPERTY(bool systemTrayAvailable READ systemTrayAvailable CONSTANT)

public:
    enum ErrorMessage {
        ErrorMessageUnspecified = 0,
        ErrorMessageSIPPortInUse = 1,
        ErrorMessageNoAudioDevice = 2,
    };
    Q_ENUM(ErrorMessage)

    // Creates the engine when none exists (the back end must exist); returns the instance.
    static CUIEngine* createInstance();
    // Null before createInstance and after destroyInstance.
    static CUIEngine* instance();
    static void destroyInstance();

    ~CUIEngine() override;
    CUIEngine(const CUIEngine&) = delete;
    CUIEngine& operator=(const CUIEngine&) = delete;

    bool startupDone() const { return startupDone_; }
    void setStartupDone(bool done);

    QObject* callVideoSink() const { return m_pCallVideoSink; }
    QObject* cameraObservationVideoSink() const { return m_pCameraObservationVideoSink; }
    CScreenManager* screenManager() const { return screenManager_; }
    // Whether the desktop had a system tray when the engine was created.
    bool systemTrayAvailable() const { return systemTrayAvailable_; }

    // For the GUI application object: asks the QML to show a start-up error.
    void requestErrorMessage(ErrorMessage errorMessage);
    // For the GUI application object: asks the QML to show the error of a client that could
    // not start, naming what failed; confirming it ends the program.
    void requestStartErrorMessage(ErrorMessage errorMessage, const QString& failure);

    QQmlApplicationEngine* qmlEngine() const { return engine_; }
    QSystemTrayIcon* trayIcon() const { return trayIcon_; }
    CTranslationHelper* translationHelper() const { return translationHelper_; }

    Q_INVOKABLE bool touchMonitorAvailable();
    Q_INVOKABLE void instantiateVideoSinks();
    Q_INVOKABLE QString getLicenseText();
    Q_INVOKABLE void showExternalHelp();
    Q_INVOKABLE void openVantorHomepage();

    // The help page of a language code beside the program: "<dir>/help/orvy-help_<code>.html".
    static QString helpFilePath(const QString& applicationDir, const QString& languageCode);

signals:
    void videoSinksChanged();
    void showApplicationRequested();
    void startupDoneChanged();
    void showErrorMessageRequested(CUIEngine::ErrorMessage errorMessage);
    void showStartErrorMessageRequested(CUIEngine::ErrorMessage errorMessage,
                                        const QString& failure);

public slots:
    void onLanguageChanged();
    void onShowIconInNotificationAreaChanged();
    void onTrayIconActivated(QSystemTrayIcon::ActivationReason reason);
    void onTrayCloseActived();

private:
    CUIEngine();
    void registerQmlTypes();
    void setupRootContext();
    QObject* createVideoSink(class QQmlComponent& component, const char* name);

    QQmlApplicationEngine* engine_ = nullptr;
    CImageHandler* imageHandler_ = nullptr;
    CTranslationHelper* translationHelper_ = nullptr;
    QObject* m_pCallVideoSink = nullptr;
    QObject* m_pCameraObservationVideoSink = nullptr;
    QSystemTrayIcon* trayIcon_ = nullptr;
    CScreenManager* screenManager_ = nullptr;
    QAction* trayCloseAction_ = nullptr;
    QMenu* trayMenu_ = nullptr;
    bool startupDone_ = false;
    bool systemTrayAvailable_ = false;

    static CUIEngine* s_instance;
};
