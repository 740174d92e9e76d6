#include "loopback_server.h"
#include "test_sandbox.h"

#include <QtTest>

// The first screen of window mode appears before the analytics client starts,
// and the open event is still sent once the window is up.
class TestWindowStart : public QObject
{
    Q_OBJECT

private slots:
    void openEventFollowsTheShownWindow()
    {
        LoopbackServer server;
        QVERIFY(server.start());
        const QString logDir = TestSandbox::instance()->tmp() + "/ZorvLogs";
        QDir(logDir).removeRecursively();

        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZORV_GA4_ENDPOINT", server.url("/mp/collect"));
        env.insert("ZORV_SERVICE_URL", server.baseUrl());
        tool.setProcessEnvironment(env);
        tool.start(TestSandbox::binaryDir() + "/bin/ZorvDeployTool", QStringList{});
        QVERIFY(tool.waitForStarted());

        const auto openEvents = [&] {
            int n = 0;
            for (const RecordedRequest &r : server.requests())
                n += r.path.startsWith("/mp/collect") && r.body.contains("\"A_setup_deploy_open\"");
            return n;
        };
        QTRY_COMPARE_WITH_TIMEOUT(openEvents(), 1, 30000);

        const QStringList logs = QDir(logDir).entryList({"deploy_tool_*.log"}, QDir::Files);
        QCOMPARE(logs.size(), 1);
        QFile log(logDir + '/' + logs.first());
        QVERIFY(log.open(QIODevice::ReadOnly | QIODevice::Text));
        const QString text = QString::fromLocal8Bit(log.readAll());
        // GA4 goes through Qt; the Sensors client's libcurl is loaded only
        // when that client sends, never at start.
        QFile maps(QStringLiteral("/proc/%1/maps").arg(tool.processId()));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        tool.kill();
        tool.waitForFinished();

        const int built = text.indexOf("MainWindow initialization completed");
        const int shown = text.indexOf("Screen changed signal connected");
        const int analytics = text.indexOf("Analytics SDK initialized successfully");
        QVERIFY2(built >= 0 && shown >= 0 && analytics >= 0, qPrintable(text));
        QVERIFY2(built < shown && shown < analytics, qPrintable(text));
        QVERIFY2(text.indexOf("GetCid:") > shown, "the client identifier was read before the window showed");
        QVERIFY(mapped.contains("libQt5Widgets"));
        QVERIFY2(!mapped.contains("libcurl"), "libcurl was loaded at start");
        // Nor libcrypto: only the installers' signature checks use it, and
        // over plain HTTP Qt loads no TLS.
        QVERIFY2(!mapped.contains("/libcrypto.so"), "libcrypto was loaded at start");
        // The requests went out without Qt's network-bearer plugins.
        QVERIFY2(!mapped.contains("/bearer/"), "the network-bearer plugins were loaded");
        // The image plugins are out of sight only until the window shows:
        // the application icon set after it is an ICO, read by its plugin.
        QVERIFY2(mapped.contains("libqico"), "the image plugins were not back after the show");
    }
};

ZORV_TEST_GUILESS_MAIN(TestWindowStart)
#include "tst_window_start.moc"
