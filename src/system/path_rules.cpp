/*
 * Checks and rewrites path texts, picks a drive and shortens a kernel version, working from its
 * arguments alone. The syntax checks stop at the first broken rule and report it through fail();
 * the format checks first bring the path into the host's form, then test format before length.
 * What depends on the machine reaches mapToProfile() as callbacks and driveWithMostFreeSpace() as
 * a ready list.
 */
#include "path_rules.h"

#include <QDebug>
#include <QMap>
#include <QRegularExpression>
#include <QStringList>

namespace PathRules {

namespace {

// Returns false so that a check can store its reason and leave in one statement; error may be
// null.
bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

bool isReservedWindowsName(const QString &part)
{
    static const QStringList reserved = {
        QStringLiteral("CON"),  QStringLiteral("PRN"),  QStringLiteral("AUX"),  QStringLiteral("NUL"),
        QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3"), QStringLiteral("COM4"),
        QStringLiteral("COM5"), QStringLiteral("COM6"), QStringLiteral("COM7"), QStringLiteral("COM8"),
        QStringLiteral("COM9"), QStringLiteral("LPT1"), QStringLiteral("LPT2"), QStringLiteral("LPT3"),
        QStringLiteral("LPT4"), QStringLiteral("LPT5"), QStringLiteral("LPT6"), QStringLiteral("LPT7"),
        QStringLiteral("LPT8"), QStringLiteral("LPT9"),
    };
    // The list is in capitals, so raising the part makes the match ignore case: "nul" is refused
    // like "NUL".
    return reserved.contains(part.toUpper());
}

bool hasControlCharacter(const QString &part)
{
    for (const QChar c : part) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

} // namespace

QString normalizeSlashes(QString path)
{
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // One pass over the text, without looking again at what it produced: "a//b" becomes "a/b".
    path.replace(QStringLiteral("//"), QStringLiteral("/"));
    return path;
}

bool isValidWindowsPath(const QString &path, QString *error)
{
    if (path.isEmpty())
        return fail(error, QStringLiteral("Path is empty."));

    // Works on a copy because replace() edits in place. Skipping empty parts makes doubled and
    // trailing separators harmless here, and a path of separators alone ends up with no parts.
    const QStringList parts = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return fail(error, QStringLiteral("No valid directory or filename in path."));
    if (!parts.first().contains(QLatin1Char(':')))
        return fail(error, QStringLiteral("Path must start with a drive letter (e.g., C:)."));

    static const QRegularExpression forbidden(QStringLiteral("[<>:\"/\\\\|?*]"));
    for (const QString &part : parts) {
        // The drive part "C:" has to skip the rules below, since the forbidden set contains the
        // colon. "C:foo" doesn't end in one and is refused there.
        if (part.endsWith(QLatin1Char(':')))
            continue;
        if (part.trimmed().isEmpty())
            return fail(error, QStringLiteral("Invalid name: '%1'").arg(part));
        // Windows drops trailing dots and spaces from names, so the folder on disk would be called
        // something else than the path says.
        if (part.endsWith(QLatin1Char(' ')) || part.endsWith(QLatin1Char('.')))
            return fail(error, QStringLiteral("Name cannot end with space or dot: '%1'").arg(part));
        if (part.contains(forbidden))
            return fail(error, QStringLiteral("Invalid character in: '%1'").arg(part));
        if (isReservedWindowsName(part))
            return fail(error, QStringLiteral("Invalid reserved Windows name: '%1'").arg(part));
    }
    return true;
}

bool isValidPosixPath(const QString &path, QString *error)
{
    if (path.isEmpty())
        return fail(error, QStringLiteral("Path is empty."));

    const QString slashed = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!slashed.startsWith(QLatin1Char('/')))
        return fail(error, QStringLiteral("Path must be absolute (e.g., /opt)."));

