#pragma once
// Shared helpers of the settings tests: a private HOME and XDG folders for the process, a Qt
// application object, a log output that records the settings library's lines, and a fixture
// with a fresh settings file and data root per test.

#include <DCsettings/settings.h>

#include <log/log.h>

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace settings_test {

// Once per process: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR point into a
// temporary folder, no D-Bus session bus is reachable, and a QCoreApplication exists.
void prepareProcess();

// The permission bits of a file (0 when it is missing).
unsigned fileMode(const QString& path);

struct LogLine
{
    logging::logLvl_t level;
    std::string component;
    std::string message;
};

class LogCapture : public logging::ILogger
{
public:
    void writeMessage(logging::logLvl_t level, const std::string& file, int line,
                      const std::string& time, const std::string& procName,
                      const std::string& compName, const std::string& message) override;
    bool isAsyncSignalSafe() const override { return false; }

    std::vector<LogLine> lines(const std::string& component = "DC_SETTINGS") const;
    // Lines of the component at `level` whose text contains `part`.
    int count(logging::logLvl_t level, const std::string& part,
              const std::string& component = "DC_SETTINGS") const;
    int countAny(const std::string& part, const std::string& component = "DC_SETTINGS") const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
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
    LogCapture* log_ = nullptr;
};

} // namespace settings_test
