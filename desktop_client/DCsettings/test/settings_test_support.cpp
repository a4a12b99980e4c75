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

int SettingsLog::countPart(logging::logLvl_t level, const std::string& part) const
{
    int n = 0;
    for (const std::string& message : messages(level)) {
        if (message.find(part) != std::string::npos)
            ++n;
    }
    return n;
}

int SettingsLog::countAnyPart(const std::string& part) const
{
    int n = 0;
    for (const Line& line : lines()) {
        if (line.message.find(part) != std::string::npos)
            ++n;
    }
    return n;
}

void SettingsTest::SetUp()
{
    prepareProcess();
    // The library's first log call registers its module again, which sets the preset level.
    logging::Logger::getInstance().init({{"DC_SETTINGS", logging::TRACE}});
    log_ = std::make_unique<SettingsLog>();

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
    log_.reset();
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
