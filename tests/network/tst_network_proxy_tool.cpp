/*
 * Runs the built tool as a separate process and checks how its traffic behaves behind a recording
 * proxy. The servers in the members are set up once and shared by the data rows, so a row clears
 * the recorded requests it is about to judge. One test polls the proxy, the service and the tool's
 * log until the expected traffic has shown up, then kills the tool; the other lets a command-line
 * run end and judges its exit code and target folder. Both finish by searching the output and the
 * run's temporary folder for the credentials.
 */
#include "collector_server.h"
#include "deploy_fixture.h"
#include "loopback_server.h"
#include "recording_proxy.h"
#include "test_certificates.h"
#include "test_sandbox.h"
#include "tool_run.h"

#include <QtTest>

namespace {

// Distinctive values, so that a hit in the later searches of output and files can hardly be
// chance. The accepted password holds '@' and ':', which also separate the parts of a proxy URL,
// so sign-in works only if they survive the trip through the environment variable.
const QString kProxyUser = QStringLiteral("tool-proxy-user-3e8");
const QString kProxyPassword = QStringLiteral("T00l@Pr0xy:S3cret");
const QString kWrongPassword = QStringLiteral("T00l-Wr0ng-S3cret");
const QString kDomainUser = QStringLiteral("bob.tool-91c");

} // namespace

// The program in window mode, as a user starts it with proxy variables set:
// its analytics event at start-up and its version queries go through the
// proxy with the setting's credentials; a proxy that refuses them is named
// in the log; the credentials show up in no output and no file. And the
// command line's --downloadTo behind a proxy with Windows sign-in.
class TestNetworkProxyTool : public QObject
{
    Q_OBJECT

private:
    LoopbackServer m_service;
    TestCertificates m_ca;
    // Members are built in declaration order and destroyed in reverse, so m_ca exists before this
    // server and outlives it. Keep it declared first.
    LoopbackServer m_tlsService{&m_ca};
    CollectorServer m_collector;
    RecordingProxy m_proxy;
    TestSigner m_signer;
    // Created in initTestCase, because it takes the signer after its setUp; declared after
    // m_signer, so it is destroyed before it.
    std::unique_ptr<InstallerFolder> m_installers;

    // The diagnostic log of a window run whose TMPDIR is dir.
    static QByteArray logText(const QString &dir)
    {
        // Anything but exactly one log gives an empty text, so polling before the log exists
        // simply finds nothing yet.
        const QStringList logs = QDir(dir + "/ZorvLogs").entryList({"deploy_tool_*.log"}, QDir::Files);
        return logs.size() == 1 ? readAll(dir + "/ZorvLogs/" + logs.first()) : QByteArray();
    }

    static QByteArray readAll(const QString &path)
    {
        QFile file(path);
        // A file that can't be opened looks the same as an empty one; callers that need the
        // content check for emptiness.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_service.start());
        QVERIFY(m_ca.isValid());
        QVERIFY(m_tlsService.start());
        // Signed, for --downloadTo, which checks the maker's signature.
        QVERIFY2(m_signer.setUp(TestSandbox::instance()->root()), qPrintable(m_signer.error()));
        m_installers = std::make_unique<InstallerFolder>(m_signer);
        // Read once and published on both servers, so the http and https rows serve identical
        // bytes.
        const QByteArray render = readAll(m_installers->signedInstaller("Render.exe"));
        const QByteArray launcher = readAll(m_installers->signedInstaller("Launcher.exe"));
        QVERIFY(!render.isEmpty() && !launcher.isEmpty());
        m_tlsService.publishInstaller("ZorvRender", "/dl/Render.exe", render, "2.0");
        m_tlsService.publishInstaller("ZorvLauncher", "/dl/Launcher.exe", launcher, "3.0");
        QVERIFY(m_collector.isListening());
        QVERIFY(m_proxy.start());
        m_service.publishInstaller("ZorvRender", "/dl/Render.exe", render, "2.0");
        m_service.publishInstaller("ZorvLauncher", "/dl/Launcher.exe", launcher, "3.0");
        m_proxy.requireCredentials(kProxyUser, kProxyPassword);
    }

    void windowRun_data()
    {
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("analyticsPath");
        // The region decides which analytics endpoint the run must reach. The refused row repeats
        // the first one with only the password changed.
        QTest::newRow("GA4, accepted") << "usa" << kProxyPassword << "/mp/collect";
        QTest::newRow("Sensors, accepted") << "test" << kProxyPassword << "/sa";
        QTest::newRow("refused") << "usa" << kWrongPassword << "/mp/collect";
    }

