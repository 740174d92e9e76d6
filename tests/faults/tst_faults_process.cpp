#include "download_manager.h"
#include "loopback_server.h"
#include "signal_recorder.h"
#include "test_mount.h"
#include "test_sandbox.h"

#include <QtTest>

// A download cut short by the machine rather than the network: the process
// killed half way, the disk full. What is left under the installer's name is
// never taken for the installer, and the next run completes.
class TestFaultsProcess : public QObject
{
    Q_OBJECT

private:
    LoopbackServer m_server;
    const QString m_file = QStringLiteral("/dl/Render-Setup.exe");

    static InstallerRequest request() { return {"ZorvRender", "latest", "windows", "x64", "en", "usa"}; }

    static QByteArray readFile(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.start());
        qputenv("ZORV_SERVICE_URL", m_server.baseUrl().toUtf8());
        qputenv("ZORV_TEST_RETRY_DELAY_MS", "50");
    }

    void init()
    {
        m_server.clearRequests();
        m_server.clearFault(m_file);
    }

    void killedDuringDownloadThenStartedAgain()
    {
        // 32 pieces a tenth of a second apart: about three seconds.
        const QByteArray content = LoopbackServer::patternBytes(3, 2 * 1024 * 1024);
        m_server.publishInstaller("ZorvRender", m_file, content, "2.0");
        ServerFault slow;
        slow.pieceDelayMs = 100;
        slow.times = 1;
        m_server.setFault(m_file, slow);

        QTemporaryDir target;
        const QString path = target.filePath("ZorvRender/Render-Setup.exe");
        const QString part = path + ".part";
        QProcess first;
        first.start(QStringLiteral(ZORV_DOWNLOAD_CHILD), {"ZorvRender", target.path()});
        QVERIFY(first.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(part).size() >= 128 * 1024, 30000);
        first.kill();
        QVERIFY(first.waitForFinished());
        QCOMPARE(first.exitStatus(), QProcess::CrashExit);
        const qint64 partial = QFileInfo(part).size();
        QVERIFY2(partial > 0 && partial < content.size(), qPrintable(QString::number(partial)));
        // Nothing stands under the installer's name until it verified.
        QVERIFY(!QFileInfo::exists(path));

        // The next run goes on from the bytes on disk, which its record ties
        // to this installer, and verifies the whole file before reporting.
        QProcess second;
        second.start(QStringLiteral(ZORV_DOWNLOAD_CHILD), {"ZorvRender", target.path()});
        QVERIFY(second.waitForFinished(60000));
        const QString out = QString::fromUtf8(second.readAllStandardOutput());
        QCOMPARE(second.exitCode(), 0);
        QVERIFY2(out.startsWith("started\n"), qPrintable(out));
        QVERIFY2(out.endsWith("finished " + path + "\n"), qPrintable(out));
        const QList<RecordedRequest> gets = m_server.requestsTo(m_file);
        QCOMPARE(gets.size(), 2);
        QVERIFY2(gets[1].header("Range").startsWith("bytes="), gets[1].header("Range").constData());
        QCOMPARE(readFile(path), content);
        QVERIFY(!QFileInfo::exists(part));
    }

    void diskFillsDuringDownload()
    {
        QTemporaryDir mountPoint;
        TmpfsMount disk(mountPoint.path(), QStringLiteral("size=1m,mode=0700"));
        if (!disk.isMounted())
            QSKIP(qPrintable(disk.skipReason()));

        const QByteArray content = LoopbackServer::patternBytes(5, 3 * 1024 * 1024);
        m_server.publishInstaller("ZorvRender", m_file, content, "2.0");
        const QString target = mountPoint.path() + "/ZorvDeployPackage";
        DownloadManager manager;
        SignalRecorder rec(&manager);
        manager.startDownload(request(), target);
        QVERIFY2(rec.waitForOutcome(60000), qPrintable(rec.events.join('|')));

        const QString path = target + "/ZorvRender/Render-Setup.exe";
        QCOMPARE(rec.events.filter("downloadError"),
                 QStringList{"downloadError Download error: No space left on device"});
        QCOMPARE(rec.occurrences("downloadStarted"), 4);
        QVERIFY(!rec.events.contains("verificationStarted"));
        QCOMPARE(rec.events.mid(rec.events.size() - 2),
                 (QStringList{"downloadFinished " + path + " false", "finished failed transfer"}));
        // The partial file goes, and the disk is given back.
        QCOMPARE(QDir(target + "/ZorvRender").entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }
};

ZORV_TEST_GUILESS_MAIN(TestFaultsProcess)
#include "tst_faults_process.moc"
