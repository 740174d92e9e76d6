/*
 * Plants known secrets in the deployment tool's settings, runs the tool as a separate process,
 * then searches its console output and the files under the sandbox for them. Three runs are
 * covered: a command-line deployment, a download through a proxy that asks for a sign-in, and the
 * tool started without arguments. Each run also proves that the secret was really used, by the
 * installers' recorded arguments, the proxy's recorded requests or the collector's queries,
 * because a search that finds nothing means little if the secret was never in play. The signer is
 * set up once, before the first test, and the installers of the first two runs are signed with it.
 */
#include "collector_server.h"
#include "deploy_fixture.h"
#include "loopback_server.h"
#include "recording_proxy.h"
#include "test_certificates.h"
#include "test_sandbox.h"
#include "tool_run.h"

#include <QTcpServer>
#include <QtTest>

#include <memory>

namespace {

// The values differ and none contains another, so a hit tells which setting leaked.
const QString kLabSecret = QStringLiteral("LAB-S3CRET-9f2e71");
const QString kCliLabSecret = QStringLiteral("LAB-CLI-S3CRET-41b8");
const QString kApiSecret = QStringLiteral("API-S3CRET-5c0d3a");
const QString kProxyPassword = QStringLiteral("Pr0xy-S3CRET-77ae");
const QString kWrongProxyPassword = QStringLiteral("Pr0xy-WR0NG-0c1f");

// The NT hash of a password (MD4 of its UTF-16LE bytes), as hex.
QByteArray ntHashHex(const QString &password)
{
    // Low byte first, then high byte: 'A' (U+0041) becomes 41 00. A character beyond U+FFFF is two
    // QChars, so its surrogates come out in the right order too.
    QByteArray utf16;
    for (const QChar c : password)
        utf16.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
    return QCryptographicHash::hash(utf16, QCryptographicHash::Md4).toHex();
}

QString closedPortUrl()
{
    // Listening without a port number lets the system pick a free one. The server is destroyed on
    // return, which leaves an address where nobody listens. An empty result means that listening
    // failed, and the caller has to check for it.
    QTcpServer closed;
    if (!closed.listen(QHostAddress::LocalHost))
        return {};
    return QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
}

// Files below the sandbox holding any of the secrets, apart from those that
// must: the configuration file that gives it and the fake installers' record
// of their arguments.
QStringList leaks(const QStringList &allowed)
{
    // One entry for each pair of file and secret, so a file holding two secrets is listed twice.
    // Allowed paths are compared as whole strings and excuse the file for all three secrets. The
    // proxy passwords are not looked for here; the proxy test does its own search.
    QStringList found;
    for (const QString &secret : {kLabSecret, kCliLabSecret, kApiSecret}) {
        for (const QString &file : filesContaining(TestSandbox::instance()->root(), secret.toUtf8())) {
            if (!allowed.contains(file) && !file.endsWith(QLatin1String(".calls")))
                found << file + QStringLiteral(" holds ") + secret;
        }
    }
    return found;
}

bool containsASecret(const QString &text)
{
    return text.contains(kLabSecret) || text.contains(kCliLabSecret) || text.contains(kApiSecret);
}

} // namespace

// With a lab secret and a GA4 API secret set, neither shows up in any log,
// console line, deployment log or analytics body, in either mode, on the
// success path or the failure path.
class TestFaultsSecrets : public QObject
{
    Q_OBJECT

private:
    TestSigner m_signer;
    QString m_launcherFolderProblem;

private slots:
    void initTestCase()
    {
        m_launcherFolderProblem = launcherFolderProblem();
        // A failure here makes QtTest skip the test functions, so none of them runs with a signer
        // that is not ready.
        QVERIFY2(m_signer.setUp(TestSandbox::instance()->root()), qPrintable(m_signer.error()));
    }

    void commandLineRun_data()
    {
        QTest::addColumn<bool>("renderFails");
        QTest::newRow("deployment succeeds") << false;
        QTest::newRow("an installer fails") << true;
    }

