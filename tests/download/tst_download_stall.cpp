#include "download_manager.h"
#include "loopback_server.h"
#include "signal_recorder.h"
#include "test_sandbox.h"

#include <QElapsedTimer>
#include <QtTest>

// The stall stop as shipped, without the test knob that shortens it: a
// transfer that stops sending is given up after 30 seconds, once, and the
// retry brings the file. Slow by nature, so labelled to be left out of quick
// runs.
class TestDownloadStall : public QObject
{
    Q_OBJECT

private:
    LoopbackServer m_server;

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.start());
        qputenv("ZORV_SERVICE_URL", m_server.baseUrl().toUtf8());
        qunsetenv("ZORV_TEST_TRANSFER_TIMEOUT_MS");
        qputenv("ZORV_TEST_RETRY_DELAY_MS", "150");
    }

    void realStallStopEndsTheAttempt()
    {
        const QString file = QStringLiteral("/dl/Stalls.exe");
        m_server.publishInstaller("ZorvRender", file, LoopbackServer::patternBytes(0, 200000));
        ServerFault stall;
        stall.stallAfterBytes = 50000;
        stall.times = 1;
        m_server.setFault(file, stall);

        QTemporaryDir target;
        DownloadManager manager;
        SignalRecorder rec(&manager);
        // The bytes before the stall come at once, so the time from the
        // start of the attempt to its end is the stall.
        QElapsedTimer attempt;
        connect(&manager, &DownloadManager::downloadStarted, this, [&] {
            if (!attempt.isValid())
                attempt.start();
        });
        qint64 stalledFor = -1;
        connect(&manager, &DownloadManager::downloadRetrying, this, [&] {
            if (stalledFor < 0)
                stalledFor = attempt.elapsed();
        });
        manager.startDownload({"ZorvRender", "latest", "windows", "x64", "en", "usa"}, target.path());
        QVERIFY2(rec.waitForOutcome(90000), qPrintable(rec.events.join('|')));

        QCOMPARE(rec.events.mid(rec.events.size() - 2),
                 (QStringList{"downloadFinished " + target.filePath("ZorvRender/Stalls.exe") + " true", "finished ok"}));
        QCOMPARE(rec.occurrences("downloadStarted"), 2);
        // Not before 30 seconds without a byte (the timer has some slack).
        QVERIFY2(stalledFor >= 29500, qPrintable(QString::number(stalledFor)));
    }
};

ZORV_TEST_GUILESS_MAIN(TestDownloadStall)
#include "tst_download_stall.moc"
