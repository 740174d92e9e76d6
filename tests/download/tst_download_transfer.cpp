/*
 * Runs DownloadManager against a loopback HTTP server and judges it by three things: the ordered
 * list of signals SignalRecorder notes, the files left on disk and the requests the server saw. A
 * test typically publishes an installer, changes the service answer or sets a fault, starts a
 * download into a temporary directory and waits for the outcome. The server, the 300000-byte
 * content and its path are shared by the tests, and init() republishes that installer before they
 * run. Environment variables shorten the waits, and two tests lower a limit of the whole process,
 * so whatever a test changes there must be put back before the next one.
 */
#include "disk_work.h"
#include "download_manager.h"
#include "loopback_server.h"
#include "signal_recorder.h"
#include "test_files.h"
#include "test_sandbox.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

// The transfer side: what a download sends, writes and reports, reuse of a
// present installer, verification and retries.
class TestDownloadTransfer : public QObject
{
    Q_OBJECT

private:
    // One server lives for the whole run. init() resets the fault at m_file and its answer, but
    // faults set at other paths, such as the /hop/ ones, are not cleared there.
    LoopbackServer m_server;
    // Several numbers below depend on this size: the drops and stalls at 70000 bytes and the file
    // size limit of 100000 must fall inside the 300000 bytes, or those tests would no longer break
    // off a transfer halfway.
    QByteArray m_content = LoopbackServer::patternBytes(0, 300000);
    // The last part of this path is the file name expected on disk, Render-Setup.exe.
    const QString m_file = QStringLiteral("/dl/Render-Setup.exe");

    // The product is the one part a test varies: a second product makes its service request
    // countable apart from that of the first.
    static InstallerRequest request(const QString &product = QStringLiteral("ZorvRender"))
    {
        return {product, "latest", "windows", "x64", "en", "usa"};
    }

    // Returns the answer by value, so a test can change a field and hand it back through
    // setServiceAnswer(). The version 2.0 shows up again in the fallback name installer_2.0.exe.
    ServiceAnswer publish(const QString &path, const QByteArray &content)
    {
        return m_server.publishInstaller("ZorvRender", path, content, "2.0");
    }

    // The events of a download that succeeds at the first attempt. It fits just downloads of
    // m_content, as the size comes from there: "downloadStarted Render-Setup.exe 300000". Tests
    // insert extra events by position, with downloadStarted at index 2 and verificationStarted at
    // 3, so a change of the order here shifts their expectations too.
    QStringList successEvents(const QString &path) const
    {
        return {"apiRequestStarted",
                "apiRequestFinished true",
                QStringLiteral("downloadStarted %1 %2").arg(QFileInfo(path).fileName()).arg(m_content.size()),
                "verificationStarted",
                "verificationFinished true",
                "downloadFinished " + path + " true",
                "finished ok"};
    }

private slots:
    // The server must run before its address is put in the environment, and both variables must
    // stand before the first manager is built. With 150 ms between attempts, the tests that go
    // through retries stay quick.
    void initTestCase()
    {
        QVERIFY(m_server.start());
        qputenv("ZORV_SERVICE_URL", m_server.baseUrl().toUtf8());
        qputenv("ZORV_TEST_RETRY_DELAY_MS", "150");
    }

    // Qt Test calls this before each test function and each data row. Without clearing the
    // requests, the exact counts, such as one GET for m_file, would include those of earlier rows.
    void init()
    {
        m_server.clearRequests();
        m_server.clearFault(m_file);
        publish(m_file, m_content);
    }

