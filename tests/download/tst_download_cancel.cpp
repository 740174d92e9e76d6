/*
 * Runs a DownloadManager against a loopback HTTP server, ends it at chosen moments and compares
 * the reported events with the expected ones. Faults set on the server, such as delays, stalls and
 * one-time errors, hold a run in the wanted state: lookup, transfer, waiting for a retry or
 * verification. A test waits for a sign that this state is reached, or acts from inside a signal,
 * and then cancels, shuts down, deletes or restarts. Request counts and files on disk show what
 * the events cannot. init() resets the server, so tests do not depend on each other's faults.
 */
#include "download_manager.h"
#include "loopback_server.h"
#include "signal_recorder.h"
#include "test_sandbox.h"

#include <QPointer>
#include <QScopeGuard>
#include <QtTest>

// Stopping a downloader in each of its states: cancellation, shutdown,
// destruction and a new start that replaces the running one.
class TestDownloadCancel : public QObject
{
    Q_OBJECT

private:
    LoopbackServer m_server;
    const QString m_render = QStringLiteral("/dl/Render-Setup.exe");
    const QString m_launcher = QStringLiteral("/dl/Launcher-Setup.exe");
    const qint64 m_size = 1024 * 1024;

    static InstallerRequest request(const QString &product = QStringLiteral("ZorvRender"))
    {
        return {product, "latest", "windows", "x64", "en", "usa"};
    }

    // Nothing more is reported within a moment.
    static bool staysQuiet(SignalRecorder &rec)
    {
        // wait() runs the event loop and returns true at the first signal, so quiet costs the full
        // 700 ms. That has to stay longer than the retry delay of 300 ms and the longest answer
        // delay here, 400 ms; otherwise a late retry or answer would go unnoticed.
        QSignalSpy spy(&rec, &SignalRecorder::recorded);
        return !spy.wait(700);
    }

private slots:
    void initTestCase()
    {
        // The server must be listening before its base URL is read, and both variables are set
        // before a test creates a manager.
        QVERIFY(m_server.start());
        qputenv("ZORV_SERVICE_URL", m_server.baseUrl().toUtf8());
        qputenv("ZORV_TEST_RETRY_DELAY_MS", "300");
    }

    void init()
    {
        // Runs before each test. Faults are cleared on the lookup paths as well as on the files,
        // and both products are published anew because destroyedWhileVerifying() puts another
        // answer in place for ZorvRender.
        m_server.clearRequests();
        for (const QString &p : {m_render, m_launcher, LoopbackServer::servicePath("ZorvRender"),
                                 LoopbackServer::servicePath("ZorvLauncher")})
            m_server.clearFault(p);
        m_server.publishInstaller("ZorvRender", m_render, LoopbackServer::patternBytes(0, m_size));
        m_server.publishInstaller("ZorvLauncher", m_launcher, LoopbackServer::patternBytes(7, m_size));
    }

    void cancelWhileLookingUp()
    {
        // The answer takes 400 ms, which leaves time to cancel once the server has seen the
        // request.
        ServerFault slow;
        slow.delayMs = 400;
        m_server.setFault(LoopbackServer::servicePath("ZorvRender"), slow);

        QTemporaryDir target;
        DownloadManager manager;
        SignalRecorder rec(&manager);
        manager.startDownload(request(), target.path());
        QTRY_COMPARE(m_server.requestCount(LoopbackServer::servicePath("ZorvRender")), 1);
        manager.cancelDownload();
        // Outlasts the delayed answer, so an answer that was still processed would add an event or
        // request the file.
        QVERIFY(staysQuiet(rec));
        QCOMPARE(rec.events, (QStringList{"apiRequestStarted", "finished cancelled"}));
        QCOMPARE(m_server.requestCount(m_render), 0);
    }

