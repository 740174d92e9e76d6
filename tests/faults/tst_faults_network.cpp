#include "download_manager.h"
#include "loopback_server.h"
#include "signal_recorder.h"
#include "test_certificates.h"
#include "test_sandbox.h"

#include <QSslSocket>
#include <QtTest>

// Servers that misbehave for good: every attempt meets the same fault, and
// the downloader must give up with one clear error, leaving no file under the
// installer's name that could pass for the installer. Also hosts whose
// certificate is wrong in ways other than an unknown authority, and target
// folders with unusual names.
class TestFaultsNetwork : public QObject
{
    Q_OBJECT

private:
    LoopbackServer m_server;
    const QString m_file = QStringLiteral("/dl/Render-Setup.exe");
    // Not the pattern an endless body sends, so a cut-off endless body can
    // never equal the installer.
    const QByteArray m_content = QByteArray(400000, 'Z');

    static InstallerRequest request() { return {"ZorvRender", "latest", "windows", "x64", "en", "usa"}; }

    static QByteArray readFile(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // What a TLS client that trusts the process's authorities finds wrong
    // with the server on port.
    static QList<int> handshakeErrors(quint16 port)
    {
        QSslSocket socket;
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        socket.waitForEncrypted(10000);
        QList<int> errors;
        for (const QSslError &e : socket.sslHandshakeErrors())
            errors << int(e.error());
        return errors;
    }

    // The downloader reads the timeout when it is created.
    static void setTransferTimeout(const QByteArray &ms) { qputenv("ZORV_TEST_TRANSFER_TIMEOUT_MS", ms); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.start());
        qputenv("ZORV_TEST_RETRY_DELAY_MS", "50");
    }

    void init()
    {
        qputenv("ZORV_SERVICE_URL", m_server.baseUrl().toUtf8());
        qunsetenv("ZORV_TEST_TRANSFER_TIMEOUT_MS");
        m_server.clearRequests();
        m_server.clearFault(m_file);
        m_server.clearFault(LoopbackServer::servicePath("ZorvRender"));
        m_server.publishInstaller("ZorvRender", m_file, m_content, "2.0");
    }

    void silentServiceTimesOut()
    {
        ServerFault silent;
        silent.delayMs = 60000;
        m_server.setFault(LoopbackServer::servicePath("ZorvRender"), silent);
        setTransferTimeout("300");

        QTemporaryDir target;
        DownloadManager manager;
        SignalRecorder rec(&manager);
        manager.startDownload(request(), target.path());
        QVERIFY(rec.waitForOutcome());
        QCOMPARE(rec.events,
                 (QStringList{"apiRequestStarted", "apiError API request failed: Operation canceled",
                              "apiRequestFinished false", "finished failed service"}));
        QCOMPARE(m_server.requestCount(m_file), 0);
        QVERIFY(QDir(target.path()).isEmpty());
    }

    void persistentTransferFaults_data()
    {
        QTest::addColumn<ServerFault>("fault");
        QTest::addColumn<QByteArray>("transferTimeoutMs");
        QTest::addColumn<QString>("error"); // a pattern

        // Silence is what the short timeout is for; where the server keeps
        // talking, a long one keeps a busy machine's pauses from ending the
        // transfer before the fault does.
        const qint64 half = m_content.size() / 2;
        ServerFault f;
        f.delayMs = 60000;
        QTest::newRow("accepts and goes silent") << f << QByteArray("300") << "Operation canceled";
        f = ServerFault();
        f.stallAfterBytes = half;
        QTest::newRow("stalls at half the file") << f << QByteArray("300") << "Operation canceled";
        f = ServerFault();
        f.closeAfterBytes = half;
        // Qt reports the drop itself, or ends the reply as if complete and the
        // downloader finds it short.
        QTest::newRow("closes at half the file")
            << f << QByteArray("10000") << "Connection closed( before the whole file arrived)?";
        f = ServerFault();
        f.endless = true;
        QTest::newRow("endless body") << f << QByteArray("10000")
                                      << QStringLiteral("More data than the announced %1 bytes").arg(m_content.size());
    }

