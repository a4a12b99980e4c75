/*
 * Keeps the desktop client's settings in one INI file through a single QSettings store owned by
 * one SettingsImp instance, which create() makes once and s_self points to. The typed readers
 * (readNumber, readBool, readText) wrap each key with a default, and readNumber adds a range check
 * and log lines, so that a bad stored value falls back to its default; the named getters and save
 * functions are built on them. Favourites and IP cameras are numbered arrays that are read whole,
 * changed in memory, then rewritten and synced to disk. The server password is kept either in a
 * secret store, whose asynchronous answer decides what the file records, or scrambled in the file
 * after the file is made owner-only. The constructors must run finishConstruction() last, because
 * it needs the store opened and then loads the secret.
 */
#include "settings_imp.h"

#include "ini_format.h"
#include "log_channel.h"

#include <log/log_file.h>

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSettings>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

namespace dc_settings {

namespace {

const QString defaultAecConfig = QStringLiteral("");
const QString defaultDesign = QStringLiteral("dark");
const QString defaultGlobalLoglvl = QStringLiteral("warn");
const QString fallbackLanguage = QStringLiteral("en");
const QString defaultRingtone = QStringLiteral("Suitcase_1.wav");
// The number of an InfoToneType is used directly as an index here, so the order of these names has
// to follow that enum's order.
const QString infotoneFiles[] = {
    QStringLiteral("ringback.wav"),
    QStringLiteral("busy.wav"),
    QStringLiteral("knock.wav"),
    QStringLiteral("Call-Waiting-Short.wav"),
    QStringLiteral("Call-Waiting-Long.wav"),
    QStringLiteral("ringback2.wav"),
};
// Both folders are looked up under the program's data root by initDirVars().
const QString infotonesFolder = QStringLiteral("infotones");
const QString ringtonesFolder = QStringLiteral("ringtones");
const QSize defaultWindowSize(640, 721);
const QSize defaultMainWindowSize(400, 601);

// The log keeps its current file and at most this many minus one older ones.
constexpr unsigned int maxLogFileCount = 1000;

// These caps apply both when adding an entry and when listing one; entries stored past the cap are
// not listed.
constexpr int maxFavorites = 50;
constexpr int maxIpCameras = 30;
// Volumes are stored per kind under "audio" and must lie in 0..maxVolume, otherwise the default is
// used.
constexpr unsigned int defaultVolume = 80;
constexpr unsigned int maxVolume = 100;
// Window positions and sizes beyond this are no desktop's.
constexpr int maxWindowCoordinate = 16384;

// The scrambling key of the stored password when "rpc"/"pwdkey" does not give one.
constexpr std::uint32_t scramblingKeyHigh = 0x5a83c1f4U;
// The two 32-bit halves are joined into the 64-bit key, the high word shifted up by 32 bits.
constexpr std::uint32_t scramblingKeyLow = 0x2e9d07b6U;
constexpr std::uint64_t defaultScramblingKey =
    (static_cast<std::uint64_t>(scramblingKeyHigh) << 32) | scramblingKeyLow;

// The pass phrase of the GUI's list-item identifiers when "gui"/"idpassphrase" does not give
// one. Stored favourites refer to identifiers made under it: it never changes.
const QString defaultListItemIdPassphrase = QStringLiteral("3917");
// The stored pass phrase must be exactly this many decimal digits, otherwise the default is used.
constexpr int listItemIdPassphraseLength = 4;

// "rpc"/"pwdstore" holds this word while the password is kept in the secret store.
const QString secretStoreMarker = QStringLiteral("secretstore");
// The service name under which makeDesktopSecretStore() files the password.
const QString secretStoreService = QStringLiteral("orvy");

// The order runs from the least to the most verbose level: index i stands for logging::EMERG + i
// in getLoglvl() and saveGlobalLoglvl(), and in componentLoglvls() a later name overrides an
// earlier one for the same module.
const char* const levelKeys[] = {"emerg", "error", "warn", "info", "debug", "trace"};

// Where a window's geometry is kept in the file and what it gets when nothing usable is stored.
struct WindowDefaults
{
    // The INI group that holds this window's "pos" and "size" keys.
    const char* group;
    QPoint pos;
    QSize size;
};

// Fills `out` for each known WindowType; false for a value outside the enum, which the callers log
// and then ignore.
bool windowDefaults(WindowType type, WindowDefaults& out)
{
    switch (type) {
    case WindowMain:
        out = {"wndmain", QPoint(0, 0), defaultMainWindowSize};
        return true;
    case WindowCall:
        out = {"wndcall", QPoint(610, 0), defaultWindowSize};
        return true;
    case WindowObservation:
        out = {"wndobserv", QPoint(610, 0), defaultWindowSize};
        return true;
    case WindowSettings:
        out = {"wndsett", QPoint(0, 0), defaultWindowSize};
        return true;
    case WindowImage:
        out = {"wndimage", QPoint(610, 0), defaultWindowSize};
        return true;
    }
    return false;
}

// The key under "audio" for each volume kind; nullptr for an unknown kind, which the callers treat
// as an error.
const char* volumeKey(VolumeType type)
{
    switch (type) {
    case VolumeRing:
        return "volring";
    case VolumeVoice:
        return "volvoice";
    case VolumeMicrophone:
        return "volmic";
    }
    return nullptr;
}

// A stored value as text; a value that the INI reader split at its commas is joined again.
QString variantText(const QVariant& value)
{
    // For example, a stored "a, b" is read back as the list ["a", "b"] and returned as "a, b"; a
    // stored "a,b" also comes back as "a, b".
    if (value.type() == QVariant::StringList || value.type() == QVariant::List)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

// A stored value, or an invalid one for a value kept in a binary form that is never decoded
// (logged at WARN): the caller then takes the key's default.
QVariant readable(QSettings& store, const QString& key, const char* operation)
{
    // The group must already be entered by the caller: `key` is looked up relative to the store's
    // current group.
    const QVariant value = store.value(key);
    if (!ini::isRaw(value))
        return value;
    KVO_LOG(getLogChannel(), logging::WARN,
            "% - [%]'%' holds an encoded value, which is not read; using the default", operation,
            forLog(store.group()), forLog(key));
    return QVariant();
}

// Formats a point or a size as "x y" or "w h" for log lines only; other values go through
// variantText().
QString geometryText(const QVariant& value)
{
    if (value.userType() == QMetaType::QPoint)
        return QStringLiteral("%1 %2").arg(value.toPoint().x()).arg(value.toPoint().y());
    if (value.userType() == QMetaType::QSize)
        return QStringLiteral("%1 %2").arg(value.toSize().width()).arg(value.toSize().height());
    return variantText(value);
}

// Digits only, so that a sign, a base prefix or spaces inside the text are refused before the
// conversion runs.
bool isUnsignedDecimal(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// Reads an unsigned number. A text that is no number of the reader's width (`widest`) fails
// to convert; a number outside `min`..`max` is out of range. Either gives the default with a
// WARN line.
unsigned long long readNumber(QSettings& store, const char* operation, const char* group,
                              const char* key, unsigned long long def, unsigned long long widest,
                              unsigned long long min, unsigned long long max)
{
    store.beginGroup(QLatin1String(group));
    const QVariant value = readable(store, QLatin1String(key), operation);
    store.endGroup();

    // A missing key keeps `def` without a warning; only a present but unusable value is logged at
    // WARN.
    unsigned long long result = def;
    if (value.isValid()) {
        // Surrounding spaces are allowed: " 42 " reads as 42.
        const QString text = variantText(value).trimmed();
        bool ok = false;
        // Example: for readUInt16, "70000" converts (it is at most `widest`) but fails the range
        // check against 0xffff; "5000000000" exceeds the 32-bit `widest` and counts as a failed
        // conversion; "-3" never reaches the conversion.
        const unsigned long long number = isUnsignedDecimal(text) ? text.toULongLong(&ok, 10) : 0;
        if (!ok || number > widest) {
            KVO_LOG(getLogChannel(), logging::WARN,
                    "% - [%]'%'='%' toUInt failed, using the default '%'", operation, group, key,
                    forLog(text), def);
        } else if (number < min || number > max) {
            KVO_LOG(getLogChannel(), logging::WARN,
                    "% - [%]'%'='%' is out of range, using the default '%'", operation, group,
                    key, number, def);
        } else {
            result = number;
        }
    }
    // Every read is logged at DEBUG with the value that was finally chosen, whether stored or
    // default.
    KVO_LOG(getLogChannel(), logging::DEBUG, "% - got value [%]'%'='%'", operation, group, key,
            result);
    return result;
}

// Text for log lines only; a value outside the enum gives "unknown".
const char* resultText(SecretStore::Result result)
{
    switch (result) {
    case SecretStore::Result::Ok:
        return "ok";
    case SecretStore::Result::NotFound:
        return "not found";
    case SecretStore::Result::Unavailable:
        return "unavailable";
    case SecretStore::Result::Failed:
        return "failed";
    }
    return "unknown";
}

} // namespace

// The single live instance: set by the constructors before any work is done and cleared on failure
// or destruction, so that create() can hand back an existing one.
SettingsImp* SettingsImp::s_self = nullptr;

// ---- creation ---------------------------------------------------------------------------

SettingsImp* SettingsImp::create(const QString& file, QObject* parent)
{
    // A second call returns the first instance and ignores its arguments, including a different
    // file.
    if (s_self)
        return s_self;
    KVO_LOG(getLogChannel(), logging::DEBUG, "% - create instance SettingsImp", "create");
    // The constructor stores itself in s_self; the object is owned by `parent` through QObject,
    // not by the caller.
    new SettingsImp(file, parent);
    return s_self;
}

// Same as the file-based create(), but the file location comes from organization, application and
// an optional folder.
SettingsImp* SettingsImp::create(QString organization, QString application, QString folder,
                                 QObject* parent)
{
    if (s_self)
        return s_self;
    KVO_LOG(getLogChannel(), logging::DEBUG, "% - create instance SettingsImp", "create");
    new SettingsImp(std::move(organization), std::move(application), std::move(folder), parent);
    return s_self;
}

SettingsImp::SettingsImp(const QString& file, QObject* parent)
    : QObject(parent)
{
    // Set first, so that code called during construction already finds the instance; reset in the
    // catch below so that a failed construction leaves no dangling pointer behind.
    s_self = this;
    try {
        KVO_LOG(getLogChannel(), logging::DEBUG, "% - construct SettingsImp", "SettingsImp");
        // Creates the file owner-only before QSettings opens it, so that the store keeps those
        // permissions when it later rewrites the file.
        createFileOwnerOnly(file);
        store_ = new QSettings(file, ini::format(), this);
        // Must run after store_ exists: it checks the file, sets up the tone folders and the
        // secret store, and then reads the password.
        finishConstruction();
    } catch (...) {
        s_self = nullptr;
        throw;
    }
}

SettingsImp::SettingsImp(QString organization, QString application, QString folder, QObject* parent)
    : QObject(parent)
{
    // Same rule as in the other constructor: published first, withdrawn if anything throws.
    s_self = this;
    try {
        KVO_LOG(getLogChannel(), logging::DEBUG, "% - construct SettingsImp", "SettingsImp");
        // Without a folder, QSettings chooses its usual per-user location from organization and
        // application.
        if (folder.isEmpty()) {
            store_ = new QSettings(ini::format(), QSettings::UserScope, organization, application,
                                   this);
        } else {
            // Both the plain INI format and the custom format are pointed at `folder`; the file
            // then lies under that folder, with `application` used as both organization and
            // application name.
            QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
            QSettings::setPath(ini::format(), QSettings::UserScope, folder);
            store_ = new QSettings(ini::format(), QSettings::UserScope, application, application,
                                   this);
        }
        // The file name is only known once the store exists, so the owner-only file is made here,
        // after the store was opened.
        if (!QFileInfo::exists(store_->fileName())) {
            // Let the store see the file that is now created owner-only.
            createFileOwnerOnly(store_->fileName());
            store_->sync();
        }
        finishConstruction();
    } catch (...) {
        s_self = nullptr;
        throw;
    }
}

// Reports an unusable file once, then parses the file only to detect format errors; the parsed map
// is thrown away because the store reads the file itself.
void SettingsImp::finishConstruction()
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "% - user file: '%'", "SettingsImp",
            forLog(store_->fileName()));
    if (checkFileUsable()) {
        QFile file(store_->fileName());
        QSettings::SettingsMap unused;
        // A file that cannot be opened here is not reported again: checkFileUsable() already
        // covered it.
        if (file.open(QIODevice::ReadOnly) && !ini::parse(file.readAll(), unused)) {
            KVO_LOG(getLogChannel(), logging::ERROR, "% - wrong format of file: '%'", "SettingsImp",
                    forLog(store_->fileName()));
        }
    }
    initDirVars();
    // The same SimpleCrypt object is reused for every scramble and unscramble; its key is assigned
    // before each use.
    crypt_.integrity = SimpleCrypt::ProtectionHash;
    crypt_.compression = SimpleCrypt::CompressionAuto;
    secretStore_ = makeDesktopSecretStore(secretStoreService);
    // Needs secretStore_ and the "rpc"/"pwdstore" key, so it comes last.
    loadSecret();
}

// Ordering matters: pending secret-store answers may still change the "rpc" keys, so they are
// finished before save() writes the file.
SettingsImp::~SettingsImp()
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "% - deconstruct SettingsImp", "~SettingsImp");
    // Password writes still under way end here, while the store can take their outcome.
    if (secretStore_)
        secretStore_->finish();
    // The last changes (the windows' places among them) go to the file now, with an ERROR
    // line when they cannot.
    save();
    // Cleared only when this object is the published instance, so destroying some other object
    // does not drop the live pointer.
    if (s_self == this)
        s_self = nullptr;
}

