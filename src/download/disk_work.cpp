#include "disk_work.h"

#include "file_digest.h"
#include "md5.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <chrono>
#include <deque>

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
// The digests of the transfers: beside the disk thread, reading back what it
// wrote, so that writing and hashing run at the same time.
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

// How far the digest may fall behind the writer. A written piece goes back
// to its owner, so the network goes on, while the digest is within this of
// the end of the file; beyond it the piece waits until the digest catches
// up. Over a real network MD5 keeps pace and nothing waits; where the
// network outruns it, the check still ends moments after the last byte,
// instead of the whole lag later with a processor idle meanwhile, which on
// two cores makes the whole download take longer. The bytes in between lie
// in the page cache, not in this process.
constexpr qint64 kMaxDigestLag = 32 * 1024 * 1024;
// The longest a piece is held for the digest. A network that waits longer
// would come near the transfer timeout; the digest then trails behind
// without holding anything back until it has caught up again.
constexpr std::chrono::milliseconds kMaxHold{3000};

} // namespace

struct TransferFile::State
{
    // Held for each step on the disk thread, for each read-back and report
    // on the hash thread and by abandon(), which is how abandon() knows that
    // nothing is written or reported after it returns.
    std::mutex mutex;
    std::unique_ptr<QFile> file;
    QString error;
    QObject *receiver = nullptr;
    bool dropped = false;
    // The bytes of this attempt in the file; the next write goes there.
    qint64 end = 0;
    // Counts begin(): the digest starts over when it changes.
    quint64 generation = 0;
    // A read-back is queued on the hash thread.
    bool hashQueued = false;
    // Set by finish(): the last read-back closes the file and reports.
    Finished finished;
    // Where the digest stood at the start of its last turn, and how much of
    // the file begin() kept: those bytes never hold a piece back, so that a
    // resumed transfer does not wait for the digest of what it already had.
    qint64 hashedSoFar = 0;
    qint64 kept = 0;
    // Written pieces held back while the digest lags too far, in order, and
    // whether holding is off until the digest has caught up (kMaxHold).
    struct Held
    {
        QByteArray piece;
        Written written;
        qint64 end;
        std::chrono::steady_clock::time_point since;
    };
    std::deque<Held> held;
    bool holdingOff = false;

    // Only the hash thread touches these.
    Md5 hash;
    qint64 hashed = 0;
    quint64 hashGeneration = 0;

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

    // With the mutex held: makes sure the hash thread will catch up.
    void queueHash(const std::shared_ptr<State> &self)
    {
        if (hashQueued)
            return;
        hashQueued = true;
        DiskWork::postHash([self] { self->hashSome(self); });
    }

    void giveBack(QByteArray piece, Written written)
    {
        deliver([piece = std::move(piece), written = std::move(written), error = error]() mutable {
            written(std::move(piece), error);
        });
    }

    bool lagsTooFar(qint64 upTo) const { return upTo - hashedSoFar > kMaxDigestLag; }

    // With the mutex held: hands a written piece back to its owner, or
    // holds it while the digest lags too far.
    void handBack(QByteArray piece, Written written)
    {
        if (error.isEmpty() && !holdingOff && hashedSoFar >= kept && lagsTooFar(end))
            held.push_back({std::move(piece), std::move(written), end, std::chrono::steady_clock::now()});
        else
            giveBack(std::move(piece), std::move(written));
    }

    // With the mutex held: hands back the held pieces that the digest has
    // caught up with; all of them once the digest has caught up or stopped,
    // or when the oldest has waited too long.
    void release(bool all)
    {
        if (!lagsTooFar(end))
            holdingOff = false;
        if (!held.empty() && std::chrono::steady_clock::now() - held.front().since >= kMaxHold) {
            holdingOff = true;
            all = true;
        }
        while (!held.empty() && (all || !lagsTooFar(held.front().end))) {
            giveBack(std::move(held.front().piece), std::move(held.front().written));
            held.pop_front();
        }
    }

    void hashSome(const std::shared_ptr<State> &self);
    void complete();
};

// On the hash thread: reads written bytes back and hashes them, a few
// pieces per turn so that the transfers sharing the thread take turns.
void TransferFile::State::hashSome(const std::shared_ptr<State> &self)
{
    constexpr int kReadsPerTurn = 8;
    thread_local QByteArray buffer(int(FileDigest::kReadSize), Qt::Uninitialized);
    for (int turn = 0; turn < kReadsPerTurn; ++turn) {
        qint64 n = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (dropped) {
                hashQueued = false;
                return;
            }
            if (hashGeneration != generation) {
                hashGeneration = generation;
                hash.reset();
                hashed = 0;
            }
            hashedSoFar = hashed;
            if (error.isEmpty() && hashed < end) {
                // Reads and writes share the file's position: the read goes
                // where the digest stands, the position back where the next
                // write goes.
                QFile &f = *file;
                if (f.seek(hashed))
                    n = f.read(buffer.data(), qMin<qint64>(buffer.size(), end - hashed));
                if (n <= 0 || !f.seek(end)) {
                    fail(QStringLiteral("Cannot read the download back: %1").arg(f.errorString()));
                    n = 0;
                }
            }
            release(n == 0);
            if (n == 0) {
                hashQueued = false;
                if (finished)
                    complete();
                return;
            }
        }
        // Outside the lock: the disk thread writes the next piece meanwhile.
        // A begin() in between changes the generation, and the next turn
        // starts the digest over.
        hash.addData(buffer.constData(), n);
        hashed += n;
    }
    DiskWork::postHash([self] { self->hashSome(self); });
}

// With the mutex held, on the hash thread, once the digest has caught up
// with the flushed file.
void TransferFile::State::complete()
{
    QFile &f = *file;
    f.close();
    if (error.isEmpty() && f.error() != QFileDevice::NoError)
        fail(f.errorString());
    const QString md5 = error.isEmpty() ? hash.hexResult() : QString();
    deliver([finished = std::move(finished), md5, error = error] { finished(md5, error); });
    finished = nullptr;
}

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
        if (file.size() != keep && !file.resize(keep))
            d->fail(file.errorString());
        else if (!file.seek(keep))
            d->fail(file.errorString());
        d->end = keep;
        d->kept = keep;
        d->hashedSoFar = 0;
        ++d->generation;
        // Pieces held for the digest of the bytes just dropped wait no more.
        d->release(true);
        // The kept bytes are read back and hashed first.
        d->queueHash(d);
    });
}

void TransferFile::write(QByteArray piece, Written written)
{
    DiskWork::post([d = d, piece = std::move(piece), written = std::move(written)]() mutable {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (d->dropped)
            return;
        if (d->error.isEmpty()) {
            if (writeWhole(*d->file, piece)) {
                d->end += piece.size();
                d->queueHash(d);
            } else {
                d->fail(d->file->errorString());
                d->release(true);
            }
        }
        d->handBack(std::move(piece), std::move(written));
    });
}

void TransferFile::finish(Finished finished)
{
    DiskWork::post([d = d, finished = std::move(finished)]() mutable {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (d->dropped)
            return;
        if (d->error.isEmpty() && !d->file->flush())
            d->fail(d->file->errorString());
        d->finished = std::move(finished);
        // Behind every write on the hash thread; it closes and reports.
        d->queueHash(d);
    });
}

void TransferFile::abandon()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->dropped = true;
    if (d->file)
        d->file->close();
}
