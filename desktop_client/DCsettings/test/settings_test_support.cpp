#include "settings_test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <sys/stat.h>

namespace settings_test {

void prepareProcess()
{
    static bool prepared = false;
    if (prepared)
        return;
    prepared = true;
    static QTemporaryDir home; // lives until the process ends
    const QByteArray base = QFile::encodeName(home.path());
    for (const char* sub : {"/config", "/data", "/runtime"})
        QDir().mkpath(home.path() + QLatin1String(sub));
    QFile::setPermissions(home.path() + QLatin1String("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setenv("HOME", base.constData(), 1);
    setenv("XDG_CONFIG_HOME", (base + "/config").constData(), 1);
    setenv("XDG_DATA_HOME", (base + "/data").constData(), 1);
    setenv("XDG_RUNTIME_DIR", (base + "/runtime").constData(), 1);
    // The desktop secret store must be unreachable unless a test starts one itself.
    setenv("DBUS_SESSION_BUS_ADDRESS", (("unix:path=" + base) + "/runtime/no-bus").constData(), 1);
    // The system's interface language, read by the language fallback.
    setenv("LANGUAGE", "sv_SE:en", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");

    static int argc = 1;
    static char name[] = "settings_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

unsigned fileMode(const QString& path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 0777;
}

void LogCapture::writeMessage(logging::logLvl_t level, const std::string&, int, const std::string&,
                              const std::string&, const std::string& compName,
                              const std::string& message)
{
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({level, compName, message});
}

std::vector<LogLine> LogCapture::lines(const std::string& component) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<LogLine> result;
    for (const LogLine& line : lines_) {
        if (line.component == component)
            result.push_back(line);
    }
    return result;
}

int LogCapture::count(logging::logLvl_t level, const std::string& part,
                      const std::string& component) const
{
    int n = 0;
    for (const LogLine& line : lines(component)) {
        if (line.level == level && line.message.find(part) != std::string::npos)
            ++n;
    }
    return n;
}

int LogCapture::countAny(const std::string& part, const std::string& component) const
{
    int n = 0;
    for (const LogLine& line : lines(component)) {
        if (line.message.find(part) != std::string::npos)
            ++n;
    }
    return n;
}

void LogCapture::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

void SettingsTest::SetUp()
{
    prepareProcess();
    auto& logger = logging::Logger::getInstance();
    logger.init({{"DC_SETTINGS", logging::TRACE}, {"DC_SYSINFO", logging::TRACE}});
    auto capture = std::make_unique<LogCapture>();
    log_ = capture.get();
    logger.addLogger(std::move(capture));

    dir_ = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(dir_->isValid());
    iniPath_ = dir_->filePath(QStringLiteral("config/settings.ini"));
    dataRoot_ = dir_->filePath(QStringLiteral("data"));
    QDir().mkpath(dataRoot_);
    logging::setDataRoot(dataRoot_.toStdString());
}

void SettingsTest::TearDown()
{
    close();
    logging::Logger::getInstance().removeLogger(log_);
    log_ = nullptr;
}

dc_settings::Settings* SettingsTest::open(const char* ini)
{
    if (ini) {
        // A fresh file each time: the store keeps parsed files per process and may miss a
        // rewrite of the same size within the file system's time resolution.
        static int files = 0;
        iniPath_ = dir_->filePath(QStringLiteral("config/settings-%1.ini").arg(++files));
        writeFile(iniPath_, QByteArray(ini));
    }
    settings_ = dc_settings::Settings::createWithPath(iniPath_, nullptr);
    return settings_;
}

void SettingsTest::close()
{
    delete settings_;
    settings_ = nullptr;
}

QString SettingsTest::fileText() const
{
    QFile file(iniPath_);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

void SettingsTest::writeFile(const QString& path, const QByteArray& content) const
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

} // namespace settings_test
