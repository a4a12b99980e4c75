// A settings file through two runs of the program, each a process of its own (so that no run
// sees what Qt's settings cache kept of the other): the first run reads the user's file and
// saves it with one value changed, the second reads that and saves again. Every other value
// reads back from the saved file as it read from the user's, and the second save writes the
// first one's text.

#include "../src/ini_format.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// One run of the program over the file; true when it wrote the file.
bool runProgram(const QString& file, const QString& dataRoot)
{
    static int argc = 1;
    static char name[] = "test_dcsettings_round_trip";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    QProcess run;
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    run.start(QStringLiteral(ROUND_TRIP_HELPER), {file, dataRoot});
    return run.waitForFinished(60000) && run.exitStatus() == QProcess::NormalExit &&
           run.exitCode() == 0;
}

// Each value as type and content: QVariant's own == converts between types ("1" equals 1).
std::string shown(const QVariant& value)
{
    std::string out = value.typeName() ? value.typeName() : "invalid";
    out += ':';
    if (value.userType() == QMetaType::QVariantList) {
        out += '[';
        for (const QVariant& item : value.toList())
            out += shown(item) + ';';
        out += ']';
    } else if (value.userType() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        out += '{';
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            out += it.key().toStdString() + '=' + shown(it.value()) + ';';
        out += '}';
    } else if (value.userType() == QMetaType::QByteArray) {
        out += value.toByteArray().toHex().toStdString();
    } else if (value.canConvert<QStringList>()) {
        for (const QString& item : value.toStringList())
            out += QString::fromLatin1(item.toUtf8().toHex()).toStdString() + ',';
    } else {
        out += QString::fromLatin1(value.toString().toUtf8().toHex()).toStdString();
    }
    return out;
}

std::string shown(const QSettings::SettingsMap& map)
{
    std::string out;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        out += it.key().toStdString() + '=' + shown(it.value()) + '\n';
    return out;
}

// The values of the text as the program reads them, without the one it changes.
std::string valuesOf(const QByteArray& text)
{
    QSettings::SettingsMap map;
    dc_settings::ini::parse(text, map);
    map.remove(QStringLiteral("rpc/user"));
    return shown(map);
}

// A file in the writer's own form (sections and keys in order, the value the program sets
// already there) is written back byte for byte; any other reads back as the same values.
TEST(SettingsRoundTrip, ValuesSurviveTwoRunsOfTheProgram)
{
    const struct
    {
        const char* name;
        QByteArray file;
        bool writersForm;
    } rows[] = {
        {"byte array with a NUL", QByteArray("[rpc]\nkey=@ByteArray(a\\0z)\nuser=round trip\n"),
         true},
        {"list of values with a doubled @",
         QByteArray("[gui]\ndoors=@@String(door), @Invalid()\n\n[rpc]\nuser=round trip\n"), true},
        {"list of texts with @", QByteArray("[gui]\ndoors=@@a, @@@b, c\n\n[rpc]\nuser=round trip\n"),
         true},
        {"typed values",
         QByteArray("[rpc]\nuser=round trip\n\n[wndmain]\nat=@@at\nnone=@Invalid()\n"
                    "pos=@Point(10 20)\nrect=@Rect(1 2 3 4)\nsize=@Size(400 601)\n"
                    "text=@String(a\\0z)\n"),
         true},
        {"encoded forms kept as written",
         QByteArray("[logging]\ndebug=A, @Variant(\\0\\0\\0\\x7f)\n\n[rpc]\nuser=round trip\n\n"
                    "[wndmain]\npos=@DateTime(\\0\\0\\0\\x10\\xff\\xff)\n"),
         true},
        {"escapes, quotes, comments",
         QByteArray("[rpc]\nuser=\"  spaced ; quoted = \"\nserver=\\x44\\x6f\\x6f\\x72\\0 x\n"
                    "; comment\nlong=first \\\n  second\n[Gr%C3%BC%U00DFe]\nk\\sub=@ByteArray(ab\\xff)\n"),
         false},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir.filePath(QStringLiteral("settings-%1.ini").arg(++index));
        writeFile(path, row.file);
        ASSERT_TRUE(runProgram(path, dir.path()));
        const QByteArray first = readFile(path);
        ASSERT_TRUE(runProgram(path, dir.path()));
        const QByteArray second = readFile(path);

        if (row.writersForm)
            EXPECT_EQ(first.toStdString(), row.file.toStdString());
        EXPECT_EQ(valuesOf(first), valuesOf(row.file)) << first.toStdString();
        EXPECT_EQ(second.toStdString(), first.toStdString());
        QSettings::SettingsMap saved;
        dc_settings::ini::parse(first, saved);
        EXPECT_EQ(saved.value(QStringLiteral("rpc/user")).toString(), QStringLiteral("round trip"));
    }
}

} // namespace
