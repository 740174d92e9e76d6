#include "flow_fixture.h"
#include "network_proxy.h"
#include "recording_proxy.h"
#include "window_fixture.h"

#include <QLabel>
#include <QtTest>

// The window's pages when a proxy refuses the tool: the reason names the
// proxy, where the page would otherwise only ask the user to check the
// connection. The service is on https, as in production: every request
// goes through a tunnel.
class TestNetworkProxyWindow : public QObject
{
    Q_OBJECT

private:
    TestCertificates m_ca;
    FlowFixture m_flow{&m_ca};
    RecordingProxy m_proxy;

    QString refusal() const { return "Proxy authentication required: " + m_proxy.address(); }

    void useRefusingProxy()
    {
        qputenv("http_proxy", m_proxy.url().toUtf8());
        qputenv("https_proxy", m_proxy.url().toUtf8());
    }

private slots:
    void initTestCase()
    {
        QApplication::setQuitOnLastWindowClosed(false);
        QVERIFY(m_ca.isValid());
        QVERIFY2(m_flow.setUp(), qPrintable(m_flow.error()));
        QVERIFY(m_proxy.start());
        m_proxy.requireCredentials(QStringLiteral("someone"), QStringLiteral("else"));
    }

    void init()
    {
        QVERIFY2(m_flow.reset(), qPrintable(m_flow.error()));
        m_proxy.clearRequests();
        m_proxy.requireWindowsSignIn({}, false);
        NetworkProxy::forgetSignIns();
        qunsetenv("http_proxy");
        qunsetenv("https_proxy");
    }

    void versionQueriesRefused()
    {
        useRefusingProxy();
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        QTRY_COMPARE_WITH_TIMEOUT(probe.progressTitleLabel()->text(), QStringLiteral("API Request Failed"),
                                  10000);

        FlowFixture::clickInstall(*window);
        QTRY_COMPARE(probe.stage(), ErrorStage);
        QCOMPARE(probe.errorTitleLabel()->text(), QStringLiteral("Failed to get Zorv Render information"));
        QCOMPARE(probe.errorDescriptionLabel()->text(),
                 QStringLiteral("Unable to retrieve the latest version information for Zorv Render. Please check "
                                "your network connection and try again.\n") +
                     refusal());
        QVERIFY(!m_proxy.requests().isEmpty());
        QCOMPARE(m_flow.server.requestCount(LoopbackServer::servicePath("ZorvRender")), 0);
    }

    // Basic with no credentials, and Windows sign-in with a password the
    // proxy refuses: the same page, and never more than two failed sign-ins.
    void downloadsRefused_data()
    {
        QTest::addColumn<QString>("signIn");
        QTest::newRow("Basic, no credentials") << "basic";
        QTest::newRow("NTLM, wrong password") << "ntlm";
        QTest::newRow("Negotiate or NTLM, wrong password") << "negotiate";
    }

    void downloadsRefused()
    {
        QFETCH(QString, signIn);
        auto window = m_flow.openWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        if (signIn == QLatin1String("basic")) {
            useRefusingProxy();
        } else {
            m_proxy.requireWindowsSignIn({{QStringLiteral("CORP"), QStringLiteral("carol"), QStringLiteral("right")}},
                                         signIn == QLatin1String("negotiate"));
            const QByteArray url = m_proxy.url(QStringLiteral("CORP\\carol"), QStringLiteral("wrong")).toUtf8();
            qputenv("http_proxy", url);
            qputenv("https_proxy", url);
        }

        FlowFixture::clickInstall(*window);
        QTRY_COMPARE_WITH_TIMEOUT(probe.progressTitleLabel()->text(), QStringLiteral("Download Failed"), 15000);
        const QString detail = probe.progressDetailLabel()->text();
        QVERIFY2(detail.startsWith(QLatin1String("Download failed for ")) && detail.endsWith("\n" + refusal()),
                 qPrintable(detail));
        for (const char *product : {"ZorvLauncher", "ZorvRender"})
            QCOMPARE(m_flow.server.requestCount(FlowFixture::filePath(QLatin1String(product))), 0);
        QVERIFY(!QFile::exists(FlowFixture::downloadedPath("ZorvLauncher")));
        // The two downloads start together; their tunnels sign in one after
        // the other, so the first refusal spares the second a try.
        QCOMPARE(m_proxy.failedSignIns(), signIn == QLatin1String("basic") ? 0 : 1);
        probe.downloadCancelButton()->click();
        QCOMPARE(probe.stage(), OptionsStage);
    }
};

ZORV_TEST_WIDGETS_MAIN(TestNetworkProxyWindow)
#include "tst_network_proxy_window.moc"
