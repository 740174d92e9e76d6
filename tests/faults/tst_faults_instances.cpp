/*
 * Starts the built executable as child processes and judges it by its output, its exit code and
 * the files it leaves. The usual path is to prepare an environment whose service addresses lead
 * nowhere, start one process, wait for the log line that shows it holds the key, and then start a
 * second one that must exit with code 1. Both processes of such a pair get the same runtime
 * folder, since that is where the key file lives. Processes are killed rather than asked to quit,
 * so they get no chance to tidy up.
 */
#include "collector_server.h"
#include "test_sandbox.h"
#include "virtual_display.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QtTest>

#include <optional>

namespace {

QString toolPath()
{
    return TestSandbox::binaryDir() + "/bin/ZorvDeployTool";
}

const QString kKeyFile = QStringLiteral("ZorvDeployToolMutex.lock");

// A loopback address where nothing answers: no request leaves this machine.
QString closedPortUrl()
{
    // Listening without a port number lets the system pick a free one. The server is destroyed on
    // return, which closes that port again, so a connection to the returned address is refused at
    // once instead of hanging. An empty string means that listening failed.
    QTcpServer closed;
    if (!closed.listen(QHostAddress::LocalHost))
        return {};
    return QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
}

// Appends to seen and searches all of it, so a text split over two reads is still found and the
// caller can print everything read when the wait fails. Polling in steps of 100 ms lets the loop
// notice a process that has ended well before the timeout.
bool waitForOutput(QProcess &process, const QByteArray &text, QByteArray *seen, int timeoutMs = 30000)
{
    QElapsedTimer clock;
    clock.start();
    while (!seen->contains(text)) {
        if (clock.elapsed() > timeoutMs || process.state() == QProcess::NotRunning)
            return false;
        process.waitForReadyRead(100);
        *seen += process.readAllStandardOutput();
    }
    return true;
}

// Runs a program to its end; its standard output, or nothing on failure.
std::optional<QByteArray> outputOf(const QString &program, const QStringList &args,
                                   const QProcessEnvironment &env = {})
{
    QProcess p;
    // An empty environment means that the child inherits this process's own.
    if (!env.isEmpty())
        p.setProcessEnvironment(env);
    p.start(program, args);
    // A program that can't start, takes over 30 seconds, crashes or returns a nonzero code gives
    // nullopt, which keeps a failure apart from a success that printed nothing.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished();
        return std::nullopt;
    }
    return p.readAllStandardOutput();
}

} // namespace

