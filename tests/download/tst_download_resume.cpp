/*
 * Breaks transfers in the middle and checks from where they go on, using the Range headers and
 * byte counts the server recorded. Some tests use a DownloadManager in this process and change the
 * server when downloadRetrying is signalled; the others start the fetch tool as a separate
 * process, so that it can be killed or its output read. Server and environment are shared, and
 * init() publishes the large file again before each test because several replace it. The digest in
 * the service answer is the final measure of each download.
 */
#include "download_manager.h"
#include "loopback_server.h"
#include "signal_recorder.h"
#include "test_files.h"
#include "test_sandbox.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <functional>

// Transfers that break and go on: a retry continues from the bytes already in
// the partial file when the server allows it, a later run continues what an
// earlier one left, and the MD5 check still decides.
class TestDownloadResume : public QObject
{
    Q_OBJECT

private:
    LoopbackServer m_server;
    const QString m_file = QStringLiteral("/dl/Big.exe");
    // The cut comes after 40 of 64 MiB, far enough in that resuming and starting over differ
    // clearly in the bytes sent.
    static constexpr qint64 kSize = 64 * 1024 * 1024;
    static constexpr qint64 kCut = 40 * 1024 * 1024;

    static InstallerRequest request(const QString &product = QStringLiteral("ZorvRender"))
    {
        return {product, "latest", "windows", "x64", "en", "usa"};
    }

    // Serves a generated pattern of the given size and announces it with the matching digest. The
    // size goes into the answer as a double, which holds these values exactly.
    void publishPattern(qint64 size)
    {
        m_server.servePattern(m_file, size);
        ServiceAnswer answer;
        answer.downloadUrl = m_server.url(m_file);
        answer.size = double(size);
        answer.md5 = LoopbackServer::patternMd5(size);
        answer.version = "3.0";
        m_server.setServiceAnswer("ZorvRender", answer);
    }

    // The first byte asked for, from "bytes=N-"; -1 without a Range header.
    static qint64 rangeStart(const RecordedRequest &r)
    {
        // Only a single open range counts: "bytes=1048576-" gives 1048576, while "bytes=0-99"
        // gives -1 just like a missing header.
        const QRegularExpressionMatch m =
            QRegularExpression("^bytes=(\\d+)-$").match(QString::fromLatin1(r.header("Range")));
        return m.hasMatch() ? m.captured(1).toLongLong() : -1;
    }

