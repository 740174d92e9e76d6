#include "disk_work.h"

#include <QCryptographicHash>
#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

// The file of one transfer attempt: its digest must be of exactly the bytes
// in the file, however begin(), write() and the read-back behind the writer
// interleave.
class TransferFileTest final : public QObject
{
    Q_OBJECT

private slots:
    void digestIsOfTheFile_data();
    void digestIsOfTheFile();
    void piecesWaitForALaggingDigest_data();
    void piecesWaitForALaggingDigest();
    void abandonDoesNotWaitForAHungDisk();

private:
    static QByteArray pattern(char seed, int size)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            bytes[i] = char(seed + i * 7 + (i >> 11));
        return bytes;
    }

    // A file named after the current data row that holds content, open for
    // reading and writing as a download's file is; null when that fails.
    std::unique_ptr<QFile> seededFile(const QByteArray &content)
    {
        const QString path = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'));
        QFile seed(path);
        if (!seed.open(QIODevice::WriteOnly) || seed.write(content) != content.size())
            return nullptr;
        seed.close();
        auto file = std::make_unique<QFile>(path);
        if (!file->open(QIODevice::ReadWrite | QIODevice::Unbuffered))
            return nullptr;
        return file;
    }

    QTemporaryDir m_dir;
};

namespace {

constexpr int kMiB = 1024 * 1024;

// A step: begin(keep) when size < 0, a wait until the read-back has caught
// up when size is 0, else a write of `size` bytes of `seed`.
struct Step
{
    qint64 keep;
    char seed;
    int size;
};

Step beginAt(qint64 keep)
{
    return {keep, 0, -1};
}
Step write(char seed, int size)
{
    return {0, seed, size};
}
const Step settle{0, 0, 0};

} // namespace

Q_DECLARE_METATYPE(QVector<Step>)

void TransferFileTest::digestIsOfTheFile_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QVector<Step>>("steps");

    QTest::newRow("one small piece") << QByteArray() << QVector<Step>{beginAt(0), write('a', 1000)};
    // More than one turn of read-backs, in pieces that end mid-read.
    QTest::newRow("many pieces") << QByteArray() << QVector<Step>{beginAt(0),
                                                                  write('b', 700 * 1024),
                                                                  write('c', 512 * 1024),
                                                                  write('d', 3 * kMiB + 5),
                                                                  write('e', 6 * kMiB),
                                                                  write('f', 1)};
    // A resumed file: the kept bytes count, what lay beyond them does not.
    QTest::newRow("resume keeps the start")
        << pattern('g', 3 * kMiB + 100) << QVector<Step>{beginAt(2 * kMiB + 17), write('h', 2 * kMiB)};
    // A retry that starts over must leave no trace of the earlier bytes,
    // whether the read-back has hashed them already or is still behind.
    QTest::newRow("restart from the first byte, hashed")
        << QByteArray()
        << QVector<Step>{beginAt(0), write('i', 5 * kMiB), settle, beginAt(0), write('j', 2 * kMiB)};
    QTest::newRow("restart from the first byte, racing")
        << QByteArray() << QVector<Step>{beginAt(0), write('i', 5 * kMiB), beginAt(0), write('j', 2 * kMiB)};
    QTest::newRow("restart keeps a prefix, hashed")
        << QByteArray() << QVector<Step>{beginAt(0),        write('k', 4 * kMiB), settle,
                                         beginAt(kMiB + 3), write('l', kMiB),     write('m', 9)};
    QTest::newRow("restart keeps a longer file, hashed")
        << QByteArray()
        << QVector<Step>{beginAt(0), write('o', 3 * kMiB), settle, beginAt(kMiB), write('p', 4 * kMiB)};
    QTest::newRow("empty file") << pattern('n', 100) << QVector<Step>{beginAt(0)};
}

