#include "platform.h"
#include "platform_posix_overrides.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QString>

#include <sys/statvfs.h>
#include <unistd.h>

// Drives and processes on Linux: local disk filesystems from the mount table
// stand in for fixed drives, /proc for the process snapshot.

namespace platform {

namespace {

bool isLocalDiskFilesystem(const QString &type)
{
    static const QSet<QString> types = {
        QStringLiteral("ext2"),  QStringLiteral("ext3"),     QStringLiteral("ext4"),  QStringLiteral("xfs"),
        QStringLiteral("btrfs"), QStringLiteral("f2fs"),     QStringLiteral("jfs"),   QStringLiteral("reiserfs"),
        QStringLiteral("vfat"),  QStringLiteral("exfat"),    QStringLiteral("ntfs"),  QStringLiteral("ntfs3"),
        QStringLiteral("zfs"),   QStringLiteral("bcachefs"), QStringLiteral("fuseblk"),
    };
    return types.contains(type);
}

// Mount points in /proc/self/mountinfo escape blanks, tabs, newlines and
// backslashes as three octal digits.
QString unescapeMountPath(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(static_cast<char>(code));
                i += 3;
                continue;
            }
        }
        out.append(field.at(i));
    }
    return QFile::decodeName(out);
}

QString withTrailingSlash(QString path)
{
    if (!path.endsWith(QLatin1Char('/')))
        path.append(QLatin1Char('/'));
    return path;
}

// One entry per mounted local disk, the first mount point of each device, in
// mount-table order. Bind mounts of single files (common in containers) are
// not drives.
std::vector<Drive> mountedDisks()
{
    std::vector<Drive> result;
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return result;
    QSet<QByteArray> seenDevices;
    // Files in /proc report no size, so QFile::atEnd() cannot be trusted.
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const int separator = line.indexOf(" - ");
        if (separator < 0)
            continue;
        const QList<QByteArray> before = line.left(separator).split(' ');
        const QList<QByteArray> after = line.mid(separator + 3).split(' ');
        if (before.size() < 5 || after.isEmpty())
            continue;
        const QByteArray device = before.at(2);
        const QString mountPoint = unescapeMountPath(before.at(4));
        Drive drive;
        drive.root = withTrailingSlash(mountPoint).toStdString();
        drive.type = isLocalDiskFilesystem(QString::fromLatin1(after.at(0))) && QFileInfo(mountPoint).isDir()
                         && !seenDevices.contains(device)
            ? DriveType::Fixed
            : DriveType::Other;
        if (drive.type == DriveType::Fixed)
            seenDevices.insert(device);
        result.push_back(drive);
    }
    return result;
}

QString executableNameOf(const QString &procDir)
{
    QString target = QFile::symLinkTarget(procDir + QStringLiteral("/exe"));
    if (!target.isEmpty()) {
        const QString deleted = QStringLiteral(" (deleted)");
        if (target.endsWith(deleted))
            target.chop(deleted.size());
        return QFileInfo(target).fileName();
    }

    // The executable link is closed to us (another user, or a kernel
    // thread): the kernel's name is cut to 15 bytes, so prefer the program
    // name of the command line when it starts with that name.
    QFile commFile(procDir + QStringLiteral("/comm"));
    if (!commFile.open(QIODevice::ReadOnly))
        return {};
    const QString comm = QString::fromUtf8(commFile.readAll()).trimmed();
    QFile cmdlineFile(procDir + QStringLiteral("/cmdline"));
    if (cmdlineFile.open(QIODevice::ReadOnly)) {
        const QByteArray cmdline = cmdlineFile.readAll();
        const QString argv0 = QFileInfo(QFile::decodeName(cmdline.left(cmdline.indexOf('\0')))).fileName();
        if (!comm.isEmpty() && argv0.startsWith(comm))
            return argv0;
    }
    return comm;
}


// ZORV_FIXED_DRIVES, a colon-separated list of folders, replaces the drive
// list, so that tests and the demo never place a workspace on a real disk.
std::optional<std::vector<Drive>> drivesFromSetting()
{
    const QString setting = QString::fromStdString(runtimeOverride("ZORV_FIXED_DRIVES"));
    if (setting.isEmpty())
        return std::nullopt;
    std::vector<Drive> result;
    for (const QString &folder : setting.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        result.push_back(Drive{withTrailingSlash(folder).toStdString(), DriveType::Fixed});
    return result;
}

} // namespace

std::vector<Drive> drives()
{
    if (auto fromSetting = drivesFromSetting())
        return *fromSetting;
    // Only the administrator may pick a place on any disk; a normal user's
    // one usable "drive" is the home folder.
    if (geteuid() == 0)
        return mountedDisks();
    const QString home = QDir::homePath();
    if (home.isEmpty())
        return {};
    return {Drive{withTrailingSlash(home).toStdString(), DriveType::Fixed}};
}

std::optional<std::uint64_t> freeBytesAvailable(const std::string &path)
{
    struct statvfs info {};
    if (path.empty() || statvfs(path.c_str(), &info) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

std::optional<std::vector<std::string>> processExecutableNames()
{
    QDir proc(QStringLiteral("/proc"));
    if (!proc.exists())
        return std::nullopt;
    std::vector<std::string> names;
    const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        const QString name = executableNameOf(proc.absoluteFilePath(entry));
        if (!name.isEmpty())
            names.push_back(name.toStdString());
    }
    return names;
}

} // namespace platform
