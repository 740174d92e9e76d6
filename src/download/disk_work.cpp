#include "disk_work.h"

#include "file_digest.h"
#include "md5.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

namespace DiskWork {

namespace {

std::mutex g_threadMutex;
QThread *g_thread = nullptr;
QObject *g_context = nullptr;

void stopThread()
{
    std::lock_guard<std::mutex> lock(g_threadMutex);
    if (!g_thread)
        return;
    // Long reads (a digest of a large file) check for this between pieces.
    g_thread->requestInterruption();
    g_thread->quit();
    g_thread->wait();
    delete g_context;
    delete g_thread;
    g_context = nullptr;
    g_thread = nullptr;
}

QObject *context()
{
    std::lock_guard<std::mutex> lock(g_threadMutex);
    if (!g_thread) {
        g_thread = new QThread;
        g_thread->setObjectName(QStringLiteral("DownloadDisk"));
        g_context = new QObject;
        g_context->moveToThread(g_thread);
        g_thread->start();
        qAddPostRoutine(stopThread);
    }
    return g_context;
}

} // namespace

void post(std::function<void()> work)
{
    QMetaObject::invokeMethod(context(), std::move(work), Qt::QueuedConnection);
}

void Ticket::drop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dropped = true;
}

void Ticket::deliver(std::function<void()> call)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_dropped)
        QMetaObject::invokeMethod(m_receiver, std::move(call), Qt::QueuedConnection);
}

} // namespace DiskWork

namespace {

// A write that fills the disk is cut short without an error; only the next
// one fails and says why, so the rest is written until it does.
bool writeWhole(QFile &file, const QByteArray &data)
{
    const char *next = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const qint64 written = file.write(next, left);
        if (written <= 0)
            return false;
        next += written;
        left -= written;
    }
    return true;
}

} // namespace

struct TransferFile::State
{
    // Held for each step on the disk thread and by abandon(), which is how
    // abandon() knows that nothing is written after it returns.
    std::mutex mutex;
    std::unique_ptr<QFile> file;
    Md5 hash;
    QString error;
    QObject *receiver = nullptr;
    bool dropped = false;

    void deliver(std::function<void()> call)
    {
        if (!dropped)
            QMetaObject::invokeMethod(receiver, std::move(call), Qt::QueuedConnection);
    }

    void fail(const QString &why)
    {
        if (error.isEmpty())
            error = why.isEmpty() ? QStringLiteral("Write error") : why;
    }
};

TransferFile::TransferFile(std::unique_ptr<QFile> file, QObject *receiver) : d(std::make_shared<State>())
{
    d->file = std::move(file);
    d->receiver = receiver;
}

TransferFile::~TransferFile()
{
    abandon();
}

void TransferFile::begin(qint64 keep)
{
    DiskWork::post([d = d, keep] {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (d->dropped)
            return;
        QFile &file = *d->file;
        d->hash.reset();
        if (file.size() != keep && !file.resize(keep)) {
            d->fail(file.errorString());
            return;
        }
        if (keep > 0 && !FileDigest::addPrefix(file, keep, d->hash)) {
            d->fail(QStringLiteral("Cannot read the partial download: %1").arg(file.errorString()));
            return;
        }
        if (!file.seek(keep))
            d->fail(file.errorString());
    });
}

void TransferFile::write(QByteArray piece, Written written)
{
    DiskWork::post([d = d, piece = std::move(piece), written = std::move(written)]() mutable {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (d->dropped)
            return;
        if (d->error.isEmpty()) {
            if (writeWhole(*d->file, piece))
                d->hash.addData(piece);
            else
                d->fail(d->file->errorString());
        }
        d->deliver([piece = std::move(piece), written = std::move(written), error = d->error]() mutable {
            written(std::move(piece), error);
        });
    });
}

void TransferFile::finish(Finished finished)
{
    DiskWork::post([d = d, finished = std::move(finished)]() mutable {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (d->dropped)
            return;
        QFile &file = *d->file;
        if (d->error.isEmpty() && !file.flush())
            d->fail(file.errorString());
        file.close();
        if (d->error.isEmpty() && file.error() != QFileDevice::NoError)
            d->fail(file.errorString());
        const QString md5 = d->error.isEmpty() ? d->hash.hexResult() : QString();
        d->deliver([finished = std::move(finished), md5, error = d->error] { finished(md5, error); });
    });
}

void TransferFile::abandon()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->dropped = true;
    if (d->file)
        d->file->close();
}
