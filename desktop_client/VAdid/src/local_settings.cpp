/*
 * Keeps CLocalSettings' properties and the stored settings in step. Each setter changes its member
 * and emits only on a real change; the volume, mute and ringtone setters also push the new value
 * through the command port. readSettings fills the properties by calling those same setters, and
 * writeSettings copies the members back into the store and saves the file. Favourites and IP
 * cameras are edited directly in the store, then sent whole to the back end and saved. Every store
 * access goes through settings(), which can return null, so each path checks for it first.
 */
#include "local_settings.h"

#include "autostart.h"
#include "backend.h"
#include "list_item_id.h"
#include "log_channel.h"

#include <VAdid/command_port.h>

#include <DCsettings/settings.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTranslator>

#include <algorithm>

namespace {

// One selectable language: its display name, its catalog suffix and the Qt language it is stored
// as.
struct Language
{
    const char* name; // UTF-8, as listed
    // Appended to ":/locales/VAdid_" to build the translation catalog's resource path.
    const char* code;
    // The value saved and read through saveGuiLanguage and guiLanguage, matched back to a row by
    // indexOfLanguage.
    QLocale::Language language;
};

// The row order is the order of availableLanguages and defines languageIndex_; inserting a row
// shifts every later index and englishIndex.
const Language languageTable[] = {
    {"Deutsch", "de", QLocale::German},
    {"English", "en", QLocale::English},
    {"Fran\xc3\xa7" "ais", "fr", QLocale::French},
    {"Italiano", "it", QLocale::Italian},
    {"Nederlands", "nl", QLocale::Dutch},
    {"Espa\xc3\xb1ol", "es", QLocale::Spanish},
    {"Dansk", "da", QLocale::Danish},
    {"Svenska", "sv", QLocale::Swedish},
    {"Polski", "pl", QLocale::Polish},
    {"\xd0\xa0\xd1\x83\xd1\x81\xd1\x81\xd0\xba\xd0\xb8\xd0\xb9", "ru", QLocale::Russian},
};
// Derived from the array itself, so adding a row needs no other edit here.
constexpr int languageCount = static_cast<int>(sizeof(languageTable) / sizeof(languageTable[0]));
// Must point at the English row; it is the fallback both for lookups out of range and for unknown
// names or Qt languages.
constexpr int englishIndex = 1;

// Clamps any index to a valid row: languageIndex_ is -1 before the first read, so languageAt(-1)
// gives the English row and currentLanguageCode returns "en".
const Language& languageAt(int index)
{
    return languageTable[index >= 0 && index < languageCount ? index : englishIndex];
}

// First row whose Qt language matches; a stored language that is not in the table selects English.
int indexOfLanguage(QLocale::Language language)
{
    for (int i = 0; i < languageCount; ++i) {
        if (languageTable[i].language == language)
            return i;
    }
    return englishIndex;
}

// The type values written into FavoriteItem and compared in removeStaleFavorites; a stored
// favourite with another value is never matched here.
enum FavoriteType : int {
    FavoriteContact = 1,
    FavoriteInHomeCamera = 2,
    FavoriteIpCamera = 3,
};

// The settings' window of a window type; false for a type without stored geometry.
bool storedWindow(CLocalSettings::WindowType type, ::WindowType& window)
{
    // Only these three types map to a stored window; every other WindowType, WindowTypeNone
    // included, has no geometry.
    switch (type) {
    case CLocalSettings::WindowTypeMain:
        window = WindowMain;
        return true;
    case CLocalSettings::WindowTypeCall:
        window = WindowCall;
        return true;
    case CLocalSettings::WindowTypeObservation:
        window = WindowObservation;
        return true;
    default:
        return false;
    }
}

} // namespace

// languages_ is filled before readSettings, because setLanguageIndex and language() index into it.
CLocalSettings::CLocalSettings(CCommandPort& port, QObject* parent)
    : QObject(parent)
    , port_(port)
{
    for (const Language& l : languageTable)
        languages_ << QString::fromUtf8(l.name);
    readSettings();
}

// The translator is unregistered before it is deleted, so the application never holds a dangling
// translator.
CLocalSettings::~CLocalSettings()
{
    if (translator_) {
        QCoreApplication::removeTranslator(translator_);
        delete translator_;
    }
}

