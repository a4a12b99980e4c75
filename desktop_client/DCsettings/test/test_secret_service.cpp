// The stored password in a real Secret Service: a private D-Bus session bus and a
// gnome-keyring daemon with an unlocked keyring, both started here.
#include "settings_test_support.h"

#include <DCsettings/secret_store.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <cstdlib>

using dc_settings::Settings;
using settings_test::SettingsTest;

namespace {

// Fixture that gives each test its own session bus and gnome-keyring daemon, so the library's
// secret store reaches a real Secret Service instead of the dead bus address that prepareProcess
// sets.
class SecretServiceTest : public SettingsTest
{
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        const QString dbusDaemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        const QString keyringDaemon =
            QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        // dbus-send is checked too because waitForName runs it to ask the bus for the service's
        // name; without any of the three tools the test is skipped, not failed.
        if (dbusDaemon.isEmpty() || keyringDaemon.isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("dbus-send")).isEmpty())
            GTEST_SKIP() << "needs dbus-daemon, dbus-send and gnome-keyring-daemon";

        // With --print-address=1 the daemon writes its bus address as the first line on standard
        // output, which the next two lines read and trim.
        bus_.start(dbusDaemon,
                   {QStringLiteral("--session"), QStringLiteral("--nofork"),
                    QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        ASSERT_TRUE(bus_.waitForReadyRead(30000)) << "dbus-daemon gave no address";
        const QByteArray address = bus_.readLine().trimmed();
        ASSERT_FALSE(address.isEmpty());
        // Replaces the unreachable address from prepareProcess for this process, so the library
        // and the keyring daemon started below join this private bus.
        setenv("DBUS_SESSION_BUS_ADDRESS", address.constData(), 1);

        // Has to come after the setenv: systemEnvironment reads the process environment at the
        // time of the call, so the daemon inherits the new bus address.
        keyring_.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        keyring_.start(keyringDaemon, {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                                       QStringLiteral("--components=secrets")});
        ASSERT_TRUE(keyring_.waitForStarted(30000));
        // With --unlock the daemon reads the keyring password from standard input; closing the
        // write channel ends that input so it can go on starting up.
        keyring_.write("keyring-test-password");
        keyring_.waitForBytesWritten(5000);
        keyring_.closeWriteChannel();
        // The daemon claims its name on the bus some time after it starts, so the test polls for
        // the name instead of using the service at once.
        ASSERT_TRUE(waitForName("org.freedesktop.secrets", 30000))
            << "no secret service on the bus: " << keyring_.state() << " " << keyring_.exitCode()
            << " " << keyring_.readAllStandardError().toStdString()
            << keyring_.readAllStandardOutput().toStdString();
    }

    void TearDown() override
    {
        // The base TearDown deletes the facade first, while the keyring and bus still run, so the
        // facade's final write still finds the store.
        SettingsTest::TearDown();
        // The keyring daemon is stopped before the bus it is connected to; each process gets a
        // terminate, a kill after 5 s, and a last wait so it is reaped.
        for (QProcess* process : {&keyring_, &bus_}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(5000))
                    process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    // Polls NameHasOwner about every 100 ms. Each query may block for up to 5 s, so the whole wait
    // can run somewhat past timeoutMs.
    static bool waitForName(const char* name, int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            QProcess query;
            query.start(QStringLiteral("dbus-send"),
                        {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                         QStringLiteral("--dest=org.freedesktop.DBus"),
                         QStringLiteral("/org/freedesktop/DBus"),
                         QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                         QStringLiteral("string:") + QLatin1String(name)});
            query.waitForFinished(5000);
            const QByteArray reply = query.readAllStandardOutput();
            if (reply.contains("boolean true"))
                return true;
            QThread::msleep(100);
        }
        return false;
    }

    QProcess bus_;
    QProcess keyring_;
};

TEST_F(SecretServiceTest, PasswordRoundTripsThroughTheSecretService)
{
    open("[rpc]\nuser=anna\n");
    settings_->saveRpcPassword(QStringLiteral("Grüße 123"));
    close();
    const QSettings file(iniPath_, QSettings::IniFormat);
    // With the password in the store, the file keeps no rpc/pwd key, only the pwdstore marker, and
    // the password's text appears nowhere in it.
    EXPECT_FALSE(file.contains(QStringLiteral("rpc/pwd")));
    EXPECT_EQ(file.value(QStringLiteral("rpc/pwdstore")).toString(), QStringLiteral("secretstore"));
    EXPECT_FALSE(fileText().contains(QStringLiteral("123")));
    // The fallback line would show that the password was scrambled into the file instead of going
    // to the store.
    EXPECT_EQ(log_->countAnyPart("keeping the password scrambled"), 0);

    open();
    EXPECT_EQ(settings_->rpcPassword(), QStringLiteral("Grüße 123"));
    // The save returns before the store answers; no event of the caller runs inside it.
    bool ran = false;
    // A zero timer can run only when the event loop is entered; if it has not run by the check
    // below, the save did not spin a nested loop while waiting for the store.
    QTimer::singleShot(0, [&ran] { ran = true; });
    settings_->saveRpcPassword(QStringLiteral("second"));
    // The new value is returned at once, before the store has confirmed it; the reopen below shows
    // that the store kept it.
    EXPECT_EQ(settings_->rpcPassword(), QStringLiteral("second"));
    EXPECT_FALSE(ran);
    close();
    open();
    EXPECT_EQ(settings_->rpcPassword(), QStringLiteral("second"));
    EXPECT_EQ(log_->countAnyPart("keeping the password scrambled"), 0);
}

} // namespace
