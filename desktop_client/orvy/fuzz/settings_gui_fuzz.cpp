// A settings file as the user may leave it, read through the getters that came with the
// desktop client (the gateway's init and CA ports, the host-name check, the CA replacement,
// the list-item identifier pass phrase) and into the client configuration record as the
// program fills it. Whatever the file holds:
// - the record carries exactly what the getters read (the host-name check as the negation of
//   "disablehostcheck");
// - the pass phrase is four decimal digits;
// - after another value is saved and the file read again, every one of these reads as before.
#include <orvy/configuration_from_settings.h>

#include <DCsettings/settings.h>

#include <fuzz_check.h>

#include <log/log.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using dc_settings::Settings;

namespace {

struct Process
{
    Process()
    {
        // No desktop secret store: a file that names one is answered "unavailable" at once.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/fuzz-no-bus", 1);
        setenv("LANGUAGE", "en", 1);
        unsetenv("DISPLAY");
        logging::setDataRoot(dir.path().toStdString());
    }

    int argc = 1;
    char name[16] = "fuzz_settings";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    QTemporaryDir dir;
    int files = 0;
};

struct Read
{
    unsigned short initPort;
    unsigned short caPort;
    bool disableHostCheck;
    bool allowCaReplacement;
    QString passphrase;

    bool operator==(const Read& o) const
    {
        return initPort == o.initPort && caPort == o.caPort &&
               disableHostCheck == o.disableHostCheck &&
               allowCaReplacement == o.allowCaReplacement && passphrase == o.passphrase;
    }
};

Read read(const Settings& s)
{
    return {s.hvxInitPort(), s.hvxCaPort(), s.disableHostCheck(), s.allowCaReplacement(),
            s.listItemIdPassphrase()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Process process;
    const QString path =
        process.dir.filePath(QStringLiteral("settings-%1.ini").arg(++process.files));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            std::abort();
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }

    Settings* settings = Settings::createWithPath(path, nullptr);
    const Read before = read(*settings);
    const morl2_client::core::ClientConfiguration config =
        morl2_client::desktop::clientConfigurationFromSettings(*settings, L"/tmp/ca.pem",
                                                                "1.14.0", 1008);
    FUZZ_CHECK(config.hvxInitPort == before.initPort);
    FUZZ_CHECK(config.hvxCaPort == before.caPort);
    FUZZ_CHECK(config.tlsVerifyHost == !before.disableHostCheck);
    FUZZ_CHECK(config.caReplacementAllowed == before.allowCaReplacement);
    FUZZ_CHECK(before.passphrase.size() == 4);
    for (const QChar c : before.passphrase)
        FUZZ_CHECK(c >= QLatin1Char('0') && c <= QLatin1Char('9'));

    settings->saveRpcUser(QStringLiteral("fuzz user"));
    delete settings; // writes the file
    settings = Settings::createWithPath(path, nullptr);
    const Read after = read(*settings);
    delete settings;
    QFile::remove(path);
    FUZZ_CHECK(after == before);
    return 0;
}