    // "/" alone yields no parts and is accepted.
    const QStringList parts = slashed.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        // "." and ".." are refused rather than resolved, so an accepted path names its folder
        // without stepping upwards.
        if (part.trimmed().isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return fail(error, QStringLiteral("Invalid name: '%1'").arg(part));
        if (hasControlCharacter(part))
            return fail(error, QStringLiteral("Invalid character in: '%1'").arg(part));
    }
    return true;
}

FormatCheck checkWindowsPathFormat(const QString &path)
{
    FormatCheck check;
    check.preparedPath = QString(path).replace(QLatin1Char('/'), QLatin1Char('\\'));
    // The separator is added before matching and measuring: "C:" becomes "C:\" and fits the
    // format, and a path of 99 characters without one just reaches the limit of 100.
    if (!check.preparedPath.endsWith(QLatin1Char('\\')))
        check.preparedPath.append(QLatin1Char('\\'));

    // Same language as ^[A-Za-z]:\\([^*?"<>|:]+\\?)*$ : the backslash is not
    // among the excluded characters, so the groups collapse into one class.
    // This form cannot backtrack exponentially on long rejected input.
    static const QRegularExpression format(QStringLiteral("^[A-Za-z]:\\\\[^*?\"<>|:]*$"));
    if (!format.match(check.preparedPath).hasMatch())
        check.result = PathCheckResult::InvalidFormat;
    else if (check.preparedPath.size() > kMaxCheckedPathLength)
        check.result = PathCheckResult::TooLong;
    return check;
}

FormatCheck checkPosixPathFormat(const QString &path)
{
    FormatCheck check;
    check.preparedPath = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!check.preparedPath.endsWith(QLatin1Char('/')))
        check.preparedPath.append(QLatin1Char('/'));

    // The added slash doesn't disturb this check, which skips empty parts. The reason is dropped
    // because the caller gets a result code.
    if (!isValidPosixPath(check.preparedPath, nullptr))
        check.result = PathCheckResult::InvalidFormat;
    else if (check.preparedPath.size() > kMaxCheckedPathLength)
        check.result = PathCheckResult::TooLong;
    return check;
}

QString mapToProfile(const QString &path, const QString &profilesFolder, const std::function<QString()> &consoleUser,
                     const std::function<bool(const QString &)> &exists)
{
    QStringList parts = normalizeSlashes(path).split(QLatin1Char('/'));
    // Index 1 is the profiles folder on both systems: "C:/Users/ann" splits into "C:", "Users",
    // "ann", and "/home/ann" into an empty part, "home", "ann". Shorter paths come back with only
    // their slashes changed.
    if (parts.size() >= 3 && parts.at(1).compare(profilesFolder, Qt::CaseInsensitive) == 0) {
        const QString name = consoleUser();
        qInfo() << "current user name: " << name;
        const QString ownProfile = parts.at(2);
        // An empty name keeps the profile already in the path.
        if (!name.isEmpty())
            parts[2] = name;
        const QString downloads = (parts.mid(0, 3) << QStringLiteral("Downloads")).join(QLatin1Char('/'));
        qInfo() << "appDownloadDir: " << downloads;
        // The swap is made first and undone when the Downloads folder is missing. With console
        // user "bob", "C:/Users/ann/x" becomes "C:/Users/bob/x" only if "C:/Users/bob/Downloads"
        // exists.
        if (!exists(downloads))
            parts[2] = ownProfile;
    }
    return parts.join(QLatin1Char('/'));
}

QString driveWithMostFreeSpace(const QVector<QPair<QString, quint64>> &drives)
{
    QMap<quint64, QString> byFreeBytes;
    quint64 most = 0;
    for (const auto &drive : drives) {
        // insert() replaces the entry of an equal key, which is what lets the later of two equal
        // drives win.
        byFreeBytes.insert(drive.second, drive.first);
        most = qMax(most, drive.second);
    }
    // With no drives the map has no entry for 0, and value() returns an empty string.
    return byFreeBytes.value(most);
}

QString kernelVersionTriplet(const QString &kernelVersion)
{
    // Anchored at the start, with the second and third numbers optional: "6.1.0-18-amd64" gives
    // 6.1.0, "10" gives 10.0.0, and a text that doesn't begin with a digit gives 0.0.0.
    static const QRegularExpression leadingNumbers(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const QRegularExpressionMatch m = leadingNumbers.match(kernelVersion);
    QStringList numbers;
    for (int i = 1; i <= 3; ++i) {
        const QString n = m.hasMatch() ? m.captured(i) : QString();
        numbers << (n.isEmpty() ? QStringLiteral("0") : n);
    }
    return numbers.join(QLatin1Char('.'));
}

} // namespace PathRules