// The settings file may hold the server password: a new file is made readable by its owner
// only (the store keeps a file's permissions when it rewrites it).
void SettingsImp::createFileOwnerOnly(const QString& file)
{
    // An existing file is left as it is, permissions included; an empty name does nothing.
    if (file.isEmpty() || QFileInfo::exists(file))
        return;
    const QFileInfo info(file);
    // Missing parent folders are created first, since open() with O_CREAT does not create them.
    QDir().mkpath(info.absolutePath());
    // O_EXCL makes the open fail rather than touch a file that appeared after the exists() check;
    // mode 0600 can only be narrowed further by the umask, never widened.
    const int fd = ::open(QFile::encodeName(info.absoluteFilePath()).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // Only the creation is wanted; a failure is silent here and shows up later in
    // checkFileUsable().
    if (fd >= 0)
        ::close(fd);
}

// The file that the settings are written to, a link followed, made readable by its owner only
// before a password goes into it: it must be a regular file of the user who runs the program,
// and its mode is changed through the file opened, so that what is checked is what changes.
// False, with a WARN line naming the settings file, when it cannot be made so.
bool SettingsImp::restrictFileToOwner() const
{
    // A link is followed by open(), so the checks below apply to the file that is actually
    // written.
    const QString file = store_->fileName();
    const QByteArray path = QFile::encodeName(file);
    // O_NONBLOCK keeps the open from hanging when the path names a FIFO; such a file is then
    // refused as not regular.
    int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Only a vanished file is recreated; every other open error is reported below.
    if (fd < 0 && errno == ENOENT) {
        // Gone since the settings opened: made again, owner-only.
        createFileOwnerOnly(file);
        fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    // Remains nullptr only when every check passed; each branch below stops at the first problem
    // it finds.
    const char* problem = nullptr;
    struct stat info
    {
    };
    // Each check works on the open descriptor, so a file swapped in between the checks is never
    // the one whose mode is changed.
    if (fd < 0) {
        problem = std::strerror(errno);
    } else if (::fstat(fd, &info) != 0) {
        problem = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        problem = "not a regular file";
    } else if (info.st_uid != ::geteuid()) {
        problem = "the file belongs to another user";
    } else if ((info.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) {
        problem = std::strerror(errno);
    }
    // Closed on every path once it was opened, before any logging happens.
    if (fd >= 0)
        ::close(fd);
    if (problem) {
        KVO_LOG(getLogChannel(), logging::WARN,
                "% - settings file '%' cannot be made readable by its owner only (%): the "
                "password is not saved",
                "restrictFileToOwner", forLog(file), problem);
    }
    // True means the file is a regular file of this user with mode 0600, either already or after
    // fchmod().
    return problem == nullptr;
}

// A settings file that cannot be read or written is reported once, when the settings open:
// the program goes on with the defaults and keeps its changes in memory.
bool SettingsImp::checkFileUsable() const
{
    // Called once from finishConstruction(); the messages tell what the program does next with
    // each problem, and only the first problem found is reported.
    const QString file = store_->fileName();
    const QFileInfo info(file);
    const char* problem = nullptr;
    if (!info.exists())
        problem = "cannot be created: changes are not saved";
    else if (info.isDir())
        problem = "is a folder: the settings are neither read nor saved";
    else if (!info.isFile())
        problem = "is not a regular file: the settings are neither read nor saved";
    else if (!info.isReadable())
        problem = "cannot be read: the defaults are used";
    else if (!store_->isWritable())
        problem = "cannot be written: changes are not saved";
    if (problem) {
        KVO_LOG(getLogChannel(), logging::ERROR, "% - settings file '%' %", "SettingsImp",
                forLog(file), problem);
    }
    // Decides only whether the file is worth parsing; a file that cannot be written can still be
    // read.
    return info.isFile() && info.isReadable();
}

bool SettingsImp::save()
{
    // The store keeps the first error it meets for as long as it lives, so its status cannot
    // tell whether this write failed. A store opened now on the same file shares this one's
    // changes and writes them at once: its status is the outcome of this write alone. A file
    // that cannot be written fails also when nothing is left to write.
    QSettings writer(store_->fileName(), ini::format());
    // Example: after one failed write the main store would report AccessError for good, but this
    // fresh writer reports only whether this write went through.
    writer.sync();
    // isWritable() covers the case where nothing was pending, so the writer had nothing to fail
    // on, but the file still cannot be written.
    const bool failed = writer.status() == QSettings::AccessError || !store_->isWritable();
    if (failed) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "% - settings file '%' cannot be written: the changes are not saved", "save",
                forLog(store_->fileName()));
    }
    return !failed;
}

// The full path of the settings file; settingsPath() below gives its folder.
QString SettingsImp::settingsFile() const
{
    return QFileInfo(store_->fileName()).absoluteFilePath();
}

// The tone folders lie under the program's data root; a missing one is named, and the data
// root itself stands in for it.
void SettingsImp::initDirVars()
{
    // The data root comes from the logging library; the tone and aec paths are resolved against
    // it.
    appDir_ = QDir(QString::fromStdString(logging::getDataRoot()));
    const auto find = [this](QDir& dir, const QString& folder, const char* name) {
        // QDir::cd() leaves the QDir unchanged when it fails, so a missing folder leaves `dir` at
        // the data root.
        dir = appDir_;
        // Example: with no "ringtones" folder, ringtoneDir_ stays at the data root, and ringtone()
        // then looks for the file there.
        if (dir.cd(folder)) {
            KVO_LOG(getLogChannel(), logging::DEBUG, "% - % path: '%'", "initDirVars", name,
                    forLog(dir.absolutePath()));
        } else {
            KVO_LOG(getLogChannel(), logging::ERROR, "% - dir missing: '%'", "initDirVars",
                    forLog(QDir::cleanPath(appDir_.absoluteFilePath(folder))));
        }
    };
    find(infotoneDir_, infotonesFolder, "infotone");
    find(ringtoneDir_, ringtonesFolder, "ringtone");
}

QString SettingsImp::settingsPath() const
{
    return QFileInfo(store_->fileName()).absolutePath();
}

// Swaps the secret store at run time: the old store finishes its pending writes first, so their
// answers land before it is destroyed, and then the password is read again from the new store.
void SettingsImp::setSecretStore(std::unique_ptr<SecretStore> store)
{
    if (secretStore_)
        secretStore_->finish();
    secretStore_ = std::move(store);
    loadSecret();
}

// ---- readers and writers ----------------------------------------------------------------

unsigned short SettingsImp::readUInt16(const char* group, const char* key, unsigned short def) const
{
    // No lower bound: any value from 0 to 0xffff is accepted.
    return readUInt16(group, key, def, 0);
}

// Example: with min 1, a stored "0" is out of range and gives `def`.
unsigned short SettingsImp::readUInt16(const char* group, const char* key, unsigned short def,
                                       unsigned short min) const
{
    // Converted as a 32-bit number first, then held to 16 bits.
    return static_cast<unsigned short>(
        readNumber(*store_, "readUInt16", group, key, def, 0xffffffffU, min, 0xffffU));
}

// Any value from 0 to 0xffffffff is accepted.
unsigned int SettingsImp::readUInt(const char* group, const char* key, unsigned int def) const
{
    return readUInt(group, key, def, 0);
}

unsigned int SettingsImp::readUInt(const char* group, const char* key, unsigned int def,
                                   unsigned int min) const
{
    return static_cast<unsigned int>(
        readNumber(*store_, "readUInt", group, key, def, 0xffffffffU, min, 0xffffffffU));
}

// The full 64-bit range; only a non-number or a missing key gives the default.
unsigned long long SettingsImp::readUInt64(const char* group, const char* key,
                                           unsigned long long def) const
{
    return readNumber(*store_, "readUInt64", group, key, def, ~0ULL, 0, ~0ULL);
}

// False for a missing key and for an empty text, 0, false, no and off in any letter case;
// true for any other text.
bool SettingsImp::readBool(const char* group, const char* key) const
{
    // Unlike the number readers, an unreadable value gives false without a range warning; only
    // readable() logs it.
    store_->beginGroup(QLatin1String(group));
    const QVariant value = readable(*store_, QLatin1String(key), "readBool");
    store_->endGroup();
    if (!value.isValid())
        return false;
    // Example: "Yes" and "2" are true, " OFF " and "No" are false.
    const QString text = variantText(value).trimmed().toLower();
    return !(text.isEmpty() || text == QLatin1String("0") || text == QLatin1String("false") ||
             text == QLatin1String("no") || text == QLatin1String("off"));
}

// A present but empty value is returned as empty, not as `def`; only a missing or encoded value
// gives `def`.
QString SettingsImp::readText(const char* group, const char* key, const QString& def) const
{
    store_->beginGroup(QLatin1String(group));
    const QVariant value = readable(*store_, QLatin1String(key), "readText");
    store_->endGroup();
    return value.isValid() ? variantText(value) : def;
}

// Not forced to disk here: the store writes it later, and the destructor's save() writes it at the
// latest.
void SettingsImp::writeValue(const char* group, const char* key, const QVariant& value)
{
    store_->beginGroup(QLatin1String(group));
    store_->setValue(QLatin1String(key), value);
    store_->endGroup();
}

// ---- keys and defaults ------------------------------------------------------------------

QString SettingsImp::rpcServer() const
{
    return readText("rpc", "server", QString());
}

void SettingsImp::saveRpcServer(const QString& server)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "% - '%'", "saveRpcServer", forLog(server));
    writeValue("rpc", "server", server);
}

