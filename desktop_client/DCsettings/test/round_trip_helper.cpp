// One run of the program over a settings file, for the round-trip test: opens the file as the
// program does (one facade), changes one value, and deletes the facade, which writes the file.
//   settings-round-trip-helper <settings file> <data root>
// Exits 0 when the file was opened and written.

#include <DCsettings/settings.h>

#include <log/log.h>

#include <QCoreApplication>
#include <QString>

#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    // No desktop secret store: the password stays where the file has it.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/settings-round-trip-no-bus", 1);
    QCoreApplication app(argc, argv);
    logging::setDataRoot(argv[2]);
    dc_settings::Settings* settings =
        dc_settings::Settings::createWithPath(QString::fromLocal8Bit(argv[1]), nullptr);
    if (settings == nullptr)
        return 1;
    settings->saveRpcUser(QStringLiteral("round trip"));
    delete settings;
    return 0;
}