// The single-instance key of the real executable: refused only while an
// instance lives, and a killed instance leaves nothing behind that counts.
class TestFaultsInstances : public QObject
{
    Q_OBJECT

private slots:
    void fiftyStartsAndKills()
    {
        QTemporaryDir tmp;
        QTemporaryDir runtime;
        const QString nowhere = closedPortUrl();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", tmp.path());
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        env.insert("ZORV_SERVICE_URL", nowhere);
        env.insert("ZORV_GA4_ENDPOINT", nowhere + "/mp/collect");
        const QStringList windowMode{"--region=dev"};

        // From the second round on, each start meets what a killed process left behind, so a
        // leftover that still counted would fail here with its round number in the message.
        for (int i = 0; i < 50; ++i) {
            QProcess tool;
            tool.setProcessEnvironment(env);
            tool.start(toolPath(), windowMode);
            QVERIFY(tool.waitForStarted());
            // Written only once the instance key is held.
            QByteArray out;
            const bool holding = waitForOutput(tool, "[INFO] System language:", &out);
            // Killed before the check, because a failed QVERIFY2 leaves the function at once.
            tool.kill();
            tool.waitForFinished();
            QVERIFY2(holding, qPrintable(QStringLiteral("start %1: %2").arg(i).arg(QString::fromUtf8(out))));
        }
        // One key file in the user's runtime folder, however many died, and
        // nothing of the key in the temporary folder.
        const auto keyFiles = [](const QString &dir) {
            // The qipc_ prefix is the one Qt gives to the key files of its shared memory and
            // system semaphores. The System and Hidden filters make sure that special files and
            // dot files are listed too.
            return QDir(dir).entryList({"*.lock", "qipc_*"}, QDir::Files | QDir::System | QDir::Hidden);
        };
        QCOMPARE(keyFiles(runtime.path()), QStringList{kKeyFile});
        QCOMPARE(keyFiles(tmp.path()), QStringList{});

        // A live instance refuses a second one.
        QProcess live;
        live.setProcessEnvironment(env);
        live.start(toolPath(), windowMode);
        QByteArray out;
        QVERIFY(waitForOutput(live, "[INFO] System language:", &out));
        QProcess second;
        second.setProcessEnvironment(env);
        // With --version a process that got past the key would print and end by itself, so a
        // broken refusal shows up as a wrong exit code and not as a timeout.
        second.start(toolPath(), {"--region=dev", "--version"});
        QVERIFY(second.waitForFinished(30000));
        const QString refusal = QString::fromUtf8(second.readAllStandardError());
        // The output is already collected, so the live instance can go before the comparisons, any
        // of which may leave the function early.
        live.kill();
        live.waitForFinished();
        QCOMPARE(second.exitCode(), 1);
        QVERIFY2(refusal.endsWith("[ERROR] Another instance of Zorv Deploy Tool is already running.\n"),
                 qPrintable(refusal));

        // The killed instance no longer counts.
        QProcess clean;
        clean.setProcessEnvironment(env);
        clean.start(toolPath(), {"--version"});
        QVERIFY(clean.waitForFinished(30000));
        QVERIFY2(!clean.readAllStandardError().contains("Another instance"), "a dead instance still counted");
    }

    // Programs and services set TMPDIR for themselves, so two runs of one
    // user often see different temporary folders; both still meet at one key.
    void keyDoesNotFollowTheTemporaryFolder_data()
    {
        QTest::addColumn<bool>("sharedFolder");
        QTest::newRow("another private folder") << false;
        QTest::newRow("a folder shared like /tmp") << true;
    }

    void keyDoesNotFollowTheTemporaryFolder()
    {
        QFETCH(bool, sharedFolder);
        QTemporaryDir firstTmp;
        QTemporaryDir secondTmp;
        QTemporaryDir runtime;
        QVERIFY(firstTmp.isValid() && secondTmp.isValid() && runtime.isValid());
        // The value is hexadecimal, with one digit each for owner, user, group and other in Qt's
        // flags. Each 7 is read, write and execute, so on disk the folder gets mode 0777.
        if (sharedFolder)
            QVERIFY(QFile::setPermissions(secondTmp.path(), QFileDevice::Permissions(0x7777)));
        const QString nowhere = closedPortUrl();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        env.insert("ZORV_SERVICE_URL", nowhere);
        env.insert("ZORV_GA4_ENDPOINT", nowhere + "/mp/collect");

        QProcess window;
        QProcessEnvironment firstEnv = env;
        firstEnv.insert("TMPDIR", firstTmp.path());
        window.setProcessEnvironment(firstEnv);
        window.start(toolPath(), {"--region=dev"});
        // Every failed check returns from the function, and the guard stops the window process on
        // each of those paths. It is declared after the process, so it runs before the process
        // object is destroyed.
        const auto stopWindow = qScopeGuard([&] {
            window.kill();
            window.waitForFinished();
        });
        QByteArray out;
        QVERIFY2(waitForOutput(window, "[INFO] System language:", &out), out.constData());

        QProcess second;
        QProcessEnvironment secondEnv = env;
        secondEnv.insert("TMPDIR", secondTmp.path());
        second.setProcessEnvironment(secondEnv);
        second.start(toolPath(), {"--version"});
        QVERIFY(second.waitForFinished(30000));
        const QString refusal = QString::fromUtf8(second.readAllStandardError());
        QCOMPARE(second.exitCode(), 1);
        QVERIFY2(refusal.endsWith("[ERROR] Another instance of Zorv Deploy Tool is already running.\n"),
                 qPrintable(refusal));
        // Shows that the refusal came with a key file in the shared runtime folder, although the
        // two temporary folders differ.
        QVERIFY(QFileInfo::exists(runtime.filePath(kKeyFile)));
    }

