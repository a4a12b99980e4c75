/*
 * Writes and removes an XDG autostart desktop entry that starts the program at login. The entry's
 * path follows XDG_CONFIG_HOME when that holds an absolute path, else ~/.config. The Exec value
 * quotes and escapes the program path and refuses control characters. Writing goes through
 * QSaveFile, so a failed write leaves an earlier entry in place. Each failure is logged and
 * returned as false.
 */
#include "autostart.h"

#include "log_channel.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace dc_gui {

namespace {

const char* const entryFileName = "vantor-pc-client.desktop";
const char* const entryName = "Vantor PC Client";

bool hasControlCharacter(const QString& text)
{
    for (const QChar c : text) {
        // Control characters (below 0x20, or DEL) cannot be escaped in an Exec value; a newline
        // would end the key.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

} // namespace

QString autostartEntryPath()
{
    QString config = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
    // An unset, empty or relative value falls back to the home directory's .config.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QLatin1String("/.config");
    return QDir(config).filePath(QLatin1String("autostart/") + QLatin1String(entryFileName));
}

QString autostartExecValue(const QString& programPath)
{
    if (hasControlCharacter(programPath))
        return QString();
    // Inside a quoted argument '"', '`', '$' and '\' take a backslash; the value as a whole
    // then doubles every backslash, and '%' would start a field code.
    QString quoted;
    // Example: /opt/a$b becomes /opt/a\$b here, /opt/a\\$b after the second pass, and "/opt/a\\$b"
    // when returned; /x%y becomes "/x%%y".
    for (const QChar c : programPath) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    QString value;
    for (const QChar c : quoted) {
        if (c == QLatin1Char('\\'))
            value += QLatin1String("\\\\");
        else if (c == QLatin1Char('%'))
            value += QLatin1String("%%");
        else
            value += c;
    }
    return QLatin1Char('"') + value + QLatin1Char('"');
}

bool writeAutostartEntry(const QString& programPath)
{
    const QString exec = autostartExecValue(programPath);
    if (exec.isEmpty()) {
        KVO_LOG(getLogChannel(), logging::ERROR,
                "autostart: the program path has a control character, no entry written");
        return false;
    }
    const QString path = autostartEntryPath();
    // Creates the autostart directory when it is missing; if that fails, the open below fails and
    // is logged.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        KVO_LOG(getLogChannel(), logging::ERROR, "autostart: cannot write '%': %", utf8(path),
                utf8(file.errorString()));
        return false;
    }
    const QString text = QLatin1String("[Desktop Entry]\n"
                                       "Type=Application\n"
                                       "Name=") +
                         QLatin1String(entryName) + QLatin1String("\nExec=") + exec +
                         QLatin1String("\nTerminal=false\n");
    file.write(text.toUtf8());
    // Commit fails after an earlier write error as well, so one check covers both.
    if (!file.commit()) {
        KVO_LOG(getLogChannel(), logging::ERROR, "autostart: cannot write '%': %", utf8(path),
                utf8(file.errorString()));
        return false;
    }
    KVO_LOG(getLogChannel(), logging::INFO, "autostart: entry '%' written", utf8(path));
    return true;
}

bool removeAutostartEntry()
{
    const QString path = autostartEntryPath();
    // A dangling symlink does not exist for exists() but is still removed; a missing entry counts
    // as success.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return true;
    if (!QFile::remove(path)) {
        KVO_LOG(getLogChannel(), logging::ERROR, "autostart: cannot remove '%'", utf8(path));
        return false;
    }
    KVO_LOG(getLogChannel(), logging::INFO, "autostart: entry '%' removed", utf8(path));
    return true;
}

} // namespace dc_gui
