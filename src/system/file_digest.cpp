#include "file_digest.h"

#include "md5.h"

#include <QFile>
#include <QThread>

#include <vector>

namespace FileDigest {

namespace {

// Reads until count bytes or the end of the file (count < 0), feeding the
// hash; the number of bytes read, or -1 on a read failure or interruption.
qint64 feed(QFile &file, qint64 count, Md5 &hash)
{
    QThread *thread = QThread::currentThread();
    std::vector<char> buffer(static_cast<size_t>(kReadSize));
    qint64 total = 0;
    while (count < 0 || total < count) {
        const qint64 want = count < 0 ? kReadSize : qMin(kReadSize, count - total);
        const qint64 n = file.read(buffer.data(), want);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        hash.addData(buffer.data(), n);
        total += n;
        if (thread->isInterruptionRequested())
            return -1;
    }
    return total;
}

} // namespace

QString md5Hex(const QString &filePath)
{
    QFile file(filePath);
    // Unbuffered: every read goes straight into our buffer, no second copy.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    Md5 hash;
    if (feed(file, -1, hash) < 0)
        return {};
    return hash.hexResult();
}

bool addPrefix(QFile &file, qint64 count, Md5 &hash)
{
    if (!file.seek(0))
        return false;
    return feed(file, count, hash) == count;
}

bool digestsMatch(const QString &actualMd5, const QString &expectedMd5)
{
    return !expectedMd5.isEmpty() && !actualMd5.isEmpty() && actualMd5.toLower() == expectedMd5.toLower();
}

} // namespace FileDigest