    // The tool inherits this process's environment, and with it the service address and the retry
    // delay set in initTestCase.
    static QString fetchTool() { return TestSandbox::binaryDir() + "/bin/zorv_demo_fetch"; }

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.start());
        qputenv("ZORV_SERVICE_URL", m_server.baseUrl().toUtf8());
        qputenv("ZORV_TEST_RETRY_DELAY_MS", "150");
    }

    void init()
    {
        m_server.clearRequests();
        m_server.clearFault(m_file);
        publishPattern(kSize);
    }

    // The rows say what the server does after the cut and whether the retry may keep its bytes.
    // With a changed ETag the If-Range condition no longer holds, so the server sends the whole
    // file. Without any ETag the transfer still resumes, and the digest alone must show that the
    // pieces fit.
    void retryAfterACut_data()
    {
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<QByteArray>("etagAfterCut");
        QTest::addColumn<bool>("ignoreRange");
        QTest::addColumn<bool>("resumed");

        QTest::newRow("range honoured") << QByteArray("\"v1\"") << QByteArray("\"v1\"") << false << true;
        QTest::newRow("range honoured, no validator") << QByteArray() << QByteArray() << false << true;
        QTest::newRow("range ignored (200)") << QByteArray("\"v1\"") << QByteArray("\"v1\"") << true << false;
        QTest::newRow("file changed (other ETag)") << QByteArray("\"v1\"") << QByteArray("\"v2\"") << false
                                                   << false;
    }

    void retryAfterACut()
    {
        QFETCH(QByteArray, etag);
        QFETCH(QByteArray, etagAfterCut);
        QFETCH(bool, ignoreRange);
        QFETCH(bool, resumed);

        m_server.setETag(m_file, etag);
        ServerFault cut;
        cut.closeAfterBytes = kCut;
        // The fault is used up by the first transfer, so the retry is not cut as well.
        cut.times = 1;
        m_server.setFault(m_file, cut);

        QTemporaryDir target;
        DownloadManager manager;
        SignalRecorder rec(&manager);
        // Stays -1 until the second downloadStarted has been recorded, so progress of the first
        // attempt is not mistaken for that of the retry.
        int firstProgressAfterRetry = -1;
        connect(&manager, &DownloadManager::downloadRetrying, this, [&] {
            // Between the cut and the retry.
            m_server.setETag(m_file, etagAfterCut);
            if (ignoreRange) {
                ServerFault whole;
                whole.ignoreRange = true;
                m_server.setFault(m_file, whole);
            }
        });
        connect(&manager, &DownloadManager::downloadProgress, this, [&](int percentage, qlonglong, qlonglong) {
            if (rec.occurrences("downloadStarted") == 2 && firstProgressAfterRetry < 0)
                firstProgressAfterRetry = percentage;
        });
        // More than silencing: QTest fails the test when an announced message never comes, so this
        // also proves that the transfer was resumed.
        if (resumed)
            QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Resuming download of \"Big.exe\" at byte \\d+$"));
        manager.startDownload(request(), target.path());
        QVERIFY2(rec.waitForOutcome(60000), qPrintable(rec.events.join('|')));

        const QString path = target.filePath("ZorvRender/Big.exe");
        QCOMPARE(rec.events.mid(rec.events.size() - 2),
                 (QStringList{"downloadFinished " + path + " true", "finished ok"}));
        QCOMPARE(rec.occurrences("downloadStarted"), 2);
        QCOMPARE(TestFiles::md5Of(path), LoopbackServer::patternMd5(kSize));
        QVERIFY(!QFileInfo::exists(path + ".part"));
        QVERIFY(!QFileInfo::exists(path + ".part.json"));

        // (The network layer may resend a cut request once by itself.)
        const QList<RecordedRequest> gets = m_server.requestsTo(m_file);
        QVERIFY(gets.size() >= 2);
        QCOMPARE(rangeStart(gets.first()), qint64(-1));
        // The retry asks for the rest of what the partial file holds.
        const qint64 from = rangeStart(gets.last());
        // Never beyond the cut, since the server sent no more than that; it may be less if the
        // last bytes did not reach the partial file.
        QVERIFY2(from > 0 && from <= kCut, qPrintable(QString::number(from)));
        // The validator must be the one seen before the cut, even in the row where the server has
        // a new one by now.
        QCOMPARE(gets.last().header("If-Range"), etag);
        if (resumed) {
            // The limit is about 77 MiB. Resuming at 40 MiB makes 40 + 24 = 64 in total, while a
            // second full transfer would make 104. For the bar, the same start means 40 * 100 /
            // 64, so the first percentage must be at least 62.
            QVERIFY2(m_server.bytesSent(m_file) < kSize * 12 / 10, qPrintable(QString::number(m_server.bytesSent(m_file))));
            // The bar goes on from where the file stands.
            QVERIFY2(firstProgressAfterRetry >= int(from * 100 / kSize), qPrintable(QString::number(firstProgressAfterRetry)));
        } else {
            // The whole file was sent again, on top of at least the bytes the partial file had
            // held.
            QVERIFY(m_server.bytesSent(m_file) >= kSize + from);
        }
    }

    void retryWithOtherBytesVerifiesTheFinalFile()
    {
        // The server's bytes before the cut are not those it serves later,
        // and it says nothing that would tell: the pieced file fails its
        // check, and one download from the first byte brings the real one.
        const qint64 size = 2 * 1024 * 1024;
        const QByteArray before = LoopbackServer::patternBytes(7, size);
        const QByteArray after = LoopbackServer::patternBytes(0, size);
        // The order matters: publishing announces the digest of the later bytes, and serveBytes
        // then puts the other bytes under the same path.
        m_server.publishInstaller("ZorvRender", m_file, after, "3.0");
        m_server.serveBytes(m_file, before);
        // A stall rather than a cut: the bytes before it are surely on disk
        // when the attempt ends.
        ServerFault stall;
        stall.stallAfterBytes = size / 2;
        stall.times = 1;
        m_server.setFault(m_file, stall);

        QTemporaryDir target;
        // Set only while the manager is constructed, so the short timeout applies to this one and
        // not to later managers or processes.
        qputenv("ZORV_TEST_TRANSFER_TIMEOUT_MS", "1500");
        DownloadManager manager;
        qunsetenv("ZORV_TEST_TRANSFER_TIMEOUT_MS");
        SignalRecorder rec(&manager);
        connect(&manager, &DownloadManager::downloadRetrying, this, [&] { m_server.serveBytes(m_file, after); });
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^MD5 check failed for \"Big.exe\" expected: "));
        manager.startDownload(request(), target.path());
        QVERIFY2(rec.waitForOutcome(), qPrintable(rec.events.join('|')));

        const QString path = target.filePath("ZorvRender/Big.exe");
        QCOMPARE(rec.events.mid(rec.events.size() - 3),
                 (QStringList{"verificationFinished true", "downloadFinished " + path + " true", "finished ok"}));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == after);
        const QList<RecordedRequest> gets = m_server.requestsTo(m_file);
        // The plain first request, the resumed one and the one from the first byte. Counting from
        // the end keeps the checks right if the network layer repeats an early request.
        QVERIFY(gets.size() >= 3);
        QVERIFY(rangeStart(gets.at(gets.size() - 2)) > 0);
        QCOMPARE(rangeStart(gets.last()), qint64(-1));
    }

    void partialFileOfAKilledRunIsResumed()
    {
        const qint64 size = 8 * 1024 * 1024;
        publishPattern(size);
        ServerFault slow;
        // A pause between pieces stretches the 8 MiB, leaving time to kill the tool while the
        // transfer is under way.
        slow.pieceDelayMs = 20;
        m_server.setFault(m_file, slow);
        QTemporaryDir target;
        const QString path = target.filePath("ZorvRender/Big.exe");

        QProcess first;
        first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        first.start(fetchTool(), {"--target", target.path(), "ZorvRender"});
        QVERIFY(first.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path + ".part").size() > 1024 * 1024, 20000);
        first.kill();
        QVERIFY(first.waitForFinished());
        // Measured once the process has ended, so the file can no longer grow. A size below the
        // full one shows that the kill came in mid-transfer.
        const qint64 left = QFileInfo(path + ".part").size();
        QVERIFY(left > 0 && left < size);

        m_server.clearFault(m_file);
        // From here on only the second run is counted, both in requests and in bytes sent.
        m_server.clearRequests();
        QProcess second;
        second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        second.start(fetchTool(), {"--target", target.path(), "ZorvRender"});
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(second.readAllStandardOutput()).trimmed(), "ZorvRender=" + path);

        const QList<RecordedRequest> gets = m_server.requestsTo(m_file);
        QCOMPARE(gets.size(), 1);
        // The second run may step back by up to 2 MiB but must not ask beyond the end of the file,
        // which would leave a gap. With 3 MiB left over, a start from 1 to 3 MiB is accepted.
        QVERIFY2(rangeStart(gets[0]) >= left - 2 * 1024 * 1024 && rangeStart(gets[0]) <= left,
                 qPrintable(QString::number(rangeStart(gets[0]))));
        QVERIFY(m_server.bytesSent(m_file) <= size - rangeStart(gets[0]));
        QCOMPARE(TestFiles::md5Of(path), LoopbackServer::patternMd5(size));
    }

    // The first request gets a 500 and the second the file, so exactly two are expected. The retry
    // is reported on standard error, while standard output holds nothing but the product=path line
    // that a calling script can read.
    void fetchToolDeliversAfterAFailedAttempt()
    {
        publishPattern(1024 * 1024);
        ServerFault once;
        once.status = 500;
        once.times = 1;
        m_server.setFault(m_file, once);
        QTemporaryDir target;

        QProcess fetch;
        fetch.start(fetchTool(), {"--target", target.path(), "ZorvRender"});
        QVERIFY(fetch.waitForFinished(60000));
        const QString errors = QString::fromUtf8(fetch.readAllStandardError());
        QVERIFY2(fetch.exitCode() == 0, qPrintable(errors));
        QVERIFY2(errors.contains("ZorvRender: attempt failed, retrying"), qPrintable(errors));
        QCOMPARE(QString::fromUtf8(fetch.readAllStandardOutput()).trimmed(),
                 "ZorvRender=" + target.filePath("ZorvRender/Big.exe"));
        QCOMPARE(m_server.requestCount(m_file), 2);
    }
};

ZORV_TEST_GUILESS_MAIN(TestDownloadResume)
#include "tst_download_resume.moc"