    void successfulDownload()
    {
        QTemporaryDir root;
        // None of the three levels exists, so the manager has to create the whole path and the
        // product's directory below it.
        const QString target = root.path() + "/not/yet/there";
        DownloadManager manager;
        SignalRecorder rec(&manager);
        manager.startDownload(request(), target);
        QVERIFY(rec.waitForOutcome());

        const QString path = target + "/ZorvRender/Render-Setup.exe";
        QCOMPARE(rec.events, successEvents(path));
        QCOMPARE(rec.results.first().filePath, path);
        // The digest in the result is compared with one taken from the file on disk, so it has to
        // describe what was really written.
        QCOMPARE(rec.results.first().md5, TestFiles::md5Of(path));
        QVERIFY(!rec.results.first().reused);
        QCOMPARE(TestFiles::read(path), m_content);
        // A progress entry reads percentage, bytes received, bytes in total. A total that is not
        // known shows as -1, see unknownLengthKeepsPercentage().
        QCOMPARE(rec.progress.last(), QStringLiteral("100 300000 300000"));
        QCOMPARE(manager.percentage(), 100);
        QVERIFY(!manager.isDownloading());

        const QList<RecordedRequest> gets = m_server.requestsTo(m_file);
        QCOMPARE(gets.size(), 1);
        QCOMPARE(gets[0].method, QStringLiteral("GET"));
        QCOMPARE(gets[0].header("User-Agent"), QByteArray("ZorvDeployTool/1.0"));
        // A GET without a body has no content to describe, so no content type may be sent.
        QVERIFY(!gets[0].headers.contains("content-type"));
    }

    void presentFile_data()
    {
        QTest::addColumn<QByteArray>("present");
        QTest::addColumn<bool>("upperCaseMd5");
        QTest::addColumn<bool>("reused");

        // XOR with a value other than zero surely changes the byte and keeps the length at 300000.
        // A reuse check by size alone would take this file for the right one.
        QByteArray otherDigest = m_content;
        otherDigest[1000] = char(otherDigest[1000] ^ 0x55);
        QTest::newRow("same size and digest") << m_content << false << true;
        // The bytes on disk are right, yet the file is fetched again: the reuse check does not
        // match a digest in upper case. The check after the transfer does accept it, since this
        // row expects successEvents() with "verificationFinished true".
        QTest::newRow("digest announced in upper case") << m_content << true << false;
        QTest::newRow("other size") << m_content + "tail" << false << false;
        QTest::newRow("same size, other digest") << otherDigest << false << false;
    }

    void presentFile()
    {
        QFETCH(QByteArray, present);
        QFETCH(bool, upperCaseMd5);
        QFETCH(bool, reused);

        ServiceAnswer answer = publish(m_file, m_content);
        if (upperCaseMd5) {
            answer.md5 = answer.md5.toString().toUpper();
            m_server.setServiceAnswer("ZorvRender", answer);
        }
        QTemporaryDir target;
        const QString path = target.filePath("ZorvRender/Render-Setup.exe");
        QVERIFY(QDir().mkpath(target.filePath("ZorvRender")));
        // The file stands under the final name before the manager starts. In the rows without
        // reuse it must be replaced by m_content, which the read at the end proves.
        QVERIFY(TestFiles::write(path, present));

        DownloadManager manager;
        SignalRecorder rec(&manager);
        manager.startDownload(request(), target.path());
        QVERIFY(rec.waitForOutcome());

        // Reuse skips the transfer and its events: neither downloadStarted nor a verification is
        // reported, and the server sees no request for the file. The verdict is the same as after
        // a real download.
        if (reused)
            QCOMPARE(rec.events, (QStringList{"apiRequestStarted", "apiRequestFinished true",
                                              "downloadFinished " + path + " true", "finished ok"}));
        else
            QCOMPARE(rec.events, successEvents(path));
        QCOMPARE(m_server.requestCount(m_file), reused ? 0 : 1);
        QCOMPARE(TestFiles::read(path), m_content);
        QCOMPARE(rec.results.first().reused, reused);
        QCOMPARE(rec.results.first().md5, TestFiles::md5Of(path));
    }

    // Both rows meet the same expectations: a missing digest fails the download just as a wrong
    // one does, and is not taken as leave to skip the check.
    void verificationFailures_data()
    {
        QTest::addColumn<QString>("md5");
        QTest::newRow("empty digest") << QString();
        QTest::newRow("other digest") << QString(32, QLatin1Char('0'));
    }

