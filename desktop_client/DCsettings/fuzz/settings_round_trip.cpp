// Fuzz target: the settings file's reader and writer, as two runs of the program use them.
// - The input as a settings file: what is written of it reads back as the same keys and values
//   (type and content), and writing that again gives the same text. So a value read from the
//   user's file survives any number of saves and restarts unchanged.
// - The input's lines as values the program may store (texts, byte arrays, a list of texts, a
//   list of values): written and read again, each is the value that was stored.
#include "../src/ini_format.h"

#include <fuzz_check.h>

#include <QSettings>
#include <QStringList>
#include <QVariant>

#include <cstdint>

namespace {

// A list of values that are all texts, as a list of texts; anything else as it is. The writer
// writes both alike (a text item that starts with "@" gets a second one), so a list of values
// whose typed items turned out to be texts reads back as a list of texts.
QVariant listOfTexts(const QVariant& value)
{
    if (value.userType() != QMetaType::QVariantList)
        return value;
    QStringList texts;
    for (const QVariant& item : value.toList()) {
        if (item.userType() != QMetaType::QString)
            return value;
        texts.append(item.toString());
    }
    return texts;
}

// Same type and same content: QVariant's own == converts between types ("1" equals 1).
bool same(const QVariant& first, const QVariant& second)
{
    const QVariant a = listOfTexts(first), b = listOfTexts(second);
    if (a.userType() != b.userType())
        return false;
    if (a.userType() == QMetaType::QVariantList) {
        const QVariantList x = a.toList(), y = b.toList();
        if (x.size() != y.size())
            return false;
        for (int i = 0; i < x.size(); ++i) {
            if (!same(x.at(i), y.at(i)))
                return false;
        }
        return true;
    }
    if (a.userType() == QMetaType::QVariantMap) {
        const QVariantMap x = a.toMap(), y = b.toMap();
        if (x.keys() != y.keys())
            return false;
        for (auto it = x.cbegin(); it != x.cend(); ++it) {
            if (!same(it.value(), y.value(it.key())))
                return false;
        }
        return true;
    }
    return a == b;
}

bool same(const QSettings::SettingsMap& a, const QSettings::SettingsMap& b)
{
    if (a.keys() != b.keys())
        return false;
    for (auto it = a.cbegin(); it != a.cend(); ++it) {
        if (!same(it.value(), b.value(it.key())))
            return false;
    }
    return true;
}

// Values made of the input's lines, under keys of one group.
QSettings::SettingsMap storedValues(const QByteArray& input)
{
    QSettings::SettingsMap map;
    const QList<QByteArray> lines = input.split('\n');
    QStringList texts;
    QVariantList values;
    for (int i = 0; i < lines.size() && i < 16; ++i) {
        const QString text = QString::fromUtf8(lines.at(i));
        map.insert(QStringLiteral("stored/text%1").arg(i), text);
        map.insert(QStringLiteral("stored/bytes%1").arg(i), lines.at(i));
        texts.append(text);
        values.append(text);
    }
    // A list of one reads back as its item, an empty one as no value: both as in Qt's format.
    if (texts.size() >= 2)
        map.insert(QStringLiteral("stored/texts"), texts);
    values.append(QVariant()); // an item that is no text makes it a list of values
    map.insert(QStringLiteral("stored/values"), values);
    return map;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace dc_settings;
    const QByteArray file(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QSettings::SettingsMap read;
    ini::parse(file, read);

    // The first run saves; the next one reads that and saves again.
    const QByteArray saved = ini::write(read);
    QSettings::SettingsMap reread;
    FUZZ_CHECK(ini::parse(saved, reread));
    FUZZ_CHECK(same(reread, read));
    FUZZ_CHECK(ini::write(reread) == saved);

    const QSettings::SettingsMap stored = storedValues(file);
    QSettings::SettingsMap loaded;
    FUZZ_CHECK(ini::parse(ini::write(stored), loaded));
    FUZZ_CHECK(same(loaded, stored));
    return 0;
}
