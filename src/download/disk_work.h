#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class QFile;
class QObject;

// File work of the downloads runs on one thread that all downloaders share,
// in the order it was posted, so that the GUI thread never waits on the disk.
// Digests run on a pool of threads, as many as the machine has cores: each
// download reads back and hashes on a lane of its own, so two downloads hash
// on two cores instead of queueing behind one thread.
namespace DiskWork {

void post(std::function<void()> work);

// One thread of the hash pool, for as long as the lane lives: work posted to
// a lane runs in order. A new lane takes the thread that the fewest lanes
// use.
class HashLane final
{
public:
    HashLane();
    ~HashLane();
    HashLane(const HashLane &) = delete;
    HashLane &operator=(const HashLane &) = delete;

    void post(std::function<void()> work) const;
    int thread() const { return m_thread; }

private:
    int m_thread;
};

// The threads of the hash pool, and work queued on one of them directly:
// tests hold every digest still with it.
int hashThreadCount();
void postHash(int thread, std::function<void()> work);

} // namespace DiskWork

// The file of one transfer attempt. Each piece is written on the disk thread
// and handed back once it is in the file; the attempt's hash lane reads the
// written bytes back from the file behind the writer. So the network waits for
// the digest only when it lags far behind (DigestPacer), memory stays bounded
// by the pieces in flight, and the digest is of exactly the bytes in the
// file. A file of which nothing is to be written is verified the same way:
// begin() with its size, then finish().
class TransferFile final
{
public:
    using Written = std::function<void(QByteArray piece, QString error)>;
    using Finished = std::function<void(QString md5, QString error)>;

    // file: open for reading (and writing, when pieces follow). receiver:
    // gets the results, on its own thread.
    TransferFile(std::unique_ptr<QFile> file, QObject *receiver);
    ~TransferFile();
    TransferFile(const TransferFile &) = delete;
    TransferFile &operator=(const TransferFile &) = delete;

    // Queued in this order on the disk thread. begin keeps the first `keep`
    // bytes of the file, drops any beyond, and starts the digest over.
    void begin(qint64 keep);
    void write(QByteArray piece, Written written);
    // Flushes the file; once the digest has caught up with it, closes it
    // and reports the digest; an empty digest with the error when any step
    // failed.
    void finish(Finished finished);

    // From the receiver's thread, without waiting for the disk: nothing is
    // reported afterwards. The pieces handed over so far are still written,
    // then the file is closed on the disk thread; work posted to the disk
    // thread after this runs after that close.
    void abandon();

private:
    struct State;
    std::shared_ptr<State> d;
};
