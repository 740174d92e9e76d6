#pragma once

#include "system_utils.h"

#include <QPair>
#include <QString>
#include <QVector>

#include <functional>

// The computing half of SystemUtils' path and drive operations: no disk,
// registry or process access, so every rule is tested directly on any host.
namespace PathRules {

// Longest path the usability check accepts, counting the added separator.
constexpr int kMaxCheckedPathLength = 100;

// Backslashes become slashes, then every "//" becomes "/".
QString normalizeSlashes(QString path);

// Syntax checks with a readable reason in *error (when given).
bool isValidWindowsPath(const QString &path, QString *error);
bool isValidPosixPath(const QString &path, QString *error);

struct FormatCheck
{
    PathCheckResult result = PathCheckResult::Ok;
    QString preparedPath; // the path in the host's separators, ending in one
};

// Format and length steps of the usability check, for "C:\..." paths and
// for "/..." paths. Only Ok, InvalidFormat and TooLong come back.
FormatCheck checkWindowsPathFormat(const QString &path);
FormatCheck checkPosixPathFormat(const QString &path);

// Moves a path inside one profile (<root>/<profilesFolder>/<name>/...) to the
// console user's profile when that profile has a Downloads folder. The user
// name is only asked for when the path lies in a profile.
QString mapToProfile(const QString &path, const QString &profilesFolder, const std::function<QString()> &consoleUser,
                     const std::function<bool(const QString &)> &exists);

// Drive with the most free bytes; of equal counts the one listed last wins.
// Empty for no drives.
QString driveWithMostFreeSpace(const QVector<QPair<QString, quint64>> &drives);

// "major.minor.build" from a kernel version text such as "6.1.0-18-amd64"
// or "10.0.19045"; missing parts count as 0.
QString kernelVersionTriplet(const QString &kernelVersion);

} // namespace PathRules
