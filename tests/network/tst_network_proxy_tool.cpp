#include "collector_server.h"
#include "loopback_server.h"
#include "recording_proxy.h"
#include "test_sandbox.h"
#include "tool_run.h"

#include <QtTest>

namespace {

const QString kProxyUser = QStringLiteral("tool-proxy-user-3e8");
const QString kProxyPassword = QStringLiteral("T00l@Pr0xy:S3cret");
const QString kWrongPassword = QStringLiteral("T00l-Wr0ng-S3cret");

} // namespace

// The program in window mode, as a user starts it with proxy variables set:
// its analytics event at start-up and its version queries go through the
// proxy with the setting's credentials; a proxy that refuses them is named
// in the log; the credentials show up in no output and no file.
class TestNetworkProxyTool : public QObject
{
    Q_OBJECT

private:
    LoopbackServer m_service;
    CollectorServer m_collector;
    RecordingProxy m_proxy;

private slots:
    void initTestCase()
    {
        QVERIFY(m_service.start());
        QVERIFY(m_collector.isListening());
        QVERIFY(m_proxy.start());
        m_service.publishInstaller("ZorvRender", "/dl/Render.exe", QByteArray(1000, 'r'), "2.0");
        m_service.publishInstaller("ZorvLauncher", "/dl/Launcher.exe", QByteArray(1000, 'l'), "3.0");
        m_proxy.requireCredentials(kProxyUser, kProxyPassword);
    }

    void windowRun_data()
    {
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("analyticsPath");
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
        const auto proxied = [&](const QString &prefix) {
            const QList<ProxiedRequest> seen = m_proxy.requests();
            return std::any_of(seen.cbegin(), seen.cend(),
                               [&](const ProxiedRequest &r) { return r.target.startsWith(prefix); });
        };
        QByteArray out;
        const bool done = QTest::qWaitFor(
            [&] {
                out += tool.readAllStandardOutput();
                if (!proxied(lookup) || !proxied(m_collector.url(analyticsPath)))
                    return false;
                if (accepted)
                    return m_service.requests().size() >= 2 && m_collector.count() >= 1;
                return out.contains(refusal.toUtf8());
            },
            30000);
        tool.kill();
        tool.waitForFinished();
        TestSandbox::removeOrphanedSharedMemory(tmp.path());
        out += tool.readAllStandardOutput();
        const QByteArray err = tool.readAllStandardError();
        QVERIFY2(done, out.constData());

        const QByteArray expectedAuthorization = "Basic " + (kProxyUser + ':' + password).toUtf8().toBase64();
        const QList<ProxiedRequest> seen = m_proxy.requests();
        for (const ProxiedRequest &r : seen) {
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
            QVERIFY(m_service.requests().isEmpty());
            QCOMPARE(m_collector.count(), 0);
        }

        for (const QString &secret : {kProxyPassword, kWrongPassword, kProxyUser}) {
            QVERIFY2(!out.contains(secret.toUtf8()), out.constData());
            QVERIFY2(!err.contains(secret.toUtf8()), err.constData());
            const QStringList files = filesContaining(tmp.path(), secret.toUtf8());
            QVERIFY2(files.isEmpty(), qPrintable(files.join('\n')));
        }
        const QStringList logs = QDir(tmp.path() + "/ZorvLogs").entryList({"deploy_tool_*.log"}, QDir::Files);
        QCOMPARE(logs.size(), 1);
        QFile log(tmp.path() + "/ZorvLogs/" + logs.first());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(log.readAll().contains(refusal.toUtf8()), !accepted);
    }
};

ZORV_TEST_GUILESS_MAIN(TestNetworkProxyTool)
#include "tst_network_proxy_tool.moc"
