/*
 * Runs single TransferAttempts against a loopback server that cuts, delays, overfeeds or answers
 * as told, and compares the one result of each with what was set up. The tests build settings and
 * a partial file, hand the open file over to the attempt, and leave the rest to run(), which
 * starts it, aborts it when asked and counts its finished signals. What the file holds afterwards
 * is read by opening it again by path. All tests share one server and one path, so init() puts the
 * requests, the fault and the served bytes back before every row.
 */
#include "loopback_server.h"
#include "test_sandbox.h"
#include "transfer_attempt.h"

#include <QCryptographicHash>
#include <QScopeGuard>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>

// One transfer attempt against a loopback server: whatever the server does
// and whenever the owner aborts, it finishes exactly once, with the result
// that says what happened.
class TestTransferAttempt : public QObject
{
    Q_OBJECT

public:
    enum class Abort { Never, BeforeTheAnswer, DuringTheBody };
    Q_ENUM(Abort)

private:
    LoopbackServer m_server;
    const QString m_path = QStringLiteral("/dl/Setup.exe");
    static constexpr qint64 kSize = 512 * 1024;
    // Half of kSize, and used for more than the largest installer: it is also the point of the
    // cut, the announced size that is too small and the file size limit. Each needs a body of 512
    // KiB to run past it.
    static constexpr qint64 kBound = 256 * 1024;
    static constexpr qint64 kEndlessBound = 64 * 1024 * 1024;
    const QByteArray m_content = LoopbackServer::patternBytes(0, kSize);

    static QString md5(const QByteArray &bytes)
    {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
    }

    // The partial file, holding `kept` in front.
    static std::unique_ptr<QFile> partFile(const QTemporaryDir &dir, const QByteArray &kept = QByteArray())
    {
        auto file = std::make_unique<QFile>(dir.filePath("Setup.exe.part"));
        // Unbuffered, so a write the system refuses fails at once and not at a later flush.
        // Writing `kept` leaves the position behind it. Callers must check for null.
        if (!file->open(QIODevice::ReadWrite | QIODevice::Unbuffered) || file->write(kept) != kept.size())
            return nullptr;
        return file;
    }

    TransferAttempt::Settings settings(qint64 announced, qint64 kept = 0) const
    {
        TransferAttempt::Settings s;
        s.url = QUrl(m_server.url(m_path));
        s.fileName = "Setup.exe";
        s.announcedSize = announced;
        s.transferTimeoutMs = 10000;
        s.kept = kept;
        s.largestInstaller = kBound;
        return s;
    }

    struct Outcome
    {
        // A count and not a flag, so that no report and a second report both show up as something
        // other than 1.
        int finished = 0;
        TransferResult result;
    };

