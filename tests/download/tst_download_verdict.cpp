/*
 * Runs DownloadManager against a loopback server and compares what it reports with what really
 * happened. LoopbackServer publishes an installer and can delay, refuse or cut requests;
 * SignalRecorder keeps the manager's signals as text events and its verdicts as DownloadResult
 * values. A test sets a fault, starts a download, cancels it where the case asks for that, then
 * checks the events, the result and the server's request counts. The server is shared by all tests
 * here, so a fault must be cleared before another case runs, while manager, recorder and target
 * folder are made anew.
 */
#include "download_manager.h"
#include "loopback_server.h"
#include "signal_recorder.h"
#include "test_files.h"
#include "test_sandbox.h"

#include <QtTest>

// Every way a download can end, for each product: exactly one finished, with
// the outcome that says what happened, the owner's signals of that ending
// just before it, and nothing after it. A failed attempt that is tried again
// is not an ending.
class TestDownloadVerdict : public QObject
{
    Q_OBJECT

public:
    enum class End {
        Served,
        RefusedByService,
        CutEveryTime,
        WrongDigest,
        CancelDuringLookup,
        CancelDuringTransfer,
        CancelDuringVerification,
        CancelDuringRetryWait,
    };
    // Registers the enum with Qt's meta-object system, which lets End be the type of a test data
    // column.
    Q_ENUM(End)

private:
    LoopbackServer m_server;
    static constexpr qint64 kSize = 1024 * 1024;

    static QString filePathOf(const QString &product) { return QStringLiteral("/dl/%1-Setup.exe").arg(product); }

