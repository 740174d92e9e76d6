// The built executable in window mode on a real X server (Xvfb), closed the
// way a user closes it: a click on the close button of its title strip. On
// the way out the window reports the unfinished run ("cancel") while the
// analytics client and the diagnostic log are shutting down around it.

#include "collector_server.h"
#include "test_sandbox.h"
#include "virtual_display.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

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
    std::unique_ptr<VirtualDisplay> m_xserver;
    QString m_display;

private slots:
    void initTestCase()
    {
        for (const char *program : {"Xvfb", "xdotool"}) {
            if (QStandardPaths::findExecutable(program).isEmpty())
                QSKIP(qPrintable(QString("%1 is missing (scripts/setup-deps.sh)").arg(program)));
        }
        m_xserver = std::make_unique<VirtualDisplay>();
        m_display = m_xserver->display();
        QVERIFY2(!m_display.isEmpty(), "Xvfb did not start");
    }

    void cleanupTestCase() { m_xserver.reset(); }

    // The quit-time "cancel" event goes out in the region "usa" (GA4), and
    // not in a Sensors region, whose client has shut down before the
    // window's quit hook runs.
    void closingAnIdleWindowReportsCancel_data()
    {
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("service");
        QTest::addColumn<bool>("cancelSent");
        QTest::newRow("usa") << "usa" << "/mp/collect" << true;
        QTest::newRow("cn") << "cn" << "/sa" << false;
    }

    void closingAnIdleWindowReportsCancel()
    {
        QFETCH(QString, region);
        QFETCH(QString, service);
        QFETCH(bool, cancelSent);
        CollectorServer collector;
        QVERIFY(collector.isListening());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", m_display);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("ZORV_GA4_ENDPOINT", collector.url("/mp/collect"));
        env.insert("ZORV_SENSORS_URL_PRODUCTION", collector.url("/sa?project=production"));
        // The version queries go to a closed port of 127.0.0.1.
        env.insert("ZORV_SERVICE_URL", "http://127.0.0.1:1");
        QProcess tool;
        tool.setProcessEnvironment(env);
        tool.start(TestSandbox::binaryDir() + "/bin/ZorvDeployTool", {"--region=" + region});
        QVERIFY(tool.waitForStarted());
        const auto stop = qScopeGuard([&] {
            if (tool.state() != QProcess::NotRunning) {
                tool.kill();
                tool.waitForFinished();
            }
        });

        // Both services: an event that reached the wrong one counts too.
        const auto events = [&] {
            QList<QPair<QString, QJsonObject>> all = ga4Events(collector);
            for (const CollectorServer::Request &r : collector.requestsTo("/sa")) {
                QJsonArray records;
                if (!decodeSensorsForm(r.body, &records))
                    all.append(qMakePair(QStringLiteral("<undecodable Sensors upload>"), QJsonObject()));
                for (const QJsonValue &record : qAsConst(records)) {
                    const QString name = record["event"].toString();
                    if (!name.startsWith('$'))
                        all.append(qMakePair(name, record["properties"].toObject()));
                }
            }
            return all;
        };
        QTRY_COMPARE_WITH_TIMEOUT(events().size(), 1, 30000);
        QCOMPARE(events().first().first, QStringLiteral("A_setup_deploy_open"));
        QCOMPARE(collector.requestsTo(service).size(), collector.count());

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
        const QByteArray out = tool.readAllStandardOutput();
        const auto sent = events();
        QStringList names;
        for (const auto &event : sent)
            names << event.first;
        if (!cancelSent) {
            QCOMPARE(names, QStringList{"A_setup_deploy_open"});
            // The hook ran, after the shut-down.
            const int shutdown = out.indexOf("[INFO] Analytics SDK shutdown");
            const int result = out.indexOf("Sensors event sent: \"A_setup_install_result\"");
            QVERIFY2(shutdown >= 0 && result > shutdown, out.constData());
        } else {
            QCOMPARE(names, (QStringList{"A_setup_deploy_open", "A_setup_install_result"}));
            QCOMPARE(sent[1].second.value("status").toString(), QStringLiteral("cancel"));
            QCOMPARE(sent[1].second.value("duration").toString(), QStringLiteral("0"));
        }

        // Standard output carries every message, also those after the
        // diagnostic log has closed.
        QVERIFY(out.contains("Zorv Deploy Tool exiting with code: 0"));
    }
};

ZORV_TEST_GUILESS_MAIN(TestWindowExit)
#include "tst_window_exit.moc"