    void cancelWhileTransferring()
    {
        // The transfer cannot finish by itself: it stalls after 256 KiB of 1 MiB. The pause
        // between pieces spreads the data over time, so that a speed is measured before the stall.
        ServerFault slow;
        slow.pieceDelayMs = 250;
        slow.stallAfterBytes = 256 * 1024;
        m_server.setFault(m_render, slow);

        QTemporaryDir target;
        DownloadManager manager;
        SignalRecorder rec(&manager);
        manager.startDownload(request(), target.path());
        // A positive speed is needed below, where the remaining time is divided by it.
        QTRY_VERIFY_WITH_TIMEOUT(!rec.speeds.isEmpty() && rec.speeds.last() > 0, 10000);

        // The figures the window reads while a transfer runs.
        QVERIFY(manager.isDownloading());
        // The recorded progress text has the received bytes as its second word and the total as
        // its third.
        const QStringList last = rec.progress.last().split(' ');
        const qint64 received = last[1].toLongLong();
        QCOMPARE(last[2].toLongLong(), m_size);
        // Integer arithmetic throughout: 262144 of 1048576 bytes give 25, and fractions are cut,
        // in the remaining seconds too.
        QCOMPARE(manager.percentage(), int(received * 100 / m_size));
        QCOMPARE(manager.currentSpeed(), rec.speeds.last());
        QCOMPARE(manager.remainingSeconds(), (m_size - received) / manager.currentSpeed());

        const QString path = target.filePath("ZorvRender/Render-Setup.exe");
        const int before = rec.events.size();
        manager.cancelDownload();
        // No event loop runs between the cancellation and this comparison, so all three reports
        // must come from within cancelDownload(), with "finished" as the last.
        QCOMPARE(rec.events.mid(before), (QStringList{"downloadError Download cancelled",
                                                      "downloadFinished " + path + " false", "finished cancelled"}));
        // What arrived stays in the partial file, for a later run to go on.
        QVERIFY(QFileInfo(path + ".part").size() > 0);
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(!manager.isDownloading());
        // The figures go back to zero with the end of the run, although the partial file keeps its
        // bytes.
        QCOMPARE(manager.percentage(), 0);
        QCOMPARE(manager.currentSpeed(), qint64(0));
        QCOMPARE(manager.remainingSeconds(), qint64(0));
        QVERIFY(staysQuiet(rec));
        // A cancelled transfer is not a failed one: after the quiet wait, longer than the retry
        // delay, there is still one request.
        QCOMPARE(m_server.requestCount(m_render), 1);
    }

    void cancelWhileWaitingForRetry()
    {
        // Only the first request fails, so a retry that slipped through would succeed and show up
        // as "finished ok".
        ServerFault once;
        once.status = 500;
        once.times = 1;
        m_server.setFault(m_render, once);

        QTemporaryDir target;
        DownloadManager manager;
        SignalRecorder rec(&manager);
        // Called directly from the emitting code, so the cancellation arrives while the manager is
        // still announcing the retry.
        connect(&manager, &DownloadManager::downloadRetrying, this, [&] { manager.cancelDownload(); });
        manager.startDownload(request(), target.path());
        QVERIFY(rec.waitForOutcome());
        QVERIFY(staysQuiet(rec));
        // The failed attempt was news, not an end: the cancellation is.
        QCOMPARE(rec.events.mid(2), (QStringList{QStringLiteral("downloadStarted Render-Setup.exe %1").arg(m_size),
                                                 "downloadRetrying 2", "finished cancelled"}));
        // The second attempt was announced but must never reach the server.
        QCOMPARE(m_server.requestCount(m_render), 1);
    }

    void cancelWhileVerifying()
    {
        QTemporaryDir target;
        DownloadManager manager;
        SignalRecorder rec(&manager);
        // Cancels from inside the signal, when the file is complete but not yet accepted. No
        // verificationFinished may follow, which the last two events below confirm.
        connect(&manager, &DownloadManager::verificationStarted, this, [&] { manager.cancelDownload(); });
        manager.startDownload(request(), target.path());
        QVERIFY(rec.waitForOutcome());
        QVERIFY(staysQuiet(rec));
        QCOMPARE(rec.events.mid(rec.events.size() - 2), (QStringList{"verificationStarted", "finished cancelled"}));
    }

