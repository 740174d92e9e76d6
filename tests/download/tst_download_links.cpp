/*
 * Plants symbolic links where the installer and its partial file belong, runs a download over them
 * and looks at both ends afterwards. The path must then be a regular file with the published
 * bytes, and the file the links led to must be unchanged. Each data row gets its own temporary
 * folder; the server is shared, so its request log is cleared before each download.
 */
#include "download_manager.h"
#include "loopback_server.h"
#include "signal_recorder.h"
#include "test_files.h"
#include "test_sandbox.h"

#include <QtTest>

// A link under the installer's name in the target folder, left there by
// someone else or by an earlier run, is never written through nor reused.
class TestDownloadLinks : public QObject
{
    Q_OBJECT

private:
    LoopbackServer m_server;
    const QByteArray m_content = LoopbackServer::patternBytes(0, 200000);
    const QString m_file = QStringLiteral("/dl/Render-Setup.exe");

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.start());
        qputenv("ZORV_SERVICE_URL", m_server.baseUrl().toUtf8());
        m_server.publishInstaller("ZorvRender", m_file, m_content, "2.0");
    }

    void aLinkIsReplacedByAFileOfOurOwn_data()
    {
        // In the second row a check that followed the link would find a valid installer and could
        // reuse it; the request count shows that the file was fetched all the same.
        QTest::addColumn<bool>("targetHoldsTheInstaller");
        QTest::newRow("link to another file") << false;
        QTest::newRow("link to a copy of the installer") << true;
    }

    void aLinkIsReplacedByAFileOfOurOwn()
    {
        QFETCH(bool, targetHoldsTheInstaller);
        QTemporaryDir root;
        const QString victim = root.filePath("victim.txt");
        const QByteArray victimContent = targetHoldsTheInstaller ? m_content : QByteArray("not yours\n");
        {
            // The inner scope closes the file, so its bytes are written out before the download
            // starts.
            QFile f(victim);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(victimContent), qint64(victimContent.size()));
        }
        const QString target = root.filePath("download");
        QVERIFY(QDir().mkdir(target));
        QVERIFY(QDir().mkdir(target + "/ZorvRender"));
        const QString path = target + "/ZorvRender/Render-Setup.exe";
        QVERIFY(QFile::link(victim, path));
        // Nor is the partial file written through a link put in its place.
        QVERIFY(QFile::link(victim, path + ".part"));
        m_server.clearRequests();

        DownloadManager manager;
        SignalRecorder rec(&manager);
        manager.startDownload({"ZorvRender", "latest", "windows", "x64", "en", "usa"}, target);
        QVERIFY(rec.waitForOutcome());

        QVERIFY(rec.events.contains("downloadFinished " + path + " true"));
        QCOMPARE(m_server.requestCount(m_file), 1);
        // Asked separately, because reading through a surviving link would also give the right
        // bytes in the second row.
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(TestFiles::read(path), m_content);
        QCOMPARE(TestFiles::read(victim), victimContent);
    }
};

ZORV_TEST_GUILESS_MAIN(TestDownloadLinks)
#include "tst_download_links.moc"
