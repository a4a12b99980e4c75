#pragma once

// A GUI test program's own home: the configuration, data, runtime and data-root folders in a
// temporary folder, and no session bus (no desktop secret store: the settings keep the
// password in their file). Set before the application object exists.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

namespace vadid_test {

inline void isolateProcessHome(const QTemporaryDir& home)
{
    const QByteArray base = QFile::encodeName(home.path());
    for (const char* sub : {"/config", "/data", "/runtime", "/root"})
        QDir().mkpath(home.path() + QLatin1String(sub));
    QFile::setPermissions(home.path() + QLatin1String("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setenv("HOME", base.constData(), 1);
    setenv("XDG_CONFIG_HOME", (base + "/config").constData(), 1);
    setenv("XDG_DATA_HOME", (base + "/data").constData(), 1);
    setenv("XDG_RUNTIME_DIR", (base + "/runtime").constData(), 1);
    setenv("ORVY_DATA_ROOT", (base + "/root").constData(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", (("unix:path=" + base) + "/runtime/no-bus").constData(), 1);
}

} // namespace vadid_test