QString SettingsImp::rpcUser() const
{
    return readText("rpc", "user", QString());
}

void SettingsImp::saveRpcUser(const QString& user)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "% - '%'", "saveRpcUser", forLog(user));
    writeValue("rpc", "user", user);
}

unsigned short SettingsImp::rpcPort() const
{
    // A non-number or a value above 0xffff gives 10000.
    return readUInt16("rpc", "port", 10000);
}

bool SettingsImp::rpcAutoLoginEnabled()
{
    return readBool("rpc", "autologin");
}

void SettingsImp::saveRpcAutologin(bool enabled)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "% - %", "saveAutologin", enabled);
    writeValue("rpc", "autologin", enabled);
}

bool SettingsImp::rpcIgnoreAccountInUse() const
{
    return readBool("rpc", "ignoreaccinuse");
}

// A port range holds at least one port and ends at 65535 at most. The width is held to what
// also fits after the default start, so that a refused start always has a default that fits.
namespace {

// The default starts of the two ranges; portRangeWidth() bounds each width so that it still fits
// after its default start.
constexpr unsigned short AUDIO_PORT_RANGE_START = 20000;
constexpr unsigned short VIDEO_PORT_RANGE_START = 20500;
// One past the highest port, so that PORTS - width is the highest start whose range ends at 65535.
constexpr unsigned int PORTS = 65536;

} // namespace

