#include "download_manager.h"
#include "loopback_server.h"
#include "signal_recorder.h"
#include "test_files.h"
#include "test_sandbox.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QtTest>

// The size the service announced decides when a transfer is over, whatever
// the answer itself says or leaves out; without one, a bound still holds.
class TestDownloadAnnouncedSize : public QObject
{
    Q_OBJECT

private:
    LoopbackServer m_server;
    const QString m_file = QStringLiteral("/dl/Big.exe");

    static InstallerRequest request() { return {"ZorvRender", "latest", "windows", "x64", "en", "usa"}; }

    ServiceAnswer publishPattern(qint64 size)
    {
        m_server.servePattern(m_file, size);
        ServiceAnswer answer;
        answer.downloadUrl = m_server.url(m_file);
        answer.size = double(size);
        answer.md5 = LoopbackServer::patternMd5(size);
        answer.version = "3.0";
        m_server.setServiceAnswer("ZorvRender", answer);
        return answer;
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
        m_server.clearFault(m_file);
    }

    // A 200 without Content-Length and without chunking ends where the
    // connection ends: the network layer calls a cut one complete. Fewer
    // bytes than announced is a cut transfer all the same, retried and
    // continued from where the partial file stands.
    void cutAnswerWithoutLengthIsResumed()
    {
        constexpr qint64 size = 8 * 1024 * 1024;
        constexpr qint64 cutAt = 3 * 1024 * 1024;
        publishPattern(size);
        ServerFault cut;
        cut.closeDelimited = true;
        cut.closeAfterBytes = cutAt;
        cut.times = 1;
        m_server.setFault(m_file, cut);

        QTemporaryDir target;
        DownloadManager manager;
        SignalRecorder rec(&manager);
        manager.startDownload(request(), target.path());
        QVERIFY2(rec.waitForOutcome(30000), qPrintable(rec.events.join('|')));

        const QString path = target.filePath("ZorvRender/Big.exe");
        const QString started = QStringLiteral("downloadStarted Big.exe %1").arg(size);
        QCOMPARE(rec.events, (QStringList{"apiRequestStarted", "apiRequestFinished true", started,
                                          "downloadRetrying 2", started, "verificationStarted",
                                          "verificationFinished true", "downloadFinished " + path + " true",
                                          "finished ok"}));
        QCOMPARE(TestFiles::md5Of(path), LoopbackServer::patternMd5(size));

        const QList<RecordedRequest> gets = m_server.requestsTo(m_file);
        QCOMPARE(gets.size(), 2);
        const QRegularExpressionMatch range =
            QRegularExpression("^bytes=(\\d+)-$").match(QString::fromLatin1(gets[1].header("Range")));
        QVERIFY2(range.hasMatch(), gets[1].header("Range").constData());
        const qint64 from = range.captured(1).toLongLong();
        QVERIFY2(from > 0 && from <= cutAt, qPrintable(QString::number(from)));
        QCOMPARE(m_server.bytesSent(m_file), size);
    }

    // Without an announced size nothing says where the installer ends, and an
    // endless answer would fill the disk. It stops at the largest size an
    // installer may have, is not tried again, and gives the space back.
    void endlessAnswerWithoutSizeIsBounded()
    {
        constexpr qint64 bound = 8 * 1024 * 1024;
        ServiceAnswer answer = publishPattern(1024);
        answer.size = QJsonValue::Undefined;
        m_server.setServiceAnswer("ZorvRender", answer);
        ServerFault endless;
        endless.endless = true;
        m_server.setFault(m_file, endless);

        QTemporaryDir target;
        const QString path = target.filePath("ZorvRender/Big.exe");
        const QString part = path + ".part";
        qputenv("ZORV_TEST_LARGEST_INSTALLER_MIB", QByteArray::number(bound / (1024 * 1024)));
        DownloadManager manager;
        SignalRecorder rec(&manager);
        manager.startDownload(request(), target.path());
        rec.waitUntil([&] { return rec.occurrences("downloadFinished") > 0 || QFileInfo(part).size() > 2 * bound; },
                      30000);
        const qint64 grewTo = QFileInfo(part).size();
        manager.cancelDownload();
        qunsetenv("ZORV_TEST_LARGEST_INSTALLER_MIB");
        QVERIFY2(grewTo <= bound, qPrintable(QString::number(grewTo)));

        QCOMPARE(rec.events, (QStringList{"apiRequestStarted", "apiRequestFinished true",
                                          "downloadStarted Big.exe 0",
                                          QStringLiteral("downloadError Download error: More data than the "
                                                         "largest installer size (%1 bytes)")
                                              .arg(bound),
                                          "downloadFinished " + path + " false", "finished failed transfer"}));
        QCOMPARE(m_server.requestCount(m_file), 1);
        QVERIFY(!QFileInfo::exists(part));
        QVERIFY(!QFileInfo::exists(path));
    }
};

ZORV_TEST_GUILESS_MAIN(TestDownloadAnnouncedSize)
#include "tst_download_announced_size.moc"