// The flag is mutable so const getters can also record that the warning was already logged; it is
// logged once per object.
dc_settings::Settings* CLocalSettings::settings() const
{
    dc_settings::Settings* store = dc_settings::Settings::instance();
    if (!store && !settingsMissingLogged_) {
        settingsMissingLogged_ = true;
        KVO_LOG(dc_gui::getLogChannel(), logging::WARN,
                "local settings: no settings, nothing read or written");
    }
    return store;
}

// ---- properties --------------------------------------------------------------------------

void CLocalSettings::setRingerMute(bool mute)
{
    // The early return keeps QML bindings from looping and the port from being told a value it
    // already has.
    if (mute == ringerMute_)
        return;
    ringerMute_ = mute;
    port_.setRingtoneMute(mute);
    emit ringerMuteChanged();
}

void CLocalSettings::setDesignIsBlack(bool black)
{
    if (black == designIsBlack_)
        return;
    designIsBlack_ = black;
    emit designIsBlackChanged();
}

void CLocalSettings::setAutoLoginEnabled(bool enabled)
{
    if (enabled == autoLoginEnabled_)
        return;
    autoLoginEnabled_ = enabled;
    emit autoLoginEnabledChanged();
}

void CLocalSettings::setServerName(const QString& name)
{
    if (name == serverName_)
        return;
    serverName_ = name;
    emit serverNameChanged();
}

void CLocalSettings::setUserName(const QString& name)
{
    if (name == userName_)
        return;
    userName_ = name;
    emit userNameChanged();
}

void CLocalSettings::setPassword(const QString& password)
{
    if (password == password_)
        return;
    password_ = password;
    emit passwordChanged();
}

QStringList CLocalSettings::availableRingtones() const
{
    dc_settings::Settings* store = settings();
    if (!store)
        return QStringList();
    return QDir(store->ringtoneFolder())
        .entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::LocaleAware);
}

// The member and its signal change even without a store; only the port call needs the folder.
void CLocalSettings::setRingtone(const QString& fileName)
{
    if (fileName == ringtone_)
        return;
    ringtone_ = fileName;
    if (dc_settings::Settings* store = settings()) {
        // Joins folder and file name with exactly one native separator: folder "tones" and file
        // "a.wav" give "tones/a.wav" on a system whose separator is "/", and so does folder
        // "tones/".
        QString path = store->ringtoneFolder();
        if (!path.endsWith(QDir::separator()))
            path += QDir::separator();
        path += fileName;
        port_.setRingtone(path.toStdString());
    }
    emit ringtoneChanged();
}

namespace {

// Volumes go to the client as 0 and up; a negative one is kept here but not sent.
bool sendableVolume(int volume, const char* name)
{
    // The unsigned cast in the callers would turn -1 into a huge volume, so negative values stop
    // here; writeSettings skips them too.
    if (volume >= 0)
        return true;
    KVO_LOG(dc_gui::getLogChannel(), logging::WARN, "local settings: % % is not sent", name,
            volume);
    return false;
}

} // namespace

// Starting at -1, any stored volume of 0 or more differs, so the first readSettings always sends
// it to the client.
void CLocalSettings::setRingtoneVolume(int volume)
{
    if (volume == ringtoneVolume_)
        return;
    ringtoneVolume_ = volume;
    if (sendableVolume(volume, "ringtone volume"))
        port_.setRingtoneVolume(static_cast<unsigned>(volume));
    emit ringtoneVolumeChanged();
}

void CLocalSettings::setInputVolume(int volume)
{
    if (volume == inputVolume_)
        return;
    inputVolume_ = volume;
    if (sendableVolume(volume, "input volume"))
        port_.setMicrophoneVolume(static_cast<unsigned>(volume));
    emit inputVolumeChanged();
}

void CLocalSettings::setOutputVolume(int volume)
{
    if (volume == outputVolume_)
        return;
    outputVolume_ = volume;
    if (sendableVolume(volume, "output volume"))
        port_.setVoiceVolume(static_cast<unsigned>(volume));
    emit outputVolumeChanged();
}