// Example: with width 100, starts from 1 to 65436 are accepted, so the range ends at 65536 at most
// and its last port is at most 65535.
unsigned short SettingsImp::portRangeStart(const char* group, unsigned short def,
                                           unsigned short width) const
{
    // The log lines name "readUInt16", like the other 16-bit readers.
    return static_cast<unsigned short>(readNumber(*store_, "readUInt16", group, "portrangestart",
                                                  def, 0xffffffffU, 1, PORTS - width));
}

// Example: for audio, the width may be 1..45536 (65536 - 20000), so even a refused start falls
// back to 20000 and the range still fits.
unsigned short SettingsImp::portRangeWidth(const char* group, unsigned short def,
                                           unsigned short defaultStart) const
{
    // A range of no ports cannot be used.
    return static_cast<unsigned short>(readNumber(*store_, "readUInt16", group, "portrangewidth",
                                                  def, 0xffffffffU, 1, PORTS - defaultStart));
}

unsigned short SettingsImp::audioPortRangeStart() const
{
    // The width is read first, because the largest allowed start depends on it.
    return portRangeStart("audio", AUDIO_PORT_RANGE_START, audioPortRangeWidth());
}

unsigned short SettingsImp::audioPortRangeWidth() const
{
    return portRangeWidth("audio", 100, AUDIO_PORT_RANGE_START);
}

unsigned short SettingsImp::videoPortRangeStart() const
{
    return portRangeStart("video", VIDEO_PORT_RANGE_START, videoPortRangeWidth());
}

unsigned short SettingsImp::videoPortRangeWidth() const
{
    return portRangeWidth("video", 10, VIDEO_PORT_RANGE_START);
}

unsigned short SettingsImp::mqttPort() const
{
    return readUInt16("mqtt", "mqttport", 8883);
}

unsigned short SettingsImp::sipPort() const
{
    // A default of 0 is passed on unchanged to the caller.
    return readUInt16("sip", "localport", 0);
}

unsigned short SettingsImp::hvxRestPort() const
{
    return readUInt16("devel", "hvxrestport", 8443);
}

unsigned short SettingsImp::hvxInitPort() const
{
    return readUInt16("devel", "hvxinitport", 8080);
}

unsigned short SettingsImp::hvxCaPort() const
{
    return readUInt16("devel", "hvxcaport", 80);
}

unsigned short SettingsImp::lateVideoDuration() const
{
    return readUInt16("devel", "latevideoduration", 5);
}

unsigned short SettingsImp::storeycallDuration() const
{
    return readUInt16("devel", "storeycallduration", 3);
}

unsigned long long SettingsImp::videoSubscriptionRefreshInterval() const
{
    // Read as a 64-bit number; there is no range check beyond the 64-bit limit.
    return readUInt64("devel", "videosubrefreshinterval", 120);
}

bool SettingsImp::autoAnswerEnabled() const
{
    return readBool("devel", "autoanswer");
}

unsigned long long SettingsImp::autoAnswerTalkTimeout() const
{
    return readUInt64("devel", "autoanswertalktimeout", 0);
}

bool SettingsImp::disableTls() const
{
    return readBool("devel", "disabletls");
}

bool SettingsImp::disableHostCheck() const
{
    return readBool("devel", "disablehostcheck");
}

bool SettingsImp::allowCaReplacement() const
{
    return readBool("devel", "allowcareplacement");
}

bool SettingsImp::disableVersionCheck() const
{
    return readBool("devel", "disableversioncheck");
}

bool SettingsImp::enableMultiInstance() const
{
    return readBool("devel", "multiinstance");
}

// Example: "0" and "1001" are out of range and give 5; "1000" is accepted.
unsigned int SettingsImp::logFileCount() const
{
    // The log needs at least its current file.
    return static_cast<unsigned int>(readNumber(*store_, "readUInt", "logging", "filecount", 5,
                                                0xffffffffU, 1, maxLogFileCount));
}

// Out of range here means below LogFile::MIN_FILE_SIZE; the default is then 2000000.
unsigned int SettingsImp::logFileSize() const
{
    // Below the log file's smallest limit a few lines would rotate the older files away.
    return static_cast<unsigned int>(readNumber(*store_, "readUInt", "logging", "filesize", 2000000,
                                                0xffffffffU, logging::LogFile::MIN_FILE_SIZE,
                                                0xffffffffU));
}

// Each flag reads as false when its key is missing.
CommonSettings SettingsImp::commonSettings() const
{
    CommonSettings result;
    result.autostart = readBool("common", "autostart");
    result.panelmode = readBool("common", "panelmode");
    result.ontop = readBool("common", "ontop");
    result.startminimized = readBool("common", "startminimized");
    result.stayinnotify = readBool("common", "stayinnotify");
    return result;
}

// Written as Qt booleans; readBool() reads them back through their text.
void SettingsImp::saveCommonSettings(CommonSettings settings)
{
    store_->beginGroup(QStringLiteral("common"));
    store_->setValue(QStringLiteral("autostart"), settings.autostart);
    store_->setValue(QStringLiteral("panelmode"), settings.panelmode);
    store_->setValue(QStringLiteral("ontop"), settings.ontop);
    store_->setValue(QStringLiteral("startminimized"), settings.startminimized);
    store_->setValue(QStringLiteral("stayinnotify"), settings.stayinnotify);
    store_->endGroup();
}

// ---- favourites and IP cameras ----------------------------------------------------------

int SettingsImp::favoriteStringToType(const QString& text) const
{
    // The mapping 1/2/3 must match favoriteTypeToString(); 0 marks an unknown name and is logged
    // at ERROR.
    if (text == QLatin1String("contact"))
        return 1;
    if (text == QLatin1String("camera"))
        return 2;
    if (text == QLatin1String("ipcamera"))
        return 3;
    KVO_LOG(getLogChannel(), logging::ERROR, "% - unknown favorite name '%'",
            "favoriteStringToType", forLog(text));
    // listFavorites() drops an entry whose type maps to 0.
    return 0;
}

QString SettingsImp::favoriteTypeToString(int type) const
{
    switch (type) {
    case 1:
        return QStringLiteral("contact");
    case 2:
        return QStringLiteral("camera");
    case 3:
        return QStringLiteral("ipcamera");
    default:
        KVO_LOG(getLogChannel(), logging::ERROR, "% - unknown favorite type %",
                "favoriteTypeToString", type);
        return QString();
    }
}

// The stored "size" of the array, 0 when the array is missing; the entries themselves are not
// checked.
int SettingsImp::arraySize(const char* array) const
{
    const int size = store_->beginReadArray(QLatin1String(array));
    store_->endArray();
    return size;
}

