#include "instance_key_folder.h"
#include "private_directory.h"
#include "startup.h"

#include <QDebug>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// A System V segment (what QSharedMemory uses here) is keyed by a file in the
// shared temporary folder and guarded by a semaphore that anyone can plant at
// zero, so another user could make every start wait for ever or refuse. A
// lock on a key file in a folder of our own has none of that: nobody else can
// reach the file, the kernel drops the lock when the holder dies, and asking
// for it never waits.

namespace {

const char kKeyFileName[] = "ZorvDeployToolMutex.lock";

// A folder that only the running user can write to: ours, and closed to
// writes by the group and others.
bool onlyWeCanWrite(const QString &dir)
{
    struct stat st
    {
    };
    return !dir.isEmpty() && ::stat(QFile::encodeName(dir).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

InstanceKeyPlaces instanceKeyPlaces()
{
    InstanceKeyPlaces places;
    places.runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    places.root = ::geteuid() == 0;
    places.homeDir = QDir::homePath();
    return places;
}

QString instanceKeyFolder(const InstanceKeyPlaces &places)
{
    if (onlyWeCanWrite(places.runtimeDir))
        return places.runtimeDir;
    if (places.root && onlyWeCanWrite(places.rootRunDir))
        return places.rootRunDir;
    // A folder of its own rather than the home folder itself: the key file
    // has no business among the user's files.
    if (onlyWeCanWrite(places.homeDir)) {
        const QString folder = places.homeDir + QStringLiteral("/.zorv-deploy-tool");
        if (PrivateDirectory::prepare(folder))
            return folder;
    }
    return {};
}

struct SingleInstanceGuard::Held
{
    int fd = -1;
    ~Held()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

SingleInstanceGuard::SingleInstanceGuard() = default;
SingleInstanceGuard::~SingleInstanceGuard() = default;

bool SingleInstanceGuard::acquire()
{
    const QString folder = instanceKeyFolder(instanceKeyPlaces());
    // Without a folder of our own there is no key that another user could
    // not block; the start goes on rather than refusing every run.
    if (folder.isEmpty()) {
        qWarning() << "No private folder for the single-instance key; not guarding";
        return true;
    }
    const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(kKeyFileName));
    // O_CLOEXEC: an installer started later must not inherit the lock and keep
    // it after we are gone.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat st
    {
    };
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        if (fd >= 0)
            ::close(fd);
        qWarning() << "Single-instance key file refused:" << QFile::decodeName(path);
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return !held;
    }
    m_held = std::make_unique<Held>();
    m_held->fd = fd;
    return true;
}
