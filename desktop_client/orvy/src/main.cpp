// The program: reads its command line, sets up its log, hands a second start over to the
// running instance, opens the settings, starts the client and the GUI, runs the event loop and
// stops everything in order.
//
// Shutdown order: the client interface stops, the GUI forgets it (windows that close later
// send nothing), it is destroyed, then the local server, then the GUI object, and the settings
// last: destroying the QML engine hides the windows, and each window saves its geometry
// through the settings when it hides. A media engine left behind held in a peer ends the
// process without its exit handlers.
//
// The state-machine layer logs on its own channel ("STATE_MACHINE") through the process's
// logger: it has no log manager of its own to start and stop here, and its level comes from
// the component levels like any other module's.

#include <orvy/client_interface.h>
#include <orvy/configuration_from_settings.h>
#include <orvy/ipc_server.h>
#include <orvy/log_bridges.h>
#include <orvy/orvy_log.h>
#include <orvy/single_instance.h>
#include <orvy/startup.h>

#include <VAdid/maker_info.h>
#include <VAdid/qml_runtime.h>
#include <VAdid/vadid_notification_sink.h>

#include <DCsettings/settings.h>
#include <DCsysinfo/sysinfo.h>
#include <basic/printable.h>
#include <kvomedia/i_kvo_media.h>
#include <log/kept_lines.h>
#include <log/log.h>
#include <log/log_file.h>
#include <utils/heap.h>
#include <windows_utils/crash_dump.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

const QString kProductName = QString::fromLatin1(vadid_maker::kProductName);
const std::string kProductNameStd = vadid_maker::kProductName;
const QString kOrganisationShortName = QString::fromLatin1(vadid_maker::kMakerName);
const QString kOrganisationName = QStringLiteral("Vantor Door Systems");
const QString kOrganisationDomain = QStringLiteral("vantor.example");
const QString kApplicationName = QString::fromLatin1(vadid_maker::kApplicationDisplayName);

logging::LogChannel& channel()
{
    return orvy::getLogChannel();
}

// What is kept of the lines logged before the log file opens: many times what a start says
// there (a dozen lines, about 2 KB), yet a small part of the smallest log file.
constexpr std::size_t kKeptLines = 1000;
constexpr std::size_t kKeptBytes = 32 * 1024;

// The debug log folder: the desktop, or the temporary folder without one.
QString debugLogFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::tempPath();
    return QDir(folder).absolutePath();
}

} // namespace

