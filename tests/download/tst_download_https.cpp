/*
 * Runs downloads against loopback servers and checks which certificates are accepted in each
 * phase. A test points ZORV_SERVICE_URL at one server, lets a DownloadManager run to its outcome
 * and compares the recorded event strings and the requests the servers saw. The servers, the
 * environment and the trust added to the process are shared, so a test depends on what earlier
 * ones left behind. The last two tests need the authority that trustedInProcess installs.
 */
#include "download_manager.h"
#include "loopback_server.h"
#include "signal_recorder.h"
#include "test_certificates.h"
#include "test_sandbox.h"

#include <QtTest>

// TLS: certificates are always verified; only an authority the process was
// told about (in code or by ZORV_EXTRA_CA_BUNDLE) makes a server acceptable.
// The tests run in order: the process trusts nothing extra until
// trustedInProcess.
class TestDownloadHttps : public QObject
{
    Q_OBJECT

private:
    // Each TLS server has an authority of its own, so accepting one says nothing about the others.
    // The servers hold pointers to these objects, which is why the authorities are declared first:
    // they are built before the servers and destroyed after them.
    TestCertificates m_bundleCa{QStringLiteral("Bundle Test CA")};
    TestCertificates m_processCa{QStringLiteral("Process Test CA")};
    TestCertificates m_strangerCa{QStringLiteral("Stranger Test CA")};
    LoopbackServer m_bundleServer{&m_bundleCa};
    LoopbackServer m_processServer{&m_processCa};
    LoopbackServer m_strangerServer{&m_strangerCa};
    LoopbackServer m_plainServer;
    QByteArray m_content = LoopbackServer::patternBytes(0, 200000);

    static InstallerRequest request() { return {"ZorvRender", "latest", "windows", "x64", "en", "usa"}; }

    // The address stays in the process environment until the next call, so each test names its
    // server before it creates a manager.
    static void useService(const LoopbackServer &server)
    {
        qputenv("ZORV_SERVICE_URL", server.baseUrl().toUtf8());
    }

    // Runs one download to its end and returns the events. A missing outcome becomes an entry of
    // its own, because QVERIFY cannot return from a function with a result; the caller's
    // comparisons then fail and show it.
    QStringList download(const QString &target)
    {
        DownloadManager manager;
        SignalRecorder rec(&manager);
        manager.startDownload(request(), target);
        if (!rec.waitForOutcome())
            rec.events << QStringLiteral("<no outcome>");
        return rec.events;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_bundleCa.isValid() && m_processCa.isValid() && m_strangerCa.isValid());
        // The same path and bytes everywhere: the outcome can differ only by trust and protocol.
        for (LoopbackServer *s : {&m_bundleServer, &m_processServer, &m_strangerServer, &m_plainServer}) {
            QVERIFY(s->start());
            s->publishInstaller("ZorvRender", "/dl/Setup.exe", m_content);
        }
        qputenv("ZORV_TEST_RETRY_DELAY_MS", "50");
        // A bundle inherited from the caller's environment would spoil the refusals tested first.
        qunsetenv("ZORV_EXTRA_CA_BUNDLE");
    }

    void untrustedServiceIsRefused()
    {
        useService(m_strangerServer);
        QTemporaryDir target;
        DownloadManager manager;
        SignalRecorder rec(&manager);
        manager.startDownload(request(), target.path());
        QVERIFY(rec.waitForOutcome());
        // Checked before the indexing below: QCOMPARE leaves the test on a mismatch, so entries 1
        // to 3 exist.
        QCOMPARE(rec.events.size(), 4);
        QVERIFY2(rec.events[1].startsWith("apiError API request failed: SSL handshake failed"),
                 qPrintable(rec.events[1]));
        QCOMPARE(rec.events[2], QStringLiteral("apiRequestFinished false"));
        QCOMPARE(rec.events[3], QStringLiteral("finished failed service"));
        // The handshake fails before any HTTP is spoken, so the server has no request to record.
        QVERIFY(m_strangerServer.requests().isEmpty());
    }

    void extraCaBundleSetting()
    {
        useService(m_bundleServer);
        qputenv("ZORV_EXTRA_CA_BUNDLE", QFile::encodeName(m_bundleCa.caCertificatePath()));
        QTemporaryDir target;
        const QStringList events = download(target.path());
        // Removed before the first check, since a failing check returns at once and would leave
        // the setting to later tests.
        qunsetenv("ZORV_EXTRA_CA_BUNDLE");
        QCOMPARE(events.mid(events.size() - 2),
                 (QStringList{"downloadFinished " + target.filePath("ZorvRender/Setup.exe") + " true", "finished ok"}));
        QCOMPARE(m_bundleServer.requestCount("/dl/Setup.exe"), 1);

        // Without the setting the same server is a stranger.
        QTemporaryDir again;
        QVERIFY(download(again.path()).contains("apiRequestFinished false"));
    }

    void trustedInProcess()
    {
        // Nothing takes this trust back; the following tests count on it for their lookups.
        m_processCa.trustInThisProcess();
        useService(m_processServer);
        QTemporaryDir target;
        const QStringList events = download(target.path());
        QCOMPARE(events.mid(events.size() - 2),
                 (QStringList{"downloadFinished " + target.filePath("ZorvRender/Setup.exe") + " true", "finished ok"}));
        QCOMPARE(m_processServer.requestsTo("/dl/Setup.exe").first().method, QStringLiteral("GET"));
    }

    void untrustedDownloadHostIsRefused()
    {
        useService(m_processServer);
        ServiceAnswer answer = m_processServer.publishInstaller("ZorvRender", "/dl/Setup.exe", m_content);
        // The lookup still goes to the accepted server and succeeds; only the transfer meets the
        // unknown authority. That is why the outcome is "failed transfer" and not "failed
        // service".
        answer.downloadUrl = m_strangerServer.url("/dl/Setup.exe");
        m_processServer.setServiceAnswer("ZorvRender", answer);

        QTemporaryDir target;
        const QStringList events = download(target.path());
        // One first attempt and three retries, yet a single error for all four.
        QCOMPARE(events.filter("downloadStarted").size(), 4);
        const QStringList errors = events.filter("downloadError");
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith("downloadError Download error: SSL handshake failed"),
                 qPrintable(errors.first()));
        QCOMPARE(events.last(), QStringLiteral("finished failed transfer"));
        QVERIFY(m_strangerServer.requests().isEmpty());
    }

    void noRedirectFromHttpsToHttp()
    {
        useService(m_processServer);
        // Published anew because the previous test left an answer that leads to the stranger.
        m_processServer.publishInstaller("ZorvRender", "/dl/Setup.exe", m_content);
        ServerFault downgrade;
        // The plain server offers the very same file, so a followed redirect would succeed and
        // show up in its request count.
        downgrade.redirectTo = m_plainServer.url("/dl/Setup.exe");
        m_processServer.setFault("/dl/Setup.exe", downgrade);

        QTemporaryDir target;
        const QStringList events = download(target.path());
        m_processServer.clearFault("/dl/Setup.exe");
        const QStringList errors = events.filter("downloadError");
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith("downloadError Download error: "), qPrintable(errors.first()));
        QVERIFY(!events.contains("verificationStarted"));
        QCOMPARE(m_plainServer.requestCount("/dl/Setup.exe"), 0);
    }
};

ZORV_TEST_GUILESS_MAIN(TestDownloadHttps)
#include "tst_download_https.moc"
