/*
 * Gives every operation of the interface a fixed answer without touching registry, disk or
 * processes. The same members are defined in the other system_utils sources, so linking a body
 * from here together with its counterpart there gives a duplicate definition.
 */
#include "system_utils.h"

// Placeholder bodies so that users of the interface link; replaced part by part.

QString SystemUtils::getCid() { return {}; }
QString SystemUtils::launcherDataDir() { return {}; }
QString SystemUtils::workspacePath(bool *isDefault)
{
    // The flag is written even here, so a caller that passes an uninitialised bool can still read
    // it.
    if (isDefault)
        *isDefault = true;
    return {};
}
QString SystemUtils::defaultInstallPath(bool, const QString &) { return {}; }
QString SystemUtils::defaultLauncherInstallDir(bool) { return {}; }
bool SystemUtils::findInstalledLauncher(QString *) { return false; }
bool SystemUtils::isFirstInstall() { return true; }
QString SystemUtils::osVersionString() { return {}; }
QString SystemUtils::systemLanguage() { return QStringLiteral("en"); }
QString SystemUtils::mapToConsoleUser(const QString &path) { return path; }
QString SystemUtils::driveWithMostFreeSpace() { return {}; }
quint64 SystemUtils::freeBytesAvailable(const QString &) { return 0; }
// The two path checks accept everything, while isValidPath() and createDirectory() below refuse
// everything; callers using both see opposite answers.
PathCheckResult SystemUtils::checkInstallPath(const QString &) { return PathCheckResult::Ok; }
PathCheckResult SystemUtils::checkWorkspacePath(const QString &, bool) { return PathCheckResult::Ok; }
QString SystemUtils::pathCheckMessage(PathCheckResult) { return {}; }
bool SystemUtils::isValidWindowsPath(const QString &, QString *) { return false; }
bool SystemUtils::isValidPosixPath(const QString &, QString *) { return false; }
bool SystemUtils::isValidPath(const QString &, QString *) { return false; }
bool SystemUtils::createDirectory(const QString &, QString *) { return false; }
// True means "nothing blocks the directory", the same answer the real probe gives for a missing
// path.
bool SystemUtils::isDirectoryRenamable(const QString &) { return true; }
QStringList SystemUtils::runningProductProcesses(bool, bool) { return {}; }
bool SystemUtils::isProcessRunning(const QString &) { return false; }
bool SystemUtils::launchDetached(const QString &, const QStringList &) { return false; }
// The constant false means that no installer counts as verified with this body.
bool SystemUtils::verifyInstallerSignature(const QString &) { return false; }
QString SystemUtils::certificateThumbprint(const QByteArray &) { return {}; }
