/*
 * Gives the rest of the client one process-wide Settings object that every getter and saver
 * reaches through instance(). The three create functions construct it on the first call only; any
 * later call returns the existing object and ignores its arguments. The constructor registers the
 * object in s_instance before it creates its SettingsImp, and the destructor unregisters it. Every
 * other method forwards unchanged to imp_, where the reading, writing and defaults live.
 */
#include <DCsettings/settings.h>

#include "log_channel.h"
#include "settings_imp.h"

#include <DCsettings/secret_store.h>

#include <QSettings>

#include <utility>

namespace dc_settings {

// The single instance: null until a create call succeeds, and null again once that object is
// destroyed or its construction throws.
Settings* Settings::s_instance = nullptr;

// Returns the existing instance if there is one, even when it was opened from another file.
// Otherwise the new object's constructor stores itself in s_instance, which is what is returned.
// The result of new is not kept here, so the object belongs to parent if one is given. An
// exception from construction reaches the caller and leaves s_instance null.
Settings* Settings::createWithPath(const QString& file, QObject* parent)
{
    if (s_instance)
        return s_instance;
    KVO_LOG(getLogChannel(), logging::DEBUG, "% - create instance Settings", "createWithPath");
    new Settings(file, parent);
    return s_instance;
}

// Passes an empty organization, name as the application and folder as the folder. Arguments are
// used only when no instance exists yet.
Settings* Settings::createWithPath(QString folder, QString name, QObject* parent)
{
    if (s_instance)
        return s_instance;
    KVO_LOG(getLogChannel(), logging::DEBUG, "% - create instance Settings", "createWithPath");
    new Settings(QString(), std::move(name), std::move(folder), parent);
    return s_instance;
}

// The counterpart of the folder form: organization and application, with an empty folder.
Settings* Settings::create(QString organization, QString application, QObject* parent)
{
    if (s_instance)
        return s_instance;
    KVO_LOG(getLogChannel(), logging::DEBUG, "% - create instance Settings", "create");
    new Settings(std::move(organization), std::move(application), QString(), parent);
    return s_instance;
}

// Null before any create call or after the instance is destroyed; that case is logged as an error,
// and callers must check for it.
Settings* Settings::instance()
{
    if (!s_instance)
        KVO_LOG(getLogChannel(), logging::ERROR, "% - Settings instance is null", "instance");
    return s_instance;
}

Settings::Settings(const QString& file, QObject* parent)
    : QObject(parent)
{
    // Registered before SettingsImp::create runs, and undone if it throws, so a failed
    // construction never leaves s_instance pointing at a half-built object.
    s_instance = this;
    try {
        KVO_LOG(getLogChannel(), logging::DEBUG, "% - construct Settings", "Settings");
        imp_ = SettingsImp::create(file, this);
    } catch (...) {
        // The object is being torn down by the rethrown exception, so the pointer must not survive
        // it; a later create call can then try again.
        s_instance = nullptr;
        throw;
    }
}

Settings::Settings(QString organization, QString application, QString folder, QObject* parent)
    : QObject(parent)
{
    s_instance = this;
    try {
        KVO_LOG(getLogChannel(), logging::DEBUG, "% - construct Settings", "Settings");
        imp_ = SettingsImp::create(std::move(organization), std::move(application),
                                   std::move(folder), this);
    } catch (...) {
        s_instance = nullptr;
        throw;
    }
}

// Clears s_instance only while it still points to this object, so the next create call builds a
// fresh instance instead of returning a destroyed one.
Settings::~Settings()
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "% - deconstruct Settings", "~Settings");
    if (s_instance == this)
        s_instance = nullptr;
}

// From here on each method is a plain forward to imp_; this class adds no caching, checks or
// logging of its own.
QString Settings::settingsPath() const
{
    return imp_->settingsPath();
}

QString Settings::settingsFile() const
{
    return imp_->settingsFile();
}

bool Settings::save()
{
    return imp_->save();
}

// Ownership of the store moves into imp_; the caller's pointer is empty afterwards.
void Settings::setSecretStore(std::unique_ptr<SecretStore> store)
{
    imp_->setSecretStore(std::move(store));
}

QString Settings::rpcServer() const
{
    return imp_->rpcServer();
}

void Settings::saveRpcServer(const QString& server)
{
    imp_->saveRpcServer(server);
}

QString Settings::rpcUser() const
{
    return imp_->rpcUser();
}

void Settings::saveRpcUser(const QString& user)
{
    imp_->saveRpcUser(user);
}

QString Settings::rpcPassword()
{
    return imp_->rpcPassword();
}

void Settings::saveRpcPassword(const QString& password)
{
    imp_->saveRpcPassword(password);
}

unsigned short Settings::rpcPort() const
{
    return imp_->rpcPort();
}

bool Settings::rpcAutoLoginEnabled()
{
    return imp_->rpcAutoLoginEnabled();
}

void Settings::saveRpcAutologin(bool enabled)
{
    imp_->saveRpcAutologin(enabled);
}

bool Settings::rpcIgnoreAccountInUse() const
{
    return imp_->rpcIgnoreAccountInUse();
}