void TransferFileTest::digestIsOfTheFile()
{
    QFETCH(QByteArray, before);
    QFETCH(QVector<Step>, steps);
    auto file = seededFile(before);
    QVERIFY(file);
    const QString path = file->fileName();

    QObject receiver;
    TransferFile transfer(std::move(file), &receiver);
    QByteArray expected = before;
    int piecesBack = 0, pieces = 0;
    QString writeError;
    // Everything is posted at once, as the downloader does, so that the
    // read-back runs while later steps are written.
    for (const Step &step : steps) {
        if (step.size == 0) {
            // Behind every step posted so far on the disk thread, and then
            // behind the read-back that those steps queued.
            std::atomic<int> settled{0};
            const int hashThreads = DiskWork::hashThreadCount();
            DiskWork::post([&settled, hashThreads] {
                for (int i = 0; i < hashThreads; ++i)
                    DiskWork::postHash(i, [&settled] { ++settled; });
            });
            QTRY_COMPARE_WITH_TIMEOUT(settled.load(), hashThreads, 20000);
        } else if (step.size < 0) {
            transfer.begin(step.keep);
            expected.truncate(int(step.keep));
        } else {
            const QByteArray piece = pattern(step.seed, step.size);
            expected += piece;
            ++pieces;
            transfer.write(piece, [&](QByteArray back, QString error) {
                ++piecesBack;
                if (!error.isEmpty())
                    writeError = error;
                QVERIFY(!back.isEmpty());
            });
        }
    }
    bool done = false;
    QString md5, error;
    transfer.finish([&](QString digest, QString why) {
        done = true;
        md5 = digest;
        error = why;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, 20000);

    QCOMPARE(piecesBack, pieces);
    QVERIFY2(writeError.isEmpty(), qPrintable(writeError));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QFile result(path);
    QVERIFY(result.open(QIODevice::ReadOnly));
    QCOMPARE(result.readAll(), expected);
    QCOMPARE(md5, QString::fromLatin1(QCryptographicHash::hash(expected, QCryptographicHash::Md5).toHex()));
}

void TransferFileTest::piecesWaitForALaggingDigest_data()
{
    QTest::addColumn<int>("keptMiB");
    QTest::addColumn<int>("pieces");
    QTest::addColumn<int>("backWhileStuck");

    // 512 KiB pieces: those that end within 32 MiB of the digest come back.
    QTest::newRow("new file") << 0 << 80 << 64;
    // A resumed transfer does not wait for the digest of what it already had.
    QTest::newRow("resumed file") << 40 << 8 << 8;
}

void TransferFileTest::piecesWaitForALaggingDigest()
{
    QFETCH(int, keptMiB);
    QFETCH(int, pieces);
    QFETCH(int, backWhileStuck);
    QByteArray expected = pattern('q', keptMiB * kMiB);
    auto file = seededFile(expected);
    QVERIFY(file);

    // The digest stands still until the semaphore is released.
    // Shared with the jobs: the threads may wake after this function is gone.
    auto stuck = std::make_shared<QSemaphore>();
    const int hashThreads = DiskWork::hashThreadCount();
    for (int i = 0; i < hashThreads; ++i)
        DiskWork::postHash(i, [stuck] { stuck->acquire(); });
    auto unstick = qScopeGuard([stuck, hashThreads] { stuck->release(hashThreads); });

    QObject receiver;
    TransferFile transfer(std::move(file), &receiver);
    transfer.begin(keptMiB * kMiB);
    int back = 0;
    for (int i = 0; i < pieces; ++i) {
        const QByteArray piece = pattern(char(i), 512 * 1024);
        expected += piece;
        transfer.write(piece, [&back](QByteArray, QString) { ++back; });
    }
    std::atomic<bool> written{false};
    DiskWork::post([&written] { written = true; });
    QTRY_VERIFY_WITH_TIMEOUT(written.load(), 20000);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(back, backWhileStuck);

    unstick.dismiss();
    stuck->release(hashThreads);
    QTRY_COMPARE_WITH_TIMEOUT(back, pieces, 20000);
    bool done = false;
    QString md5;
    transfer.finish([&](QString digest, QString) {
        done = true;
        md5 = digest;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
    QCOMPARE(md5, QString::fromLatin1(QCryptographicHash::hash(expected, QCryptographicHash::Md5).toHex()));
}

void TransferFileTest::abandonDoesNotWaitForAHungDisk()
{
    // A write that does not come back, as on a hung network drive: a pipe
    // that nobody reads, once its buffer is full.
    const QString fifo = m_dir.filePath("hung");
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    auto file = std::make_unique<QFile>(fifo);
    QVERIFY(file->open(QIODevice::ReadWrite | QIODevice::Unbuffered));
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
    QVERIFY(capacity > 0);
    const int pieceSize = capacity * 4;

    QObject receiver;
    TransferFile transfer(std::move(file), &receiver);
    transfer.write(QByteArray(pieceSize, 'x'), [](QByteArray, QString) {});
    const auto pipeFull = [reader, capacity] {
        int queued = 0;
        return ::ioctl(reader, FIONREAD, &queued) == 0 && queued >= capacity;
    };
    QTRY_VERIFY_WITH_TIMEOUT(pipeFull(), 20000);

    // Reads everything the write puts into the pipe, which frees the disk
    // thread; false when the time is up first.
    const auto drain = [reader, pieceSize](std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        char buffer[65536];
        int total = 0;
        while (total < pieceSize && std::chrono::steady_clock::now() < end) {
            const ssize_t n = ::read(reader, buffer, sizeof buffer);
            if (n > 0)
                total += int(n);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return total == pieceSize;
    };
    // Should the window's thread be held, a watchdog frees the disk after a
    // while, so that the test ends either way.
    std::atomic_bool abandoned{false}, freedByWatchdog{false};
    std::thread watchdog([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!abandoned && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!abandoned) {
            freedByWatchdog = true;
            drain(std::chrono::seconds(20));
        }
    });
    transfer.abandon();
    abandoned = true;
    watchdog.join();
    const bool heldTheThread = freedByWatchdog;
    if (!heldTheThread)
        QVERIFY(drain(std::chrono::seconds(20)));
    ::close(reader);
    QVERIFY2(!heldTheThread, "abandon() waited for the disk");
}

QTEST_MAIN(TransferFileTest)
#include "tst_transfer_file.moc"
