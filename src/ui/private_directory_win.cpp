#include "private_directory.h"

#include <QDir>
#include <QFileInfo>

// The temporary directory on Windows lies in the user's own profile, which
// other users cannot enter; creating the folder is all there is to do.
namespace PrivateDirectory {

bool prepare(const QString &path, QString *reason)
{
    const QFileInfo info(path);
    if (info.isSymLink() || (info.exists() && !info.isDir())) {
        if (reason)
            *reason = QStringLiteral("it is a link or not a folder");
        return false;
    }
    if (!QDir().mkpath(path)) {
        if (reason)
            *reason = QStringLiteral("cannot create the folder");
        return false;
    }
    return true;
}

bool isOwn(const QString &path)
{
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
}

} // namespace PrivateDirectory
