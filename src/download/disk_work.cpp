#include "disk_work.h"

#include "digest_pacer.h"
#include "file_digest.h"
#include "md5.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

namespace DiskWork {

namespace {

// A worker thread that runs what is posted to it in order, made on first use
// and stopped when the application goes.
class Worker final
{
public:
    explicit Worker(QString name) : m_name(std::move(name)) {}

    QObject *context()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_thread) {
            m_thread = new QThread;
            m_thread->setObjectName(m_name);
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
        m_thread->requestInterruption();
        m_thread->quit();
        m_thread->wait();
        delete m_context;
        delete m_thread;
        m_context = nullptr;
        m_thread = nullptr;
    }

private:
    const QString m_name;
    std::mutex m_mutex;
    QThread *m_thread = nullptr;
    QObject *m_context = nullptr;
};

struct Pool
{
    Worker disk{QStringLiteral("DownloadDisk")};
    std::vector<std::unique_ptr<Worker>> hash;
    std::mutex lanesMutex;
    std::vector<int> lanes; // open lanes per hash thread

    Pool()
    {
        const int n = qMax(1, QThread::idealThreadCount());
        for (int i = 0; i < n; ++i)
            hash.push_back(std::make_unique<Worker>(QStringLiteral("DownloadHash%1").arg(i + 1)));
        lanes.assign(size_t(n), 0);
    }
};

Pool &pool()
{
    static Pool p;
    return p;
}

void stopThreads()
{
    Pool &p = pool();
    p.disk.stop();
    for (auto &w : p.hash)
        w->stop();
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
    postTo(pool().disk, std::move(work));
}

HashLane::HashLane()
{
    Pool &p = pool();
    std::lock_guard<std::mutex> lock(p.lanesMutex);
    int best = 0;
    for (int i = 1; i < int(p.lanes.size()); ++i) {
        if (p.lanes[size_t(i)] < p.lanes[size_t(best)])
            best = i;
    }
    ++p.lanes[size_t(best)];
    m_thread = best;
}

HashLane::~HashLane()
{
    Pool &p = pool();
    std::lock_guard<std::mutex> lock(p.lanesMutex);
    --p.lanes[size_t(m_thread)];
}

void HashLane::post(std::function<void()> work) const
{
    postHash(m_thread, std::move(work));
}

int hashThreadCount()
{
    return int(pool().hash.size());
}

void postHash(int thread, std::function<void()> work)
{
    postTo(*pool().hash.at(size_t(thread)), std::move(work));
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
    // Held for each step on the disk thread and for each read-back on the
    // hash lane, never by the receiver's thread: a hung disk holds those
    // threads, not the window.
    std::mutex mutex;
    std::unique_ptr<QFile> file;
    QString error;
    QObject *receiver = nullptr;
    // Set on the receiver's thread; what is delivered checks it there.
    std::atomic_bool dropped{false};
    // The bytes of this attempt in the file; the next write goes there.
    qint64 end = 0;
    // Counts begin(): the digest starts over when it changes.
    quint64 generation = 0;
    // A read-back is queued on the hash lane.
    bool hashQueued = false;
    // Set by finish(): the last read-back closes the file and reports.
    Finished finished;
    DigestPacer pacer;
    // The written pieces that the pacer holds, in its order.
    std::deque<std::pair<QByteArray, Written>> held;
    DiskWork::HashLane lane;

    // Only the hash lane touches these. The read buffer belongs to the
    // transfer, not to the thread: a thread_local object with a destructor
    // corrupts the heap when the thread ends in the Windows build, whose
    // compiler frees the thread's storage before it runs the destructor.
    QByteArray buffer;
    Md5 hash;
    qint64 hashed = 0;
    quint64 hashGeneration = 0;

    void deliver(const std::shared_ptr<State> &self, std::function<void()> call)
    {
        if (dropped)
            return;
        QMetaObject::invokeMethod(
            receiver,
            [self, call = std::move(call)] {
                if (!self->dropped)
                    call();
            },
            Qt::QueuedConnection);
    }

    void fail(const QString &why)
    {
        if (error.isEmpty())
            error = why.isEmpty() ? QStringLiteral("Write error") : why;
    }

    // With the mutex held: makes sure the hash lane will catch up.
    void queueHash(const std::shared_ptr<State> &self)
    {
        if (hashQueued)
            return;
        hashQueued = true;
        lane.post([self] { self->hashSome(self); });
    }

    void giveBack(const std::shared_ptr<State> &self, QByteArray piece, Written written)
    {
        deliver(self, [piece = std::move(piece), written = std::move(written), error = error]() mutable {
            written(std::move(piece), error);
        });
    }

    // With the mutex held: hands the pieces that the pacer lets go back.
    void release(const std::shared_ptr<State> &self, bool all)
    {
        for (int n = pacer.release(all); n > 0; --n) {
            giveBack(self, std::move(held.front().first), std::move(held.front().second));
            held.pop_front();
        }
    }

    void hashSome(const std::shared_ptr<State> &self);
    void complete(const std::shared_ptr<State> &self);
};

// On the hash lane: reads written bytes back and hashes them, a few reads
// per turn so that other work on the same thread gets its turn.
void TransferFile::State::hashSome(const std::shared_ptr<State> &self)
{
    constexpr int kReadsPerTurn = 8;
    if (buffer.isEmpty())
        buffer = QByteArray(int(FileDigest::kReadSize), Qt::Uninitialized);
    for (int turn = 0; turn < kReadsPerTurn; ++turn) {
        qint64 n = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (dropped || QThread::currentThread()->isInterruptionRequested()) {
                hashQueued = false;
                return;
            }
            if (hashGeneration != generation) {
                hashGeneration = generation;
                hash.reset();
                hashed = 0;
            }
            pacer.digestAt(hashed);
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
            release(self, n == 0);
            if (n == 0) {
                hashQueued = false;
                if (finished) {
                    complete(self);
                    buffer = QByteArray();
                }
                return;
            }
        }
        // Outside the lock: the disk thread writes the next piece meanwhile.
        // A begin() in between changes the generation, and the next turn
        // starts the digest over.
        hash.addData(buffer.constData(), n);
        hashed += n;
    }
    lane.post([self] { self->hashSome(self); });
}

