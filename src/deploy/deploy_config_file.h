#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

// One group of an INI configuration file, read the way administrators write
// it. Values are taken as written: a backslash is an ordinary character, so
// "C:\Zorv\WorkSpace", "\\server\share\setup.exe" and a secret with a
// backslash arrive unchanged (Qt's INI reader takes a backslash as an escape
// and drops it with the character after it). The rest of the syntax is Qt's:
// UTF-8 with or without a byte-order mark, or UTF-16 (either byte order)
// with one, as Windows PowerShell and Notepad save it; "[group]" lines; "key=value" lines
// with key and value trimmed, the last of a repeated key winning; a line that
// starts with ';' is a comment, and so is the rest of a line after an
// unquoted ';'; double quotes keep spaces, commas and semicolons; an unquoted
// comma makes a list; "@ByteArray(text)", "@String(text)" and "@@" read as
// Qt reads them, other serialised values of Qt's ("@Variant(...)", ...) are
// no text. Group and key names ignore letter case where Qt's reader ignores
// it (Windows) and only there.
class DeployConfigFile final
{
public:
    // The text of a file's bytes; nothing, with the reason, when they are
    // not text in one of the encodings above (a NUL character, a broken
    // sequence, UTF-16 without its byte-order mark), since the values of
    // such a file would arrive changed or not at all.
    static std::optional<QString> decode(const QByteArray &content, QString *reason = nullptr);
    // The group in content, the bytes of a file; empty when they are no text.
    static DeployConfigFile parse(const QByteArray &content, const QString &group);
    // The group in the file at path; nothing, with the reason, when the file
    // cannot be read or is no text.
    static std::optional<DeployConfigFile> read(const QString &path, const QString &group,
                                                QString *reason = nullptr);

    bool contains(const QString &key) const;
    // The value of key when it is one text; empty when the key is missing or
    // holds a list or a serialised value of another type.
    QString text(const QString &key) const;
    // Qt's rule for a truth value: true for any text except an empty one,
    // "0" and "false" in any letter case; false for a list or another type.
    bool truth(const QString &key) const;

private:
    // One source per platform.
    static Qt::CaseSensitivity nameCase();
    QString keyOf(const QString &name) const;

    struct Value
    {
        bool isText = false;
        QString text;
    };
    static Value parseValue(const QString &raw);
    static DeployConfigFile parseText(const QString &text, const QString &group);

    QHash<QString, Value> m_values;
};