    void destroyedWhileVerifying()
    {
        // Big enough that the digest is still being computed.
        m_server.servePattern("/dl/Big.exe", 64 * 1024 * 1024);
        // Size and MD5 match the served pattern, so the run gets as far as verification with
        // nothing to object to.
        ServiceAnswer big;
        big.downloadUrl = m_server.url("/dl/Big.exe");
        big.size = double(64 * 1024 * 1024);
        big.md5 = LoopbackServer::patternMd5(64 * 1024 * 1024);
        big.version = "1";
        m_server.setServiceAnswer("ZorvRender", big);

        QTemporaryDir target;
        // Becomes null when the manager is deleted, which is how the test notices the deletion
        // inside the slot.
        QPointer<DownloadManager> manager = new DownloadManager;
        SignalRecorder rec(manager);
        // Set by any of the three signals that would report an end; a deleted manager must send
        // none of them.
        bool reported = false;
        connect(manager, &DownloadManager::verificationFinished, this, [&] { reported = true; });
        connect(manager, &DownloadManager::downloadFinished, this, [&] { reported = true; });
        connect(manager, &DownloadManager::finished, this, [&] { reported = true; });
        // Queued, so the deletion runs from the event loop after the signal has returned. A direct
        // call would destroy the manager while its own code is still on the stack.
        connect(
            manager, &DownloadManager::verificationStarted, this, [&] { delete manager.data(); },
            Qt::QueuedConnection);
        manager->startDownload(request(), target.path());
        QTRY_VERIFY_WITH_TIMEOUT(manager.isNull(), 20000);
        QVERIFY(!reported);
        QCOMPARE(rec.events.last(), QStringLiteral("verificationStarted"));

        // The process carries on normally afterwards.
        m_server.publishInstaller("ZorvRender", m_render, LoopbackServer::patternBytes(0, m_size));
        // A fresh folder, so nothing left by the deleted manager can influence this run.
        QTemporaryDir again;
        DownloadManager next;
        SignalRecorder rec2(&next);
        next.startDownload(request(), again.path());
        QVERIFY(rec2.waitForOutcome());
        QCOMPARE(rec2.events.mid(rec2.events.size() - 2),
                 (QStringList{"downloadFinished " + again.filePath("ZorvRender/Render-Setup.exe") + " true",
                              "finished ok"}));
    }

    void destroyedWhileTransferringReportsNothing()
    {
        // After 1000 bytes the server goes silent, so the transfer is certainly open when the
        // manager is deleted.
        ServerFault stall;
        stall.stallAfterBytes = 1000;
        m_server.setFault(m_render, stall);

        QTemporaryDir target;
        auto *manager = new DownloadManager;
        SignalRecorder rec(manager);
        manager->startDownload(request(), target.path());
        QVERIFY(rec.waitFor("downloadStarted"));
        // A copy taken before the deletion: unlike cancelDownload(), the destructor may not add a
        // single event.
        const QStringList before = rec.events;
        delete manager;
        QCOMPARE(rec.events, before);
    }

    void shutdownDuringTransfer()
    {
        // The stall keeps the transfer open until shutdown() is called.
        ServerFault stall;
        stall.stallAfterBytes = 1000;
        m_server.setFault(m_render, stall);

        QTemporaryDir target;
        QPointer<DownloadManager> manager = new DownloadManager;
        SignalRecorder rec(manager);
        manager->startDownload(request(), target.path());
        QVERIFY(rec.waitFor("downloadStarted"));

        // Both messages must be announced before the call that logs them; the test also fails if
        // one of them does not appear.
        QTest::ignoreMessage(QtDebugMsg, "DownloadManager signals disconnected successfully");
        QTest::ignoreMessage(QtDebugMsg, "DownloadManager cleaned up");
        manager->shutdown();
        const QString path = target.filePath("ZorvRender/Render-Setup.exe");
        // Skips the two lookup events and downloadStarted. The recorder still hears the
        // cancellation, so shutdown() has to report it before it disconnects the signals.
        QCOMPARE(rec.events.mid(3), (QStringList{"downloadError Download cancelled",
                                                 "downloadFinished " + path + " false", "finished cancelled"}));

        // Nothing can be sent any more, and nobody would hear of it.
        manager->startDownload(request("ZorvLauncher"), target.path());
        manager->queueVersionQuery(request("ZorvLauncher"));
        QVERIFY(staysQuiet(rec));
        // The recorder is disconnected by now and would be quiet in any case; the server's count
        // is what proves that neither call sent a lookup.
        QCOMPARE(m_server.requestCount(LoopbackServer::servicePath("ZorvLauncher")), 0);

        // Deletion waits for the event loop, which the next line keeps running until the pointer
        // is null.
        manager->deleteLater();
        QTRY_VERIFY(manager.isNull());
    }