// The entries numbered 1 to the stored size, in their order. Only the entries present in the
// file are visited, so a damaged "size" costs nothing; a number without keys holds nothing and
// is left out.
QList<SettingsImp::RawEntry> SettingsImp::readRawArray(const char* array) const
{
    // The stored size only bounds which numbers count; the groups actually present decide what is
    // returned.
    const int size = arraySize(array);
    // Keyed by number, so the values come back in ascending order whatever order childGroups()
    // gives.
    QMap<int, RawEntry> present;
    store_->beginGroup(QLatin1String(array));
    for (const QString& group : store_->childGroups()) {
        bool ok = false;
        const int number = group.toInt(&ok);
        // The text must be the canonical form of its number: "01" or "+1" are skipped. Example:
        // size 3 with groups 1, 3 and 7 gives the entries 1 and 3; 7 lies beyond the size.
        if (!ok || number < 1 || number > size || group != QString::number(number))
            continue;
        store_->beginGroup(group);
        RawEntry entry;
        // Every key of the entry is kept, including keys this code does not know, so that a
        // rewrite preserves them.
        for (const QString& key : store_->childKeys())
            entry.insert(key, store_->value(key));
        store_->endGroup();
        present.insert(number, entry);
    }
    store_->endGroup();
    // Positions in this list are 0-based and skip missing numbers, so the find functions and
    // remove functions must both use this same list.
    return present.values();
}

// Rewrites a whole array from its entries, each with all its keys, and forces the file to
// disk.
void SettingsImp::writeRawArray(const char* array, const QList<RawEntry>& entries)
{
    // Removing first drops stray numbered groups and any old size, so the array is rebuilt from
    // scratch.
    store_->remove(QLatin1String(array));
    store_->beginWriteArray(QLatin1String(array), entries.size());
    for (int i = 0; i < entries.size(); ++i) {
        // Index i is stored as entry number i + 1, so the file's numbering becomes 1..n again with
        // no gaps.
        store_->setArrayIndex(i);
        const RawEntry& entry = entries.at(i);
        for (auto it = entry.cbegin(); it != entry.cend(); ++it)
            store_->setValue(it.key(), it.value());
    }
    store_->endArray();
    // Favourites and cameras are synced at once rather than left to the store's later write.
    save();
}

// The index returned is a position in readRawArray()'s list, not a stored number.
int SettingsImp::findFavorite(const FavoriteItem& item) const
{
    const QString typeText = favoriteTypeToString(item.type);
    // An unknown type cannot be stored, so it is never found.
    if (typeText.isEmpty())
        return -1;
    const QList<RawEntry> entries = readRawArray("favorites");
    for (int i = 0; i < entries.size(); ++i) {
        const RawEntry& entry = entries.at(i);
        // A favourite is identified by its type and item id together: the same id may exist once
        // per type.
        if (variantText(entry.value(QStringLiteral("type"))) == typeText &&
            variantText(entry.value(QStringLiteral("itemid"))) == item.itemId)
            return i;
    }
    return -1;
}

// The stored "id" key is not compared; the id is recomputed from the stored name and url and
// matched against item.id.
int SettingsImp::findIpCamera(const IpCameraItem& item) const
{
    const QList<RawEntry> entries = readRawArray("ipcameras");
    for (int i = 0; i < entries.size(); ++i) {
        const RawEntry& entry = entries.at(i);
        if (IpCameraItem::computeId(variantText(entry.value(QStringLiteral("name"))),
                                    variantText(entry.value(QStringLiteral("url")))) == item.id)
            return i;
    }
    return -1;
}

QList<FavoriteItem> SettingsImp::listFavorites() const
{
    QList<FavoriteItem> result;
    // Unlike readRawArray(), entries are read by index 0..size-1, so a missing numbered entry
    // yields an empty type, which is then skipped.
    const int size = store_->beginReadArray(QStringLiteral("favorites"));
    for (int i = 0; i < size; ++i) {
        // Entries beyond the cap are dropped with one ERROR line.
        if (i >= maxFavorites) {
            KVO_LOG(getLogChannel(), logging::ERROR, "% - max favorite count % reached",
                    "listFavorites", maxFavorites);
            break;
        }
        store_->setArrayIndex(i);
        // An encoded type reads as invalid, so it maps to 0 and the entry is skipped.
        const int type = favoriteStringToType(
            variantText(readable(*store_, QStringLiteral("type"), "listFavorites")));
        if (type == 0)
            continue;
        result.append(FavoriteItem(
            type, variantText(readable(*store_, QStringLiteral("itemid"), "listFavorites"))));
    }
    store_->endArray();
    KVO_LOG(getLogChannel(), logging::DEBUG, "% - favorite count %", "listFavorites",
            result.size());
    return result;
}

// Order of checks: known type, then room left, then no duplicate; each failure returns false
// without writing.
bool SettingsImp::addFavorite(const FavoriteItem& item)
{
    const QString typeText = favoriteTypeToString(item.type);
    if (typeText.isEmpty())
        return false;
    // The stored size is checked, not the count of entries actually present.
    if (arraySize("favorites") >= maxFavorites) {
        KVO_LOG(getLogChannel(), logging::ERROR, "% - max favorite count % reached", "addFavorite",
                maxFavorites);
        return false;
    }
    if (findFavorite(item) >= 0) {
        KVO_LOG(getLogChannel(), logging::ERROR, "% - favorite type % (id %) exists", "addFavorite",
                forLog(typeText), forLog(item.itemId));
        return false;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "% - adding favorite type % (id %)", "addFavorite",
            forLog(typeText), forLog(item.itemId));
    // The new entry goes last, and the whole array is rewritten and synced.
    QList<RawEntry> entries = readRawArray("favorites");
    RawEntry entry;
    entry.insert(QStringLiteral("type"), typeText);
    entry.insert(QStringLiteral("itemid"), item.itemId);
    entries.append(entry);
    writeRawArray("favorites", entries);
    return true;
}

// The type text is only used for log lines, so an unknown type is simply not found.
bool SettingsImp::removeFavorite(const FavoriteItem& item)
{
    const QString typeText = favoriteTypeToString(item.type);
    KVO_LOG(getLogChannel(), logging::DEBUG, "% - remove favorite type % (id %)", "removeFavorite",
            forLog(typeText), forLog(item.itemId));
    const int index = findFavorite(item);
    if (index < 0) {
        KVO_LOG(getLogChannel(), logging::ERROR, "% - favorite type % (id %) not found",
                "removeFavorite", forLog(typeText), forLog(item.itemId));
        return false;
    }
    QList<RawEntry> entries = readRawArray("favorites");
    // `index` came from the same readRawArray() list, so it removes the matching entry; the
    // rewrite renumbers the rest.
    entries.removeAt(index);
    writeRawArray("favorites", entries);
    return true;
}

QList<IpCameraItem> SettingsImp::listIpCameras() const
{
    QList<IpCameraItem> result;
    // Entries are read by index; a missing name or url gives an empty text, and the entry is still
    // listed.
    const int size = store_->beginReadArray(QStringLiteral("ipcameras"));
    for (int i = 0; i < size; ++i) {
        // Cameras beyond the cap are dropped with one ERROR line.
        if (i >= maxIpCameras) {
            KVO_LOG(getLogChannel(), logging::ERROR, "% - max ip camera count % reached",
                    "listIpCameras", maxIpCameras);
            break;
        }
        store_->setArrayIndex(i);
        const QString url = variantText(readable(*store_, QStringLiteral("url"), "listIpCameras"));
        const QString name =
            variantText(readable(*store_, QStringLiteral("name"), "listIpCameras"));
        result.append(IpCameraItem(name, url));
    }
    store_->endArray();
    KVO_LOG(getLogChannel(), logging::DEBUG, "% - ip camera count %", "listIpCameras",
            result.size());
    return result;
}

