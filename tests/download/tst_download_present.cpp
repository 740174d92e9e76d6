#include "download_manager.h"
#include "loopback_server.h"
#include "signal_recorder.h"
#include "test_files.h"
#include "test_sandbox.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QtTest>

// Files that are already in the download folder when a download starts: an
// installer that may be reused, and a partial file of the whole size left by
// a run that ended while it was being checked.
class TestDownloadPresent : public QObject
{
    Q_OBJECT

private:
    LoopbackServer m_server;
    const QString m_render = QStringLiteral("/dl/Render-Setup.exe");
    const QString m_launcher = QStringLiteral("/dl/Launcher-Setup.exe");

    static InstallerRequest request(const QString &product)
    {
        return {product, "latest", "windows", "x64", "en", "usa"};
    }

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
        m_server.clearFault(m_render);
        m_server.clearFault(m_launcher);
    }

    // The digest of a large installer already in the folder takes seconds.
    // Meanwhile the other download's bytes must still reach its file: were
    // they held, it would stop for want of progress.
    void checkOfAPresentFileHoldsNoOtherDownload()
    {
        constexpr qint64 present = qint64(4) * 1024 * 1024 * 1024;
        ServiceAnswer big = m_server.publishInstaller("ZorvRender", m_render, QByteArray("x"));
        big.size = double(present);
        big.md5 = QString(32, QLatin1Char('0'));
        m_server.setServiceAnswer("ZorvRender", big);
        const QByteArray launcher = LoopbackServer::patternBytes(3, 16 * 1024 * 1024);
        m_server.publishInstaller("ZorvLauncher", m_launcher, launcher);

        QTemporaryDir target;
        QVERIFY(QDir().mkpath(target.filePath("ZorvRender")));
        QFile sparse(target.filePath("ZorvRender/Render-Setup.exe"));
        QVERIFY(sparse.open(QIODevice::WriteOnly));
        QVERIFY(sparse.resize(present));
        sparse.close();

        DownloadManager render;
        SignalRecorder renderRec(&render);
        render.startDownload(request("ZorvRender"), target.path());
        QVERIFY(renderRec.waitFor("apiRequestFinished true"));

        qputenv("ZORV_TEST_TRANSFER_TIMEOUT_MS", "3000");
        DownloadManager other;
        qunsetenv("ZORV_TEST_TRANSFER_TIMEOUT_MS");
        SignalRecorder rec(&other);
        other.startDownload(request("ZorvLauncher"), target.path());
        QVERIFY2(rec.waitForOutcome(60000), qPrintable(rec.events.join('|')));
        // The check was still running all along.
        QCOMPARE(renderRec.events, (QStringList{"apiRequestStarted", "apiRequestFinished true"}));
        render.cancelDownload();

        const QString path = target.filePath("ZorvLauncher/Launcher-Setup.exe");
        QCOMPARE(rec.events.mid(rec.events.size() - 2),
                 (QStringList{"downloadFinished " + path + " true", "finished ok"}));
        QCOMPARE(rec.occurrences("downloadStarted"), 1);
        QCOMPARE(m_server.requestCount(m_launcher), 1);
    }

    // A run that ended while its file was being checked left a partial file
    // of the whole announced size: it is checked again, not fetched again.
    // When that check fails, the file is fetched once from the first byte.
    void wholePartialFileIsChecked_data()
    {
        QTest::addColumn<bool>("intact");
        QTest::newRow("intact") << true;
        QTest::newRow("other bytes") << false;
    }

    void wholePartialFileIsChecked()
    {
        QFETCH(bool, intact);
        const QByteArray content = LoopbackServer::patternBytes(0, 3 * 1024 * 1024);
        const ServiceAnswer answer = m_server.publishInstaller("ZorvRender", m_render, content, "2.0");
        const QString md5 = answer.md5.toString();

        QTemporaryDir target;
        QVERIFY(QDir().mkpath(target.filePath("ZorvRender")));
        const QString path = target.filePath("ZorvRender/Render-Setup.exe");
        QVERIFY(TestFiles::write(path + ".part", intact ? content : LoopbackServer::patternBytes(1, content.size())));
        QVERIFY(TestFiles::write(path + ".part.json", QStringLiteral("{\"size\":%1,\"md5\":\"%2\",\"etag\":\"\","
                                                          "\"lastModified\":\"\"}")
                                               .arg(content.size())
                                               .arg(md5)
                                               .toUtf8()));

        DownloadManager manager;
        SignalRecorder rec(&manager);
        if (!intact) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^MD5 check failed for \"Render-Setup.exe\""));
            QTest::ignoreMessage(QtDebugMsg, "Downloading \"Render-Setup.exe\" again from the first byte");
        }
        manager.startDownload(request("ZorvRender"), target.path());
        QVERIFY2(rec.waitForOutcome(), qPrintable(rec.events.join('|')));

        const QString started = QStringLiteral("downloadStarted Render-Setup.exe %1").arg(content.size());
        QStringList expected{"apiRequestStarted", "apiRequestFinished true", started, "verificationStarted"};
        if (!intact)
            expected << started << "verificationStarted";
        expected << "verificationFinished true" << "downloadFinished " + path + " true" << "finished ok";
        QCOMPARE(rec.events, expected);
        QCOMPARE(rec.progress.first(), QStringLiteral("100 %1 %1").arg(content.size()));
        const QList<RecordedRequest> gets = m_server.requestsTo(m_render);
        QCOMPARE(gets.size(), intact ? 0 : 1);
        if (!intact)
            QVERIFY(gets[0].header("Range").isEmpty());
        QVERIFY(TestFiles::read(path) == content);
        QCOMPARE(QDir(target.filePath("ZorvRender")).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"Render-Setup.exe"});
    }
};

ZORV_TEST_GUILESS_MAIN(TestDownloadPresent)
#include "tst_download_present.moc"
