// The built executable in window mode on a real X server (Xvfb), closed the
// way a user closes it: a click on the close button of its title strip. On
// the way out the window reports the unfinished run ("cancel") while the
// analytics client and the diagnostic log are shutting down around it.

#include "collector_server.h"
#include "test_sandbox.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

namespace {

// Runs xdotool on the display; true when it succeeds, with its standard
// output in out.
bool xdotool(const QString &display, const QStringList &args, QString *out = nullptr)
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    tool.setProcessEnvironment(env);
    tool.start("xdotool", args);
    if (!tool.waitForFinished(20000)) {
        tool.kill();
        tool.waitForFinished();
        return false;
    }
    if (out)
        *out = QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

} // namespace

class TestWindowExit : public QObject
{
    Q_OBJECT

private:
    QProcess m_xserver;
    QString m_display;

private slots:
    void initTestCase()
    {
        for (const char *program : {"Xvfb", "xdotool"}) {
            if (QStandardPaths::findExecutable(program).isEmpty())
                QSKIP(qPrintable(QString("%1 is missing (scripts/setup-deps.sh)").arg(program)));
        }
        // Xvfb picks a free display and writes its number once it listens.
        m_xserver.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-ac"});
        QVERIFY(m_xserver.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(m_xserver.canReadLine(), 20000);
        m_display = ":" + QString::fromLatin1(m_xserver.readLine()).trimmed();
    }

    void cleanupTestCase()
    {
        if (m_xserver.state() == QProcess::NotRunning)
            return;
        m_xserver.terminate();
        if (!m_xserver.waitForFinished(10000)) {
            m_xserver.kill();
            m_xserver.waitForFinished();
        }
    }

    void closingAnIdleWindowReportsCancel()
    {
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

        QTRY_COMPARE_WITH_TIMEOUT(ga4Events(collector).size(), 1, 30000);
        QCOMPARE(ga4Events(collector).first().first, QStringLiteral("A_setup_deploy_open"));

        QString window;
        QTRY_VERIFY_WITH_TIMEOUT(
            xdotool(m_display, {"search", "--onlyvisible", "--name", "^Zorv Installer$"}, &window), 20000);
        window = window.section('\n', 0, 0);
        QString geometry;
        QVERIFY(xdotool(m_display, {"getwindowgeometry", "--shell", window}, &geometry));
        const QRegularExpressionMatch width = QRegularExpression("WIDTH=(\\d+)").match(geometry);
        QVERIFY2(width.hasMatch(), qPrintable(geometry));
        // The close button: the last 32 x 32 pixels of the title strip.
        const QString x = QString::number(width.captured(1).toInt() - 16);
        QVERIFY(xdotool(m_display, {"mousemove", "--window", window, x, "16", "click", "1"}));

        QVERIFY(tool.waitForFinished(30000));
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tool.exitCode(), 0);
        const auto events = ga4Events(collector);
        QCOMPARE(events.size(), 2);
        QCOMPARE(events[1].first, QStringLiteral("A_setup_install_result"));
        QCOMPARE(events[1].second.value("status").toString(), QStringLiteral("cancel"));
        QCOMPARE(events[1].second.value("duration").toString(), QStringLiteral("0"));

        // Standard output carries every message, also those after the
        // diagnostic log has closed.
        QVERIFY(tool.readAllStandardOutput().contains("Zorv Deploy Tool exiting with code: 0"));
    }
};

ZORV_TEST_GUILESS_MAIN(TestWindowExit)
#include "tst_window_exit.moc"
