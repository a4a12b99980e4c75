/*
 * Reads and writes the settings file's INI text as a QSettings custom format. parse splits the
 * bytes into logical lines with nextLine and tracks the current [section]. It unescapes keys and
 * values, turning each value into a text, a list or a typed value. Values in Qt's binary forms are
 * kept as a RawValue map of their text, so they are never decoded. write groups keys by their
 * first path part into sections and escapes keys and values so that parse reads them back.
 * readDevice and writeDevice plug both into QSettings through format.
 */
#include "ini_format.h"

#include <QFileDevice>
#include <QIODevice>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>

#include <sys/stat.h>

namespace dc_settings {
namespace ini {

namespace {

// Upper-case digits indexed by their value, used when escaping keys and section names.
const char hexDigits[] = "0123456789ABCDEF";

bool isSpace(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v';
}

// The bytes the line scanner must stop at: line ends, quote, comment sign, assignment sign and
// backslash.
bool isSpecial(char ch)
{
    return ch == '\n' || ch == '\r' || ch == '"' || ch == ';' || ch == '=' || ch == '\\';
}

int hexValue(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

// A logical line as a span of the data; equals is an absolute index into the data, not relative to
// start.
struct Line
{
    int start = 0;
    int length = 0;
    int equals = -1; // position of the first "=" outside quotes, -1 without one
};

// The next logical line from `pos` on: leading blanks and whole-line comments (";") are
// skipped, quotes and backslashes may carry a line over its line end, and an unquoted ";"
// ends it. False when nothing is left.
bool nextLine(const QByteArray& data, int& pos, Line& line)
{
    const int size = data.size();
    bool inQuotes = false;
    // The Line object is reused across calls, so equals is reset for each line.
    line.equals = -1;
    int start = pos;
    while (start < size && isSpace(data.at(start)))
        ++start;
    int i = start;
    while (i < size) {
        char ch = data.at(i);
        // Fast scan over ordinary bytes; reaching the end of the data in the middle of a line ends
        // the line there.
        while (!isSpecial(ch)) {
            if (++i == size)
                goto done;
            ch = data.at(i);
        }
        ++i;
        if (ch == '=') {
            if (!inQuotes && line.equals == -1)
                line.equals = i - 1;
        } else if (ch == '\n' || ch == '\r') {
            // A line end as the first character only moves the start forward; a line end inside
            // quotes belongs to the line.
            if (i == start + 1) {
                ++start;
            } else if (!inQuotes) {
                // The line end is not part of the line: pos stays on it, and the next call skips
                // it as a leading blank.
                --i;
                goto done;
            }
        } else if (ch == '\\') {
            // A backslash takes the next byte with it, so an escaped line end continues the line;
            // a CR LF or LF CR pair after it counts as one.
            if (i < size) {
                const char next = data.at(i++);
                if (i < size) {
                    const char after = data.at(i);
                    if ((next == '\n' && after == '\r') || (next == '\r' && after == '\n'))
                        ++i;
                }
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else { // ';'
            // A ';' as the line's first character makes the whole physical line a comment: it and
            // the blanks after it are skipped, and scanning goes on with the next line as this
            // one.
            if (i == start + 1) {
                while (i < size && data.at(i) != '\n' && data.at(i) != '\r')
                    ++i;
                while (i < size && isSpace(data.at(i)))
                    ++i;
                start = i;
            } else if (!inQuotes) {
                --i;
                goto done;
            }
        }
    }
done:
    pos = i;
    line.start = start;
    line.length = i - start;
    // An empty span at the end of the data returns false, which ends parse's loop.
    return line.length > 0;
}

// A key or section name: "\" separates groups, "%XX" and "%UXXXX" stand for characters.
QString unescapeKey(const QByteArray& data, int from, int to)
{
    QString result;
    int i = from;
    while (i < to) {
        const char ch = data.at(i);
        if (ch == '\\') {
            result += QLatin1Char('/');
            ++i;
            continue;
        }
        // Example: "%41" gives the character of code 0x41, and "%U00E9" gives U+00E9. If the
        // digits are not all hex or run past the end, the '%' is kept as a plain character.
        if (ch == '%' && i + 1 < to) {
            const int digits = data.at(i + 1) == 'U' ? 4 : 2;
            const int first = digits == 4 ? i + 2 : i + 1;
            if (first + digits <= to) {
                int value = 0;
                bool ok = true;
                for (int k = first; k < first + digits && ok; ++k) {
                    const int v = hexValue(data.at(k));
                    ok = v >= 0;
                    value = value * 16 + v;
                }
                if (ok) {
                    result += QChar(static_cast<ushort>(value));
                    i = first + digits;
                    continue;
                }
            }
        }
        // Any other byte becomes the Latin-1 character of the same code.
        result += QLatin1Char(ch);
        ++i;
    }
    return result;
}

// "a//b/" -> "a/b": the form in which QSettings looks keys up.
QString normalizedKey(const QString& key)
{
    QString result;
    result.reserve(key.size());
    for (const QChar c : key) {
        // Drops a slash at the start or right after another slash, so "/a" also becomes "a"; a
        // trailing slash is chopped below.
        if (c == QLatin1Char('/') && (result.isEmpty() || result.endsWith(QLatin1Char('/'))))
            continue;
        result += c;
    }
    if (result.endsWith(QLatin1Char('/')))
        result.chop(1);
    return result;
}

// Removes trailing spaces and tabs but never below index limit, so blanks that came from an escape
// or from quotes stay.
void chopTrailingBlanks(QString& text, int limit)
{
    int n = text.size() - 1;
    while (n >= limit && (text.at(n) == QLatin1Char(' ') || text.at(n) == QLatin1Char('\t')))
        text.truncate(n--);
}

// A value: quotes, backslash escapes, and unquoted commas that make it a list. Returns true
// for a list (in `list`), false for a single text (in `text`).
bool unescapeValue(const QByteArray& data, int from, int to, QString& text, QStringList& list)
{
    // Single-character escapes, each paired with the character it stands for.
    static const char simpleEscapes[][2] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                            {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                            {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    bool isList = false;
    bool inQuotes = false;
    bool quoted = false;
    bool chopAtEnd = true;
    int i = from;
    auto skipBlanks = [&] {
        while (i < to && (data.at(i) == ' ' || data.at(i) == '\t'))
            ++i;
    };
    skipBlanks();
    // Trailing blanks may only be trimmed from chopLimit on; it moves past each escape and closing
    // quote, so their output is never trimmed.
    int chopLimit = text.size();
    while (i < to) {
        const char ch = data.at(i);
        if (ch == '\\') {
            ++i;
            // A backslash at the very end adds nothing, and trailing blanks are then kept.
            if (i >= to) {
                chopAtEnd = false;
                break;
            }
            const char escaped = data.at(i++);
            bool simple = false;
            for (const auto& code : simpleEscapes) {
                if (escaped == code[0]) {
                    text += QLatin1Char(code[1]);
                    simple = true;
                    break;
                }
            }
            if (!simple) {
                const bool hex = escaped == 'x';
                const bool octal = escaped >= '0' && escaped <= '7';
                if (hex && i >= to) {
                    chopAtEnd = false;
                    break;
                }
                // \x needs at least one hex digit after it, while an octal escape already has its
                // first digit.
                if ((hex && hexValue(data.at(i)) >= 0) || octal) {
                    unsigned value = octal ? static_cast<unsigned>(escaped - '0') : 0;
                    while (i < to) {
                        const int digit = hex ? hexValue(data.at(i))
                                              : (data.at(i) >= '0' && data.at(i) <= '7'
                                                     ? data.at(i) - '0'
                                                     : -1);
                        if (digit < 0)
                            break;
                        // The value is kept to 16 bits, one UTF-16 unit, so long digit runs keep
                        // only their low bits. Example: \x41 and the octal \101 both give 0x41.
                        value = ((value << (hex ? 4 : 3)) | static_cast<unsigned>(digit)) & 0xffffU;
                        ++i;
                    }
                    text += QChar(static_cast<ushort>(value));
                    if (i >= to) {
                        chopAtEnd = false;
                        break;
                    }
                } else if (escaped == '\n' || escaped == '\r') {
                    // a line continued on the next line
                    if (i < to && (data.at(i) == '\n' || data.at(i) == '\r') && data.at(i) != escaped)
                        ++i;
                }
                // any other escaped character is dropped
            }
            chopLimit = text.size();
            continue;
        }
        // Quotes toggle. Text inside them, commas and blanks included, is copied as it is, and the
        // item is then never trimmed at its end.
        if (ch == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes) {
                skipBlanks();
                chopLimit = text.size();
            }
            continue;
        }
        if (ch == ',' && !inQuotes) {
            // Unquoted items lose their trailing blanks, and blanks after the comma are skipped.
            // Example: " a , b " gives the list "a", "b".
            if (!quoted)
                chopTrailingBlanks(text, chopLimit);
            if (!isList) {
                isList = true;
                list.clear();
            }
            list.append(text);
            text.clear();
            quoted = false;
            ++i;
            skipBlanks();
            chopLimit = 0;
            continue;
        }
        // Plain bytes up to the next backslash, quote or comma are copied as Latin-1 characters.
        int j = i + 1;
        while (j < to && data.at(j) != '\\' && data.at(j) != '"' && data.at(j) != ',')
            ++j;
        for (int k = i; k < j; ++k)
            text += QLatin1Char(data.at(k));
        i = j;
    }
    if (chopAtEnd && !quoted)
        chopTrailingBlanks(text, chopLimit);
    if (isList)
        list.append(text);
    return isList;
}

// The binary forms that only Qt's stream decoder reads.
bool isEncoded(const QString& text)
{
    return text.endsWith(QLatin1Char(')')) &&
           (text.startsWith(QLatin1String("@Variant(")) ||
            text.startsWith(QLatin1String("@DateTime(")));
}

QStringList splitArgs(const QString& text, int open)
{
    // The arguments between the '(' at index open and the final ')', split at single spaces.
    // Example: "@Size(3 4)" with open 5 gives "3" and "4".
    return text.mid(open + 1, text.size() - open - 2).split(QLatin1Char(' '));
}

QVariant textToVariant(const QString& text)
{
    // Typed forms need both the '@' prefix and the closing ')'. A form whose argument count does
    // not match falls through and stays a text, so "@Rect(1 2)" reads as that text.
    if (text.startsWith(QLatin1Char('@'))) {
        if (text.endsWith(QLatin1Char(')'))) {
            // "@ByteArray(" is 11 characters long; the characters between it and the final ')' are
            // narrowed back to bytes as Latin-1.
            if (text.startsWith(QLatin1String("@ByteArray(")))
                return QVariant(text.mid(11, text.size() - 12).toLatin1());
            if (text.startsWith(QLatin1String("@String(")))
                return QVariant(text.mid(8, text.size() - 9));
            if (text.startsWith(QLatin1String("@Rect("))) {
                const QStringList args = splitArgs(text, 5);
                if (args.size() == 4)
                    return QVariant(QRect(args[0].toInt(), args[1].toInt(), args[2].toInt(),
                                          args[3].toInt()));
            } else if (text.startsWith(QLatin1String("@Size("))) {
                const QStringList args = splitArgs(text, 5);
                if (args.size() == 2)
                    return QVariant(QSize(args[0].toInt(), args[1].toInt()));
            } else if (text.startsWith(QLatin1String("@Point("))) {
                const QStringList args = splitArgs(text, 6);
                if (args.size() == 2)
                    return QVariant(QPoint(args[0].toInt(), args[1].toInt()));
            } else if (text == QLatin1String("@Invalid()")) {
                return QVariant();
            }
        }
        // A doubled '@' is the writer's escape for a text that starts with '@', and one of the two
        // is removed.
        if (text.startsWith(QLatin1String("@@")))
            return QVariant(text.mid(1));
    }
    return QVariant(text);
}

// A list of texts, unless one item is a typed value ("@" and no second "@"): then every item
// is read as a value, each from its text as written ("@@" for a text that starts with "@").
QVariant listToVariant(const QStringList& list)
{
    QStringList texts = list;
    for (int i = 0; i < texts.size(); ++i) {
        if (!texts.at(i).startsWith(QLatin1Char('@')))
            continue;
        // A single '@' marks a typed item. Every item of the list as read is then converted, so
        // "@@" items lose one '@' through textToVariant.
        if (texts.at(i).size() < 2 || texts.at(i).at(1) != QLatin1Char('@')) {
            QVariantList values;
            for (const QString& item : list)
                values.append(textToVariant(item));
            return values;
        }
        // If no typed item turns up, each doubled '@' loses one and the list stays a list of
        // texts.
        texts[i].remove(0, 1);
    }
    return texts;
}

// ---- writing ----------------------------------------------------------------------------

void escapeKey(const QString& key, QByteArray& out)
{
    for (const QChar c : key) {
        const ushort ch = c.unicode();
        // '/' is written as a backslash, which unescapeKey turns back into '/'.
        if (ch == '/') {
            out += '\\';
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                   ch == '_' || ch == '-' || ch == '.') {
            out += static_cast<char>(ch);
        } else if (ch <= 0xff) {
            out += '%';
            out += hexDigits[ch / 16];
            out += hexDigits[ch % 16];
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += hexDigits[(ch >> shift) & 0xf];
        }
    }
}

void escapeText(const QString& text, QByteArray& out)
{
    bool needsQuotes = false;
    bool escapeNextIfDigit = false;
    const int start = out.size();
    for (const QChar c : text) {
        const ushort ch = c.unicode();
        // Unquoted, a ';' would end the line and a ',' would split a list, so a value with any of
        // these three characters is quoted as a whole.
        if (ch == ';' || ch == ',' || ch == '=')
            needsQuotes = true;
        // After a numeric escape, a following hex digit would be read as part of it, so it is
        // escaped too. Example: U+0001 followed by 'A' is written \x1\x41.
        if (escapeNextIfDigit && hexValue(ch < 0x80 ? static_cast<char>(ch) : 'g') >= 0) {
            out += "\\x" + QByteArray::number(ch, 16);
            continue;
        }
        escapeNextIfDigit = false;
        switch (ch) {
        case '\0':
            out += "\\0";
            escapeNextIfDigit = true;
            break;
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\v':
            out += "\\v";
            break;
        case '"':
        case '\\':
            out += '\\';
            out += static_cast<char>(ch);
            break;
        default:
            if (ch <= 0x1f || ch >= 0x7f) {
                out += "\\x" + QByteArray::number(ch, 16);
                escapeNextIfDigit = true;
            } else {
                out += static_cast<char>(ch);
            }
        }
    }
    // Leading or trailing spaces need quotes, because the reader skips leading blanks and trims
    // trailing ones of unquoted values.
    if (needsQuotes ||
        (start < out.size() && (out.at(start) == ' ' || out.at(out.size() - 1) == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

QString variantToText(const QVariant& value)
{
    switch (value.userType()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    // Bytes are widened one to one into Latin-1 characters; textToVariant narrows them back with
    // toLatin1.
    case QMetaType::QByteArray: {
        // Every byte, a NUL included, as the character of that code.
        const QByteArray bytes = value.toByteArray();
        return QLatin1String("@ByteArray(") + QString::fromLatin1(bytes.constData(), bytes.size()) +
               QLatin1Char(')');
    }
    case QMetaType::QRect: {
        const QRect r = value.toRect();
        return QStringLiteral("@Rect(%1 %2 %3 %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }
    case QMetaType::QSize: {
        const QSize s = value.toSize();
        return QStringLiteral("@Size(%1 %2)").arg(s.width()).arg(s.height());
    }
    case QMetaType::QPoint: {
        const QPoint p = value.toPoint();
        return QStringLiteral("@Point(%1 %2)").arg(p.x()).arg(p.y());
    }
    default: {
        QString text = value.toString();
        // A text that holds a NUL is written in the @String form, which textToVariant reads back
        // as that text.
        if (text.contains(QChar::Null))
            return QLatin1String("@String(") + text + QLatin1Char(')');
        // A leading '@' is doubled so that the reader does not take the text for a typed value.
        if (text.startsWith(QLatin1Char('@')))
            text.prepend(QLatin1Char('@'));
        return text;
    }
    }
}

void writeValue(const QVariant& value, QByteArray& out)
{
    if (isRaw(value)) {
        // The text as read; no "@" is doubled, so it reads back as the same raw value.
        const RawValue raw = RawValue::fromVariant(value);
        for (int i = 0; i < raw.items.size(); ++i) {
            if (i)
                out += ", ";
            escapeText(raw.items.at(i), out);
        }
        return;
    }
    const int type = value.userType();
    // A list of exactly one value is written as that value alone, so it reads back as a single
    // value. An empty list is written as @Invalid(), which reads back as no value.
    if (type == QMetaType::QStringList ||
        (type == QMetaType::QVariantList && value.toList().size() != 1)) {
        const QVariantList items = value.toList();
        if (items.isEmpty()) {
            out += "@Invalid()";
            return;
        }
        for (int i = 0; i < items.size(); ++i) {
            if (i)
                out += ", ";
            escapeText(variantToText(items.at(i)), out);
        }
        return;
    }
    escapeText(variantToText(value), out);
}

bool readDevice(QIODevice& device, QSettings::SettingsMap& map)
{
    parse(device.readAll(), map);
    // A line that was not understood costs that line only; the rest of the file stays.
    return true;
}

// A file written in part (a full disk, the file size limit) is not reported by Qt's file
// device, and the store would put it in the settings file's place: the file must hold every
// byte of the text, or the write fails and the settings file stays as it was.
bool writeDevice(QIODevice& device, const QSettings::SettingsMap& map)
{
    const QByteArray text = write(map);
    // A short write fails the store at once.
    if (device.write(text) != text.size())
        return false;
    // Only a file device can be checked for its size; for any other device a full write counts as
    // success.
    auto* const file = qobject_cast<QFileDevice*>(&device);
    if (!file)
        return true;
    struct stat info
    {
    };
    // flush moves Qt's buffer into the file first, so fstat sees the final size.
    return file->flush() && ::fstat(file->handle(), &info) == 0 && info.st_size == text.size();
}

} // namespace

namespace {
// Marker keys of a raw value. parse makes no other map values, so isRaw recognises a map that
// holds @raw as raw.
const QString rawKey = QStringLiteral("@raw");
const QString rawListKey = QStringLiteral("@list");
} // namespace

QVariant RawValue::toVariant() const
{
    QVariantMap map;
    map.insert(rawKey, items);
    map.insert(rawListKey, isList);
    return map;
}

RawValue RawValue::fromVariant(const QVariant& value)
{
    const QVariantMap map = value.toMap();
    return RawValue{map.value(rawKey).toStringList(), map.value(rawListKey).toBool()};
}

bool isRaw(const QVariant& value)
{
    return value.userType() == QMetaType::QVariantMap && value.toMap().contains(rawKey);
}

QSettings::Format format()
{
    // A function-local static: the format is registered on the first call only, and every later
    // call returns the same id.
    static const QSettings::Format registered =
        QSettings::registerFormat(QStringLiteral("ini"), readDevice, writeDevice);
    return registered;
}

bool parse(const QByteArray& text, QSettings::SettingsMap& out)
{
    bool ok = true;
    QString section;
    int pos = 0;
    Line line;
    while (nextLine(text, pos, line)) {
        // nextLine only returns spans of positive length, so line.start lies inside the text.
        const char first = text.at(line.start);
        const int end = line.start + line.length;
        if (first == '[') {
            // "]" is looked for within the line only, so that many open "[" lines cost no
            // more than the file's length.
            int close = line.start + 1;
            while (close < end && text.at(close) != ']')
                ++close;
            QByteArray name;
            // A section line without ']' marks the parse as failed, but its name is still taken
            // and runs to the end of the line.
            if (close >= end) {
                ok = false;
                name = text.mid(line.start + 1, line.length - 1);
            } else {
                name = text.mid(line.start + 1, close - line.start - 1);
            }
            name = name.trimmed();
            // [General] names the top level. A section that is really called General is written as
            // [%General], and reading drops the '%'.
            if (qstricmp(name.constData(), "general") == 0) {
                section.clear();
            } else if (qstricmp(name.constData(), "%general") == 0) {
                section = QString::fromLatin1(name.mid(1)) + QLatin1Char('/');
            } else {
                section = unescapeKey(name, 0, name.size()) + QLatin1Char('/');
            }
            continue;
        }
        if (line.equals == -1) {
            // A line without '=' marks the parse as failed unless it starts with ';', and parsing
            // goes on with the next line.
            if (first != ';')
                ok = false;
            continue;
        }
        int keyEnd = line.equals;
        // Blanks before '=' are not part of the key.
        while (keyEnd > line.start && (text.at(keyEnd - 1) == ' ' || text.at(keyEnd - 1) == '\t'))
            --keyEnd;
        // Section and key are normalised together, so keys that differ only in extra slashes land
        // on one entry. A later line with the same key replaces the earlier one.
        const QString key = normalizedKey(section + unescapeKey(text, line.start, keyEnd));
        // A key that is empty after normalising, as in "=1" or "/=1", is dropped and marks the
        // parse as failed.
        if (key.isEmpty()) {
            ok = false;
            continue;
        }
        QString single;
        QStringList list;
        const bool isList = unescapeValue(text, line.equals + 1, end, single, list);
        // If any item is in a binary form, the whole value is kept as its written text in a
        // RawValue, so writing it gives the same text back.
        bool encoded = isList ? false : isEncoded(single);
        for (const QString& item : qAsConst(list))
            encoded = encoded || isEncoded(item);
        if (encoded)
            out.insert(key, RawValue{isList ? list : QStringList(single), isList}.toVariant());
        else
            out.insert(key, isList ? listToVariant(list) : textToVariant(single));
    }
    return ok;
}

QByteArray write(const QSettings::SettingsMap& map)
{
    // Keys by section: the first part of a key names its section, keys without a group go
    // to [General]. The map is ordered, so [General] ("") comes first.
    QMap<QString, QList<QPair<QString, QVariant>>> sections;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // Only the first slash splits: "a/b/c" goes to section "a" as key "b/c", whose slash
        // escapeKey writes as a backslash.
        const int slash = it.key().indexOf(QLatin1Char('/'));
        const QString section = slash == -1 ? QString() : it.key().left(slash);
        const QString rest = slash == -1 ? it.key() : it.key().mid(slash + 1);
        sections[section].append(qMakePair(rest, it.value()));
    }
    QByteArray out;
    for (auto it = sections.cbegin(); it != sections.cend(); ++it) {
        if (!out.isEmpty())
            out += '\n';
        QByteArray name;
        if (it.key().isEmpty()) {
            name = "General";
        } else {
            escapeKey(it.key(), name);
            // The counterpart of parse's check: a section whose escaped name is General in any
            // letter case gets a leading '%'.
            if (qstricmp(name.constData(), "general") == 0)
                name.prepend('%');
        }
        out += '[' + name + "]\n";
        for (const auto& [key, value] : it.value()) {
            escapeKey(key, out);
            out += '=';
            writeValue(value, out);
            out += '\n';
        }
    }
    return out;
}

} // namespace ini
} // namespace dc_settings