// Same order as addFavorite(): room left, then no duplicate, then the rewrite.
bool SettingsImp::addIpCamera(const IpCameraItem& item)
{
    if (arraySize("ipcameras") >= maxIpCameras) {
        KVO_LOG(getLogChannel(), logging::ERROR, "% - max ip camera count % reached", "addIpCamera",
                maxIpCameras);
        return false;
    }
    if (findIpCamera(item) >= 0) {
        KVO_LOG(getLogChannel(), logging::ERROR, "% - ip camera % (%) exists", "addIpCamera",
                forLog(item.name), forLog(item.url));
        return false;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "% - adding ip camera % (%)", "addIpCamera",
            forLog(item.name), forLog(item.url));
    QList<RawEntry> entries = readRawArray("ipcameras");
    RawEntry entry;
    entry.insert(QStringLiteral("name"), item.name);
    entry.insert(QStringLiteral("url"), item.url);
    // The id is stored too, but findIpCamera() recomputes it instead of reading this key.
    entry.insert(QStringLiteral("id"), item.id);
    entries.append(entry);
    writeRawArray("ipcameras", entries);
    return true;
}

// The camera is matched by the id computed from the stored name and url, then removed, and the
// array is rewritten.
bool SettingsImp::removeIpCamera(const IpCameraItem& item)
{
    KVO_LOG(getLogChannel(), logging::DEBUG, "% - remove ip camera % (%)", "removeIpCamera",
            forLog(item.name), forLog(item.url));
    const int index = findIpCamera(item);
    if (index < 0) {
        KVO_LOG(getLogChannel(), logging::ERROR, "% - ip camera % (%) not found", "removeIpCamera",
                forLog(item.name), forLog(item.url));
        return false;
    }
    QList<RawEntry> entries = readRawArray("ipcameras");
    entries.removeAt(index);
    writeRawArray("ipcameras", entries);
    return true;
}

// ---- logging, language, design, windows -------------------------------------------------

namespace {

// Only the exact lowercase names listed in levelKeys count.
bool isLevelName(const QString& name)
{
    for (const char* levelKey : levelKeys) {
        if (name == QLatin1String(levelKey))
            return true;
    }
    return false;
}

} // namespace

// Example: "warn" sits at index 2, so the result is EMERG + 2; this relies on the level enum being
// consecutive from EMERG in the order of levelKeys.
logging::logLvl_t SettingsImp::getLoglvl(const QString& name) const
{
    for (int i = 0; i < 6; ++i) {
        if (name == QLatin1String(levelKeys[i]))
            return static_cast<logging::logLvl_t>(logging::EMERG + i);
    }
    KVO_LOG(getLogChannel(), logging::ERROR, "% - unknown loglvl '%'", "getLoglvl", forLog(name));
    // An unknown name gives ERROR with an ERROR line; globalLoglvl() checks the name beforehand,
    // so its unknown names use the default instead.
    return logging::ERROR;
}

logging::logLvl_t SettingsImp::globalLoglvl() const
{
    // Lower-cased first, so "Debug" is accepted.
    QString name = readText("logging", "global", defaultGlobalLoglvl).toLower();
    if (!isLevelName(name)) {
        KVO_LOG(getLogChannel(), logging::WARN,
                "% - [logging]'global'='%' is no level name, using the default '%'", "globalLoglvl",
                forLog(name), utf8(defaultGlobalLoglvl));
        name = defaultGlobalLoglvl;
    }
    const logging::logLvl_t level = getLoglvl(name);
    KVO_LOG(getLogChannel(), logging::DEBUG, "% - global loglvl '%'", "globalLoglvl", forLog(name));
    return level;
}

void SettingsImp::saveGlobalLoglvl(logging::logLvl_t level)
{
    QString name;
    // The inverse of getLoglvl(): the level's distance from EMERG picks the name.
    if (level >= logging::EMERG && level <= logging::TRACE) {
        name = QLatin1String(levelKeys[level - logging::EMERG]);
    } else {
        KVO_LOG(getLogChannel(), logging::ERROR, "% - unknown loglvl %", "saveGlobalLoglvl",
                static_cast<int>(level));
        // An unknown level stores the default name rather than nothing.
        name = defaultGlobalLoglvl;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "% - save global loglvl '%'", "saveGlobalLoglvl",
            forLog(name));
    writeValue("logging", "global", name);
}

// Each level key under "logging" holds a comma list of modules; the result holds one level per
// module, sorted by module name.
QList<ComponentLoglvl> SettingsImp::componentLoglvls() const
{
    // A std::map, so a module named under several levels keeps only the last one written.
    std::map<std::string, QString> levels; // ordered by module name
    store_->beginGroup(QStringLiteral("logging"));
    // Walked from emerg to trace, so a module listed under both "warn" and "debug" ends at debug.
    for (const char* levelKey : levelKeys) {
        const QStringList modules =
            readable(*store_, QLatin1String(levelKey), "componentLoglvls").toStringList();
        for (const QString& module : modules) {
            // Names are trimmed and upper-cased: " audio " and "AUDIO" are the same module, and
            // empty items are dropped.
            const std::string name = module.trimmed().toUpper().toStdString();
            if (name.empty())
                continue;
            levels[name] = QLatin1String(levelKey);
            KVO_LOG(getLogChannel(), logging::TRACE, "% - add to map, component '%', loglvl '%'",
                    "componentLoglvls", basic::forLog(name), levelKey);
        }
    }
    store_->endGroup();

    QList<ComponentLoglvl> result;
    for (const auto& [name, levelName] : levels) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "% - component '%', loglvl '%'",
                "componentLoglvls", basic::forLog(name), utf8(levelName));
        ComponentLoglvl entry;
        entry.component = name;
        entry.level = getLoglvl(levelName);
        result.append(entry);
    }
    return result;
}

// The languages come from the translation files compiled into the resources, sorted by name
// ignoring case.
QList<QLocale> SettingsImp::getSupportedLanguages() const
{
    QList<QLocale> result;
    QString names;
    const QStringList entries =
        QDir(QStringLiteral(":/locales")).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (QString entry : entries) {
        // Stripping the prefix and the ".qm" extension leaves a locale name such as "de_DE".
        entry.remove(QStringLiteral("VAdid_")).remove(QStringLiteral(".qm"));
        result.append(QLocale(entry));
        names += entry + QLatin1Char(',');
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "% - %", "getSupportedLanguages", utf8(names));
    return result;
}

// The stored language wins; otherwise the first UI language of the system is tried. Only the
// language is compared, not the country, and an unsupported choice falls back to fallbackLanguage.
QLocale::Language SettingsImp::guiLanguage() const
{
    const QString stored = readText("gui", "language", QString());
    // Kept as the wanted locale when the system lists no UI languages.
    QLocale wanted = QLocale::system();
    if (!stored.isEmpty()) {
        wanted = QLocale(stored);
        KVO_LOG(getLogChannel(), logging::DEBUG, "% - language from ini '%'", "guiLanguage",
                utf8(wanted.name()));
    } else {
        const QStringList uiLanguages = QLocale::system().uiLanguages();
        if (uiLanguages.isEmpty()) {
            KVO_LOG(getLogChannel(), logging::ERROR, "% - QLocale::uiLanguages() returned no data",
                    "guiLanguage");
        } else {
            wanted = QLocale(uiLanguages.first());
            KVO_LOG(getLogChannel(), logging::INFO,
                    "% - system language '%', try to use as default gui language", "guiLanguage",
                    utf8(wanted.name()));
        }
    }

    // The first supported file with the same language wins, in the sorted order of
    // getSupportedLanguages().
    for (const QLocale& supported : getSupportedLanguages()) {
        if (supported.language() == wanted.language()) {
            KVO_LOG(getLogChannel(), logging::DEBUG, "% - use supported language '%'",
                    "guiLanguage", utf8(supported.name()));
            return supported.language();
        }
    }
    const QLocale fallback(fallbackLanguage);
    KVO_LOG(getLogChannel(), logging::WARN, "% - unsupported language '%', using default '%'",
            "guiLanguage", utf8(wanted.name()), utf8(fallback.name()));
    return fallback.language();
}