    void commandLineRun()
    {
        QFETCH(bool, renderFails);
        NEED_LAUNCHER_FOLDER();
        InstallerFolder folder(m_signer);
        const QString launcher =
            folder.signedInstaller("launcher", {"progress 50", "sleep 400", "install-launcher"});
        const QString render = folder.signedInstaller(
            "render", renderFails ? QStringList{"exit 7"} : QStringList{"touch-install zorv_launcher.exe"});
        QVERIFY(!launcher.isEmpty() && !render.isEmpty());
        // The file's secret wins over the command line's.
        const QString config = folder.path() + "/deploy.ini";
        {
            // The inner block closes the file, which flushes it to disk before the tool is started
            // and reads it.
            QFile file(config);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(("[InstallConfig]\nlabSecret=" + kLabSecret + "\n").toUtf8());
        }
        const QString logDir = folder.path() + "/logs";

        // Both lab secrets are given although one of them loses: the one that is overruled must
        // not be logged either. The API secret comes through the environment.
        const ToolRun run =
            runTool({"--region=test", "--agreeEula=true", "--launcherPath=" + launcher,
                     "--renderPath=" + render, "--installPath=" + folder.path() + "/target",
                     "--labSecret=" + kCliLabSecret, "--logDirPath=" + logDir, "--configPath=" + config},
                    {{"ZORV_GA4_API_SECRET", kApiSecret}});
        QVERIFY2(run.finished, qPrintable(run.err));
        QVERIFY2(run.exitCode == (renderFails ? 1 : 0), qPrintable(run.err));
        // Also in the row where the render installer exits with 7, both installers must have been
        // called. The check guards the calls to first() below, which need a list that is not
        // empty.
        const QList<QStringList> launcherCalls = FakeInstaller::calls(launcher);
        const QList<QStringList> renderCalls = FakeInstaller::calls(render);
        QVERIFY2(!launcherCalls.isEmpty() && !renderCalls.isEmpty(), qPrintable(run.err));
        QVERIFY(launcherCalls.first().contains("-labSecret=" + kLabSecret));
        QVERIFY(renderCalls.first().contains("-labSecret=" + kLabSecret));

        QVERIFY2(!containsASecret(run.out), qPrintable(run.out));
        QVERIFY2(!containsASecret(run.err), qPrintable(run.err));
        // Without a deployment log there would be nothing to search, and the result below would
        // prove little.
        QCOMPARE(deploymentLogs(logDir).size(), 1);
        const QStringList found = leaks({config});
        QVERIFY2(found.isEmpty(), qPrintable(found.join('\n')));
    }

    // A sign-in to a proxy with Windows sign-in, accepted or refused: the
    // password, its NT hash and the tokens of the sign-in (as the proxy saw
    // them) show up in no output and no file of the run.
    void proxySignInLeavesNoTrace_data()
    {
        QTest::addColumn<bool>("https");
        QTest::addColumn<bool>("right");
        QTest::newRow("https, accepted") << true << true;
        QTest::newRow("https, refused") << true << false;
        QTest::newRow("http, refused") << false << false;
    }

    void proxySignInLeavesNoTrace()
    {
        QFETCH(bool, https);
        QFETCH(bool, right);
        TestCertificates ca;
        QVERIFY(ca.isValid());
        // The certificates are declared before the server that is given their address, so they
        // outlive it.
        LoopbackServer service(https ? &ca : nullptr);
        QVERIFY(service.start());
        InstallerFolder folder(m_signer);
        QFile launcher(folder.signedInstaller("Launcher.exe"));
        QFile render(folder.signedInstaller("Render.exe"));
        QVERIFY(launcher.open(QIODevice::ReadOnly) && render.open(QIODevice::ReadOnly));
        service.publishInstaller("ZorvLauncher", "/dl/Launcher.exe", launcher.readAll(), "3.0");
        service.publishInstaller("ZorvRender", "/dl/Render.exe", render.readAll(), "2.0");
        RecordingProxy proxy;
        QVERIFY(proxy.start());
        proxy.requireWindowsSignIn({{"CORP", "dave", kProxyPassword}}, true);
        const QString proxyUrl = proxy.url("CORP\\dave", right ? kProxyPassword : kWrongProxyPassword);
        const QString target = folder.path() + "/layout";

        // Both proxy variables name the same proxy, so the sign-in is met whether the row's
        // service speaks http or https.
        const ToolRun run = runTool({"--region=usa", "--downloadTo=" + target},
                                    {{"http_proxy", proxyUrl},
                                     {"https_proxy", proxyUrl},
                                     {"ZORV_EXTRA_CA_BUNDLE", ca.caCertificatePath()},
                                     {"ZORV_SERVICE_URL", service.baseUrl()}});
        QVERIFY2(run.finished, qPrintable(run.err));
        QCOMPARE(run.exitCode, right ? 0 : 1);

        QList<QByteArray> secrets{kProxyPassword.toUtf8(), kWrongProxyPassword.toUtf8(),
                                  ntHashHex(kProxyPassword), ntHashHex(kWrongProxyPassword)};
        for (const ProxiedRequest &r : proxy.requests()) {
            // What follows the first space is the token: "NTLM abc" gives "abc". Without a header
            // indexOf returns -1, mid starts at 0 and the result is empty. It must be skipped,
            // since an empty string is contained in any output.
            const QByteArray token = r.proxyAuthorization.mid(r.proxyAuthorization.indexOf(' ') + 1);
            if (!token.isEmpty())
                secrets << token;
        }
        // Four entries are there from the start, so a fifth is the first token taken from a
        // request.
        QVERIFY2(secrets.size() > 4, "the proxy saw no sign-in");
        for (const QByteArray &secret : secrets) {
            QVERIFY2(!run.out.toUtf8().contains(secret) && !run.err.toUtf8().contains(secret),
                     qPrintable(run.err));
            const QStringList files = filesContaining(TestSandbox::instance()->root(), secret);
            QVERIFY2(files.isEmpty(), qPrintable(files.join('\n')));
        }
        // What the log does say: the scheme and the verdict.
        const QString verdict =
            QStringLiteral("Proxy %1 asked for NTLM sign-in: %2").arg(proxy.address(), right ? "accepted" : "refused");
        QVERIFY2((run.out + run.err).contains(verdict), qPrintable(run.out + run.err));
    }

