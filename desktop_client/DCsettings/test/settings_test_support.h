#pragma once
// Shared helpers of the settings tests: a private HOME and XDG folders for the process, a Qt
// application object, a capture of the settings library's log lines, and a fixture
// with a fresh settings file and data root per test.

#include <DCsettings/settings.h>

#include <log/log.h>
#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <string>

namespace settings_test {

// Once per process: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR point into a
// temporary folder, no D-Bus session bus is reachable, and a QCoreApplication exists.
void prepareProcess();

// The permission bits of a file (0 when it is missing).
unsigned fileMode(const QString& path);

// The settings library's log lines, counted by a part of their text.
class SettingsLog : public log_testing::LogCapture
{
public:
    SettingsLog()
        : LogCapture(std::string("DC_SETTINGS"))
    {
    }
    // Lines at `level` whose text contains `part`.
    int countPart(logging::logLvl_t level, const std::string& part) const;
    // Lines of any level whose text contains `part`.
    int countAnyPart(const std::string& part) const;
};

class SettingsTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the settings file with `ini` (when not null) and opens the facade over it.
    dc_settings::Settings* open(const char* ini = nullptr);
    // Deletes the facade, which writes its changes to the file.
    void close();
    QString fileText() const;
    void writeFile(const QString& path, const QByteArray& content) const;

    std::unique_ptr<QTemporaryDir> dir_;
    QString iniPath_;
    QString dataRoot_;
    dc_settings::Settings* settings_ = nullptr;
    std::unique_ptr<SettingsLog> log_;
};

} // namespace settings_test