void SettingsImp::saveGuiLanguage(QLocale::Language language)
{
    // Stored as a locale name such as "de_DE", which guiLanguage() reads back through QLocale.
    writeValue("gui", "language", QLocale(language).name());
}

GuiDesignType SettingsImp::guiDesign() const
{
    // Matched without regard to case; an unknown name gives the dark design with an ERROR line.
    const QString name = readText("gui", "design", defaultDesign).toLower();
    if (name == QLatin1String("dark"))
        return GuiDesignDark;
    if (name == QLatin1String("bright"))
        return GuiDesignBright;
    KVO_LOG(getLogChannel(), logging::ERROR, "% - unknown design '%' fallback to '%'", "guiDesign",
            forLog(name), forLog(defaultDesign));
    return GuiDesignDark;
}

void SettingsImp::saveGuiDesign(GuiDesignType design)
{
    switch (design) {
    case GuiDesignBright:
        writeValue("gui", "design", QStringLiteral("bright"));
        return;
    case GuiDesignDark:
        writeValue("gui", "design", QStringLiteral("dark"));
        return;
    }
    // Reached only for a value outside the enum; nothing is written then.
    KVO_LOG(getLogChannel(), logging::ERROR, "% - unknown designType %", "saveGuiDesign",
            static_cast<int>(design));
}

// `pos` and `size` are out parameters; for an unknown type they are left exactly as the caller
// passed them.
void SettingsImp::windowState(WindowType type, QPoint& pos, QSize& size) const
{
    WindowDefaults defaults;
    if (!windowDefaults(type, defaults)) {
        KVO_LOG(getLogChannel(), logging::ERROR, "% - unknown type %", "windowState",
                static_cast<int>(type));
        return;
    }
    // Encoded values read as invalid and so give the defaults.
    store_->beginGroup(QLatin1String(defaults.group));
    const QVariant storedPos = readable(*store_, QStringLiteral("pos"), "windowState");
    const QVariant storedSize = readable(*store_, QStringLiteral("size"), "windowState");
    store_->endGroup();

    // Only what a window can take: a point on the desktop and a size that is not empty.
    pos = defaults.pos;
    if (storedPos.isValid()) {
        const QPoint p = storedPos.toPoint();
        // Only a value stored as a point counts; a plain text such as "10 20" is refused and
        // logged. Example: (20000, 5) exceeds 16384 and keeps the default position.
        if (storedPos.userType() == QMetaType::QPoint && p.x() >= 0 && p.y() >= 0 &&
            p.x() <= maxWindowCoordinate && p.y() <= maxWindowCoordinate) {
            pos = p;
        } else {
            KVO_LOG(getLogChannel(), logging::WARN, "% - [%]'pos'='%' is out of range",
                    "windowState", defaults.group, forLog(geometryText(storedPos)));
        }
    }
    // Each of the two values is checked on its own: a bad size does not discard a good position.
    size = defaults.size;
    if (storedSize.isValid()) {
        const QSize s = storedSize.toSize();
        if (storedSize.userType() == QMetaType::QSize && s.width() >= 1 && s.height() >= 1 &&
            s.width() <= maxWindowCoordinate && s.height() <= maxWindowCoordinate) {
            size = s;
        } else {
            KVO_LOG(getLogChannel(), logging::WARN, "% - [%]'size'='%' is out of range",
                    "windowState", defaults.group, forLog(geometryText(storedSize)));
        }
    }
}

void SettingsImp::saveWindowState(WindowType type, QPoint pos, QSize size)
{
    WindowDefaults defaults;
    if (!windowDefaults(type, defaults)) {
        KVO_LOG(getLogChannel(), logging::ERROR, "% - unknown type %", "saveWindowState",
                static_cast<int>(type));
        return;
    }
    store_->beginGroup(QLatin1String(defaults.group));
    // No range check on saving; windowState() checks the values when they are read back.
    store_->setValue(QStringLiteral("pos"), pos);
    store_->setValue(QStringLiteral("size"), size);
    store_->endGroup();
}

// ---- audio ------------------------------------------------------------------------------

unsigned int SettingsImp::volume(VolumeType type) const
{
    // An unknown kind returns the default volume without reading anything.
    const char* key = volumeKey(type);
    if (!key) {
        KVO_LOG(getLogChannel(), logging::ERROR, "% - unknown VolumeType %", "volume",
                static_cast<int>(type));
        return defaultVolume;
    }
    // Read as a 16-bit number, then limited to maxVolume: a stored 150 passes readUInt16 but is
    // refused here, giving 80.
    const unsigned int value = readUInt16("audio", key, defaultVolume);
    if (value > maxVolume) {
        KVO_LOG(getLogChannel(), logging::ERROR, "% - value % of type % is out of range", "volume",
                value, static_cast<int>(type));
        return defaultVolume;
    }
    return value;
}

// Bad values are refused with an ERROR line and nothing is written: first the range, then the
// kind.
void SettingsImp::saveVolume(VolumeType type, unsigned int value)
{
    if (value > maxVolume) {
        KVO_LOG(getLogChannel(), logging::ERROR, "% - value % is out of range", "saveVolume",
                value);
        return;
    }
    const char* key = volumeKey(type);
    if (!key) {
        KVO_LOG(getLogChannel(), logging::ERROR, "% - unknown VolumeType %", "saveVolume",
                static_cast<int>(type));
        return;
    }
    writeValue("audio", key, value);
}

QString SettingsImp::ringtone() const
{
    // The stored name is resolved in the ringtone folder; an absolute stored path is returned as
    // it is.
    return ringtoneDir_.absoluteFilePath(readText("audio", "ringtone", defaultRingtone));
}

void SettingsImp::saveRingtone(const QString& name)
{
    // Only a name that is an existing file in the ringtone folder is stored, so ringtone() points
    // at a real file at the time of saving.
    if (!QFileInfo(ringtoneDir_.absoluteFilePath(name)).isFile()) {
        KVO_LOG(getLogChannel(), logging::ERROR, "% - file '%' does not exist", "saveRingtone",
                forLog(name));
        return;
    }
    writeValue("audio", "ringtone", name);
}

QString SettingsImp::ringtoneFolder() const
{
    return ringtoneDir_.absolutePath();
}

// Returns the full path of the tone file for the type, or an empty path with an ERROR line for a
// type outside the range.
QString SettingsImp::infotone(InfoToneType type) const
{
    const int index = static_cast<int>(type);
    if (index < InfoToneRingback || index > InfoToneRingback2) {
        KVO_LOG(getLogChannel(), logging::ERROR, "% - unknown type %", "infotone", index);
        return QString();
    }
    // The enum number is the index into infotoneFiles; the file itself is not checked for
    // existence.
    return infotoneDir_.absoluteFilePath(infotoneFiles[index]);
}

// A relative stored name is resolved against the data root, and a name that is not an existing
// file gives an empty path with an ERROR line.
QString SettingsImp::aecConfig() const
{
    const QString stored = readText("audio", "aeccfg", defaultAecConfig);
    // An empty stored text gives an empty path with an INFO line.
    if (stored.isEmpty()) {
        KVO_LOG(getLogChannel(), logging::INFO, "% - using default aec config", "aecConfig");
        return QString();
    }
    const QString path = appDir_.absoluteFilePath(stored);
    if (QFileInfo(path).isFile())
        return path;
    KVO_LOG(getLogChannel(), logging::ERROR, "% - file not found '%'", "aecConfig", forLog(path));
    return QString();
}

// Returns the stored pass phrase only when it is exactly four ASCII digits; a missing or empty
// value, or any other text, gives the default.
QString SettingsImp::listItemIdPassphrase() const
{
    const QString stored = readText("gui", "idpassphrase", QString());
    if (stored.isEmpty())
        return defaultListItemIdPassphrase;
    // Example: "0042" is accepted; "42", "12345" and "12a4" are refused.
    bool digits = stored.size() == listItemIdPassphraseLength;
    for (int i = 0; digits && i < stored.size(); ++i)
        digits = stored.at(i) >= QLatin1Char('0') && stored.at(i) <= QLatin1Char('9');
    if (!digits) {
        // The value is not logged: it decides every identifier.
        KVO_LOG(getLogChannel(), logging::WARN,
                "% - [gui]'idpassphrase' is not four digits, using the default",
                "listItemIdPassphrase");
        return defaultListItemIdPassphrase;
    }
    return stored;
}

