/*
 * Hashes a file piece by piece, so memory use does not grow with its size; an empty digest means
 * it was unreadable or interrupted.
 */
#include "file_digest.h"

#include <QCryptographicHash>
#include <QFile>
#include <QThread>

namespace FileDigest {

QString md5Hex(const QString &filePath)
{
    QFile file(filePath);
    // Unbuffered: every read goes straight into our buffer, no second copy.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};

    QThread *thread = QThread::currentThread();
    QCryptographicHash hash(QCryptographicHash::Md5);
    char buffer[kReadSize];
    for (quint32 reads = 1;; ++reads) {
        const qint64 n = file.read(buffer, kReadSize);
        if (n < 0)
            return {};
        if (n == 0)
            break;
        hash.addData(buffer, static_cast<int>(n));
        // Checked after every 256th read, so a long hash can stop early.
        if (reads % 256 == 0 && thread->isInterruptionRequested())
            return {};
    }
    return QString::fromLatin1(hash.result().toHex());
}

bool matchesMd5(const QString &filePath, const QString &expectedMd5)
{
    const QString actual = md5Hex(filePath);
    // Without the empty check, an unreadable file would match an empty expectation. toHex already
    // gives lower case.
    return !actual.isEmpty() && actual == expectedMd5.toLower();
}

} // namespace FileDigest
