#include "rig_settings.h"

#include <orvy/configuration_from_settings.h>

#include <DCsettings/settings.h>

#include <QCoreApplication>
#include <QString>

namespace orvy_testing {

namespace {

// The settings facade is a QObject: a Qt application object exists while it does, as in the
// program (made once, kept for the process).
void ensureQtApplication()
{
    if (QCoreApplication::instance() != nullptr)
        return;
    static int argc = 1;
    static char name[] = "orvy-rig";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = new QCoreApplication(argc, argv);
    (void)application;
}

} // namespace

std::unique_ptr<morl2_client::core::ClientConfiguration>
configurationFromSettingsFile(const std::string& file, const std::string& caFile,
                              const std::string& version, std::int32_t build, std::string& error)
{
    ensureQtApplication();
    std::unique_ptr<dc_settings::Settings> settings(
        dc_settings::Settings::createWithPath(QString::fromStdString(file), nullptr));
    if (!settings) {
        error = "no settings facade over " + file;
        return nullptr;
    }
    return std::make_unique<morl2_client::core::ClientConfiguration>(
        morl2_client::desktop::clientConfigurationFromSettings(
            *settings, std::wstring(caFile.begin(), caFile.end()), version, build));
}

} // namespace orvy_testing