    void persistentTransferFaults()
    {
        QFETCH(ServerFault, fault);
        QFETCH(QByteArray, transferTimeoutMs);
        QFETCH(QString, error);
        m_server.setFault(m_file, fault);
        setTransferTimeout(transferTimeoutMs);

        QTemporaryDir target;
        const QString path = target.filePath("ZorvRender/Render-Setup.exe");
        const QString part = path + ".part";
        DownloadManager manager;
        SignalRecorder rec(&manager);
        manager.startDownload(request(), target.path());
        // A file growing past the announced size fails at once rather than
        // filling the disk.
        rec.waitUntil(
            [&] { return rec.occurrences("downloadError") > 0 || QFileInfo(part).size() > m_content.size(); },
            30000);
        if (QFileInfo(part).size() > m_content.size())
            manager.cancelDownload();
        QVERIFY2(QFileInfo(part).size() <= m_content.size(),
                 qPrintable(QString::number(QFileInfo(part).size())));
        QVERIFY2(rec.waitFor("downloadError", 1, 1), qPrintable(rec.events.join('|')));
        QVERIFY(rec.waitForOutcome());

        QCOMPARE(rec.occurrences("downloadStarted"), 4);
        const QStringList errors = rec.events.filter("downloadError");
        QCOMPARE(errors.size(), 1);
        const QRegularExpression expected(
            QRegularExpression::anchoredPattern("downloadError Download error: " + error));
        QVERIFY2(expected.match(errors.first()).hasMatch(), qPrintable(errors.first()));
        QCOMPARE(rec.events.mid(rec.events.size() - 2),
                 (QStringList{"downloadFinished " + path + " false", "finished failed transfer"}));
        // The three failed attempts before were retried, not ends.
        QCOMPARE(rec.occurrences("downloadRetrying"), 3);
        QVERIFY(!rec.events.contains("verificationStarted"));
        QVERIFY(!manager.isDownloading());
        // Whatever arrived is not the installer, and stays only under the
        // partial file's name.
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(QFileInfo(part).size() < m_content.size());
    }

    // Bytes that keep coming, however slowly, are not a stall: the timeout
    // counts from the last byte. The user's cancel ends such a download.
    void trickleRunsUntilCancelled()
    {
        ServerFault trickle;
        trickle.pieceBytes = 1;
        trickle.pieceDelayMs = 250;
        m_server.setFault(m_file, trickle);
        setTransferTimeout("1000");

        QTemporaryDir target;
        DownloadManager manager;
        SignalRecorder rec(&manager);
        manager.startDownload(request(), target.path());
        const auto received = [&rec] {
            return rec.progress.isEmpty() ? 0 : rec.progress.last().section(' ', 1, 1).toLongLong();
        };
        // Eight bytes take about two seconds, twice the transfer timeout.
        QVERIFY(rec.waitUntil([&] { return received() >= 8; }, 20000));
        QVERIFY(rec.events.filter("downloadError").isEmpty());
        QVERIFY(rec.events.filter("downloadFinished").isEmpty());
        QVERIFY(rec.events.filter("downloadRetrying").isEmpty());
        QVERIFY(rec.results.isEmpty());
        QCOMPARE(rec.occurrences("downloadStarted"), 1);
        QVERIFY(manager.isDownloading());

        manager.cancelDownload();
        const QString path = target.filePath("ZorvRender/Render-Setup.exe");
        QCOMPARE(rec.events.mid(rec.events.size() - 3), (QStringList{"downloadError Download cancelled",
                                                                      "downloadFinished " + path + " false",
                                                                      "finished cancelled"}));
        QVERIFY(!manager.isDownloading());
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(QFileInfo(path + ".part").size() < m_content.size());
    }

    void flawedCertificatesAreRefused_data()
    {
        QTest::addColumn<int>("flaw");
        QTest::addColumn<bool>("serviceIsFlawed");
        QTest::addColumn<int>("sslError");

        const int expired = int(TestCertificates::ServerFlaw::Expired);
        const int wrongHost = int(TestCertificates::ServerFlaw::WrongHost);
        QTest::newRow("service, expired") << expired << true << int(QSslError::CertificateExpired);
        QTest::newRow("service, another host's") << wrongHost << true << int(QSslError::HostNameMismatch);
        QTest::newRow("download host, expired") << expired << false << int(QSslError::CertificateExpired);
        QTest::newRow("download host, another host's")
            << wrongHost << false << int(QSslError::HostNameMismatch);
    }

