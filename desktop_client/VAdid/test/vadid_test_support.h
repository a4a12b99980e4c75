#pragma once
// Shared set-up of the GUI library's tests: the process runs with a QGuiApplication on the
// offscreen platform, with HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and ORVY_DATA_ROOT in a
// temporary folder (the program's own main, in vadid_test_support.cpp). Each test of
// GuiTest gets a fresh settings file, the settings facade over it and a capture of the
// library's log lines.

#include <DCsettings/settings.h>

#include <log/log.h>
#include <log_testing/log_capture.h>

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace vadid_test {

// The temporary folder of the process (HOME and the XDG folders lie below it).
QString processFolder();

// Runs the Qt event loop until `predicate` holds or `bound` has passed; the predicate's
// last value.
bool waitFor(const std::function<bool()>& predicate,
             std::chrono::milliseconds bound = std::chrono::seconds(30));

class GuiTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the settings file with `ini` and opens the facade over it (closing an open one).
    dc_settings::Settings* openSettings(const char* ini = "");
    // Deletes the facade, which writes its changes to the file.
    void closeSettings();

    std::unique_ptr<QTemporaryDir> dir_;
    QString iniPath_;
    dc_settings::Settings* settings_ = nullptr;
    // The lines of module "DC_GUI", captured from SetUp on.
    std::unique_ptr<log_testing::LogCapture> log_;
};

} // namespace vadid_test
