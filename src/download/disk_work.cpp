#include "disk_work.h"

#include "file_digest.h"
#include "md5.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

namespace DiskWork {

namespace {

// A worker thread that runs what is posted to it in order, made on first use
// and stopped when the application goes.
class Worker final
{
public:
    explicit Worker(const char *name) : m_name(name) {}

    QObject *context()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_thread) {
            m_thread = new QThread;
            m_thread->setObjectName(QString::fromLatin1(m_name));
            m_context = new QObject;
            m_context->moveToThread(m_thread);
            m_thread->start();
        }
        return m_context;
    }

    void stop()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_thread)
            return;
        // Long reads (a digest of a large file) check for this between pieces.
        m_thread->requestInterruption();
        m_thread->quit();
        m_thread->wait();
        delete m_context;
        delete m_thread;
        m_context = nullptr;
        m_thread = nullptr;
    }

private:
    const char *m_name;
    std::mutex m_mutex;
    QThread *m_thread = nullptr;
    QObject *m_context = nullptr;
};

Worker g_disk("DownloadDisk");
// The digests of the transfers: beside the disk thread, so that writing one
// piece and hashing the one before run at the same time.
Worker g_hash("DownloadHash");

void stopThreads()
{
    g_disk.stop();
    g_hash.stop();
}

void postTo(Worker &worker, std::function<void()> work)
{
    static const bool routine = (qAddPostRoutine(stopThreads), true);
    Q_UNUSED(routine)
    QMetaObject::invokeMethod(worker.context(), std::move(work), Qt::QueuedConnection);
}

} // namespace

void post(std::function<void()> work)
{
    postTo(g_disk, std::move(work));
}

void postHash(std::function<void()> work)
{
    postTo(g_hash, std::move(work));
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
    // Held for each step on the disk thread, for each report from the hash
    // thread and by abandon(), which is how abandon() knows that nothing is
    // written or reported after it returns.
    std::mutex mutex;
    std::unique_ptr<QFile> file;
    QString error;
    QObject *receiver = nullptr;
    bool dropped = false;
    // Only the hash thread touches it, in the order the disk thread wrote.
    Md5 hash;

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
        Md5 prefix;
        {
            std::lock_guard<std::mutex> lock(d->mutex);
            if (d->dropped)
                return;
            QFile &file = *d->file;
            if (file.size() != keep && !file.resize(keep))
                d->fail(file.errorString());
            else if (keep > 0 && !FileDigest::addPrefix(file, keep, prefix))
                d->fail(QStringLiteral("Cannot read the partial download: %1").arg(file.errorString()));
            else if (!file.seek(keep))
                d->fail(file.errorString());
        }
        DiskWork::postHash([d, prefix] { d->hash = prefix; });
    });
}

void TransferFile::write(QByteArray piece, Written written)
{
    DiskWork::post([d = d, piece = std::move(piece), written = std::move(written)]() mutable {
        QString error;
        {
            std::lock_guard<std::mutex> lock(d->mutex);
            if (d->dropped)
                return;
            if (d->error.isEmpty() && !writeWhole(*d->file, piece))
                d->fail(d->file->errorString());
            error = d->error;
        }
        // The piece goes back to its owner once it is hashed as well.
        DiskWork::postHash([d, piece = std::move(piece), written = std::move(written), error]() mutable {
            if (error.isEmpty())
                d->hash.addData(piece);
            std::lock_guard<std::mutex> lock(d->mutex);
            d->deliver([piece = std::move(piece), written = std::move(written), error]() mutable {
                written(std::move(piece), error);
            });
        });
    });
}

void TransferFile::finish(Finished finished)
{
    DiskWork::post([d = d, finished = std::move(finished)]() mutable {
        QString error;
        {
            std::lock_guard<std::mutex> lock(d->mutex);
            if (d->dropped)
                return;
            QFile &file = *d->file;
            if (d->error.isEmpty() && !file.flush())
                d->fail(file.errorString());
            file.close();
            if (d->error.isEmpty() && file.error() != QFileDevice::NoError)
                d->fail(file.errorString());
            error = d->error;
        }
        // Behind every piece of the file on the hash thread.
        DiskWork::postHash([d, finished = std::move(finished), error]() mutable {
            const QString md5 = error.isEmpty() ? d->hash.hexResult() : QString();
            std::lock_guard<std::mutex> lock(d->mutex);
            d->deliver([finished = std::move(finished), md5, error] { finished(md5, error); });
        });
    });
}

void TransferFile::abandon()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->dropped = true;
    if (d->file)
        d->file->close();
}
