#pragma once
// The work behind the settings facade: the INI store, the tone folders and the stored
// password. One object per process, a Qt child of the facade; the store is its child.

#include "simplecrypt.h"

#include <DCsettings/secret_store.h>
#include <DCsettings/settings_types.h>

#include <QDir>
#include <QList>
#include <QLocale>
#include <QMap>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <optional>

class QSettings;

namespace dc_settings {

class SettingsImp : public QObject
{
    Q_OBJECT

public:
    static SettingsImp* create(const QString& file, QObject* parent);
    static SettingsImp* create(QString organization, QString application, QString folder,
                               QObject* parent);
    ~SettingsImp() override;

    void initDirVars();
    QString settingsPath() const;
    QString settingsFile() const;
    // Writes the changes to the file now; false, with an ERROR line, when it cannot.
    bool save();
    void setSecretStore(std::unique_ptr<SecretStore> store);

    unsigned short readUInt16(const char* group, const char* key, unsigned short def) const;
    // The same with a lowest usable value: anything below it gives the default (WARN).
    unsigned short readUInt16(const char* group, const char* key, unsigned short def,
                              unsigned short min) const;
    unsigned int readUInt(const char* group, const char* key, unsigned int def) const;
    unsigned int readUInt(const char* group, const char* key, unsigned int def,
                          unsigned int min) const;
    unsigned long long readUInt64(const char* group, const char* key, unsigned long long def) const;
    // The start and the width of a port range, each its default when the range would not fit.
    unsigned short portRangeStart(const char* group, unsigned short def,
                                  unsigned short width) const;
    unsigned short portRangeWidth(const char* group, unsigned short def,
                                  unsigned short defaultStart) const;
    bool readBool(const char* group, const char* key) const;
    QString readText(const char* group, const char* key, const QString& def) const;
    void writeValue(const char* group, const char* key, const QVariant& value);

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

    unsigned short audioPortRangeStart() const;
    unsigned short audioPortRangeWidth() const;
    unsigned short videoPortRangeStart() const;
    unsigned short videoPortRangeWidth() const;
    unsigned short mqttPort() const;
    unsigned short sipPort() const;
    unsigned short hvxRestPort() const;
    unsigned short hvxInitPort() const;
    unsigned short hvxCaPort() const;
    unsigned short lateVideoDuration() const;
    unsigned short storeycallDuration() const;
    unsigned long long videoSubscriptionRefreshInterval() const;

    bool autoAnswerEnabled() const;
    unsigned long long autoAnswerTalkTimeout() const;
    bool disableTls() const;
    bool disableHostCheck() const;
    bool allowCaReplacement() const;
    bool disableVersionCheck() const;
    bool enableMultiInstance() const;

    CommonSettings commonSettings() const;
    void saveCommonSettings(CommonSettings settings);

    bool addFavorite(const FavoriteItem& item);
    bool removeFavorite(const FavoriteItem& item);
    QList<FavoriteItem> listFavorites() const;
    bool addIpCamera(const IpCameraItem& item);
    bool removeIpCamera(const IpCameraItem& item);
    QList<IpCameraItem> listIpCameras() const;

    logging::logLvl_t globalLoglvl() const;
    void saveGlobalLoglvl(logging::logLvl_t level);
    QList<ComponentLoglvl> componentLoglvls() const;
    unsigned int logFileCount() const;
    unsigned int logFileSize() const;

    GuiDesignType guiDesign() const;
    void saveGuiDesign(GuiDesignType design);
    QLocale::Language guiLanguage() const;
    void saveGuiLanguage(QLocale::Language language);
    void windowState(WindowType type, QPoint& pos, QSize& size) const;
    void saveWindowState(WindowType type, QPoint pos, QSize size);

    unsigned int volume(VolumeType type) const;
    void saveVolume(VolumeType type, unsigned int value);
    QString ringtone() const;
    void saveRingtone(const QString& name);
    QString ringtoneFolder() const;
    QString infotone(InfoToneType type) const;
    QString aecConfig() const;

    QString listItemIdPassphrase() const;

private:
    // One stored array entry with all its keys, so that a rewrite keeps what a list skips.
    using RawEntry = QMap<QString, QVariant>;

    SettingsImp(const QString& file, QObject* parent);
    SettingsImp(QString organization, QString application, QString folder, QObject* parent);
    void finishConstruction();
    static void createFileOwnerOnly(const QString& file);
    bool restrictFileToOwner() const;
    // Logs an ERROR for a settings file that cannot be read or written; true when it can be
    // read.
    bool checkFileUsable() const;

    int favoriteStringToType(const QString& text) const;
    QString favoriteTypeToString(int type) const;
    int findFavorite(const FavoriteItem& item) const;
    int findIpCamera(const IpCameraItem& item) const;
    int arraySize(const char* array) const;
    QList<RawEntry> readRawArray(const char* array) const;
    void writeRawArray(const char* array, const QList<RawEntry>& entries);

    logging::logLvl_t getLoglvl(const QString& name) const;
    QList<QLocale> getSupportedLanguages() const;

    std::uint64_t scramblingKey() const;
    QString secretKey() const;
    void loadSecret();
    void secretWritten(const QString& password, SecretStore::Result result);
    void writeScrambled(const QString& password);

    static SettingsImp* s_self;

    QDir appDir_;
    QDir infotoneDir_;
    QDir ringtoneDir_;
    SimpleCrypt crypt_;
    QSettings* store_ = nullptr;
    std::unique_ptr<SecretStore> secretStore_;
    // The password that the secret store keeps, read once (loadSecret) or last saved.
    QString secret_;
    SecretStore::Result secretRead_ = SecretStore::Result::NotFound;
    int pendingSecretWrites_ = 0;
    // A password that could not be saved (writeScrambled): used for this run only.
    std::optional<QString> unsavedPassword_;
};

} // namespace dc_settings