int main(int argc, char** argv)
{
    // 0. The heap keeps what it frees (before any other thread starts): reading the journal
    // or the phone book would otherwise fault its records' pages in anew on every reply.
    const bool heapKept = utils::keepFreedHeap();

    // 1. The command line; the crash writer is installed before anything else runs.
    const orvy::CommandLine commandLine = orvy::parseCommandLine(argc, argv);
    for (const std::string& note : commandLine.notes)
        std::fputs(note.c_str(), stdout);
    std::fflush(stdout);
    if (!commandLine.dumpFile.empty())
        windows_utils::setupMiniDump(commandLine.dumpFile);
    const bool debug = commandLine.debug;

    // 2. GStreamer's plug-in paths stay as they are: emptied, GStreamer finds no element.
    // The sound libraries' JACK client never starts a JACK server of its own, as in other
    // desktop programs (before any thread reads the environment; a value given is kept).
    ::setenv("JACK_NO_START_SERVER", "1", 0);
    // A media engine held in a peer at the quit may be left to the process's end, which this
    // main handles (endProcessIfFacadeLeftBehind, its last act).
    kvoMedia::allowFacadesLeftBehind(true);

    // 3. The logger.
    logging::Logger& logger = logging::Logger::getInstance();
    logger.logSetInstanceName(kProductNameStd);
    logger.logSetTimeFormat(logging::Logger::TimeFormat(1));
    logger.addLogger(std::make_unique<logging::StdCoutLogger>());
    // What is said before the log file opens (the settings' complaints among it) is kept and
    // written into the file when it opens (handOver).
    auto keptLines = std::make_unique<logging::KeptLines>(kKeptLines, kKeptBytes);
    logging::KeptLines* const earlyLines = keptLines.get();
    logger.addLogger(std::move(keptLines));
    logger.logSetLvl(logging::TRACE);
    orvy::installLogBridges();
    if (!heapKept)
        KVO_LOG(channel(), logging::WARN, "% - the heap settings were refused", "main");

    // 4. Debug mode: Qt's scene-graph and video diagnostics, a log file on the desktop.
    if (debug) {
        qputenv("QSG_INFO", "1");
        qputenv("QT_LOGGING_RULES", "qt.qpa.ql=true;gst.video=true");
        const QString folder = debugLogFolder();
        logger.handOver(earlyLines, std::make_unique<logging::LogFile>(
                                        folder.toStdString(),
                                        orvy::logFilePrefix(std::string(), kProductNameStd, true),
                                        "log", 5, 5000000));
        KVO_LOG(channel(), logging::INFO, "% - debug mode log dir '%'", "main",
                folder.toStdString());
    }

    // 5. Another instance?
    const bool otherInstance =
        orvy::otherInstancePresent(kOrganisationShortName + QLatin1Char('_') + kProductName);

    // 6. Names; the program scales itself, so Qt must not.
    QCoreApplication::setOrganizationName(kOrganisationName);
    QCoreApplication::setOrganizationDomain(kOrganisationDomain);
    QCoreApplication::setApplicationName(kApplicationName);
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
    dc_gui::useQmlInterpreter();

    // 7. The GUI object, which is the QApplication.
    auto gui = std::make_shared<dc_gui::VAdidNotificationSink>(argc, argv);

    // 8. The settings: the "-config" file, or <data root>/Orvy/Orvy.ini.
    const QString dataFolder =
        QDir(QString::fromStdString(logging::getDataRoot())).absolutePath();
    dc_settings::Settings* settings =
        commandLine.configFile.empty()
            ? dc_settings::Settings::createWithPath(dataFolder, kProductName, nullptr)
            : dc_settings::Settings::createWithPath(
                  QString::fromStdString(commandLine.configFile), nullptr);
    KVO_LOG(channel(), logging::DEBUG, "% - app settings path '%'", "main",
            basic::forLog(settings->settingsPath().toStdString()));

    // 9. Hand over to the running instance.
    if (otherInstance && !settings->enableMultiInstance()) {
        KVO_LOG(channel(), logging::WARN, "% - other instance found, bring it to foreground",
                "main");
        orvy::bringOtherProcessToForeground();
        gui.reset();
        delete settings;
        return 0;
    }

    // 10. (The state-machine layer needs no log manager.)

    // 11. The local server of later starts.
    std::optional<orvy::IpcServer> ipcServer;
    ipcServer.emplace();
    QObject::connect(&*ipcServer, &orvy::IpcServer::showMainWindow, gui.get(),
                     &dc_gui::VAdidNotificationSink::onShowMainWindow, Qt::QueuedConnection);

    // 12. The log file.
    const QDir dataDir(dataFolder);
    const QString logFolder = kProductName + QStringLiteral("/logs");
    bool logFolderCreated = false;
    if (!debug) {
        if (dataDir.mkpath(logFolder)) {
            logFolderCreated = true;
            const QString absolute = QDir(dataDir.absoluteFilePath(logFolder)).absolutePath();
            KVO_LOG(channel(), logging::INFO, "% - log dir '%'", "main", absolute.toStdString());
            logger.handOver(earlyLines,
                            std::make_unique<logging::LogFile>(
                                absolute.toStdString(),
                                orvy::logFilePrefix(commandLine.configFile, kProductNameStd, false),
                                "log", settings->logFileCount(), settings->logFileSize()));
        } else {
            KVO_LOG(channel(), logging::EMERG, "% - error creating dir '%' in '%'", "main",
                    logFolder.toStdString(), dataFolder.toStdString());
            // No log file: nothing more is kept for one.
            logger.handOver(earlyLines, nullptr);
        }
    }

    // 13. Who runs.
    KVO_LOG(channel(), logging::INFO, "% - '%' version '%-%' using Qt version '%'", "main",
            kProductNameStd, orvy::kClientVersion, orvy::kClientBuild, qVersion());
    dc_sysinfo::SysInfo::printSystemInfo();

    // 14. Log levels.
    {
        std::vector<std::pair<std::string, logging::logLvl_t>> components;
        for (const ComponentLoglvl& entry : settings->componentLoglvls())
            components.emplace_back(entry.component, entry.level);
        orvy::applyLogLevels(logger, channel(), debug, settings->globalLoglvl(), components);
    }

    // 15. The version reported to the installation.
    const orvy::ClientVersion version = orvy::clientVersion(settings->disableVersionCheck());
    if (settings->disableVersionCheck())
        KVO_LOG(channel(), logging::WARN, "%: OVERRIDE: client version check is disabled", "main");
    if (settings->rpcIgnoreAccountInUse())
        KVO_LOG(channel(), logging::WARN, "%: OVERRIDE: account in use check is disabled", "main");

    // 16. The certificate folder.
    const QString certificateFolder = kProductName + QStringLiteral("/certificates");
    if (!dataDir.mkpath(certificateFolder))
        KVO_LOG(channel(), logging::EMERG, "% - error creating dir '%' in '%'", "main",
                certificateFolder.toStdString(), dataFolder.toStdString());
    const std::wstring caFile =
        QFileInfo(dataDir.absoluteFilePath(certificateFolder + QStringLiteral("/ca.crt")))
            .absoluteFilePath()
            .toStdWString();

    // 17.-18. The client. Whatever leaves its start is a start error: shown, and the program
    // ends with a failure status once the user has seen it.
    std::optional<morl2_client::desktop::ClientInterface> clientInterface;
    {
        const morl2_client::core::ClientConfiguration configuration =
            morl2_client::desktop::clientConfigurationFromSettings(*settings, caFile,
                                                                   version.version, version.build);
        clientInterface.emplace(gui.get(), configuration);
    }
    const orvy::StartOutcome start = orvy::startClient(
        channel(), [&] { clientInterface->start(); },
        [](const std::exception& failure) -> std::optional<std::int32_t> {
            if (const auto* media = dynamic_cast<const kvoMedia::initFailed*>(&failure))
                return media->code();
            return std::nullopt;
        });
    const bool started = start.started;

    // 19. The GUI.
    gui->setClientInterface(*clientInterface);
    gui->init();
    if (!debug && !logFolderCreated)
        gui->showErrorMsg(dc_gui::VAdidErrorMsg::KVO_ERROR_MSG_UNSPECIFIED);
    if (!started)
        gui->showStartError(dc_gui::VAdidErrorMsg(start.errorKind), start.failure);
    const int loopResult = gui->exec();
    const int result = started ? loopResult : EXIT_FAILURE;

    // Shutdown.
    if (started)
        clientInterface->stop();
    gui->releaseClientInterface();
    clientInterface.reset();
    ipcServer.reset();
    gui.reset();
    delete settings;
    KVO_LOG(channel(), logging::DEBUG, "% application stopped.", kProductNameStd);
    // The last line: what static objects of libraries say while the process ends stays out.
    logger.removeAllLoggers();
    // A media engine held in a peer (a sound server that stopped answering) was left to the
    // process's end: its threads still run, so the libraries' exit handlers must not.
    kvoMedia::endProcessIfFacadeLeftBehind(result);
    return result;
}
