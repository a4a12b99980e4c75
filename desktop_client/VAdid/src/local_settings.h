#pragma once
// The user's settings as QML reads and edits them: a mirror of dc_settings::Settings as Qt
// properties, written back on request; favourites and IP cameras; the translation catalog of
// the chosen language; the autostart entry; window geometry. Volumes, ringer mute and the
// ringtone reach the client at once, through the command port.
//
// Every setter stores the value and emits its signal only when the value changed, and only
// then has its further effect. Construction reads the settings (which sends the stored
// volumes and ringtone to the client). ringerMute is neither read nor saved.
//
// What the user saves (writeSettings, the IP cameras, the favourites) is written to the settings
// file at once; when the file cannot be written, saveFailed says so, for the user.
//
// The settings may be gone (the shell deletes them while windows close): then nothing is read
// or written, with one WARN line. GUI thread only.

#include <client_core/core_types.h>

#include <DCsettings/settings_types.h>

#include <QLocale>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

#include <vector>

class CCommandPort;
class QTranslator;

namespace dc_settings {
class Settings;
}

class CLocalSettings : public QObject
{
    Q_OBJECT

    Q_PROPERTY(bool ringerMute READ ringerMute WRITE setRingerMute NOTIFY ringerMuteChanged)
    Q_PROPERTY(bool designIsBlack READ designIsBlack WRITE setDesignIsBlack NOTIFY
                   designIsBlackChanged)
    Q_PROPERTY(bool autoLoginEnabled READ autoLoginEnabled WRITE setAutoLoginEnabled NOTIFY
                   autoLoginEnabledChanged)
    Q_PROPERTY(QString serverName READ serverName WRITE setServerName NOTIFY serverNameChanged)
    Q_PROPERTY(QString userName READ userName WRITE setUserName NOTIFY userNameChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QStringList availableRingtones READ availableRingtones CONSTANT)
    Q_PROPERTY(QString ringtone READ ringtone WRITE setRingtone NOTIFY ringtoneChanged)
    Q_PROPERTY(int ringtoneVolume READ ringtoneVolume WRITE setRingtoneVolume NOTIFY
                   ringtoneVolumeChanged)
    Q_PROPERTY(int inputVolume READ inputVolume WRITE setInputVolume NOTIFY inputVolumeChanged)
    Q_PROPERTY(int outputVolume READ outputVolume WRITE setOutputVolume NOTIFY
                   outputVolumeChanged)
    Q_PROPERTY(QStringList availableLanguages READ availableLanguages CONSTANT)
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
    Q_PROPERTY(bool applicationAutostart READ applicationAutostart WRITE setApplicationAutostart
                   NOTIFY applicationAutostartChanged)
    Q_PROPERTY(bool applicationStaysOnTop READ applicationStaysOnTop WRITE
                   setApplicationStaysOnTop NOTIFY applicationStaysOnTopChanged)
    Q_PROPERTY(bool applicationStartMinimized READ applicationStartMinimized WRITE
                   setApplicationStartMinimized NOTIFY applicationStartMinimizedChanged)
    Q_PROPERTY(bool showIconInNotificationArea READ showIconInNotificationArea WRITE
                   setShowIconInNotificationArea NOTIFY showIconInNotificationAreaChanged)
    Q_PROPERTY(bool panelMode READ panelMode WRITE setPanelMode NOTIFY panelModeChanged)

public:
    enum WindowType {
        WindowTypeNone = 0,
        WindowTypeMain = 1,
        WindowTypeCall = 2,
        WindowTypeObservation = 3,
        WindowTypeIPCameraObservation = 4,
        WindowTypeIPCameraEdit = 5,
        WindowTypeLogin = 6,
        WindowTypeMessageDialog = 7,
        WindowTypePhotoView = 8,
        WindowTypeServerFinder = 9,
        SystemSynchronizationDialog = 10,
        WindowTypeSettings = 11,
    };
    Q_ENUM(WindowType)

    // `port` is not owned and outlives the object.
    explicit CLocalSettings(CCommandPort& port, QObject* parent = nullptr);
    ~CLocalSettings() override;

