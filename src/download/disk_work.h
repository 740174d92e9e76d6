#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

class QFile;
class QObject;

// File work of the downloads runs on one thread that all downloaders share,
// and their digests on a second one, each in the order it was posted, so
// that the GUI thread never waits on the disk and no download keeps a thread
// of its own. Results come back as queued calls on an object of the owner's
// thread.
namespace DiskWork {

void post(std::function<void()> work);
// The same for digests, on a thread of their own.
void postHash(std::function<void()> work);

// A way back to the owner that the owner can close: once drop() has
// returned, nothing more is delivered, so the owner may go away.
class Ticket final
{
public:
    explicit Ticket(QObject *receiver) : m_receiver(receiver) {}

    void drop();
    void deliver(std::function<void()> call);

private:
    std::mutex m_mutex;
    QObject *m_receiver = nullptr;
    bool m_dropped = false;
};

} // namespace DiskWork

// The file of one transfer attempt. Each piece is written on the disk thread
// and handed back once it is in the file; the hash thread reads the written
// bytes back from the file behind the writer. So the network waits for the
// digest only when it lags far behind (see disk_work.cpp), memory stays
// bounded by the pieces in flight, and the digest is of exactly the bytes in
// the file.
class TransferFile final
{
public:
    using Written = std::function<void(QByteArray piece, QString error)>;
    using Finished = std::function<void(QString md5, QString error)>;

    // file: open for reading and writing. receiver: gets the results.
    TransferFile(std::unique_ptr<QFile> file, QObject *receiver);
    ~TransferFile();
    Q_DISABLE_COPY_MOVE(TransferFile)

    // Queued in this order on the disk thread. begin keeps the first `keep`
    // bytes of the file, drops any beyond, and starts the digest over.
    void begin(qint64 keep);
    void write(QByteArray piece, Written written);
    // Flushes the file; once the digest has caught up with it, closes it
    // and reports the digest; an empty digest with the error when any step
    // failed.
    void finish(Finished finished);

    // From the owner's thread: returns once no write or read is under way;
    // nothing is written or reported afterwards and the file is closed.
    void abandon();

private:
    struct State;
    std::shared_ptr<State> d;
};
