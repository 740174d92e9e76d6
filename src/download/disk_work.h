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

// The file of one transfer attempt: each piece is written on the disk thread
// and then hashed on the hash thread, in the order it arrived, so that the
// digest is of exactly the bytes in the file and writing one piece overlaps
// hashing the one before.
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
    // bytes of the file, hashing them first, and drops any beyond.
    void begin(qint64 keep);
    void write(QByteArray piece, Written written);
    // Flushes and closes the file, then reports its digest; an empty digest
    // with the error when any step failed.
    void finish(Finished finished);

    // From the owner's thread: returns once no write is under way; nothing
    // is written or reported afterwards and the file is closed.
    void abandon();

private:
    struct State;
    std::shared_ptr<State> d;
};
