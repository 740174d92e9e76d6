/*
 * Opens the file first, checks its type on the open descriptor, then reads until the end or one
 * byte past the limit.
 */
#include "bounded_file.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::optional<QByteArray> readSmallRegularFile(const QString &path, qint64 limit)
{
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK keeps open() from waiting for a writer when the name is a FIFO.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;

    std::optional<QByteArray> result;
    struct stat st
    {
    };
    // Asking the descriptor, not the path, ties the check to the very file that is read.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // With a limit of 100 the buffer holds 101 bytes: a total of 101 means too long, 100
        // passes.
        QByteArray data(int(limit) + 1, Qt::Uninitialized);
        qint64 total = 0;
        bool failed = false;
        while (total < data.size()) {
            const ssize_t n = ::read(fd, data.data() + total, size_t(data.size() - total));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                failed = true;
                break;
            }
            if (n == 0)
                break;
            total += n;
        }
        if (!failed && total <= limit) {
            data.truncate(int(total));
            result = data;
        }
    }
    ::close(fd);
    return result;
}