    bool ringerMute() const { return ringerMute_; }
    void setRingerMute(bool mute);
    bool designIsBlack() const { return designIsBlack_; }
    void setDesignIsBlack(bool black);
    bool autoLoginEnabled() const { return autoLoginEnabled_; }
    void setAutoLoginEnabled(bool enabled);
    QString serverName() const { return serverName_; }
    void setServerName(const QString& name);
    QString userName() const { return userName_; }
    void setUserName(const QString& name);
    QString password() const { return password_; }
    void setPassword(const QString& password);
    // The files of the settings' ringtone folder, in the locale's name order.
    QStringList availableRingtones() const;
    // The ringtone's file name, without folder.
    QString ringtone() const { return ringtone_; }
    void setRingtone(const QString& fileName);
    int ringtoneVolume() const { return ringtoneVolume_; }
    void setRingtoneVolume(int volume);
    int inputVolume() const { return inputVolume_; }
    void setInputVolume(int volume);
    int outputVolume() const { return outputVolume_; }
    void setOutputVolume(int volume);
    QStringList availableLanguages() const { return languages_; }
    // The language's name as listed; an unknown name selects English.
    QString language() const;
    void setLanguage(const QString& name);
    bool applicationAutostart() const { return applicationAutostart_; }
    void setApplicationAutostart(bool autostart);
    bool applicationStaysOnTop() const { return applicationStaysOnTop_; }
    void setApplicationStaysOnTop(bool onTop);
    bool applicationStartMinimized() const { return applicationStartMinimized_; }
    void setApplicationStartMinimized(bool minimized);
    bool showIconInNotificationArea() const { return showIconInNotificationArea_; }
    void setShowIconInNotificationArea(bool show);
    bool panelMode() const { return panelMode_; }
    void setPanelMode(bool panel);

    Q_INVOKABLE void readSettings();
    Q_INVOKABLE void writeSettings();

    Q_INVOKABLE void addIPCamera(const QString& name, const QString& url);
    // Only for 0 <= index < the number of stored cameras; its favourite goes with it.
    Q_INVOKABLE void removeIPCamera(int index);

    Q_INVOKABLE bool isContactFavorite(const QString& contactId) const;
    Q_INVOKABLE void setContactFavorite(const QString& contactId, bool bFavorite);
    Q_INVOKABLE bool isCameraFavorite(const QString& cameraId) const;
    Q_INVOKABLE void setCameraFavorite(const QString& cameraId, bool bFavorite);
    Q_INVOKABLE bool isIPCameraFavorite(const QString& cameraId) const;
    Q_INVOKABLE void setIPCameraFavorite(const QString& cameraId, bool bFavorite);

    // Main, call and observation windows keep their geometry; every other type gives (0, 0)
    // and an invalid size, and stores nothing.
    Q_INVOKABLE QPoint windowPos(WindowType windowType) const;
    Q_INVOKABLE QSize windowSize(WindowType windowType) const;
    Q_INVOKABLE void saveWindowGeometry(WindowType windowType, QPoint pos, QSize size);

    // For the back end: drop the favourites of items that are no longer listed (an empty
    // list drops every favourite of that type).
    void removeStaleCameraFavorites(const std::vector<morl2_client::core::CameraListItem>& cameras);
    void removeStaleContactFavorites(
        const std::vector<morl2_client::core::ContactListItem>& contacts);

    // For the UI engine: the current language's code ("en" for none) and Qt language.
    QString currentLanguageCode() const;
    QLocale::Language currentLocaleLanguage() const;

signals:
    void ringerMuteChanged();
    void languageChanged();
    void autoLoginEnabledChanged();
    void serverNameChanged();
    void userNameChanged();
    void passwordChanged();
    void designIsBlackChanged();
    void ringtoneChanged();
    void ringtoneVolumeChanged();
    void inputVolumeChanged();
    void outputVolumeChanged();
    void applicationAutostartChanged();
    void applicationStaysOnTopChanged();
    void applicationStartMinimizedChanged();
    void showIconInNotificationAreaChanged();
    void panelModeChanged();
    // A save did not reach the settings file; `failure` names the file, for the user.
    void saveFailed(const QString& failure);

private:
    // The settings, or null (WARN once).
    dc_settings::Settings* settings() const;
    void setLanguageIndex(int index);
    void installCatalog();
    bool isFavorite(int type, const QString& itemId) const;
    void setFavorite(int type, const QString& itemId, bool favorite);
    void removeStaleFavorites(int type, const std::vector<QString>& currentIds);
    void favoritesToBackend(dc_settings::Settings& store);
    // Writes the saved values to the file; saveFailed when that fails.
    void saveToFile(dc_settings::Settings& store);
    void ipCamerasToBackend(dc_settings::Settings& store);

    CCommandPort& port_;
    QStringList languages_;
    int languageIndex_ = -1;
    QTranslator* translator_ = nullptr;
    QString serverName_;
    QString userName_;
    QString password_;
    QString ringtone_;
    int ringtoneVolume_ = -1;
    int inputVolume_ = -1;
    int outputVolume_ = -1;
    bool ringerMute_ = false;
    bool designIsBlack_ = false;
    bool autoLoginEnabled_ = false;
    bool applicationAutostart_ = false;
    bool applicationStaysOnTop_ = false;
    bool applicationStartMinimized_ = false;
    bool showIconInNotificationArea_ = false;
    bool panelMode_ = false;
    mutable bool settingsMissingLogged_ = false;
};