QString CLocalSettings::language() const
{
    // QStringList::value gives an empty string for -1, so before the first read the language name
    // is empty.
    return languages_.value(languageIndex_);
}

void CLocalSettings::setLanguage(const QString& name)
{
    // An unknown name selects English: a name missing from languages_ gives -1 and index 1 is
    // used.
    const int index = languages_.indexOf(name);
    setLanguageIndex(index < 0 ? englishIndex : index);
}

void CLocalSettings::setLanguageIndex(int index)
{
    // languageIndex_ starts at -1, so the first read always installs a catalog, even for English.
    if (index == languageIndex_)
        return;
    languageIndex_ = index;
    // The catalog is installed before languageChanged, so anything reacting to the signal already
    // sees the new translations.
    installCatalog();
    emit languageChanged();
}

// Only one translator of this object is ever installed; the previous one is removed and deleted
// first.
void CLocalSettings::installCatalog()
{
    if (translator_) {
        QCoreApplication::removeTranslator(translator_);
        delete translator_;
        translator_ = nullptr;
    }
    translator_ = new QTranslator();
    const QString catalog =
        QLatin1String(":/locales/VAdid_") + currentLanguageCode() + QLatin1String(".qm");
    // A catalog that does not load leaves the source texts.
    const bool loaded = translator_->load(catalog);
    KVO_LOG(dc_gui::getLogChannel(), logging::INFO, "local settings: catalog '%' %",
            dc_gui::utf8(catalog), loaded ? "loaded" : "not loaded");
    // Installed even when loading failed; the empty translator then leaves the source texts in
    // place.
    QCoreApplication::installTranslator(translator_);
}

QString CLocalSettings::currentLanguageCode() const
{
    return QString::fromLatin1(languageAt(languageIndex_).code);
}

QLocale::Language CLocalSettings::currentLocaleLanguage() const
{
    return languageAt(languageIndex_).language;
}

void CLocalSettings::setApplicationAutostart(bool autostart)
{
    if (autostart == applicationAutostart_)
        return;
    applicationAutostart_ = autostart;
    // The autostart entry follows the property immediately, independent of writeSettings.
    if (autostart)
        dc_gui::writeAutostartEntry(QCoreApplication::applicationFilePath());
    else
        dc_gui::removeAutostartEntry();
    emit applicationAutostartChanged();
}

void CLocalSettings::setApplicationStaysOnTop(bool onTop)
{
    if (onTop == applicationStaysOnTop_)
        return;
    applicationStaysOnTop_ = onTop;
    emit applicationStaysOnTopChanged();
}

void CLocalSettings::setApplicationStartMinimized(bool minimized)
{
    if (minimized == applicationStartMinimized_)
        return;
    applicationStartMinimized_ = minimized;
    emit applicationStartMinimizedChanged();
}

void CLocalSettings::setShowIconInNotificationArea(bool show)
{
    if (show == showIconInNotificationArea_)
        return;
    showIconInNotificationArea_ = show;
    emit showIconInNotificationAreaChanged();
}

void CLocalSettings::setPanelMode(bool panel)
{
    if (panel == panelMode_)
        return;
    panelMode_ = panel;
    emit panelModeChanged();
}

// ---- reading and writing -----------------------------------------------------------------

void CLocalSettings::readSettings()
{
    dc_settings::Settings* store = settings();
    if (!store)
        return;
    // Goes through the setters, so every changed value emits its signal and volumes and the
    // ringtone are sent to the client; unchanged values do nothing.
    setLanguageIndex(indexOfLanguage(store->guiLanguage()));
    setRingtoneVolume(static_cast<int>(store->volume(VolumeRing)));
    setInputVolume(static_cast<int>(store->volume(VolumeMicrophone)));
    setOutputVolume(static_cast<int>(store->volume(VolumeVoice)));
    setServerName(store->rpcServer());
    setUserName(store->rpcUser());
    setPassword(store->rpcPassword());
    // Only the file name is kept; setRingtone adds the ringtone folder again before sending it.
    setRingtone(QFileInfo(store->ringtone()).fileName());
    setDesignIsBlack(store->guiDesign() == GuiDesignDark);
    setAutoLoginEnabled(store->rpcAutoLoginEnabled());
    // Stored volumes are cast from unsigned to int; a value that becomes negative is kept but not
    // sent.
    const CommonSettings common = store->commonSettings();
    setApplicationAutostart(common.autostart);
    setApplicationStaysOnTop(common.ontop);
    setApplicationStartMinimized(common.startminimized);
    setShowIconInNotificationArea(common.stayinnotify);
    setPanelMode(common.panelmode);
}

