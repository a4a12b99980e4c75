// Fuzz target: a settings file as the user may leave it. The input is written to a file,
// opened as the client opens its settings, and every getter is read. Then one value is saved,
// the file reopened, and every getter must read as before: the writer keeps what the reader
// understood.
#include <DCsettings/settings.h>

#include <log/log.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

using dc_settings::Settings;

namespace {

// Process-wide state, built on the first input: the Qt core application, plus a temporary folder
// that holds every input's file and the log data.
struct Process
{
    Process()
    {
        // No desktop secret store: a file that names one is answered "unavailable" at once.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/fuzz-no-bus", 1);
        setenv("LANGUAGE", "en", 1);
        unsetenv("DISPLAY");
        // dir is a member, so it already exists when the constructor body runs.
        logging::setDataRoot(dir.path().toStdString());
    }

    int argc = 1;
    // QCoreApplication keeps references to argc and argv, so both are members declared before app
    // and live as long as it does.
    char name[16] = "fuzz_settings";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    QTemporaryDir dir;
    // Counts inputs so each one gets its own file name.
    int files = 0;
};

void add(std::ostringstream& out, const QString& text)
{
    out << text.toStdString() << '|';
}

// Puts every getter's result into one string so two readings of a file compare with a single ==.
// Adjacent booleans have no separator between them.
std::string everyGetter(Settings& s)
{
    std::ostringstream out;
    add(out, s.rpcServer());
    add(out, s.rpcPassword());
    out << s.rpcPort() << s.rpcAutoLoginEnabled() << s.rpcIgnoreAccountInUse() << '|'
        << s.audioPortRangeStart() << '|' << s.audioPortRangeWidth() << '|'
        << s.videoPortRangeStart() << '|' << s.videoPortRangeWidth() << '|' << s.mqttPort() << '|'
        << s.sipPort() << '|' << s.hvxRestPort() << '|' << s.lateVideoDuration() << '|'
        << s.storeycallDuration() << '|' << s.videoSubscriptionRefreshInterval() << '|'
        << s.autoAnswerEnabled() << s.autoAnswerTalkTimeout() << s.disableTls()
        << s.disableVersionCheck() << s.enableMultiInstance() << '|';
    const CommonSettings common = s.commonSettings();
    out << common.autostart << common.panelmode << common.ontop << common.startminimized
        << common.stayinnotify << '|';
    for (const FavoriteItem& item : s.listFavorites()) {
        out << item.type;
        add(out, item.itemId);
    }
    for (const IpCameraItem& item : s.listIpCameras()) {
        add(out, item.name);
        add(out, item.url);
    }
    out << s.globalLoglvl() << '|';
    for (const ComponentLoglvl& level : s.componentLoglvls())
        out << level.component << '=' << level.level << ',';
    out << s.logFileCount() << '|' << s.logFileSize() << '|' << s.guiDesign() << '|'
        << s.guiLanguage() << '|';
    // Walks WindowMain to WindowImage by integer, which relies on the enumerators being
    // consecutive.
    for (int type = WindowMain; type <= WindowImage; ++type) {
        QPoint pos;
        QSize size;
        s.windowState(static_cast<WindowType>(type), pos, size);
        out << pos.x() << ',' << pos.y() << ',' << size.width() << ',' << size.height() << '|';
    }
    for (int type = VolumeRing; type <= VolumeMicrophone; ++type)
        out << s.volume(static_cast<VolumeType>(type)) << '|';
    add(out, s.ringtone());
    add(out, s.aecConfig());
    return out.str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Static, so the application and the temporary folder are made once and shared by every input.
    static Process process;
    const QString path =
        process.dir.filePath(QStringLiteral("settings-%1.ini").arg(++process.files));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            std::abort();
        // The file is closed at the end of this block, before the settings open it.
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }

    Settings* settings = Settings::createWithPath(path, nullptr);
    const std::string before = everyGetter(*settings);
    // A saved value leaves a change outstanding, so the delete below rewrites the file from what
    // the reader kept.
    settings->saveRpcUser(QStringLiteral("fuzz user"));
    delete settings; // writes the file

    settings = Settings::createWithPath(path, nullptr);
    const std::string after = everyGetter(*settings);
    // The saved value itself must survive too, not only the values read from the input.
    const bool userKept = settings->rpcUser() == QStringLiteral("fuzz user");
    delete settings;
    // Removing each file keeps the folder from growing over a long run.
    QFile::remove(path);
    // For libFuzzer an abort is a failed check: the input that caused it is kept as a crash.
    if (before != after || !userKept)
        std::abort();
    return 0;
}
