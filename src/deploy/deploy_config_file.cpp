/*
 * Turns the bytes of an INI file into the key and value table of one group. decode() makes text of
 * the bytes, parseText() walks its lines, and parseValue() reads what follows the '=' of a key
 * inside the wanted group. read() reports a file it cannot open or decode, while parse() gives an
 * empty table for bytes that are no text. Keys go through keyOf() both when stored and when looked
 * up, and nameCase() decides for keys and group names alike whether letter case counts.
 */
#include "deploy_config_file.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTextCodec>

namespace {

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// One item of a value: quoted parts are kept as they are, blanks outside
// quotes only between other characters.
class Item
{
public:
    // Blanks are held back until another character proves them to be inside the item. For " a b "
    // the one between the letters is kept, and the last one is still pending when take() reads
    // m_text, so it is dropped.
    void addUnquoted(QChar c)
    {
        if (isBlank(c)) {
            m_pendingBlanks += c;
            return;
        }
        flushBlanks();
        m_text += c;
    }
    void addQuoted(QChar c)
    {
        flushBlanks();
        m_text += c;
        m_started = true;
    }
    void openQuote()
    {
        flushBlanks();
        m_started = true;
    }
    QString take()
    {
        const QString text = m_text;
        *this = Item();
        return text;
    }

private:
    // Leading blanks are discarded because nothing has started yet. After an opened quote they
    // count even if m_text is empty: "" followed by a blank and x gives a blank and x.
    void flushBlanks()
    {
        if (m_started || !m_text.isEmpty())
            m_text += m_pendingBlanks;
        m_pendingBlanks.clear();
    }

    QString m_text;
    QString m_pendingBlanks;
    bool m_started = false; // a quote opened: blanks after it are inside the item
};

} // namespace

// The scan ends with one item per unquoted comma plus one. A quote that is never closed runs to
// the end of the line, with any ';' or ',' in it taken as text.
DeployConfigFile::Value DeployConfigFile::parseValue(const QString &raw)
{
    QStringList items;
    Item item;
    bool quoted = false;
    for (const QChar c : raw) {
        if (quoted) {
            if (c == QLatin1Char('"'))
                quoted = false;
            else
                item.addQuoted(c);
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            item.openQuote();
        } else if (c == QLatin1Char(';')) {
            break;
        } else if (c == QLatin1Char(',')) {
            items << item.take();
        } else {
            item.addUnquoted(c);
        }
    }
    items << item.take();
    // A trailing comma is enough to make a list: "a," yields "a" and an empty item. The key is
    // still stored, so contains() finds it while text() gives nothing.
    if (items.size() > 1)
        return {};

    const QString text = items.first();
    // The quotes are gone by now, so a quoted value that starts with '@' is treated like an
    // unquoted one.
    if (!text.startsWith(QLatin1Char('@')))
        return {true, text};
    if (text.endsWith(QLatin1Char(')'))) {
        for (const QLatin1String prefix : {QLatin1String("@ByteArray("), QLatin1String("@String(")}) {
            // "@String(abc)" has 12 characters and its prefix 8, so mid(8, 3) leaves "abc".
            if (text.startsWith(prefix))
                return {true, text.mid(prefix.size(), text.size() - prefix.size() - 1)};
        }
        static const QRegularExpression otherType(QStringLiteral("^@(Variant|DateTime|Rect|Size|Point|Invalid)\\("));
        if (otherType.match(text).hasMatch())
            return {};
    }
    // One '@' is dropped as the escape of the other: "@@home" reads as "@home".
    if (text.startsWith(QLatin1String("@@")))
        return {true, text.mid(1)};
    return {true, text};
}

