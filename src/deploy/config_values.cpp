#include "config_values.h"

#include <QDir>
#include <QRegularExpression>

std::optional<QString> ConfigValues::resolvePath(const QString &configFolder, const QString &value,
                                                 bool mustStayInside, QString *problem)
{
    // Written on Windows, read anywhere: a backslash separates folders here
    // even where the host would take it as part of a name.
    QString path = value;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // A drive letter makes a path absolute wherever the file is read: it was
    // written for Windows, and is none of this folder's business.
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    if (QDir::isAbsolutePath(path) || path.startsWith(QLatin1Char('/')) || drive.match(path).hasMatch())
        return value;
    QString folder = QDir::cleanPath(configFolder);
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    const QString resolved = QDir::cleanPath(folder + path);
    if (mustStayInside && (!resolved.startsWith(folder) || resolved.size() == folder.size())) {
        if (problem)
            *problem = QStringLiteral("%1 lies outside the folder of the configuration file").arg(value);
        return std::nullopt;
    }
    return resolved;
}

std::optional<QString> ConfigValues::parseMd5(const QString &value)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{32}$"));
    if (!hex.match(value).hasMatch())
        return std::nullopt;
    return value.toLower();
}