// ---- stored password --------------------------------------------------------------------

// The scrambling key: "rpc"/"pwdkey" (decimal, or hexadecimal after 0x) or the built-in one.
// The key itself never reaches the log.
std::uint64_t SettingsImp::scramblingKey() const
{
    // Surrounding spaces are allowed; an empty or missing key uses the built-in key.
    const QString text = readText("rpc", "pwdkey", QString()).trimmed();
    if (text.isEmpty())
        return defaultScramblingKey;
    bool ok = false;
    // A leading minus is refused before conversion; base 0 takes "0x" as hexadecimal, a leading 0
    // as octal, and anything else as decimal.
    const unsigned long long key = text.startsWith(QLatin1Char('-')) ? 0 : text.toULongLong(&ok, 0);
    if (!ok) {
        KVO_LOG(getLogChannel(), logging::WARN, "% - [rpc]'pwdkey' is no number, using the default",
                "scramblingKey");
        return defaultScramblingKey;
    }
    // Every value that converts is used as it is.
    return key;
}

// The key names the settings file by its absolute path, so two settings files keep separate
// passwords in the same secret store.
QString SettingsImp::secretKey() const
{
    return QStringLiteral("rpc/pwd:") + QFileInfo(store_->fileName()).absoluteFilePath();
}

// Reads the password that the secret store keeps, once: when the settings are created
// (before any window shows) and when the store is replaced. Getters then answer from memory.
void SettingsImp::loadSecret()
{
    // Reset first, so that a store without the marker, or a failed read, leaves no earlier
    // password behind.
    secret_.clear();
    secretRead_ = SecretStore::Result::NotFound;
    // Only read when the file says the password lives in the secret store; otherwise the store is
    // not asked at all.
    if (!secretStore_ || readText("rpc", "pwdstore", QString()) != secretStoreMarker)
        return;
    // The read gives its result at once, unlike write(); the result is kept so that rpcPassword()
    // can report it later.
    secretRead_ = secretStore_->read(secretKey(), secret_);
    if (secretRead_ != SecretStore::Result::Ok)
        secret_.clear();
}

// The password in this order: a write still waiting for the secret store, a password kept only for
// this run, the secret store's cached read, then the scrambled "pwd" key.
QString SettingsImp::rpcPassword()
{
    // While the store has not answered, secret_ already holds the newly saved password, so readers
    // see it at once.
    if (pendingSecretWrites_ > 0) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "%", "rpcPassword");
        return secret_;
    }
    // Set by writeScrambled() when the file could not be made owner-only; it stays in memory for
    // this run only.
    if (unsavedPassword_) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "% - not saved", "rpcPassword");
        return *unsavedPassword_;
    }
    // The marker decides the source: with it present, the scrambled "pwd" key is not read.
    if (readText("rpc", "pwdstore", QString()) == secretStoreMarker) {
        if (!secretStore_) {
            KVO_LOG(getLogChannel(), logging::ERROR,
                    "% - password is kept in the secret store, but none is in use", "rpcPassword");
            return QString();
        }
        // The outcome of the last loadSecret() read, or Ok after a successful write.
        if (secretRead_ != SecretStore::Result::Ok) {
            KVO_LOG(getLogChannel(), logging::ERROR, "% - secret store read error: %",
                    "rpcPassword", resultText(secretRead_));
            return QString();
        }
        KVO_LOG(getLogChannel(), logging::DEBUG, "%", "rpcPassword");
        return secret_;
    }

    // The scrambled password is unscrambled with the key configured at this moment, so a changed
    // "pwdkey" makes an earlier value fail to decode.
    const QString stored = readText("rpc", "pwd", QString());
    if (stored.isEmpty())
        return QString();
    crypt_.assignKey(scramblingKey());
    // Cleared before use, because the shared crypt_ keeps the error of its last operation.
    crypt_.error = SimpleCrypt::ErrorNoError;
    const QString plain = crypt_.decryptText(stored);
    if (crypt_.error != SimpleCrypt::ErrorNoError) {
        KVO_LOG(getLogChannel(), logging::ERROR, "% - pwd decrypt error %", "rpcPassword",
                crypt_.error);
        return QString();
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "%", "rpcPassword");
    return plain;
}

// With a secret store the password is kept in memory at once and handed to the store, which
// answers later from the event loop; the file follows that answer (secretWritten). No event
// runs inside this call.
void SettingsImp::saveRpcPassword(const QString& password)
{
    // Without a secret store the password goes straight into the file, within this call.
    if (!secretStore_) {
        writeScrambled(password);
        return;
    }
    secret_ = password;
    // Counted so that rpcPassword() answers from secret_ until every write that was handed out has
    // come back.
    ++pendingSecretWrites_;
    // The password is captured by value, so the callback has the exact text of this write even if
    // another save follows first.
    secretStore_->write(secretKey(), password, [this, password](SecretStore::Result result) {
        secretWritten(password, result);
    });
}

void SettingsImp::secretWritten(const QString& password, SecretStore::Result result)
{
    // Decremented for every answer, successful or not, keeping the count in step with the write()
    // calls.
    --pendingSecretWrites_;
    // On success the scrambled copy leaves the file and the marker makes later reads come from the
    // secret store; the run-only password is dropped.
    if (result == SecretStore::Result::Ok) {
        KVO_LOG(getLogChannel(), logging::DEBUG, "%", "saveRpcPassword");
        secretRead_ = SecretStore::Result::Ok;
        unsavedPassword_.reset();
        store_->beginGroup(QStringLiteral("rpc"));
        store_->remove(QStringLiteral("pwd"));
        store_->setValue(QStringLiteral("pwdstore"), secretStoreMarker);
        store_->endGroup();
        return;
    }
    KVO_LOG(getLogChannel(), logging::WARN,
            "% - secret store %, keeping the password scrambled in the settings file",
            "saveRpcPassword", resultText(result));
    // On failure the same password is scrambled into the file instead, with the same owner-only
    // rule.
    writeScrambled(password);
}

// The scrambled password goes only into a file that no one but its owner can read. Where it
// cannot, the password is kept for this run only, and an earlier one leaves the file.
void SettingsImp::writeScrambled(const QString& password)
{
    // The key is assigned before each use, because the shared crypt_ may still hold another key.
    crypt_.assignKey(scramblingKey());
    const QString scrambled = crypt_.encryptText(password);
    if (crypt_.error != SimpleCrypt::ErrorNoError) {
        KVO_LOG(getLogChannel(), logging::ERROR, "% - pwd encrypt error %", "saveRpcPassword",
                crypt_.error);
        return;
    }
    KVO_LOG(getLogChannel(), logging::DEBUG, "%", "saveRpcPassword");
    // Checked after scrambling but before anything is written; on failure the WARN line comes from
    // restrictFileToOwner().
    const bool ownerOnly = restrictFileToOwner();
    // Example: on a file owned by another user, the password stays only in unsavedPassword_ and
    // any older "pwd" is removed, so the file never holds a readable copy.
    unsavedPassword_ = ownerOnly ? std::optional<QString>() : password;
    store_->beginGroup(QStringLiteral("rpc"));
    if (ownerOnly)
        store_->setValue(QStringLiteral("pwd"), scrambled);
    else
        store_->remove(QStringLiteral("pwd"));
    // Removed in both cases, so that rpcPassword() no longer looks in the secret store for this
    // password.
    store_->remove(QStringLiteral("pwdstore"));
    store_->endGroup();
}

} // namespace dc_settings