    void windowRun()
    {
        CollectorServer collector;
        QVERIFY(collector.isListening());
        // The failure warning is where an address with its query could slip in.
        collector.failRequest(1, 500);
        const QString nowhere = closedPortUrl();
        QVERIFY(!nowhere.isEmpty());
        // A temporary folder with a non-ASCII name holds the diagnostic log.
        QTemporaryDir tmp(TestSandbox::instance()->tmp() + QString::fromUtf8("/窗口 Fënster-XXXXXX"));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", tmp.path());
        env.insert("ZORV_GA4_API_SECRET", kApiSecret);
        env.insert("ZORV_GA4_ENDPOINT", collector.url("/mp/collect"));
        // The service address is a closed loopback port, so requests for the products find no
        // listener there.
        env.insert("ZORV_SERVICE_URL", nowhere);
        QProcess tool;
        tool.setProcessEnvironment(env);
        tool.start(toolPath(), QStringList{});
        QVERIFY(tool.waitForStarted());
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        // The loop ends at the warning, after 30 seconds or when the tool exits. The search runs
        // over all output so far, because the text may arrive split over two reads.
        while (!out.contains("Failed to send GA4 event") && clock.elapsed() < 30000 &&
               tool.state() == QProcess::Running) {
            tool.waitForReadyRead(100);
            out += tool.readAllStandardOutput();
        }
        tool.kill();
        tool.waitForFinished();
        // A killed process runs no cleanup of its own.
        TestSandbox::removeOrphanedSharedMemory(tmp.path());
        // Picks up what was written between the last read in the loop and the end of the process;
        // a secret printed that late counts as well.
        out += tool.readAllStandardOutput();
        const QByteArray err = tool.readAllStandardError();

        QVERIFY2(out.contains("Failed to send GA4 event"), out.constData());

        // The secret went where the protocol puts it, and nowhere else.
        const QList<CollectorServer::Request> requests = collector.requests();
        // With no requests the loop below would pass without checking anything.
        QVERIFY(!requests.isEmpty());
        for (const CollectorServer::Request &r : requests) {
            QCOMPARE(r.query.value("api_secret"), kApiSecret);
            QVERIFY2(!r.body.contains(kApiSecret.toUtf8()), r.body.constData());
        }
        QVERIFY2(!out.contains(kApiSecret.toUtf8()), out.constData());
        QVERIFY2(!err.contains(kApiSecret.toUtf8()), err.constData());
        // The log must exist under the temporary folder given to the tool, or the search would
        // miss the place that matters most.
        const QStringList logs = QDir(tmp.path() + "/ZorvLogs").entryList({"deploy_tool_*.log"}, QDir::Files);
        QCOMPARE(logs.size(), 1);
        // No file is excused by name here: the secret was handed over in the environment, not in a
        // configuration file.
        const QStringList found = leaks({});
        QVERIFY2(found.isEmpty(), qPrintable(found.join('\n')));
    }
};

ZORV_TEST_GUILESS_MAIN(TestFaultsSecrets)
#include "tst_faults_secrets.moc"
