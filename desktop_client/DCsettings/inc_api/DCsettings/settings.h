#pragma once
// The client's persistent settings: one INI file behind the facade `dc_settings::Settings`.
//
// At most one facade exists per process. The application shell creates it after the Qt
// application object, with createWithPath (the "-config" file, or the data folder and the
// product name), and deletes it after the GUI's event loop has ended; deleting it writes
// outstanding changes to the file. Everyone else reaches it through instance(). Not thread
// safe: use it from the GUI thread only.
//
// Getters never fail: a missing or unreadable value gives the key's default and a log line.
// Savers refuse bad values with an ERROR line and write nothing. Every call reads the file's
// store again, so a saved value is seen by the next read. Saved values reach the file later
// (at the latest when the facade is deleted); save() writes them at once and tells whether
// that worked. A settings file that cannot be read or written (a folder in its place, for
// one) is reported with an ERROR line when the facade is created; the settings then keep
// their defaults and the changes in memory. Values in Qt's binary forms
// ("@Variant(...)") are never decoded from the file: they count as unreadable.

#include <DCsettings/dcsettings_export.h>
#include <DCsettings/settings_types.h>

#include <log/log.h>

#include <QList>
#include <QLocale>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>

#include <memory>

namespace dc_settings {

class SecretStore;
class SettingsImp;

class DC_SETTINGS_EXPORT Settings : public QObject
{
    Q_OBJECT

public:
    // The facade over the given INI file, used unchanged.
    static Settings* createWithPath(const QString& file, QObject* parent);
    // The facade over <folder>/<name>/<name>.ini.
    static Settings* createWithPath(QString folder, QString name, QObject* parent);
    // The facade over the INI file of organisation and application in Qt's per-user place.
    static Settings* create(QString organization, QString application, QObject* parent);
    // The facade, or null (logged) while none exists.
    static Settings* instance();

    ~Settings() override;

    // Absolute path of the folder that holds the settings file.
    QString settingsPath() const;
    // Absolute path of the settings file.
    QString settingsFile() const;
    // Writes the saved values to the file now. False, with an ERROR line naming the file, when
    // it cannot be written: the values then stay in memory only.
    bool save();

    // Replaces the secret store that keeps the server password; null keeps it scrambled in
    // the settings file. The facade starts with the desktop's secret store. The password that
    // the store keeps is read once, here and when the facade is created; rpcPassword answers
    // from memory, and saveRpcPassword returns without waiting for the store.
    void setSecretStore(std::unique_ptr<SecretStore> store);

    // ---- server login
    QString rpcServer() const;
    void saveRpcServer(const QString& server);
    QString rpcUser() const;
    void saveRpcUser(const QString& user);
    QString rpcPassword();
    void saveRpcPassword(const QString& password);
    unsigned short rpcPort() const;
    bool rpcAutoLoginEnabled();
    void saveRpcAutologin(bool enabled);
    bool rpcIgnoreAccountInUse() const;

    // ---- ports and timings
    unsigned short audioPortRangeStart() const;
    unsigned short audioPortRangeWidth() const;
    unsigned short videoPortRangeStart() const;
    unsigned short videoPortRangeWidth() const;
    unsigned short mqttPort() const;
    unsigned short sipPort() const;
    unsigned short hvxRestPort() const;
    // The gateway's init service (plain HTTP) and the port it hands out the CA file on.
    unsigned short hvxInitPort() const;
    unsigned short hvxCaPort() const;
    unsigned short lateVideoDuration() const;
    unsigned short storeycallDuration() const;
    unsigned long long videoSubscriptionRefreshInterval() const;

    // ---- developer switches
    bool autoAnswerEnabled() const;
    unsigned long long autoAnswerTalkTimeout() const;
    bool disableTls() const;
    bool disableVersionCheck() const;
    bool enableMultiInstance() const;
    // Host-name checking of TLS peers off (for an installation whose certificate lacks its
    // address); on by default.
    bool disableHostCheck() const;
    // Whether a different CA from the gateway may replace the stored one; not by default.
    bool allowCaReplacement() const;

    // ---- start-up flags
    CommonSettings commonSettings() const;
    void saveCommonSettings(CommonSettings settings);

    // ---- favourites (at most 50) and IP cameras (at most 30)
    bool addFavorite(const FavoriteItem& item);
    bool removeFavorite(const FavoriteItem& item);
    QList<FavoriteItem> listFavorites() const;
    bool addIpCamera(const IpCameraItem& item);
    bool removeIpCamera(const IpCameraItem& item);
    QList<IpCameraItem> listIpCameras() const;

    // ---- logging
    logging::logLvl_t globalLoglvl() const;
    void saveGlobalLoglvl(logging::logLvl_t level);
    QList<ComponentLoglvl> componentLoglvls() const;
    unsigned int logFileCount() const;
    unsigned int logFileSize() const;

    // ---- interface
    GuiDesignType guiDesign() const;
    void saveGuiDesign(GuiDesignType design);
    QLocale::Language guiLanguage() const;
    void saveGuiLanguage(QLocale::Language language);
    void windowState(WindowType type, QPoint& pos, QSize& size) const;
    void saveWindowState(WindowType type, QPoint pos, QSize size);

    // ---- audio
    unsigned int volume(VolumeType type) const;
    void saveVolume(VolumeType type, unsigned int value);
    QString ringtone() const;
    void saveRingtone(const QString& name);
    QString ringtoneFolder() const;
    QString infotone(InfoToneType type) const;
    QString aecConfig() const;

    // ---- GUI list-item identifiers
    // The pass phrase from which the identifiers of contacts and cameras are made ("gui"/
    // "idpassphrase"): four ASCII digits. Missing or empty gives the built-in one, anything
    // else that is not four digits too (with a WARN line that leaves the value out).
    // Favourites are stored under these identifiers: a changed pass phrase loses them.
    QString listItemIdPassphrase() const;

private:
    Settings(const QString& file, QObject* parent);
    Settings(QString organization, QString application, QString folder, QObject* parent);

    static Settings* s_instance;

    SettingsImp* imp_ = nullptr;
};

} // namespace dc_settings