    // Runs the attempt to its end, aborting it when asked, and waits a
    // moment longer for a second report that must not come.
    Outcome run(TransferAttempt &attempt, Abort abort)
    {
        Outcome out;
        QObject::connect(&attempt, &TransferAttempt::finished, &attempt, [&out](const TransferResult &r) {
            ++out.finished;
            out.result = r;
        });
        if (abort == Abort::DuringTheBody) {
            QObject::connect(&attempt, &TransferAttempt::progress, &attempt, [&attempt](qint64 received, qint64) {
                if (received > 0)
                    attempt.abort();
            });
        }
        attempt.start();
        // Once the server has recorded the request, the answer is still held back by the row's
        // delay of 300 ms, so the abort falls between the two.
        if (abort == Abort::BeforeTheAnswer) {
            // The server holds its answer back a while.
            if (QTest::qWaitFor([this] { return m_server.requestCount(m_path) > 0; }, 10000))
                attempt.abort();
        }
        // When the end never comes, the count stays 0 and the caller's check fails. A good run
        // waits out the full 300 ms.
        if (QTest::qWaitFor([&out] { return out.finished > 0; }, 20000))
            static_cast<void>(QTest::qWaitFor([&out] { return out.finished > 1; }, 300));
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.start());
    }

    void init()
    {
        m_server.clearRequests();
        m_server.clearFault(m_path);
        m_server.serveBytes(m_path, m_content);
    }

    void endsOnce_data()
    {
        QTest::addColumn<ServerFault>("fault");
        QTest::addColumn<qint64>("announced");
        QTest::addColumn<qint64>("largest");
        QTest::addColumn<bool>("limitFileSize");
        QTest::addColumn<Abort>("abort");
        QTest::addColumn<int>("outcome"); // TransferResult::Outcome when not aborted
        QTest::addColumn<QString>("error"); // a pattern
        QTest::addColumn<bool>("retry");

        // Slow enough to be aborted during the body, before any fault.
        ServerFault paced;
        // The whole 512 KiB takes eight pieces, about 320 ms, and the cut at 256 KiB comes after
        // four, so an abort at the first progress comes ahead of it.
        paced.pieceDelayMs = 40;
        paced.pieceBytes = 64 * 1024;
        ServerFault cut = paced;
        cut.closeAfterBytes = kBound;
        ServerFault cutWithoutLength = cut;
        // With no length the closing of the connection is the normal end of the body, so only the
        // announced size shows that 256 KiB are missing. With a length Qt can notice the cut
        // itself, which is why that row's pattern takes a shorter text too.
        cutWithoutLength.closeDelimited = true;
        ServerFault endless = paced;
        endless.endless = true;

        struct Kind
        {
            const char *name;
            ServerFault fault;
            qint64 announced;
            qint64 largest;
            bool limitFileSize;
            TransferResult::Outcome outcome;
            QString error;
            bool retry;
        };
        // The rows with an announced size may pass the 256 KiB bound: "complete" takes 512 KiB and
        // shows that the bound does not apply to it. The texts are regular expressions, hence the
        // escaped parentheses in the endless row.
        const Kind kinds[] = {
            {"complete", paced, kSize, kBound, false, TransferResult::Outcome::Complete, QString(), true},
            {"cut with a length", cut, kSize, kBound, false, TransferResult::Outcome::Failed,
             "Connection closed( before the whole file arrived)?", true},
            {"cut without a length", cutWithoutLength, kSize, kBound, false, TransferResult::Outcome::Failed,
             "Connection closed before the whole file arrived", true},
            {"more than announced", paced, kBound, kBound, false, TransferResult::Outcome::Failed,
             QStringLiteral("More data than the announced %1 bytes").arg(kBound), true},
            // An endless answer comes as fast as the loopback goes.
            {"endless without a size", endless, 0, kEndlessBound, false, TransferResult::Outcome::Failed,
             QStringLiteral("More data than the largest installer size \\(%1 bytes\\)").arg(kEndlessBound), false},
            {"write error", paced, kSize, kBound, true, TransferResult::Outcome::Failed, "File too large", true},
        };
        const QPair<Abort, const char *> aborts[] = {{Abort::Never, "no abort"},
                                                    {Abort::BeforeTheAnswer, "abort before the answer"},
                                                    {Abort::DuringTheBody, "abort during the body"}};
        for (const Kind &k : kinds) {
            for (const auto &a : aborts) {
                ServerFault fault = k.fault;
                if (a.first == Abort::BeforeTheAnswer)
                    fault.delayMs = 300;
                // An abort outweighs the kind: the outcome is Aborted, the error empty and retry
                // true, even for the endless answer, whose own end forbids a retry.
                const bool aborted = a.first != Abort::Never;
                QTest::addRow("%s, %s", k.name, a.second)
                    << fault << k.announced << k.largest << k.limitFileSize << a.first
                    << int(aborted ? TransferResult::Outcome::Aborted : k.outcome) << (aborted ? QString() : k.error)
                    << (aborted || k.retry);
            }
        }
    }

    void endsOnce()
    {
        QFETCH(ServerFault, fault);
        QFETCH(qint64, announced);
        QFETCH(qint64, largest);
        QFETCH(bool, limitFileSize);
        QFETCH(Abort, abort);
        QFETCH(int, outcome);
        QFETCH(QString, error);
        QFETCH(bool, retry);
        m_server.setFault(m_path, fault);

        // The download is never written through a link, so the disk is made
        // to refuse by a file size limit of this process instead.
        rlimit before{};
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &before) == 0);
        // By default SIGXFSZ kills the process; ignored, it lets the write fail with EFBIG, whose
        // text is the "File too large" that the row expects.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Runs on every way out from here, failed checks included; otherwise the limit would go on
        // to hit files written by later rows.
        const auto restore = qScopeGuard([&] {
            ::setrlimit(RLIMIT_FSIZE, &before);
            std::signal(SIGXFSZ, oldHandler);
        });
        if (limitFileSize) {
            // Only the soft limit is lowered. A process without privileges could not raise the
            // hard one again afterwards.
            rlimit small = before;
            small.rlim_cur = rlim_t(kBound);
            QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
        }

        QTemporaryDir dir;
        std::unique_ptr<QFile> file = partFile(dir);
        QVERIFY(file);
        TransferAttempt::Settings s = settings(announced);
        s.largestInstaller = largest;
        TransferAttempt attempt(s, std::move(file));
        const Outcome out = run(attempt, abort);

        QCOMPARE(out.finished, 1);
        QCOMPARE(attempt.state(), TransferAttempt::State::Finished);
        QCOMPARE(int(out.result.outcome), outcome);
        // The pattern has to match the whole text, so an empty pattern accepts only an empty
        // error.
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(error)).match(out.result.error).hasMatch(),
                 qPrintable(out.result.error));
        QCOMPARE(out.result.retry, retry);
        QCOMPARE(out.result.fileFailed, limitFileSize && abort == Abort::Never);
        if (out.result.outcome == TransferResult::Outcome::Complete)
            QCOMPARE(out.result.md5, md5(m_content));
        else
            QVERIFY(out.result.md5.isEmpty());
        // A result that allows a retry is advice to the caller; in these rows the attempt does not
        // ask again by itself.
        QCOMPARE(m_server.requestCount(m_path), 1);
    }

    // Without an announced size the body also stops before the disk would
    // keep less than the margin free.
    void unknownSizeKeepsTheDiskMargin_data()
    {
        QTest::addColumn<qint64>("free");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("error");

        // The same 100 MiB is set as diskMargin in the test and spelled out in the error text, so
        // the three change together.
        constexpr qint64 margin = 100 * 1024 * 1024;
        QTest::newRow("plenty of room") << 10 * margin << int(TransferResult::Outcome::Complete) << QString();
        QTest::newRow("free space unknown") << qint64(-1) << int(TransferResult::Outcome::Complete) << QString();
        QTest::newRow("the margin would be crossed")
            << margin + 1024 * 1024 << int(TransferResult::Outcome::Failed)
            << "Not enough disk space: the download of unknown size would leave less than 100 MiB free";
    }

    void unknownSizeKeepsTheDiskMargin()
    {
        QFETCH(qint64, free);
        QFETCH(int, outcome);
        QFETCH(QString, error);

        QTemporaryDir dir;
        std::unique_ptr<QFile> file = partFile(dir);
        QVERIFY(file);
        TransferAttempt::Settings s = settings(0);
        // With kBound the 512 KiB would already be stopped at 256 KiB, so the larger limit leaves
        // the margin as the only one in the way.
        s.largestInstaller = TransferAttempt::kLargestInstaller;
        s.diskMargin = 100 * 1024 * 1024;
        s.freeSpace = [free] { return free; };
        TransferAttempt attempt(s, std::move(file));
        const Outcome out = run(attempt, Abort::Never);
        QCOMPARE(out.finished, 1);
        QCOMPARE(int(out.result.outcome), outcome);
        QCOMPARE(out.result.error, error);
        QCOMPARE(out.result.retry, error.isEmpty());
    }

    // A partial file is continued only with a 206 of the right range from
    // the same file; anything else starts over from the first byte.
    void judgesTheAnswer_data()
    {
        QTest::addColumn<qint64>("kept");
        QTest::addColumn<QByteArray>("keptEtag");
        QTest::addColumn<QByteArray>("servedEtag");
        QTest::addColumn<bool>("ignoreRange");
        QTest::addColumn<qint64>("announced");
        QTest::addColumn<QStringList>("ranges"); // of each GET, in order
        QTest::addColumn<bool>("resumed");
        QTest::addColumn<int>("outcome");

        const QByteArray v1("\"v1\""), v2("\"v2\"");
        // The 100000 bytes kept are numbers 0 to 99999, so the first one missing is 100000; the
        // range is open to the end.
        const QString rest = QStringLiteral("bytes=%1-").arg(100000);
        const int complete = int(TransferResult::Outcome::Complete);
        QTest::newRow("206 continues the file")
            << qint64(100000) << v1 << v1 << false << kSize << QStringList{rest} << true << complete;
        QTest::newRow("200 when the range is ignored")
            << qint64(100000) << v1 << v1 << true << kSize << QStringList{rest} << false << complete;
        QTest::newRow("200 when the file changed")
            << qint64(100000) << v1 << v2 << false << kSize << QStringList{rest} << false << complete;
        // The server's file is shorter than announced: its answer to a
        // range past its end is 416, and the whole of it is too short.
        QTest::newRow("416 starts over")
            << kSize + 100 << v1 << v1 << false << 2 * kSize
            << QStringList{QStringLiteral("bytes=%1-").arg(kSize + 100), QString()} << false
            << int(TransferResult::Outcome::Failed);
        // Kept and announced are both 512 KiB, so nothing is left to ask for: no GET goes out, but
        // the digest is still worked out from the file.
        QTest::newRow("a whole file is checked, not fetched")
            << kSize << v1 << v1 << false << kSize << QStringList() << true << complete;
    }

    void judgesTheAnswer()
    {
        QFETCH(qint64, kept);
        QFETCH(QByteArray, keptEtag);
        QFETCH(QByteArray, servedEtag);
        QFETCH(bool, ignoreRange);
        QFETCH(qint64, announced);
        QFETCH(QStringList, ranges);
        QFETCH(bool, resumed);
        QFETCH(int, outcome);

        m_server.setETag(m_path, servedEtag);
        ServerFault fault;
        fault.ignoreRange = ignoreRange;
        m_server.setFault(m_path, fault);

        QTemporaryDir dir;
        // The same pattern from the same start as m_content, so that a correct continuation gives
        // exactly that content and a piece in the wrong place spoils the digest.
        std::unique_ptr<QFile> file = partFile(dir, LoopbackServer::patternBytes(0, kept));
        QVERIFY(file);
        TransferAttempt::Settings s = settings(announced, kept);
        s.etag = keptEtag;
        TransferAttempt attempt(s, std::move(file));
        const Outcome out = run(attempt, Abort::Never);

        QCOMPARE(out.finished, 1);
        QCOMPARE(int(out.result.outcome), outcome);
        QStringList sent;
        // Every GET adds an entry, so the list checks the number of requests as well as their
        // ranges.
        for (const RecordedRequest &r : m_server.requestsTo(m_path))
            sent << QString::fromLatin1(r.header("Range"));
        QCOMPARE(sent, ranges);
        if (out.result.outcome == TransferResult::Outcome::Complete) {
            QCOMPARE(out.result.resumed, resumed);
            QCOMPARE(out.result.md5, md5(m_content));
            QFile result(dir.filePath("Setup.exe.part"));
            QVERIFY(result.open(QIODevice::ReadOnly));
            QVERIFY(result.readAll() == m_content);
        }
    }
};

ZORV_TEST_GUILESS_MAIN(TestTransferAttempt)
#include "tst_transfer_attempt.moc"
