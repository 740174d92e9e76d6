// The built executable in window mode on a real X server (Xvfb), ended by a
// signal instead of its close button: the end of a session (SIGHUP,
// SIGTERM) or a Ctrl+C in the terminal that started it.

#include "collector_server.h"
#include "test_sandbox.h"
#include "virtual_display.h"

#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/types.h>

class TestWindowInterrupt : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<VirtualDisplay> m_xserver;
    QString m_display;

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable("Xvfb").isEmpty())
            QSKIP("Xvfb is missing (scripts/setup-deps.sh)");
        m_xserver = std::make_unique<VirtualDisplay>();
        m_display = m_xserver->display();
        QVERIFY2(!m_display.isEmpty(), "Xvfb did not start");
    }

    void cleanupTestCase() { m_xserver.reset(); }

    void aSignalQuitsTheWindow_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    // The window quits as it does when closed, without its questions: the
    // quit hook still reports the unfinished run, and the exit code says the
    // run was interrupted.
    void aSignalQuitsTheWindow()
    {
        QFETCH(int, signal);
        CollectorServer collector;
        QVERIFY(collector.isListening());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", m_display);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("ZORV_GA4_ENDPOINT", collector.url("/mp/collect"));
        // The version queries go to a closed port of 127.0.0.1.
        env.insert("ZORV_SERVICE_URL", "http://127.0.0.1:1");
        QProcess tool;
        tool.setProcessEnvironment(env);
        tool.start(TestSandbox::binaryDir() + "/bin/ZorvDeployTool", {"--region=usa"});
        QVERIFY(tool.waitForStarted());
        const auto stop = qScopeGuard([&] {
            if (tool.state() != QProcess::NotRunning) {
                tool.kill();
                tool.waitForFinished();
            }
        });
        // Up and showing: the open event goes out after the first show.
        QTRY_COMPARE_WITH_TIMEOUT(ga4Events(collector).size(), 1, 30000);

        QCOMPARE(::kill(pid_t(tool.processId()), signal), 0);
        QVERIFY(tool.waitForFinished(30000));
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tool.exitCode(), 1);
        const QByteArray out = tool.readAllStandardOutput();
        QVERIFY(out.contains("Interrupted: quitting"));
        QVERIFY(out.contains("Zorv Deploy Tool exiting with code: 1"));
        const auto events = ga4Events(collector);
        QCOMPARE(events.size(), 2);
        QCOMPARE(events[1].first, QStringLiteral("A_setup_install_result"));
        QCOMPARE(events[1].second.value("status").toString(), QStringLiteral("cancel"));
    }
};

ZORV_TEST_GUILESS_MAIN(TestWindowInterrupt)
#include "tst_window_interrupt.moc"
