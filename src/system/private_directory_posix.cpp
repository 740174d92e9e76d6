#include "private_directory.h"

#include "failure_reason.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateDirectory {

namespace {

using FailureReason::fail;
using FailureReason::systemError;

} // namespace

bool prepare(const QString &path, QString *reason)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st
    {
    };
    if (::lstat(native.constData(), &st) != 0) {
        if (errno != ENOENT)
            return fail(reason, systemError());
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            return fail(reason, QStringLiteral("cannot create the parent folder"));
        // Someone else may create it first; the checks below judge whatever
        // stands there then.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return fail(reason, systemError());
    }

    // The checks and the change of mode go through one descriptor of the
    // folder itself, so a link put in its place meanwhile is never followed.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            return fail(reason, QStringLiteral("it is a link or not a folder"));
        return fail(reason, systemError());
    }
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok) {
        fail(reason, systemError());
    } else if (st.st_uid != ::geteuid()) {
        ok = fail(reason, QStringLiteral("it belongs to another user"));
    } else if ((st.st_mode & 0077) != 0 && ::fchmod(fd, 0700) != 0) {
        ok = fail(reason, systemError());
    }
    ::close(fd);
    return ok;
}

bool isOwn(const QString &path)
{
    struct stat st
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

QString prepareOrBeside(const QString &path, QString *refusal)
{
    if (prepare(path, refusal))
        return path;
    // mkdtemp makes a folder that did not exist, mode 0700, so nobody can
    // have prepared it.
    return createFresh(QFileInfo(path).absolutePath(), QFileInfo(path).fileName() + QLatin1Char('-'));
}

QString createFresh(const QString &parent, const QString &prefix, QString *reason)
{
    QByteArray name = QFile::encodeName(parent + QLatin1Char('/') + prefix) + "XXXXXX";
    if (!::mkdtemp(name.data())) {
        fail(reason, systemError());
        return {};
    }
    return QFile::decodeName(name);
}

} // namespace PrivateDirectory