    void windowRun()
    {
        QFETCH(QString, region);
        QFETCH(QString, password);
        QFETCH(QString, analyticsPath);
        const bool accepted = password == kProxyPassword;
        m_proxy.clearRequests();
        m_service.clearRequests();
        m_collector.clear();
        // A fresh folder for each row: it holds just this run's log, and the search for
        // credentials at the end covers just this run's files.
        QTemporaryDir tmp(TestSandbox::instance()->tmp() + "/window-XXXXXX");
        const QString refusal = "Proxy authentication required: " + m_proxy.address();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", tmp.path());
        env.insert("http_proxy", m_proxy.url(kProxyUser, password));
        env.insert("https_proxy", m_proxy.url(kProxyUser, password));
        env.insert("ZORV_SERVICE_URL", m_service.baseUrl());
        env.insert("ZORV_GA4_ENDPOINT", m_collector.url("/mp/collect"));
        env.insert("ZORV_SENSORS_URL_TEST", m_collector.url("/sa"));
        QProcess tool;
        tool.setProcessEnvironment(env);
        tool.start(toolPath(), {"--region=" + region});
        QVERIFY(tool.waitForStarted());

        // The open event at once, the version queries a second later.
        const QString lookup = m_service.url(LoopbackServer::servicePath("ZorvRender"));
        // A plain http request carries the full URL as its target when sent to a proxy, so a URL
        // prefix identifies it whatever query string follows.
        const auto proxied = [&](const QString &prefix) {
            const QList<ProxiedRequest> seen = m_proxy.requests();
            return std::any_of(seen.cbegin(), seen.cend(),
                               [&](const ProxiedRequest &r) { return r.target.startsWith(prefix); });
        };
        QByteArray out;
        // qWaitFor keeps processing events between checks, so whatever runs on this thread's event
        // loop goes on working while the tool is being watched.
        const bool done = QTest::qWaitFor(
            [&] {
                out += tool.readAllStandardOutput();
                if (!proxied(m_collector.url(analyticsPath)))
                    return false;
                // The proxy sees a request before the server behind it does. Waiting for the
                // service and the collector as well keeps the kill below from cutting off a
                // request still on its way.
                if (accepted)
                    return proxied(lookup) && m_service.requests().size() >= 2 && m_collector.count() >= 1;
                // Once the proxy has refused, the queries are not even put
                // to it (the window shows their failure without a log line).
                const QByteArray log = logText(tmp.path());
                return log.contains(refusal.toUtf8()) && log.contains("Making GET request to: \"" + lookup.toUtf8());
            },
            30000);
        // Reading again after the process has ended collects what was still in the pipe. A killed
        // process does no cleaning up of its own, hence the removal of shared memory.
        tool.kill();
        tool.waitForFinished();
        TestSandbox::removeOrphanedSharedMemory(tmp.path());
        out += tool.readAllStandardOutput();
        const QByteArray err = tool.readAllStandardError();
        // Checked only now, because a failing QVERIFY2 returns from the function and would skip
        // the kill and the clean-up above.
        QVERIFY2(done, (out + logText(tmp.path())).constData());

        // Basic sign-in is the base64 of user, colon and password. The receiver splits at the
        // first colon, so user "a" with password "b:c" travels as "a:b:c" and is still read
        // correctly.
        const QByteArray expectedAuthorization = "Basic " + (kProxyUser + ':' + password).toUtf8().toBase64();
        const QList<ProxiedRequest> seen = m_proxy.requests();
        for (const ProxiedRequest &r : seen) {
            // A request without the header is allowed, since a client may ask first and send
            // credentials only after the proxy's 407.
            if (!r.proxyAuthorization.isEmpty())
                QCOMPARE(r.proxyAuthorization, expectedAuthorization);
        }

        QVERIFY2(out.contains("Network proxy for http: " + m_proxy.address().toUtf8() +
                              " from http_proxy, with credentials"),
                 out.constData());
        if (accepted) {
            QCOMPARE(m_service.requestCount(LoopbackServer::servicePath("ZorvRender")), 1);
            QCOMPARE(m_service.requestCount(LoopbackServer::servicePath("ZorvLauncher")), 1);
            QVERIFY(!out.contains("Proxy authentication required"));
        } else {
            // Nothing may arrive by any route: a tool that fell back to a direct connection after
            // the refusal would show up here.
            QVERIFY(m_service.requests().isEmpty());
            QCOMPARE(m_collector.count(), 0);
            QVERIFY2(m_proxy.failedSignIns() <= 2, qPrintable(QString::number(m_proxy.failedSignIns())));
        }

        for (const QString &secret : {kProxyPassword, kWrongPassword, kProxyUser}) {
            QVERIFY2(!out.contains(secret.toUtf8()), out.constData());
            QVERIFY2(!err.contains(secret.toUtf8()), err.constData());
            const QStringList files = filesContaining(tmp.path(), secret.toUtf8());
            QVERIFY2(files.isEmpty(), qPrintable(files.join('\n')));
        }
        // The count is checked on its own, because a missing log would otherwise pass as one
        // without a refusal in the accepted rows.
        const QStringList logs = QDir(tmp.path() + "/ZorvLogs").entryList({"deploy_tool_*.log"}, QDir::Files);
        QCOMPARE(logs.size(), 1);
        QFile log(tmp.path() + "/ZorvLogs/" + logs.first());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(log.readAll().contains(refusal.toUtf8()), !accepted);
    }
    // --downloadTo behind a proxy with Windows sign-in (NTLM, or Negotiate
    // offered beside it): the right account downloads; a wrong password or
    // none ends the run with exit code 1 and the proxy's refusal, after at
    // most two failed sign-ins over the whole run.
    void downloadToWithWindowsSignIn_data()
    {
        QTest::addColumn<bool>("https");
        QTest::addColumn<bool>("negotiate");
        QTest::addColumn<QString>("password");
        // Five rows for each scheme, ten in all; the scheme in the name keeps them apart. The null
        // password in the last one stands for a setting without credentials.
        for (const bool https : {false, true}) {
            const QString scheme = https ? "https" : "http";
            QTest::newRow(qPrintable(scheme + ", NTLM, right password")) << https << false << kProxyPassword;
            QTest::newRow(qPrintable(scheme + ", Negotiate or NTLM, right password")) << https << true << kProxyPassword;
            QTest::newRow(qPrintable(scheme + ", NTLM, wrong password")) << https << false << kWrongPassword;
            QTest::newRow(qPrintable(scheme + ", Negotiate or NTLM, wrong password")) << https << true << kWrongPassword;
            QTest::newRow(qPrintable(scheme + ", NTLM, no credentials")) << https << false << QString();
        }
    }