void CLocalSettings::writeSettings()
{
    dc_settings::Settings* store = settings();
    if (!store)
        return;
    store->saveGuiLanguage(currentLocaleLanguage());
    store->saveRpcServer(serverName_);
    store->saveRpcUser(userName_);
    store->saveRpcPassword(password_);
    // The settings keep only a ringtone that exists in their folder.
    store->saveRingtone(ringtone_);
    store->saveRpcAutologin(autoLoginEnabled_);
    store->saveGuiDesign(designIsBlack_ ? GuiDesignDark : GuiDesignBright);
    // A volume still at -1, one never read or set, is left as stored rather than saved.
    const std::pair<VolumeType, int> volumes[] = {
        {VolumeRing, ringtoneVolume_},
        {VolumeMicrophone, inputVolume_},
        {VolumeVoice, outputVolume_},
    };
    for (const auto& [type, volume] : volumes) {
        if (volume >= 0)
            store->saveVolume(type, static_cast<unsigned>(volume));
    }
    // Read, modify, write: fields of CommonSettings not mirrored here keep their stored values.
    CommonSettings common = store->commonSettings();
    common.autostart = applicationAutostart_;
    common.panelmode = panelMode_;
    common.ontop = applicationStaysOnTop_;
    common.startminimized = applicationStartMinimized_;
    common.stayinnotify = showIconInNotificationArea_;
    store->saveCommonSettings(common);
    // Everything saved above reaches the file only through this single save.
    saveToFile(*store);
}

void CLocalSettings::saveToFile(dc_settings::Settings& store)
{
    if (!store.save()) {
        // Reported to the user with the file path; the values remain in the store object.
        emit saveFailed(
            QStringLiteral("The settings could not be saved in '%1'.").arg(store.settingsFile()));
    }
}

// ---- IP cameras and favourites -----------------------------------------------------------

void CLocalSettings::addIPCamera(const QString& name, const QString& url)
{
    dc_settings::Settings* store = settings();
    if (!store)
        return;
    // Refused at 30 cameras or for a camera already there; then the list stays as it is.
    store->addIpCamera(IpCameraItem(name, url));
    // The back end receives the store's list even when the add was refused, and the file is saved
    // in both cases.
    ipCamerasToBackend(*store);
    saveToFile(*store);
}

void CLocalSettings::removeIPCamera(int index)
{
    dc_settings::Settings* store = settings();
    if (!store)
        return;
    // The index refers to the store's current order, which is the order QML was given through the
    // back end.
    const QList<IpCameraItem> cameras = store->listIpCameras();
    if (index < 0 || index >= cameras.size())
        return;
    // The camera is held by value so its id is still available for removing its favourite after it
    // has left the store.
    const IpCameraItem camera = cameras.at(index);
    store->removeIpCamera(camera);
    ipCamerasToBackend(*store);
    // IP camera favourites hold the camera id in decimal, so that is how the favourite is rebuilt
    // for removal.
    store->removeFavorite(FavoriteItem(FavoriteIpCamera, QString::number(camera.id)));
    favoritesToBackend(*store);
    saveToFile(*store);
}

bool CLocalSettings::isFavorite(int type, const QString& itemId) const
{
    dc_settings::Settings* store = settings();
    // False without a store; otherwise a match on FavoriteItem's equality of type and item id.
    return store && store->listFavorites().contains(FavoriteItem(type, itemId));
}

void CLocalSettings::setFavorite(int type, const QString& itemId, bool favorite)
{
    dc_settings::Settings* store = settings();
    if (!store)
        return;
    // Refused for a duplicate or past 50 favourites; then the list stays as it is.
    if (favorite)
        store->addFavorite(FavoriteItem(type, itemId));
    else
        store->removeFavorite(FavoriteItem(type, itemId));
    // Sent and saved whether or not the store accepted the change, so the back end always shows
    // the stored list.
    favoritesToBackend(*store);
    saveToFile(*store);
}