    void flawedCertificatesAreRefused()
    {
        QFETCH(int, flaw);
        QFETCH(bool, serviceIsFlawed);
        QFETCH(int, sslError);

        // Its authority is trusted: only the flaw can make it fail.
        TestCertificates certificates(QStringLiteral("Flawed Server CA"), TestCertificates::ServerFlaw(flaw));
        QVERIFY(certificates.isValid());
        certificates.trustInThisProcess();
        LoopbackServer flawed(&certificates);
        QVERIFY(flawed.start());
        QCOMPARE(handshakeErrors(flawed.port()), QList<int>{sslError});
        flawed.clearRequests();
        flawed.publishInstaller("ZorvRender", m_file, m_content, "2.0");
        if (serviceIsFlawed) {
            qputenv("ZORV_SERVICE_URL", flawed.baseUrl().toUtf8());
        } else {
            ServiceAnswer answer = m_server.publishInstaller("ZorvRender", m_file, m_content, "2.0");
            answer.downloadUrl = flawed.url(m_file);
            m_server.setServiceAnswer("ZorvRender", answer);
        }

        QTemporaryDir target;
        DownloadManager manager;
        SignalRecorder rec(&manager);
        manager.startDownload(request(), target.path());
        QVERIFY(rec.waitForOutcome(30000));

        const QString path = target.filePath("ZorvRender/Render-Setup.exe");
        const QString prefix = serviceIsFlawed
                                   ? QStringLiteral("apiError API request failed: SSL handshake failed")
                                   : QStringLiteral("downloadError Download error: SSL handshake failed");
        QCOMPARE(rec.events.filter(prefix).size(), 1);
        QVERIFY(!rec.events.contains("verificationStarted"));
        QVERIFY(flawed.requests().isEmpty());
        // The partial file is opened before the request; nothing reaches it.
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(QFileInfo(path + ".part").size(), qint64(0));
        QCOMPARE(rec.events.last(), serviceIsFlawed ? QStringLiteral("finished failed service")
                                                    : QStringLiteral("finished failed transfer"));
    }

    void unusualTargetFolders_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("usable");

        // Each level is 249 bytes in UTF-8, under the 255 a name may have.
        const auto levels = [](int count) {
            QStringList parts;
            for (int i = 0; i < count; ++i)
                parts << QStringLiteral("level-%1-").arg(i, 2, 10, QLatin1Char('0')) +
                             QString(120, QChar(0x00E9));
            return parts.join('/');
        };
        QTest::newRow("non-ASCII") << QString::fromUtf8("下载 Dōwnløad/Ω ✓ 😀") << true;
        QTest::newRow("deep, 3700 bytes") << levels(15) << true;
        QTest::newRow("beyond the system's path limit") << levels(20) << false;
        QTest::newRow("a name over 255 bytes") << QString(128, QChar(0x00E9)) << false;
    }

    void unusualTargetFolders()
    {
        QFETCH(QString, relative);
        QFETCH(bool, usable);

        QTemporaryDir root;
        const QString target = root.path() + '/' + relative;
        DownloadManager manager;
        SignalRecorder rec(&manager);
        manager.startDownload(request(), target);
        if (!usable) {
            QCOMPARE(rec.events, (QStringList{"downloadError Failed to create target directory: " + target,
                                              "finished failed transfer"}));
            QCOMPARE(m_server.requests().size(), 0);
            return;
        }
        QVERIFY(rec.waitForOutcome());
        const QString path = target + "/ZorvRender/Render-Setup.exe";
        QCOMPARE(rec.events.mid(rec.events.size() - 2),
                 (QStringList{"downloadFinished " + path + " true", "finished ok"}));
        QCOMPARE(readFile(path), m_content);

        // A second run finds the verified file under the same name.
        DownloadManager again;
        SignalRecorder rec2(&again);
        again.startDownload(request(), target);
        QVERIFY(rec2.waitForOutcome());
        QCOMPARE(rec2.events, (QStringList{"apiRequestStarted", "apiRequestFinished true",
                                           "downloadFinished " + path + " true", "finished ok"}));
        QVERIFY(rec2.results.first().reused);
    }
};

ZORV_TEST_GUILESS_MAIN(TestFaultsNetwork)
#include "tst_faults_network.moc"
