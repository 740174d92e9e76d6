#include "private_file.h"

#include "failure_reason.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFile {

namespace {

using FailureReason::fail;
using FailureReason::systemError;

// A descriptor closed when it goes out of scope.
class Descriptor final
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    // Closes now and says whether the close went well: a delayed write
    // error of some file systems surfaces only here.
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }
    void reset(int fd = -1)
    {
        close();
        m_fd = fd;
    }

private:
    int m_fd;
};

// The folder of path, opened, and the name in it, so that the scratch file
// and the rename happen in one folder even if a name on the way is swapped.
struct Place
{
    Descriptor folder;
    QByteArray name;
};

bool openPlace(const QString &path, Place &place, QString *reason)
{
    const QFileInfo info(path);
    place.name = QFile::encodeName(info.fileName());
    if (place.name.isEmpty() || place.name == "." || place.name == "..")
        return fail(reason, QStringLiteral("it is a folder"));
    place.folder.reset(
        ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!place.folder.isValid())
        return fail(reason, systemError());
    struct stat st
    {
    };
    if (::fstatat(place.folder.get(), place.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode))
        return fail(reason, QStringLiteral("it is a folder"));
    return true;
}

// A new file of ours beside the name; its name in *scratch.
int createScratch(const Place &place, QByteArray *scratch)
{
    // Within the longest name a folder takes.
    const QByteArray stem = '.' + place.name.left(200) + '.';
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray candidate = stem + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        const int fd = ::openat(place.folder.get(), candidate.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) {
            *scratch = candidate;
            return fd;
        }
    }
    return -1;
}

// Every byte, or false with errno set (a write that takes nothing means a full disk).
bool writeAll(int fd, const char *data, size_t size)
{
    for (size_t written = 0; written < size;) {
        const ssize_t w = ::write(fd, data + written, size - written);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            if (w == 0)
                errno = ENOSPC;
            return false;
        }
        written += size_t(w);
    }
    return true;
}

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
        ok = writeAll(out, buffer, size_t(n));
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

bool replaceWhole(const QString &path, const QByteArray &content, QString *reason)
{
    Place place;
    if (!openPlace(path, place, reason))
        return false;
    QByteArray scratch;
    Descriptor file(createScratch(place, &scratch));
    if (!file.isValid())
        return fail(reason, systemError());
    // Only a complete file on the disk takes the name: each write, the
    // flush and the close are checked before the rename.
    const bool complete = writeAll(file.get(), content.constData(), size_t(content.size())) &&
                          ::fchmod(file.get(), 0644) == 0 && ::fsync(file.get()) == 0 && file.close();
    if (!complete || ::renameat(place.folder.get(), scratch.constData(), place.folder.get(),
                                place.name.constData()) != 0) {
        const QString error = systemError();
        file.reset();
        ::unlinkat(place.folder.get(), scratch.constData(), 0);
        return fail(reason, error);
    }
    // The new name itself reaches the disk; a folder that cannot be synced
    // (some network file systems) still has it.
    ::fsync(place.folder.get());
    return true;
}

bool canReplace(const QString &path, QString *reason)
{
    Place place;
    if (!openPlace(path, place, reason))
        return false;
    QByteArray scratch;
    Descriptor file(createScratch(place, &scratch));
    if (!file.isValid())
        return fail(reason, systemError());
    file.reset();
    ::unlinkat(place.folder.get(), scratch.constData(), 0);
    return true;
}

} // namespace PrivateFile