    void shutdownWhenNothingIsConnected()
    {
        // No recorder here on purpose: without a connection there is nothing to disconnect, which
        // leads to the other message.
        DownloadManager manager;
        QTest::ignoreMessage(QtDebugMsg,
                             "DownloadManager signal disconnection failed or no signals to disconnect");
        QTest::ignoreMessage(QtDebugMsg, "DownloadManager cleaned up");
        manager.shutdown();
    }

    void cancellingAfterAFailedLookupIsQuiet_data()
    {
        // The first column applies to the ZorvRender lookup, the other two to the lookup and the
        // file of ZorvLauncher.
        QTest::addColumn<ServerFault>("lookupFault");
        QTest::addColumn<ServerFault>("otherLookupFault");
        QTest::addColumn<ServerFault>("otherFileFault");

        ServerFault none;
        ServerFault broken;
        broken.status = 500;
        ServerFault slow;
        slow.delayMs = 300;
        ServerFault slowBroken = broken;
        slowBroken.delayMs = 200;
        ServerFault trickle;
        trickle.pieceDelayMs = 200;
        // The rows differ in what the other downloader is doing when a lookup fails: awaiting an
        // answer for 300 ms, receiving a file in pieces 200 ms apart, or failing too, at once or
        // after 200 ms.
        QTest::newRow("other still looking up") << broken << slow << none;
        QTest::newRow("other transferring") << slowBroken << none << trickle;
        QTest::newRow("other failing as well") << broken << broken << none;
        QTest::newRow("both failing late") << slowBroken << slowBroken << none;
    }

