/*
 * Runs the GUI library's tests: main creates a temporary home folder, isolates the process's home
 * in it, selects Qt's offscreen platform, then runs every gtest test under one QGuiApplication.
 * Each GuiTest gets a log capture and its own temporary folder. Each openSettings call writes a
 * new numbered ini file there and opens a settings facade over it. TearDown deletes the facade
 * before the log capture is dropped.
 */
#include "vadid_test_support.h"
#include "isolated_home.h"

#include "log_channel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <cstdlib>

namespace vadid_test {

namespace {

QTemporaryDir* s_processDir = nullptr;

} // namespace

QString processFolder()
{
    // s_processDir is set only while main runs the tests, so a call outside that span dereferences
    // null.
    return s_processDir->path();
}

bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds bound)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end)
            return predicate();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void GuiTest::SetUp()
{
    log_ = std::make_unique<log_testing::LogCapture>(dc_gui::getLogChannel());
    dir_ = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(dir_->isValid());
}

void GuiTest::TearDown()
{
    closeSettings();
    log_.reset();
}

dc_settings::Settings* GuiTest::openSettings(const char* ini)
{
    closeSettings();
    // A fresh file each time: the settings store keeps parsed files per process.
    static int files = 0;
    // The counter is shared by every test in the process, so paths never repeat: settings-1.ini,
    // then settings-2.ini, and so on.
    iniPath_ = dir_->filePath(QStringLiteral("config/settings-%1.ini").arg(++files));
    QDir().mkpath(QFileInfo(iniPath_).absolutePath());
    QFile file(iniPath_);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QByteArray(ini));
    file.close();
    settings_ = dc_settings::Settings::createWithPath(iniPath_, nullptr);
    return settings_;
}

void GuiTest::closeSettings()
{
    delete settings_;
    settings_ = nullptr;
}

} // namespace vadid_test

int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    vadid_test::s_processDir = &home;
    vadid_test::isolateProcessHome(home);
    // Set before QGuiApplication is constructed, because the platform is chosen at construction.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // The pointer refers to the local home, which is destroyed when main returns.
    vadid_test::s_processDir = nullptr;
    return result;
}