unsigned short Settings::audioPortRangeStart() const
{
    return imp_->audioPortRangeStart();
}

unsigned short Settings::audioPortRangeWidth() const
{
    return imp_->audioPortRangeWidth();
}

unsigned short Settings::videoPortRangeStart() const
{
    return imp_->videoPortRangeStart();
}

unsigned short Settings::videoPortRangeWidth() const
{
    return imp_->videoPortRangeWidth();
}

unsigned short Settings::mqttPort() const
{
    return imp_->mqttPort();
}

unsigned short Settings::sipPort() const
{
    return imp_->sipPort();
}

unsigned short Settings::hvxRestPort() const
{
    return imp_->hvxRestPort();
}

unsigned short Settings::hvxInitPort() const
{
    return imp_->hvxInitPort();
}

unsigned short Settings::hvxCaPort() const
{
    return imp_->hvxCaPort();
}

unsigned short Settings::lateVideoDuration() const
{
    return imp_->lateVideoDuration();
}

unsigned short Settings::storeycallDuration() const
{
    return imp_->storeycallDuration();
}

unsigned long long Settings::videoSubscriptionRefreshInterval() const
{
    return imp_->videoSubscriptionRefreshInterval();
}

bool Settings::autoAnswerEnabled() const
{
    return imp_->autoAnswerEnabled();
}

unsigned long long Settings::autoAnswerTalkTimeout() const
{
    return imp_->autoAnswerTalkTimeout();
}

bool Settings::disableTls() const
{
    return imp_->disableTls();
}

bool Settings::disableHostCheck() const
{
    return imp_->disableHostCheck();
}

bool Settings::allowCaReplacement() const
{
    return imp_->allowCaReplacement();
}

bool Settings::disableVersionCheck() const
{
    return imp_->disableVersionCheck();
}

bool Settings::enableMultiInstance() const
{
    return imp_->enableMultiInstance();
}

CommonSettings Settings::commonSettings() const
{
    return imp_->commonSettings();
}

// Taken by value and passed on as is; any merging with stored values happens in imp_.
void Settings::saveCommonSettings(CommonSettings settings)
{
    imp_->saveCommonSettings(settings);
}

bool Settings::addFavorite(const FavoriteItem& item)
{
    return imp_->addFavorite(item);
}

bool Settings::removeFavorite(const FavoriteItem& item)
{
    return imp_->removeFavorite(item);
}

QList<FavoriteItem> Settings::listFavorites() const
{
    return imp_->listFavorites();
}

bool Settings::addIpCamera(const IpCameraItem& item)
{
    return imp_->addIpCamera(item);
}

bool Settings::removeIpCamera(const IpCameraItem& item)
{
    return imp_->removeIpCamera(item);
}

QList<IpCameraItem> Settings::listIpCameras() const
{
    return imp_->listIpCameras();
}

logging::logLvl_t Settings::globalLoglvl() const
{
    return imp_->globalLoglvl();
}

void Settings::saveGlobalLoglvl(logging::logLvl_t level)
{
    imp_->saveGlobalLoglvl(level);
}

QList<ComponentLoglvl> Settings::componentLoglvls() const
{
    return imp_->componentLoglvls();
}

unsigned int Settings::logFileCount() const
{
    return imp_->logFileCount();
}

unsigned int Settings::logFileSize() const
{
    return imp_->logFileSize();
}

GuiDesignType Settings::guiDesign() const
{
    return imp_->guiDesign();
}

void Settings::saveGuiDesign(GuiDesignType design)
{
    imp_->saveGuiDesign(design);
}

QLocale::Language Settings::guiLanguage() const
{
    return imp_->guiLanguage();
}

void Settings::saveGuiLanguage(QLocale::Language language)
{
    imp_->saveGuiLanguage(language);
}

// Results come back through pos and size, which imp_ fills for the given window type.
void Settings::windowState(WindowType type, QPoint& pos, QSize& size) const
{
    imp_->windowState(type, pos, size);
}

void Settings::saveWindowState(WindowType type, QPoint pos, QSize size)
{
    imp_->saveWindowState(type, pos, size);
}

unsigned int Settings::volume(VolumeType type) const
{
    return imp_->volume(type);
}

// The value goes to imp_ as given; any limit on its range is kept there, not here.
void Settings::saveVolume(VolumeType type, unsigned int value)
{
    imp_->saveVolume(type, value);
}

QString Settings::ringtone() const
{
    return imp_->ringtone();
}

void Settings::saveRingtone(const QString& name)
{
    imp_->saveRingtone(name);
}

QString Settings::ringtoneFolder() const
{
    return imp_->ringtoneFolder();
}

QString Settings::infotone(InfoToneType type) const
{
    return imp_->infotone(type);
}

QString Settings::aecConfig() const
{
    return imp_->aecConfig();
}

// Forwarded like the rest; this is the last member of the forwarding layer.
QString Settings::listItemIdPassphrase() const
{
    return imp_->listItemIdPassphrase();
}

} // namespace dc_settings