    void downloadToWithWindowsSignIn()
    {
        QFETCH(bool, https);
        QFETCH(bool, negotiate);
        QFETCH(QString, password);
        // A proxy of its own for each row, so its sign-in counts start at zero and m_proxy keeps
        // the Basic credentials that windowRun relies on.
        RecordingProxy proxy;
        QVERIFY(proxy.start());
        proxy.requireWindowsSignIn({{QStringLiteral("CORP"), kDomainUser, kProxyPassword}}, negotiate);
        // Without a password the user is left out too, so the URL carries no credentials at all.
        const QString proxyUrl = proxy.url(password.isEmpty() ? QString() : "CORP\\" + kDomainUser, password);
        QTemporaryDir tmp(TestSandbox::instance()->tmp() + "/cli-XXXXXX");
        const QString target = tmp.filePath("layout");
        LoopbackServer &service = https ? m_tlsService : m_service;
        service.clearRequests();

        // The CA bundle lets the tool accept the certificate of the https loopback service; the
        // http rows get the same environment. The analytics endpoints point at the local
        // collector, so no event leaves the machine for them.
        const ToolRun run = runTool({"--region=usa", "--downloadTo=" + target},
                                    {{"http_proxy", proxyUrl},
                                     {"https_proxy", proxyUrl},
                                     {"TMPDIR", tmp.path()},
                                     {"ZORV_EXTRA_CA_BUNDLE", m_ca.caCertificatePath()},
                                     {"ZORV_SERVICE_URL", service.baseUrl()},
                                     {"ZORV_GA4_ENDPOINT", m_collector.url("/mp/collect")},
                                     {"ZORV_SENSORS_URL_TEST", m_collector.url("/sa")}});
        QVERIFY2(run.finished, qPrintable(run.err.right(1500)));
        QStringList seen;
        // One readable line per sign-in, such as "NTLM CORP\name refused", for the failure message
        // and for the check that there was one.
        for (const ProxySignIn &s : proxy.signIns())
            seen << QStringLiteral("%1 %2\\%3 %4").arg(s.scheme, s.domain, s.user, s.accepted ? "ok" : "refused");
        const bool accepted = password == kProxyPassword;
        // The right password may not fail even once; a wrong or missing one may fail once over the
        // whole run, however many requests the run makes.
        QVERIFY2(proxy.failedSignIns() <= (accepted ? 0 : 1), qPrintable(seen.mid(0, 20).join('\n')));
        if (accepted) {
            QCOMPARE(run.exitCode, 0);
            QVERIFY(QFileInfo::exists(target + "/deploy.ini"));
            // Zero failed sign-ins would also be the result if the tool went round the proxy, so
            // at least one sign-in must have been recorded.
            QVERIFY2(!seen.isEmpty(), "the proxy saw no sign-in");
        } else {
            QCOMPARE(run.exitCode, 1);
            QVERIFY2(run.err.contains("Proxy authentication required: " + proxy.address()), qPrintable(run.err.right(1500)));
            QVERIFY(!QFileInfo::exists(target + "/deploy.ini"));
            // The refusal comes before anything is forwarded, so the service must have seen
            // nothing, over http or https.
            QVERIFY(service.requests().isEmpty());
        }
        // The target folder lies inside tmp, so the search covers the downloaded layout as well as
        // the logs. The account name counts as a secret too.
        for (const QString &secret : {kProxyPassword, kWrongPassword, kDomainUser}) {
            QVERIFY2(!run.out.contains(secret) && !run.err.contains(secret), qPrintable(run.err.right(1500)));
            const QStringList files = filesContaining(tmp.path(), secret.toUtf8());
            QVERIFY2(files.isEmpty(), qPrintable(files.join('\n')));
        }
    }
};

ZORV_TEST_GUILESS_MAIN(TestNetworkProxyTool)
#include "tst_network_proxy_tool.moc"