    void verificationFailures()
    {
        QFETCH(QString, md5);
        ServiceAnswer answer = publish(m_file, m_content);
        answer.md5 = md5;
        m_server.setServiceAnswer("ZorvRender", answer);

        QTemporaryDir target;
        DownloadManager manager;
        SignalRecorder rec(&manager);
        // The reason stays in the log: both digests.
        const QString actual = QCryptographicHash::hash(m_content, QCryptographicHash::Md5).toHex();
        // Has to be registered before the start. Qt Test also fails the test if the announced
        // message does not come, so this checks the log line as well as hiding it.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral(
                                               "MD5 check failed for \"Render-Setup.exe\" expected: \"%1\" actual: \"%2\"")
                                                          .arg(md5, actual)));
        manager.startDownload(request(), target.path());
        QVERIFY(rec.waitForOutcome());
        const QString path = target.filePath("ZorvRender/Render-Setup.exe");
        // Leaves out the two service events and downloadStarted. As verificationStarted follows
        // directly and the list ends with the verdict, this also proves that a failed check is not
        // retried.
        QCOMPARE(rec.events.mid(3), (QStringList{"verificationStarted", "verificationFinished false",
                                                 "downloadFinished " + path + " false", "finished failed transfer"}));
        // The message in the result names the file but not the digests, unlike the log line.
        QCOMPARE(rec.results.first().error, QStringLiteral("MD5 check failed for Render-Setup.exe"));
        // Nothing that failed its check stays behind, under any name.
        QCOMPARE(QDir(target.filePath("ZorvRender")).entryList(QDir::Files), QStringList());
    }

    void unreadablePresentFileIsNotReusedWithoutADigest()
    {
        // The service announces no digest; a file of the announced size
        // stands but cannot be read. An empty digest is no proof.
        ServiceAnswer answer = publish(m_file, m_content);
        answer.md5 = QString();
        m_server.setServiceAnswer("ZorvRender", answer);
        QTemporaryDir target;
        const QString path = target.filePath("ZorvRender/Render-Setup.exe");
        QVERIFY(QDir().mkpath(target.filePath("ZorvRender")));
        QVERIFY(TestFiles::write(path, m_content));

        DownloadManager manager;
        SignalRecorder rec(&manager);
        // Root reads any file, so opening it is what fails: from the answer
        // on, no descriptor is left for the process.
        rlimit before {};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &before) == 0);
        // A failing QVERIFY returns from the function at once, so the guard is what gives later
        // tests their descriptors back. On the normal way the limit is lifted right after the
        // wait, before the checks.
        const auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &before); });
        // The service request needs a socket of its own, so the limit may fall only after the
        // answer. The slot runs inside the emission, before the manager goes on to look at the
        // present file.
        connect(&manager, &DownloadManager::apiRequestFinished, this, [&] {
            // dup() returns the lowest free number, so those below it are in use. If 0 to 11 are
            // open it gives 12, and a limit of 12 forbids number 12 and above: the next open
            // fails, while descriptors already open keep working.
            const int lowestFree = ::dup(0);
            ::close(lowestFree);
            // Copying the old values keeps the hard limit, so the soft limit can be raised again
            // later without special rights.
            rlimit none = before;
            none.rlim_cur = rlim_t(lowestFree);
            ::setrlimit(RLIMIT_NOFILE, &none);
        });
        manager.startDownload(request(), target.path());
        QVERIFY(rec.waitForOutcome());
        ::setrlimit(RLIMIT_NOFILE, &before);
        // How the download fails is left open; what counts is that no success is reported for a
        // file whose content could not be compared.
        QVERIFY2(rec.events.filter(QRegularExpression("^downloadFinished .* true$")).isEmpty(),
                 qPrintable(rec.events.join('|')));
        QVERIFY(!rec.results.first().ok());
    }

    // The two rows sit on either side of the limit: the tenth redirect is still followed, the
    // eleventh ends the download.
    void redirectsAreLimited_data()
    {
        QTest::addColumn<int>("hops");
        QTest::newRow("10 redirects") << 10;
        QTest::newRow("11 redirects") << 11;
    }

    void redirectsAreLimited()
    {
        QFETCH(int, hops);
        // Builds a chain in which hop i points to hop i + 1 and the last one to m_file. With 10
        // hops, hop 10 leads to the file; in the next row hop 10 is set anew to lead to hop 11, so
        // nothing of the shorter chain remains.
        for (int i = 1; i <= hops; ++i) {
            ServerFault moved;
            moved.redirectTo = i == hops ? m_file : QStringLiteral("/hop/%1/Render-Setup.exe").arg(i + 1);
            m_server.setFault(QStringLiteral("/hop/%1/Render-Setup.exe").arg(i), moved);
        }
        ServiceAnswer answer = publish(m_file, m_content);
        answer.downloadUrl = m_server.url("/hop/1/Render-Setup.exe");
        m_server.setServiceAnswer("ZorvRender", answer);

        QTemporaryDir target;
        DownloadManager manager;
        SignalRecorder rec(&manager);
        manager.startDownload(request(), target.path());
        QVERIFY(rec.waitForOutcome());
        if (hops <= 10) {
            QCOMPARE(rec.results.first().filePath, target.filePath("ZorvRender/Render-Setup.exe"));
        } else {
            QCOMPARE(rec.events.filter("downloadError"),
                     QStringList{"downloadError Download error: Too many redirects (more than 10)"});
            QCOMPARE(rec.events.last(), QStringLiteral("finished failed transfer"));
            // The chain is cut before its end, so the server never sees a request for the file
            // itself.
            QCOMPARE(m_server.requestCount(m_file), 0);
        }
    }

    // Without a length the percentage stays at 0 while bytes arrive. The size in downloadStarted
    // is still 300000, which cannot come from the reply's header, as there is none; the service
    // answer is what announces it.
    void unknownLengthKeepsPercentage()
    {
        // Slow enough for the network layer to report progress on the way.
        ServerFault chunked;
        chunked.noContentLength = true;
        chunked.pieceDelayMs = 150;
        m_server.setFault(m_file, chunked);

        QTemporaryDir target;
        DownloadManager manager;
        SignalRecorder rec(&manager);
        manager.startDownload(request(), target.path());
        QVERIFY(rec.waitForOutcome());
        QCOMPARE(rec.events, successEvents(target.filePath("ZorvRender/Render-Setup.exe")));
        // The network layer tells the length once the body is complete.
        const QStringList during = rec.progress.mid(0, rec.progress.size() - 1);
        // The loop below would pass without checking anything if no progress had been reported on
        // the way.
        QVERIFY(!during.isEmpty());
        for (const QString &p : during)
            QVERIFY2(p.startsWith("0 ") && p.endsWith(" -1"), qPrintable(p));
    }

    // The file keeps the name from the announced address, Render-Setup.exe, not real.bin from the
    // place it was moved to. Following the redirect is part of the same attempt, so
    // downloadStarted comes once.
    void followsRedirect()
    {
        m_server.serveBytes("/mirror/real.bin", m_content);
        ServerFault moved;
        moved.redirectTo = "/mirror/real.bin";
        m_server.setFault(m_file, moved);

        QTemporaryDir target;
        DownloadManager manager;
        SignalRecorder rec(&manager);
        manager.startDownload(request(), target.path());
        QVERIFY(rec.waitForOutcome());
        QCOMPARE(rec.events, successEvents(target.filePath("ZorvRender/Render-Setup.exe")));
        QCOMPARE(m_server.requestCount("/mirror/real.bin"), 1);
    }

    // While the file's digest holds the pieces back, the network must wait:
    // a reply that loses its read-buffer bound makes Qt take in the rest of
    // the installer, up to its whole size, in this process's memory. Qt
    // drops the bound when it follows a redirect.
    void replyStaysBoundedWhileHeldBack_data()
    {
        QTest::addColumn<bool>("redirected");
        QTest::newRow("direct") << false;
        QTest::newRow("behind a redirect") << true;
    }

    void replyStaysBoundedWhileHeldBack()
    {
        QFETCH(bool, redirected);
        // Far above the 64 MiB allowed below, so a reply that takes in the whole file cannot be
        // mistaken for a bounded one.
        constexpr qint64 size = 160 * 1024 * 1024;
        const QString big = QStringLiteral("/mirror/big.bin");
        m_server.servePattern(big, size);
        // Published empty just to get an answer with its other fields filled in; the size and
        // digest of the big file replace those of the empty content.
        ServiceAnswer answer = publish(m_file, QByteArray());
        answer.size = double(size);
        answer.md5 = LoopbackServer::patternMd5(size);
        if (redirected) {
            ServerFault moved;
            moved.redirectTo = big;
            m_server.setFault(m_file, moved);
        } else {
            answer.downloadUrl = m_server.url(big);
        }
        m_server.setServiceAnswer("ZorvRender", answer);

        // The digest stands still, so the file's pieces are held back once
        // it lags far enough, and the downloader stops reading. The
        // semaphore is shared with the jobs: the threads may wake after this
        // function is gone.
        auto stuck = std::make_shared<QSemaphore>();
        // One blocking job per hash thread, posted before the download starts, so the file's
        // digest has to queue behind one of them whichever thread it falls to.
        const int hashThreads = DiskWork::hashThreadCount();
        for (int i = 0; i < hashThreads; ++i)
            DiskWork::postHash(i, [stuck] { stuck->acquire(); });
        // If a check fails and returns early, the blocked threads must still be let go, or later
        // downloads would wait for their digests in vain. One permit is released for each job.
        auto unstick = qScopeGuard([stuck, hashThreads] { stuck->release(hashThreads); });

        QTemporaryDir target;
        DownloadManager manager;
        SignalRecorder rec(&manager);
        manager.startDownload(request(), target.path());
        // Past 32 MiB the holding back has set in; measuring earlier would say nothing about the
        // bound.
        QTRY_VERIFY_WITH_TIMEOUT(m_server.bytesSent(big) > 32 * 1024 * 1024, 20000);
        // Bounded, the server gets rid of little more than the held 32 MiB
        // and what the socket buffers take; unbounded, of the whole file
        // within a fraction of this.
        QVERIFY(!QTest::qWaitFor([&] { return m_server.bytesSent(big) >= size; }, 3000));
        // Two checks work together: the wait gives an unbounded reply three seconds to drain all
        // 160 MiB, and this one demands that less than 64 MiB left the server, the held 32 MiB
        // plus room for buffers.
        QVERIFY2(m_server.bytesSent(big) < 64 * 1024 * 1024,
                 qPrintable(QString::number(m_server.bytesSent(big))));

        // The guard is dismissed first so that the permits are not released twice. The download
        // must then run to its end, which shows that the pause loses nothing and reading resumes.
        unstick.dismiss();
        stuck->release(hashThreads);
        QVERIFY(rec.waitForOutcome(60000));
        const QString name = redirected ? QStringLiteral("Render-Setup.exe") : QStringLiteral("big.bin");
        QCOMPARE(rec.results.first().filePath, target.filePath("ZorvRender/" + name));
    }

    // One fault object is changed from row to row, and each row stores a copy. A field must
    // therefore be switched off before the next kind of failure is set, the status with 0 and the
    // drop with -1, or a row would combine two failures. Setting times to 1 once holds for all
    // rows: the first attempt fails, the second goes through.
    void recoversAfterOneFailure_data()
    {
        QTest::addColumn<ServerFault>("fault");
        QTest::addColumn<QByteArray>("transferTimeoutMs");

        ServerFault f;
        f.times = 1;
        f.status = 500;
        QTest::newRow("HTTP 500") << f << QByteArray();
        f.status = 404;
        QTest::newRow("HTTP 404") << f << QByteArray();
        f.status = 0;
        f.closeAfterBytes = 70000;
        QTest::newRow("connection dropped") << f << QByteArray();
        f.closeAfterBytes = -1;
        // 70000 of 300000 bytes arrive first, so the retry has a partial download behind it. The
        // 400 ms timeout spares the row the long stall stop.
        f.stallAfterBytes = 70000;
        QTest::newRow("stalled") << f << QByteArray("400");
        f.stallAfterBytes = 0;
        QTest::newRow("stalled before the first byte") << f << QByteArray("400");
    }

    void recoversAfterOneFailure()
    {
        QFETCH(ServerFault, fault);
        QFETCH(QByteArray, transferTimeoutMs);
        m_server.setFault(m_file, fault);
        // Set just around the construction of the manager and removed right after it, so the value
        // has to be read while the manager is built. Creating the manager before this line would
        // lose the short timeout.
        qputenv("ZORV_TEST_TRANSFER_TIMEOUT_MS", transferTimeoutMs);

        QTemporaryDir target;
        DownloadManager manager;
        qunsetenv("ZORV_TEST_TRANSFER_TIMEOUT_MS");
        SignalRecorder rec(&manager);
        manager.startDownload(request(), target.path());
        QVERIFY2(rec.waitForOutcome(), qPrintable(rec.events.join('|')));

        // The failed attempt is news, not an end: the retry, from the first byte.
        const QString path = target.filePath("ZorvRender/Render-Setup.exe");
        const QString started = QStringLiteral("downloadStarted Render-Setup.exe %1").arg(m_content.size());
        QStringList expected = successEvents(path);
        // The first attempt goes in front of the successful one: started at index 2,
        // "downloadRetrying 2" at 3, and the original downloadStarted moves to 4. The number is
        // that of the attempt about to begin.
        expected.insert(2, started);
        expected.insert(3, "downloadRetrying 2");
        QCOMPARE(rec.events, expected);
        // The network layer may resend a request on a dropped connection by itself.
        QVERIFY(m_server.requestCount(m_file) >= 2);
        // Equal content proves that the 70000 bytes of a broken attempt were not kept in front of
        // the new ones.
        QCOMPARE(TestFiles::read(path), m_content);
    }

    // With no limit on its times, the fault strikes each attempt. There are four, the first and
    // three retries, and only after the last do downloadError and the verdict follow; the earlier
    // failures show up as downloadRetrying and in the log.
    void retriesExhausted()
    {
        ServerFault broken;
        broken.status = 503;
        m_server.setFault(m_file, broken);

        QTemporaryDir target;
        DownloadManager manager;
        SignalRecorder rec(&manager);
        // The log gives the reason as the message reads, without quotes.
        for (int i = 0; i < 4; ++i)
            QTest::ignoreMessage(QtDebugMsg, qPrintable("Download error: Error transferring " + m_server.url(m_file) +
                                                        " - server replied: Service Unavailable"));
        manager.startDownload(request(), target.path());
        QVERIFY(rec.waitForOutcome());
        QSignalSpy more(&manager, &DownloadManager::downloadStarted);
        // 600 ms is four times the retry delay set for these tests, long enough for a fifth
        // attempt to show itself after the verdict.
        QVERIFY(!more.wait(600));

        const QString path = target.filePath("ZorvRender/Render-Setup.exe");
        const QString started = QStringLiteral("downloadStarted Render-Setup.exe %1").arg(m_content.size());
        const QString failed = "downloadFinished " + path + " false";
        const QString error = "downloadError Download error: Error transferring " + m_server.url(m_file) +
                              " - server replied: Service Unavailable";
        QCOMPARE(rec.events,
                 (QStringList{"apiRequestStarted", "apiRequestFinished true", started, "downloadRetrying 2", started,
                              "downloadRetrying 3", started, "downloadRetrying 4", started, error, failed,
                              "finished failed transfer"}));
        QCOMPARE(rec.results.first().error, error.mid(QStringLiteral("downloadError ").size()));
        QCOMPARE(m_server.requestCount(m_file), 4);
    }

    void retryWaitsTwoSeconds()
    {
        ServerFault once;
        once.status = 500;
        once.times = 1;
        m_server.setFault(m_file, once);
        // Stays unset for the whole download and is put back before the first check that could
        // return early, so a failure here does not slow down the tests that follow.
        qunsetenv("ZORV_TEST_RETRY_DELAY_MS");

        QTemporaryDir target;
        DownloadManager manager;
        SignalRecorder rec(&manager);
        QElapsedTimer sinceFailure;
        connect(&manager, &DownloadManager::downloadRetrying, this, [&] { sinceFailure.start(); });
        qint64 waited = -1;
        connect(&manager, &DownloadManager::downloadStarted, this, [&] {
            // The first downloadStarted comes before any failure, when the timer is not yet valid,
            // and is skipped. The second one gives the time waited.
            if (sinceFailure.isValid() && waited < 0)
                waited = sinceFailure.elapsed();
        });
        manager.startDownload(request(), target.path());
        const bool done = rec.waitForOutcome();
        qputenv("ZORV_TEST_RETRY_DELAY_MS", "150");
        QVERIFY(done);
        // The bound has no slack: a coarse Qt timer may fire 5 percent early, after 1900 ms
        // instead of 2000, and would fail here.
        QVERIFY2(waited >= 2000, qPrintable(QString::number(waited)));
    }

    void startWhileTransferringIsRefused()
    {
        QTemporaryDir target;
        DownloadManager manager;
        SignalRecorder rec(&manager);
        // The second start comes from inside the first one's signal. The recorder was connected
        // earlier and so notes downloadStarted at index 2 before the refusal adds its two events
        // at 3 and 4. The refused start emits no downloadStarted, so the slot does not call itself
        // again.
        connect(&manager, &DownloadManager::downloadStarted, this,
                [&] { manager.startDownload(request("ZorvLauncher"), target.path()); });
        manager.startDownload(request(), target.path());
        // The first "finished" belongs to the refused start; the second is the one that ends the
        // running download.
        QVERIFY(rec.waitFor("finished", 2));

        // The refused start has a verdict of its own; the running download
        // goes on to its own.
        QStringList expected = successEvents(target.filePath("ZorvRender/Render-Setup.exe"));
        expected.insert(3, "downloadError Download already in progress");
        expected.insert(4, "finished failed transfer");
        QCOMPARE(rec.events, expected);
        // The refusal comes before the service is asked, which is why the second start uses
        // another product.
        QCOMPARE(m_server.requestCount(LoopbackServer::servicePath("ZorvLauncher")), 0);
    }

    void targetDirectoryCannotBeCreated()
    {
        QTemporaryDir root;
        QVERIFY(TestFiles::write(root.filePath("plainfile"), "x"));
        // A path below a plain file cannot be created even by root, whom directory permissions
        // would not stop.
        const QString target = root.filePath("plainfile/sub");

        DownloadManager manager;
        SignalRecorder rec(&manager);
        manager.startDownload(request(), target);
        // Compared without waiting: this failure is reported before startDownload() returns, and
        // not even the service is asked.
        QCOMPARE(rec.events, (QStringList{"downloadError Failed to create target directory: " + target,
                                          "finished failed transfer"}));
        QCOMPARE(m_server.requests().size(), 0);
    }

    void outputFileCannotBeOpened()
    {
        QTemporaryDir target;
        const QString path = target.filePath("ZorvRender/Render-Setup.exe");
        // A directory takes the place of the file, and the entry inside keeps it from being
        // removed as an empty one or replaced by a rename.
        QVERIFY(QDir().mkpath(path + "/occupied"));

        DownloadManager manager;
        SignalRecorder rec(&manager);
        manager.startDownload(request(), target.path());
        QVERIFY(rec.waitForOutcome());
        QCOMPARE(rec.events, (QStringList{"apiRequestStarted", "apiRequestFinished true",
                                          "downloadError Failed to create download file: " + path,
                                          "finished failed transfer"}));
        QVERIFY(!manager.isDownloading());
        // The file is opened before its transfer begins, so a failure here costs the service
        // request but no request for the installer.
        QCOMPARE(m_server.requestCount(m_file), 0);
    }

    void writeFailureIsATransferError()
    {
        // The download is never written through a link, so the disk is made
        // to refuse by a file size limit of this process instead.
        QTemporaryDir target;
        rlimit before {};
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &before) == 0);
        // Exceeding the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
        // the write fail with "File too large" instead, so this must come before the limit is
        // lowered.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = before;
        // Below the 300000 bytes of the content, so the write fails partway through the file.
        small.rlim_cur = 100000;
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
        const auto restore = qScopeGuard([&] {
            ::setrlimit(RLIMIT_FSIZE, &before);
            std::signal(SIGXFSZ, oldHandler);
        });

        DownloadManager manager;
        SignalRecorder rec(&manager);
        manager.startDownload(request(), target.path());
        QVERIFY(rec.waitForOutcome());
        // A refused write is retried like a network failure, four attempts in all, and a single
        // error is reported at the end.
        QCOMPARE(rec.occurrences("downloadStarted"), 4);
        QCOMPARE(rec.events.filter("downloadError"), QStringList{"downloadError Download error: File too large"});
        QVERIFY(!rec.events.contains("verificationStarted"));
        // The disk is given back: no partial file stays, under any name.
        QDirIterator left(target.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        QVERIFY2(!left.hasNext(), qPrintable(left.hasNext() ? left.next() : QString()));
    }

    // Each row gives the address as announced, the path under which the server has to know it, and
    // the file name expected on disk. A decoded slash separates, so "..%2F..%2Fescape.exe" leaves
    // escape.exe. A name with backslashes, or an address without a usable last part, falls back to
    // installer_ plus the version 2.0.
    void hostileAddressesStayInTarget_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("servedAt");
        QTest::addColumn<QString>("fileName");

        QTest::newRow("encoded slashes") << "/dl/..%2F..%2Fescape.exe"
                                         << "/dl/../../escape.exe"
                                         << "escape.exe";
        QTest::newRow("encoded backslashes") << "/dl/..%5C..%5Cescape.exe"
                                             << "/dl/..\\..\\escape.exe"
                                             << "installer_2.0.exe";
        // The network layer resolves the dots before sending.
        QTest::newRow("encoded dot-dot") << "/dl/x/%2E%2E"
                                         << "/dl"
                                         << "installer_2.0.exe";
        QTest::newRow("trailing slash") << "/dl/x/"
                                        << "/dl/x/"
                                        << "installer_2.0.exe";
    }

    void hostileAddressesStayInTarget()
    {
        QFETCH(QString, address);
        QFETCH(QString, servedAt);
        QFETCH(QString, fileName);

        m_server.serveBytes(servedAt, m_content);
        ServiceAnswer answer = publish(m_file, m_content);
        // Joined as plain text, so the percent codes reach the manager as they are written in the
        // row.
        answer.downloadUrl = m_server.baseUrl() + address;
        m_server.setServiceAnswer("ZorvRender", answer);

        QTemporaryDir root;
        // The extra levels make an escape visible inside the temporary directory:
        // "../../escape.exe" taken from target/ZorvRender would land in a/b, one of the
        // directories listed below.
        const QString target = root.path() + "/a/b/target";
        DownloadManager manager;
        SignalRecorder rec(&manager);
        manager.startDownload(request(), target);
        QVERIFY(rec.waitForOutcome());
        QCOMPARE(rec.results.first().filePath, target + "/ZorvRender/" + fileName);
        QCOMPARE(QDir(target).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"ZorvRender"});
        QCOMPARE(QDir(target + "/ZorvRender").entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList{fileName});
        QCOMPARE(QDir(root.path() + "/a/b").entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList{"target"});
        QCOMPARE(QDir(root.path() + "/a").entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList{"b"});
    }
};

ZORV_TEST_GUILESS_MAIN(TestDownloadTransfer)
#include "tst_download_transfer.moc"