std::optional<QString> DeployConfigFile::decode(const QByteArray &content, QString *reason)
{
    const auto refuse = [reason](const QString &why) -> std::optional<QString> {
        if (reason)
            *reason = why;
        return std::nullopt;
    };
    QString text;
    const bool littleEndian = content.startsWith("\xFF\xFE");
    if (littleEndian || content.startsWith("\xFE\xFF")) {
        // An even size also keeps bytes[i + 1] below inside the array.
        if (content.size() % 2 != 0)
            return refuse(QStringLiteral("its UTF-16 text ends in the middle of a character"));
        text.reserve(content.size() / 2);
        const auto *bytes = reinterpret_cast<const uchar *>(content.constData());
        for (int i = 2; i < content.size(); i += 2) {
            // The letter A is 41 00 in little-endian order and 00 41 in big-endian order; both
            // give 0x0041. The loop starts at 2 to step over the mark.
            const ushort unit =
                littleEndian ? ushort(bytes[i] | bytes[i + 1] << 8) : ushort(bytes[i] << 8 | bytes[i + 1]);
            text += QChar(unit);
        }
        if (!text.isValidUtf16())
            return refuse(QStringLiteral("it is not valid UTF-16 text"));
    } else {
        const bool marked = content.startsWith("\xEF\xBB\xBF");
        // The mark is skipped by hand, so the codec is told not to look for one. The state counts
        // broken sequences, and its remainingChars shows a sequence cut off by the end of the
        // file.
        QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
        text = QTextCodec::codecForMib(106)->toUnicode(content.constData() + (marked ? 3 : 0),
                                                       content.size() - (marked ? 3 : 0), &state);
        if (state.invalidChars > 0 || state.remainingChars > 0)
            return refuse(QStringLiteral("it is not UTF-8 text, nor UTF-16 with a byte-order mark"));
    }
    // Plain ASCII saved as UTF-16 without a mark passes the UTF-8 check, as each zero byte is a
    // valid character there. This test is what catches it.
    if (text.contains(QChar(0)))
        return refuse(
            QStringLiteral("it holds NUL characters: no text, or UTF-16 without a byte-order mark"));
    return text;
}

DeployConfigFile DeployConfigFile::parse(const QByteArray &content, const QString &group)
{
    return parseText(decode(content).value_or(QString()), group);
}

DeployConfigFile DeployConfigFile::parseText(const QString &text, const QString &group)
{
    DeployConfigFile file;
    bool inGroup = false;
    // The pair comes first in the pattern, so that "\r\n" counts as one line end.
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\n|\r"));
    for (const QString &line : text.split(lineEnd)) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')))
            continue;
        if (trimmed.startsWith(QLatin1Char('['))) {
            const int close = trimmed.indexOf(QLatin1Char(']'));
            // Without a closing bracket the length is -1 and the rest of the line is the name. A
            // group that appears twice in the file adds to the same table.
            inGroup = trimmed.mid(1, close < 0 ? -1 : close - 1).trimmed().compare(group, nameCase()) == 0;
            continue;
        }
        // The first '=' divides the line, so a value may contain more of them.
        const int equals = line.indexOf(QLatin1Char('='));
        if (!inGroup || equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        // A repeated key replaces the earlier value even when the later one is a list and
        // therefore no text.
        if (!key.isEmpty())
            file.m_values.insert(file.keyOf(key), parseValue(line.mid(equals + 1)));
    }
    return file;
}

std::optional<DeployConfigFile> DeployConfigFile::read(const QString &path, const QString &group,
                                                        QString *reason)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (reason)
            *reason = file.errorString();
        return std::nullopt;
    }
    const std::optional<QString> text = decode(file.readAll(), reason);
    if (!text)
        return std::nullopt;
    return parseText(*text, group);
}

QString DeployConfigFile::keyOf(const QString &name) const
{
    return nameCase() == Qt::CaseSensitive ? name : name.toLower();
}

bool DeployConfigFile::contains(const QString &key) const
{
    return m_values.contains(keyOf(key));
}

// An empty result does not tell a missing key from an empty value; contains() does.
QString DeployConfigFile::text(const QString &key) const
{
    const Value value = m_values.value(keyOf(key));
    return value.isText ? value.text : QString();
}

// Words such as "no" and "off" count as true by this rule. A missing key gives the default Value,
// which is no text, and so false.
bool DeployConfigFile::truth(const QString &key) const
{
    const Value value = m_values.value(keyOf(key));
    return value.isText && !value.text.isEmpty() && value.text != QLatin1String("0") &&
           value.text.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
}
