#include "private_file.h"

#include "failure_reason.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFile {

namespace {

using FailureReason::fail;
using FailureReason::systemError;

} // namespace

bool openForAppend(QFile &file, const QString &path, QString *reason)
{
    // O_NOFOLLOW refuses a link as the last component; O_NONBLOCK keeps a
    // planted FIFO from holding the open until a reader comes.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(reason, errno == ELOOP ? QStringLiteral("it is a link") : systemError());
    struct stat st
    {
    };
    QString refusal;
    if (::fstat(fd, &st) != 0)
        refusal = systemError();
    else if (!S_ISREG(st.st_mode))
        refusal = QStringLiteral("it is not a regular file");
    else if (st.st_uid != ::geteuid())
        refusal = QStringLiteral("it belongs to another user");
    else if (st.st_nlink != 1)
        refusal = QStringLiteral("it has more than one name");
    else if (::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND) != 0)
        refusal = systemError();
    if (!refusal.isEmpty()) {
        ::close(fd);
        return fail(reason, refusal);
    }
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(reason, file.errorString());
    }
    return true;
}

bool copyNew(const QString &source, const QString &target, QString *reason)
{
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (in < 0)
        return fail(reason, systemError());
    struct stat st
    {
    };
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return fail(reason, QStringLiteral("it is not a regular file"));
    }
    const QByteArray out_name = QFile::encodeName(target);
    const int out = ::open(out_name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        const QString error = systemError();
        ::close(in);
        return fail(reason, error);
    }

    bool ok = true;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t written = 0; ok && written < n;) {
            const ssize_t w = ::write(out, buffer + written, size_t(n - written));
            if (w < 0 && errno == EINTR)
                continue;
            ok = w > 0;
            written += w > 0 ? w : 0;
        }
        if (!ok)
            break;
    }
    QString error = ok ? QString() : systemError();
    ::close(in);
    // The copy may be run as the original could, and by nobody else.
    if (::fchmod(out, (st.st_mode & 0111) ? 0700 : 0600) != 0 && ok) {
        ok = false;
        error = systemError();
    }
    if (::close(out) != 0 && ok) {
        ok = false;
        error = systemError();
    }
    if (!ok) {
        ::unlink(out_name.constData());
        return fail(reason, error);
    }
    return true;
}

} // namespace PrivateFile
