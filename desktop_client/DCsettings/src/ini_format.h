#pragma once
// The settings file's reader and writer: the INI text that QSettings reads and writes, with
// one difference. Values stored in the binary forms "@Variant(...)" and "@DateTime(...)" are
// never decoded: a file that the user may edit must not reach Qt's stream decoder (a crafted
// value asks it for gigabytes). Such a value is kept as its text (a RawValue) and written
// back as the same text; readers of the settings take it as unreadable.

#include <QByteArray>
#include <QSettings>
#include <QStringList>
#include <QVariant>

namespace dc_settings {
namespace ini {

// A value kept as its text, never decoded: one text, or the items of a list. In the store it
// is a QVariantMap with the key rawKey (a type the reader makes for nothing else), so that
// no custom meta type has to outlive the process's exit-time clean-up.
struct RawValue
{
    QStringList items;
    bool isList = false;

    QVariant toVariant() const;
    static RawValue fromVariant(const QVariant& value);
};

// The settings format, registered with QSettings on first use (file extension "ini").
QSettings::Format format();

// Parses INI text into full keys ("group/key") and values. Returns false when a line could
// not be understood (a section without "]", a line without "="); everything else is read.
bool parse(const QByteArray& text, QSettings::SettingsMap& out);

// Writes keys and values as INI text that QSettings' own INI format reads back alike.
QByteArray write(const QSettings::SettingsMap& map);

bool isRaw(const QVariant& value);

} // namespace ini
} // namespace dc_settings