    // Nothing more is reported for a while: longer than the retry delay.
    static bool staysQuiet(SignalRecorder &rec)
    {
        // The spy is made here, so it counts only events recorded from now on. The 600 ms are four
        // times the 150 ms retry delay set in initTestCase; raise both together, or a late retry
        // would go unnoticed.
        QSignalSpy spy(&rec, &SignalRecorder::recorded);
        return !spy.wait(600);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.start());
        // The address is known only once the server has started, and it must be set before a
        // manager looks up an installer.
        qputenv("ZORV_SERVICE_URL", m_server.baseUrl().toUtf8());
        qputenv("ZORV_TEST_RETRY_DELAY_MS", "150");
    }

    // Runs before each data row, so the request counts compared in a test belong to that row
    // alone.
    void init() { m_server.clearRequests(); }

    void endsOnce_data()
    {
        QTest::addColumn<QString>("product");
        QTest::addColumn<End>("end");
        QTest::addColumn<QString>("verdict");
        // Only the tail of the event list is given, so a row need not spell out the signals that
        // came earlier in the run. %2 stands for the service's address and %3 for error text that
        // differs between runs.
        QTest::addColumn<QStringList>("ending"); // the signals before finished, %1 the installer's path

        struct Row
        {
            const char *name;
            End end;
            QString verdict;
            QStringList ending;
        };
        const QString failed = "downloadFinished %1 false";
        // A 500 from the service ends the run at once, while a failing file transfer is tried
        // again: the cut case ends after "downloadRetrying 4", the fourth and last attempt. A
        // wrong digest counts as a failed transfer but has no downloadError.
        const Row rows[] = {
            {"served", End::Served, "ok", {"verificationStarted", "verificationFinished true", "downloadFinished %1 true"}},
            {"refused by the service", End::RefusedByService, "failed service",
             {"apiRequestStarted", "apiError API request failed: Error transferring %2 - server replied: Internal "
                                   "Server Error",
              "apiRequestFinished false"}},
            {"cut in every attempt", End::CutEveryTime, "failed transfer",
             {"downloadRetrying 4", "downloadStarted", "downloadError Download error: %3", failed}},
            {"wrong digest", End::WrongDigest, "failed transfer",
             {"verificationStarted", "verificationFinished false", failed}},
            {"cancel during the lookup", End::CancelDuringLookup, "cancelled", {"apiRequestStarted"}},
            {"cancel during the transfer", End::CancelDuringTransfer, "cancelled",
             {"downloadStarted", "downloadError Download cancelled", failed}},
            {"cancel during the verification", End::CancelDuringVerification, "cancelled",
             {"downloadStarted", "verificationStarted"}},
            {"cancel during the retry wait", End::CancelDuringRetryWait, "cancelled",
             {"downloadStarted", "downloadRetrying 2"}},
        };
        // Two products by eight endings give 16 rows, each with a name of its own such as
        // "ZorvRender, served".
        for (const char *product : {"ZorvLauncher", "ZorvRender"}) {
            for (const Row &row : rows)
                QTest::addRow("%s, %s", product, row.name) << QString(product) << row.end << row.verdict << row.ending;
        }
    }

    void endsOnce()
    {
        QFETCH(QString, product);
        QFETCH(End, end);
        QFETCH(QString, verdict);
        QFETCH(QStringList, ending);

        const QString file = filePathOf(product);
        const QString service = LoopbackServer::servicePath(product);
        // A failed check leaves the test function at once and skips the clearing at its end, so
        // faults from an earlier row are dropped here as well.
        m_server.clearFault(file);
        m_server.clearFault(service);
        const QByteArray content = LoopbackServer::patternBytes(product.size(), kSize);
        // The answer is kept because the wrong digest case changes and republishes it, and the
        // success case compares its md5 with the result.
        ServiceAnswer answer = m_server.publishInstaller(product, file, content, "4.2");

        ServerFault fault;
        switch (end) {
        case End::RefusedByService:
            fault.status = 500;
            m_server.setFault(service, fault);
            break;
        case End::CancelDuringLookup:
            // Holds the answer back so that the request has reached the server but the lookup is
            // still open when the cancel comes.
            fault.delayMs = 400;
            m_server.setFault(service, fault);
            break;
        case End::CutEveryTime:
            // 1048576 / 8 = 131072 bytes for each attempt. Even if the four attempts added up,
            // they would reach only half of the file, so no attempt can complete it.
            fault.closeAfterBytes = kSize / 8;
            m_server.setFault(file, fault);
            break;
        case End::WrongDigest:
            // The file itself arrives whole; only the announced digest differs, so the run gets as
            // far as the verification and fails there. The warning must be announced before it is
            // logged, and the test fails if it never comes.
            answer.md5 = QString(32, QLatin1Char('0'));
            m_server.setServiceAnswer(product, answer);
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^MD5 check failed for "));
            break;
        case End::CancelDuringTransfer:
            fault.pieceDelayMs = 100;
            m_server.setFault(file, fault);
            break;
        case End::CancelDuringRetryWait:
            fault.status = 500;
            // Only the first request fails. A retry would succeed, so a cancel that did not stop
            // the waiting retry would show up as a second request.
            fault.times = 1;
            m_server.setFault(file, fault);
            break;
        case End::Served:
        case End::CancelDuringVerification:
            break;
        }

        // Locals are destroyed in reverse order: the recorder goes first, then the manager, and
        // the folder only when no manager can write to it any more.
        QTemporaryDir target;
        DownloadManager manager;
        SignalRecorder rec(&manager);
        // These cancels run inside the manager's own signals. The recorder was attached before
        // them and Qt calls slots in the order of connection, so the signal is recorded ahead of
        // what the cancel causes.
        if (end == End::CancelDuringTransfer) {
            connect(&manager, &DownloadManager::downloadProgress, this, [&](int, qlonglong received, qlonglong) {
                if (received > 0)
                    manager.cancelDownload();
            });
        } else if (end == End::CancelDuringVerification) {
            connect(&manager, &DownloadManager::verificationStarted, this, [&] { manager.cancelDownload(); });
        } else if (end == End::CancelDuringRetryWait) {
            connect(&manager, &DownloadManager::downloadRetrying, this, [&] { manager.cancelDownload(); });
        }
        manager.startDownload({product, "latest", "windows", "x64", "en", "usa"}, target.path());
        if (end == End::CancelDuringLookup) {
            // No signal marks the moment the request arrives, so the test polls the server's count
            // and cancels from outside the manager.
            QTRY_COMPARE(m_server.requestCount(service), 1);
            QVERIFY(manager.isRunning());
            manager.cancelDownload();
        }
        QVERIFY2(rec.waitForOutcome(30000), qPrintable(rec.events.join('|')));
        QVERIFY2(staysQuiet(rec), qPrintable(rec.events.join('|')));

        // One verdict, last, and what the owner's signals said just before.
        QCOMPARE(rec.results.size(), 1);
        QCOMPARE(rec.occurrences("finished"), 1);
        QCOMPARE(rec.events.last(), "finished " + verdict);
        const QString path = target.filePath(product + "/" + QFileInfo(file).fileName());
        // The markers are filled with replace() because arg() fills the lowest number present: an
        // entry holding only %2 would get the path instead of the address.
        QStringList expected;
        for (const QString &e : qAsConst(ending))
            expected << QString(e).replace("%1", path).replace("%2", m_server.url(service));
        // Takes the events just before the closing "finished". With 6 events and 3 expected,
        // mid(2, 3) gives the events 2 to 4 and leaves out the last one, 5. A list that is too
        // short gives fewer entries and fails the comparison below.
        QStringList seen = rec.events.mid(rec.events.size() - 1 - expected.size(), expected.size());
        // The signals that carry what varies from run to run: the file's
        // size, and the network layer's words for the cut.
        for (int i = 0; i < seen.size(); ++i) {
            if (expected.at(i) == "downloadStarted")
                seen[i] = seen.at(i).section(' ', 0, 0);
            if (expected.at(i).contains("%3") && seen.at(i).startsWith("downloadError Download error: "))
                seen[i] = "downloadError Download error: %3";
        }
        QCOMPARE(seen, expected);
        // A retried attempt never looks like an end.
        QVERIFY(rec.occurrences("downloadFinished") <= 1);
        QVERIFY(rec.occurrences("downloadError") <= 1);

        const DownloadResult &result = rec.results.first();
        QCOMPARE(result.product, product);
        QVERIFY(!manager.isRunning());
        QVERIFY(!manager.isDownloading());
        if (verdict == "ok") {
            QCOMPARE(result.filePath, path);
            QCOMPARE(result.md5, answer.md5.toString());
            QCOMPARE(TestFiles::read(path), content);
            QVERIFY(result.error.isEmpty());
        } else {
            // A cancelled or failed run names no file and leaves none at the final path, but it
            // must carry an error text, even when the user cancelled.
            QVERIFY(result.filePath.isEmpty());
            QVERIFY(result.md5.isEmpty());
            QVERIFY(!result.error.isEmpty());
            QVERIFY(!QFileInfo::exists(path));
        }
        // Four attempts mean three retries, announced as 2, 3 and 4.
        if (end == End::CutEveryTime)
            QCOMPARE(rec.occurrences("downloadRetrying"), 3);
        if (end == End::CancelDuringLookup)
            QCOMPARE(m_server.requestCount(file), 0);
        if (end == End::CancelDuringRetryWait)
            QCOMPARE(m_server.requestCount(file), 1);
        m_server.clearFault(file);
        m_server.clearFault(service);
    }

    // A start while a download transfers is refused with a verdict of its
    // own; one while another looks up replaces it, which then ends as
    // cancelled. Either way each start ends once.
    void eachStartEndsOnce_data()
    {
        QTest::addColumn<bool>("whileTransferring");
        QTest::newRow("while transferring: refused") << true;
        QTest::newRow("while looking up: replaces") << false;
    }

    void eachStartEndsOnce()
    {
        QFETCH(bool, whileTransferring);
        const QString render = filePathOf("ZorvRender");
        m_server.publishInstaller("ZorvRender", render, LoopbackServer::patternBytes(1, kSize));
        m_server.publishInstaller("ZorvLauncher", filePathOf("ZorvLauncher"), LoopbackServer::patternBytes(2, kSize));
        ServerFault slow;
        slow.delayMs = 300;
        // The delay decides the phase in which the second start falls: on the file it keeps
        // ZorvRender transferring, on the service it keeps it looking up.
        m_server.setFault(whileTransferring ? render : LoopbackServer::servicePath("ZorvRender"), slow);

        QTemporaryDir target;
        DownloadManager manager;
        SignalRecorder rec(&manager);
        const InstallerRequest launcher{"ZorvLauncher", "latest", "windows", "x64", "en", "usa"};
        // The second start is made from within downloadStarted of the first. Its refusal is
        // reported while ZorvRender still transfers, which is why the refused ZorvLauncher comes
        // first in the results.
        if (whileTransferring)
            connect(&manager, &DownloadManager::downloadStarted, this,
                    [&] { manager.startDownload(launcher, target.path()); });
        manager.startDownload({"ZorvRender", "latest", "windows", "x64", "en", "usa"}, target.path());
        if (!whileTransferring)
            manager.startDownload(launcher, target.path());
        QVERIFY(rec.waitFor("finished", 2));
        QVERIFY(staysQuiet(rec));
        m_server.clearFault(render);
        m_server.clearFault(LoopbackServer::servicePath("ZorvRender"));

        QCOMPARE(rec.results.size(), 2);
        if (whileTransferring) {
            QCOMPARE(rec.results[0].product, QStringLiteral("ZorvLauncher"));
            QCOMPARE(rec.results[0].outcome, DownloadResult::Outcome::Failed);
            QCOMPARE(rec.results[0].error, QStringLiteral("Download already in progress"));
            QCOMPARE(rec.results[1].product, QStringLiteral("ZorvRender"));
            QVERIFY(rec.results[1].ok());
        } else {
            QCOMPARE(rec.results[0].product, QStringLiteral("ZorvRender"));
            QCOMPARE(rec.results[0].outcome, DownloadResult::Outcome::Cancelled);
            QCOMPARE(rec.results[1].product, QStringLiteral("ZorvLauncher"));
            QVERIFY(rec.results[1].ok());
            // The replaced lookup must not go on to fetch its installer.
            QCOMPARE(m_server.requestCount(render), 0);
        }
    }

    // Shutting down ends a run in any phase with its verdict, heard before
    // the connections go; the destructor says nothing.
    void shutdownEndsTheRun()
    {
        const QString render = filePathOf("ZorvRender");
        m_server.publishInstaller("ZorvRender", render, LoopbackServer::patternBytes(1, kSize));
        ServerFault slow;
        slow.delayMs = 400;
        m_server.setFault(LoopbackServer::servicePath("ZorvRender"), slow);

        QTemporaryDir target;
        // Made with new so that the test picks the moment of destruction and the recorder outlives
        // the manager.
        auto *manager = new DownloadManager;
        SignalRecorder rec(manager);
        manager->startDownload({"ZorvRender", "latest", "windows", "x64", "en", "usa"}, target.path());
        QTest::ignoreMessage(QtDebugMsg, "DownloadManager signals disconnected successfully");
        QTest::ignoreMessage(QtDebugMsg, "DownloadManager cleaned up");
        manager->shutdown();
        // No event loop runs between start and this check, so shutdown() has to report the verdict
        // before it returns.
        QCOMPARE(rec.events, (QStringList{"apiRequestStarted", "finished cancelled"}));
        delete manager;
        QCOMPARE(rec.events.size(), 2);

        auto *quiet = new DownloadManager;
        SignalRecorder rec2(quiet);
        quiet->startDownload({"ZorvRender", "latest", "windows", "x64", "en", "usa"}, target.path());
        // Deleting a running manager without shutdown() must not emit a verdict, so only the start
        // of the lookup is on record.
        delete quiet;
        QCOMPARE(rec2.events, QStringList{"apiRequestStarted"});
        m_server.clearFault(LoopbackServer::servicePath("ZorvRender"));
    }
};

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// below, after the class.
ZORV_TEST_GUILESS_MAIN(TestDownloadVerdict)
#include "tst_download_verdict.moc"