    // The second start in window mode, on a real X server: the warning box,
    // the open event with "error" = "running", and exit code 1 once the box
    // is closed.
    void secondStartInWindowMode()
    {
        VirtualDisplay x(QStringLiteral("1024x768x24"));
        if (x.display().isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty())
            QSKIP("needs Xvfb and xdotool");
        CollectorServer collector;
        QVERIFY(collector.isListening());
        const QString nowhere = closedPortUrl();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZORV_SERVICE_URL", nowhere);
        env.insert("ZORV_GA4_ENDPOINT", collector.url("/mp/collect"));
        env.insert("ZORV_SENSORS_URL_PRODUCTION", nowhere + "/sa");
        env.insert("ZORV_SENSORS_URL_TEST", nowhere + "/sa");

        QProcess first;
        // No folder is overridden here, so both processes inherit the same runtime folder and
        // compete for one key.
        first.setProcessEnvironment(env);
        // GA4 carries the events of the "usa" region, the default.
        first.start(toolPath(), QStringList{});
        QByteArray firstOut;
        QVERIFY(waitForOutput(first, "[INFO] System language:", &firstOut));
        const auto stopFirst = qScopeGuard([&] {
            first.kill();
            first.waitForFinished();
        });
        // Drops what the first instance has sent so far, which leaves the events of the second
        // start easier to tell apart.
        collector.clear();

        QProcessEnvironment onX = env;
        // Only the second process needs a real display, because xdotool must find its box and send
        // it a key.
        onX.insert("DISPLAY", x.display());
        onX.insert("QT_QPA_PLATFORM", "xcb");
        QProcess second;
        second.setProcessEnvironment(onX);
        second.start(toolPath(), QStringList{});
        QVERIFY(second.waitForStarted());

        QProcessEnvironment xdotoolEnv = QProcessEnvironment::systemEnvironment();
        xdotoolEnv.insert("DISPLAY", x.display());
        QByteArray window;
        // The macro evaluates the condition again and again, and each round stores a fresh search
        // result in window. A search without a result counts as empty. The second half ends the
        // wait early if the process has gone, and the check below then fails with its output
        // instead of after 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(
            !(window = outputOf("xdotool", {"search", "--name", "^Warning$"}, xdotoolEnv).value_or("").trimmed())
                 .isEmpty() ||
                second.state() == QProcess::NotRunning,
            30000);
        QVERIFY2(!window.isEmpty(), second.readAllStandardOutput().constData());
        // Start-up waits for the box: the process is still there.
        QCOMPARE(second.state(), QProcess::Running);
        // xdotool prints one window id per line and may find several, so the first is taken.
        const QByteArray id = window.split('\n').first();
        // --sync waits until the window has the focus; without it Escape could be sent before the
        // box is able to receive it.
        QVERIFY(outputOf("xdotool", {"windowfocus", "--sync", QString::fromLatin1(id), "key", "Escape"}, xdotoolEnv));

        QVERIFY(second.waitForFinished(30000));
        const QByteArray out = second.readAllStandardOutput();
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 1);
        QVERIFY2(out.contains("[INFO] Exiting due to another instance running"), out.constData());

        bool running = false;
        for (const CollectorServer::Request &r : collector.requestsTo("/mp/collect")) {
            // A body that isn't JSON, or has no events, turns into empty values here and simply
            // doesn't match. Only the first event of each request is looked at.
            const QJsonObject event = QJsonDocument::fromJson(r.body).object().value("events").toArray().at(0).toObject();
            if (event.value("name").toString() == "A_setup_deploy_open" &&
                event.value("params").toObject().value("error").toString() == "running")
                running = true;
        }
        QVERIFY2(running, "no open event with error=running reached the collector");
    }
};

ZORV_TEST_GUILESS_MAIN(TestFaultsInstances)
#include "tst_faults_instances.moc"