bool CLocalSettings::isContactFavorite(const QString& contactId) const
{
    return isFavorite(FavoriteContact, contactId);
}

void CLocalSettings::setContactFavorite(const QString& contactId, bool bFavorite)
{
    setFavorite(FavoriteContact, contactId, bFavorite);
}

bool CLocalSettings::isCameraFavorite(const QString& cameraId) const
{
    return isFavorite(FavoriteInHomeCamera, cameraId);
}

void CLocalSettings::setCameraFavorite(const QString& cameraId, bool bFavorite)
{
    setFavorite(FavoriteInHomeCamera, cameraId, bFavorite);
}

bool CLocalSettings::isIPCameraFavorite(const QString& cameraId) const
{
    return isFavorite(FavoriteIpCamera, cameraId);
}

void CLocalSettings::setIPCameraFavorite(const QString& cameraId, bool bFavorite)
{
    setFavorite(FavoriteIpCamera, cameraId, bFavorite);
}

void CLocalSettings::removeStaleCameraFavorites(
    const std::vector<morl2_client::core::CameraListItem>& cameras)
{
    std::vector<QString> ids;
    ids.reserve(cameras.size());
    for (const auto& camera : cameras)
        ids.push_back(QString::fromStdString(dc_gui::getUniqueId(camera)));
    removeStaleFavorites(FavoriteInHomeCamera, ids);
}

void CLocalSettings::removeStaleContactFavorites(
    const std::vector<morl2_client::core::ContactListItem>& contacts)
{
    std::vector<QString> ids;
    ids.reserve(contacts.size());
    for (const auto& contact : contacts)
        ids.push_back(QString::fromStdString(dc_gui::getUniqueId(contact)));
    removeStaleFavorites(FavoriteContact, ids);
}

void CLocalSettings::removeStaleFavorites(int type, const std::vector<QString>& currentIds)
{
    dc_settings::Settings* store = settings();
    if (!store)
        return;
    // Removes every favourite of the given type whose id is not among the current ids, for example
    // all of them when the list is empty; each check is a linear search.
    for (const FavoriteItem& favorite : store->listFavorites()) {
        if (favorite.type == type &&
            std::find(currentIds.begin(), currentIds.end(), favorite.itemId) == currentIds.end())
            store->removeFavorite(favorite);
    }
    // The back end is updated here, but the file is not written; the removals reach it with the
    // next save.
    favoritesToBackend(*store);
}

void CLocalSettings::favoritesToBackend(dc_settings::Settings& store)
{
    // With no back end instance the store still changes; nothing is pushed.
    if (CBackend* backend = CBackend::instance())
        backend->setFavorites(store.listFavorites());
}

void CLocalSettings::ipCamerasToBackend(dc_settings::Settings& store)
{
    if (CBackend* backend = CBackend::instance())
        backend->setIpCameraList(store.listIpCameras());
}

// ---- window geometry ---------------------------------------------------------------------

QPoint CLocalSettings::windowPos(WindowType windowType) const
{
    ::WindowType window;
    // settings() is called only for a type with stored geometry, so other types return without a
    // warning.
    dc_settings::Settings* store = storedWindow(windowType, window) ? settings() : nullptr;
    if (!store)
        return QPoint(0, 0);
    QPoint pos;
    QSize size;
    // windowState fills position and size together; each getter keeps only the part it needs.
    store->windowState(window, pos, size);
    return pos;
}

QSize CLocalSettings::windowSize(WindowType windowType) const
{
    ::WindowType window;
    dc_settings::Settings* store = storedWindow(windowType, window) ? settings() : nullptr;
    if (!store)
        return QSize();
    QPoint pos;
    QSize size;
    store->windowState(window, pos, size);
    return size;
}

void CLocalSettings::saveWindowGeometry(WindowType windowType, QPoint pos, QSize size)
{
    ::WindowType window;
    // Window types without stored geometry are ignored without any log entry.
    dc_settings::Settings* store = storedWindow(windowType, window) ? settings() : nullptr;
    if (store)
        store->saveWindowState(window, pos, size);
}
