#include "file_digest.h"

#include "md5.h"

#include <QFile>
#include <QThread>

#include <vector>

namespace FileDigest {

namespace {

// Reads to the end of the file, feeding the hash; false on a read failure
// or interruption.
bool feed(QFile &file, Md5 &hash)
{
    QThread *thread = QThread::currentThread();
    std::vector<char> buffer(static_cast<size_t>(kReadSize));
    for (;;) {
        const qint64 n = file.read(buffer.data(), kReadSize);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        hash.addData(buffer.data(), n);
        if (thread->isInterruptionRequested())
            return false;
    }
}

} // namespace

QString md5Hex(const QString &filePath)
{
    QFile file(filePath);
    // Unbuffered: every read goes straight into our buffer, no second copy.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    Md5 hash;
    if (!feed(file, hash))
        return {};
    return hash.hexResult();
}

bool digestsMatch(const QString &actualMd5, const QString &expectedMd5)
{
    return !expectedMd5.isEmpty() && !actualMd5.isEmpty() && actualMd5.toLower() == expectedMd5.toLower();
}

} // namespace FileDigest
