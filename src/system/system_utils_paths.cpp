/*
 * Judges an install or workspace folder by trying it out, and turns the verdict into text for the
 * window. Both public checks settle their own early refusals and then share one sequence of
 * format, creation, write probe and free space, where the first failure decides the result. The
 * format rules come from PathRules, chosen by whether the platform's paths have drive letters.
 * Creating a folder and probing whether it can be renamed stand beside that sequence and report
 * plain success or failure.
 */
#include "system_utils.h"

#include "path_rules.h"
#include "platform.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

constexpr quint64 kInstallSpaceRequired = 5368709120ULL;  // 5 GiB
constexpr quint64 kWorkspaceSpaceRequired = 1073741824ULL; // 1 GiB

PathRules::FormatCheck checkFormat(const QString &path)
{
    return platform::pathsHaveDriveLetters() ? PathRules::checkWindowsPathFormat(path)
                                             : PathRules::checkPosixPathFormat(path);
}

// Removes an entry without following it when it is a link, so a planted link
// never leads the elevated installer to delete or truncate something else.
bool removeEntry(const QString &path)
{
    const QFileInfo info(path);
    // isDir() follows links, so a link to a directory would count as a directory; the isSymLink()
    // test keeps it away from removeRecursively().
    if (info.isSymLink() || !info.isDir())
        return QFile::remove(path);
    return QDir(path).removeRecursively();
}

bool canWriteIn(const QString &dir)
{
    const QString probe = dir + QStringLiteral("/temp_write_test.tmp");
    // exists() follows links and is false for a dangling one, so isSymLink() is asked as well. A
    // leftover of either kind would make the NewOnly open below fail.
    if (QFileInfo(probe).isSymLink() || QFileInfo::exists(probe)) {
        if (!QFile::remove(probe))
            return false;
    }
    QFile file(probe);
    // NewOnly: created here, never an entry someone else put in its place.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    file.close();
    file.remove();
    return true;
}

PathCheckResult checkUsable(const QString &path, quint64 spaceRequired)
{
    const PathRules::FormatCheck format = checkFormat(path);
    if (format.result != PathCheckResult::Ok)
        return format.result;

    const QString dir = QDir(format.preparedPath).absolutePath();
    // The write probe and the space query need a directory that exists, so it is created first. It
    // stays on disk even when a later step refuses the path.
    if (!QFileInfo::exists(dir) && !QDir().mkpath(dir))
        return PathCheckResult::NotAccessible;
    if (!canWriteIn(dir))
        return PathCheckResult::NotWritable;
    // Exactly the required amount passes, for example 5368709120 bytes for an install. A volume
    // whose free space cannot be read counts as 0 and is refused here too.
    if (SystemUtils::freeBytesAvailable(dir) < spaceRequired)
        return PathCheckResult::InsufficientSpace;
    return PathCheckResult::Ok;
}

} // namespace

PathCheckResult SystemUtils::checkInstallPath(const QString &path)
{
    if (path.isEmpty())
        return PathCheckResult::Empty;
    return checkUsable(path, kInstallSpaceRequired);
}

PathCheckResult SystemUtils::checkWorkspacePath(const QString &path, bool allowChange)
{
    if (path.isEmpty())
        return PathCheckResult::Empty;
    // With allowChange false, any path that is not empty is refused here, before the disk is
    // touched.
    if (!allowChange)
        return PathCheckResult::WorkspaceChangeNotAllowed;
    return checkUsable(path, kWorkspaceSpaceRequired);
}

QString SystemUtils::pathCheckMessage(PathCheckResult result)
{
    switch (result) {
    case PathCheckResult::Ok:
        return {};
    case PathCheckResult::Empty:
        return QCoreApplication::translate("MainWindow", "Path cannot be empty");
    case PathCheckResult::InvalidFormat:
        return QCoreApplication::translate("MainWindow", "Invalid path format");
    case PathCheckResult::NotWritable:
        return QCoreApplication::translate("MainWindow", "Path is not writable, need administrative privileges");
    case PathCheckResult::InsufficientSpace:
        return QCoreApplication::translate("MainWindow", "Insufficient disk space");
    case PathCheckResult::CannotCreate:
        return QCoreApplication::translate("MainWindow", "Path does not exist and cannot be created");
    case PathCheckResult::NotAccessible:
        return QCoreApplication::translate("MainWindow", "Path is not accessible, need administrative privileges");
    case PathCheckResult::TooLong:
        return QCoreApplication::translate("MainWindow", "Path is too long");
    case PathCheckResult::WorkspaceChangeNotAllowed:
        return QCoreApplication::translate("MainWindow", "Re-installation does not allow changes to Workspace path. "
                                                         "Please go to Setting in ZorvLauncher for migration.");
    }
    return {};
}

bool SystemUtils::isValidWindowsPath(const QString &path, QString *error)
{
    return PathRules::isValidWindowsPath(path, error);
}

bool SystemUtils::isValidPosixPath(const QString &path, QString *error)
{
    return PathRules::isValidPosixPath(path, error);
}

bool SystemUtils::isValidPath(const QString &path, QString *error)
{
    return platform::pathsHaveDriveLetters() ? isValidWindowsPath(path, error) : isValidPosixPath(path, error);
}

bool SystemUtils::createDirectory(const QString &path, QString *error)
{
    if (error)
        error->clear();
    // Backslashes are turned before the check, so "D:\Apps\Zorv" is validated, created and named
    // in the error text as "D:/Apps/Zorv".
    const QString slashed = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!isValidPath(slashed, error))
        return false;
    if (QDir(slashed).exists())
        return true;
    if (!QDir().mkpath(slashed)) {
        if (error)
            *error = QStringLiteral("Failed to create directory: %1").arg(slashed);
        return false;
    }
    return true;
}

bool SystemUtils::isDirectoryRenamable(const QString &path)
{
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return true;

    const QString dir = QDir(path).absolutePath();
    // The probe is a sibling on the same volume: "D:/Zorv" becomes "D:/Zorv_install_test" and is
    // then named back. A directory already bearing that name is deleted first, since it would
    // block the rename.
    const QString probe = dir + QStringLiteral("_install_test");
    if (QFileInfo(probe).isDir())
        removeEntry(probe);

    QDir fs;
    if (!fs.rename(dir, probe))
        return false;
    if (fs.rename(probe, dir))
        return true;
    // The directory keeps the probe name, and the next probe would delete it
    // as a leftover: refuse the directory and say where it went.
    qCritical() << "Cannot restore directory name:" << dir << "is now" << probe;
    return false;
}