    // As the window does at a failed lookup: everything is cancelled and the
    // downloaders are shut down, from inside the failure's report. The
    // network layer must not be made to report an error twice.
    void cancellingAfterAFailedLookupIsQuiet()
    {
        QFETCH(ServerFault, lookupFault);
        QFETCH(ServerFault, otherLookupFault);
        QFETCH(ServerFault, otherFileFault);
        m_server.setFault(LoopbackServer::servicePath("ZorvRender"), lookupFault);
        m_server.setFault(LoopbackServer::servicePath("ZorvLauncher"), otherLookupFault);
        m_server.setFault(m_launcher, otherFileFault);

        // Static because a message handler is a plain function pointer, so its lambda can capture
        // nothing. Statics outlive a data row, hence the clear() before each use.
        static QStringList warnings;
        static QtMessageHandler previous = nullptr;
        warnings.clear();
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
            if (type == QtWarningMsg)
                warnings << text;
            // Passed on, so that the test framework keeps seeing and printing the messages.
            previous(type, context, text);
        });
        // Restores the handler on every way out, including the early return of a failed QVERIFY.
        const auto restore = qScopeGuard([] { qInstallMessageHandler(previous); });

        QTemporaryDir target;
        QPointer<DownloadManager> render = new DownloadManager;
        QPointer<DownloadManager> launcher = new DownloadManager;
        SignalRecorder rec(launcher);
        bool failed = false;
        const auto endRun = [&](bool ok) {
            if (ok || failed)
                return;
            // Set before the loop, because cancelling can bring further reports into this same
            // lambda, and in two rows both lookups fail. The managers are taken down once only.
            failed = true;
            for (DownloadManager *m : {render.data(), launcher.data()}) {
                m->cancelDownload();
                m->shutdown();
                // Not a plain delete: this code runs inside a signal of one of the two managers.
                m->deleteLater();
            }
        };
        connect(render, &DownloadManager::apiRequestFinished, this, endRun);
        connect(launcher, &DownloadManager::apiRequestFinished, this, endRun);
        launcher->startDownload(request("ZorvLauncher"), target.path());
        // Only the trickling row gets as far as a transfer. It must be under way before the other
        // lookup starts, or the failure could come too early to meet it.
        if (otherFileFault.pieceDelayMs > 0)
            QVERIFY(rec.waitFor("downloadStarted"));
        render->startDownload(request(), target.path());
        // Both pointers turn null only if a failure was reported and endRun took both managers
        // down.
        QTRY_VERIFY_WITH_TIMEOUT(render.isNull() && launcher.isNull(), 10000);
        QVERIFY(staysQuiet(rec));
        // Qt's network reply warns with these words when it is made to report an error a second
        // time.
        QVERIFY2(warnings.filter("Internal problem").isEmpty(), qPrintable(warnings.join('\n')));
    }

    void newStartReplacesLookup()
    {
        // The first lookup is still unanswered when the second start comes right behind it.
        ServerFault slow;
        slow.delayMs = 300;
        m_server.setFault(LoopbackServer::servicePath("ZorvRender"), slow);

        QTemporaryDir target;
        DownloadManager manager;
        SignalRecorder rec(&manager);
        manager.startDownload(request(), target.path());
        manager.startDownload(request("ZorvLauncher"), target.path());
        // Two ends are due, one for each start, so waiting for the first would stop too early.
        QVERIFY(rec.waitFor("finished", 2));
        QVERIFY(staysQuiet(rec));

        // The replaced download ends as cancelled, before the new one begins.
        const QString path = target.filePath("ZorvLauncher/Launcher-Setup.exe");
        QCOMPARE(rec.events, (QStringList{"apiRequestStarted", "finished cancelled", "apiRequestStarted",
                                          "apiRequestFinished true",
                                          QStringLiteral("downloadStarted Launcher-Setup.exe %1").arg(m_size),
                                          "verificationStarted", "verificationFinished true",
                                          "downloadFinished " + path + " true", "finished ok"}));
        // Each result names the product it belongs to, so the cancelled end is not mistaken for
        // the new download's.
        QCOMPARE(rec.results.first().product, QStringLiteral("ZorvRender"));
        QCOMPARE(rec.results.last().product, QStringLiteral("ZorvLauncher"));
        QCOMPARE(m_server.requestCount(m_render), 0);
        // The replaced run leaves no folder behind, and the new one only the finished installer
        // without a partial file.
        QCOMPARE(QDir(target.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"ZorvLauncher"});
        QCOMPARE(QDir(target.filePath("ZorvLauncher")).entryList(QDir::Files), QStringList{"Launcher-Setup.exe"});
    }

    void newStartDropsPendingRetry()
    {
        // A single failure puts the first download into its waiting time; its retry would succeed
        // if it were still sent.
        ServerFault once;
        once.status = 500;
        once.times = 1;
        m_server.setFault(m_render, once);

        QTemporaryDir target;
        DownloadManager manager;
        SignalRecorder rec(&manager);
        // Starts the other product from inside the retry report, so the manager has to give up the
        // announced retry while still emitting it.
        connect(&manager, &DownloadManager::downloadRetrying, this,
                [&] { manager.startDownload(request("ZorvLauncher"), target.path()); });
        manager.startDownload(request(), target.path());
        QVERIFY(rec.waitFor("finished", 2));
        QVERIFY(staysQuiet(rec));
        // The filter is case-sensitive: "downloadFinished" and its like have a capital F and drop
        // out, which leaves the two final events.
        QCOMPARE(rec.events.filter("finished"), (QStringList{"finished cancelled", "finished ok"}));
        QCOMPARE(rec.results.last().filePath, target.filePath("ZorvLauncher/Launcher-Setup.exe"));
        // Counted after the quiet wait, by which time a retry that was still pending would have
        // been sent.
        QCOMPARE(m_server.requestCount(m_render), 1);
        QCOMPARE(m_server.requestCount(m_launcher), 1);
    }
};

ZORV_TEST_GUILESS_MAIN(TestDownloadCancel)
#include "tst_download_cancel.moc"