// With the mutex held, on the hash lane, once the digest has caught up with
// the flushed file.
void TransferFile::State::complete(const std::shared_ptr<State> &self)
{
    QFile &f = *file;
    f.close();
    if (error.isEmpty() && f.error() != QFileDevice::NoError)
        fail(f.errorString());
    const QString md5 = error.isEmpty() ? hash.hexResult() : QString();
    deliver(self, [finished = std::move(finished), md5, error = error] { finished(md5, error); });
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
        ++d->generation;
        d->pacer.restart(keep);
        // Pieces held for the digest of the bytes just dropped wait no more.
        d->release(d, true);
        // The kept bytes are read back and hashed first.
        d->queueHash(d);
    });
}

void TransferFile::write(QByteArray piece, Written written)
{
    DiskWork::post([d = d, piece = std::move(piece), written = std::move(written)]() mutable {
        std::lock_guard<std::mutex> lock(d->mutex);
        // Written also when the owner has given up: a retry continues from
        // the bytes that arrived.
        if (d->error.isEmpty() && d->file->isOpen()) {
            if (writeWhole(*d->file, piece)) {
                d->end += piece.size();
                if (!d->dropped)
                    d->queueHash(d);
            } else {
                d->fail(d->file->errorString());
                d->release(d, true);
            }
        }
        if (d->dropped)
            return;
        if (!d->error.isEmpty() || d->pacer.admit(d->end))
            d->giveBack(d, std::move(piece), std::move(written));
        else
            d->held.emplace_back(std::move(piece), std::move(written));
    });
}

void TransferFile::finish(Finished finished)
{
    DiskWork::post([d = d, finished = std::move(finished)]() mutable {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (d->dropped)
            return;
        if (d->error.isEmpty() && d->file->openMode().testFlag(QIODevice::WriteOnly) && !d->file->flush())
            d->fail(d->file->errorString());
        d->finished = std::move(finished);
        // Behind every write on the hash lane; it closes and reports.
        d->queueHash(d);
    });
}

void TransferFile::abandon()
{
    if (d->dropped.exchange(true))
        return;
    DiskWork::post([d = d] {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->held.clear();
        if (d->file)
            d->file->close();
    });
}
