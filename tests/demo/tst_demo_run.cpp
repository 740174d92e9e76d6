/*
 * Runs the demo's shell script as a child process and judges it by its exit code, its printed text
 * and the files it leaves. runDemo turns one run into a DemoResult, and filesBelow lists what a
 * folder holds. The first test runs the script twice on one folder, so the second run meets what
 * the first one left; the other test points it at a folder it did not make.
 */
#include "test_sandbox.h"

#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

namespace {

struct DemoResult
{
    // Stays -1 when the script crashed or had to be killed, so a comparison with 0 or 1 fails.
    int exitCode = -1;
    QString output;
};

// Both output channels are merged, so error messages can be searched and shown together with
// normal output.
DemoResult runDemo(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZORV_DEMO_RATE"), QStringLiteral("0"));
    env.insert(QStringLiteral("ZORV_SAMPLE_INSTALL_MS"), QStringLiteral("200"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("bash"),
                  QStringList{TestSandbox::sourceDir() + "/tools/demo-service/run-demo.sh", "--build",
                              TestSandbox::binaryDir(), "--cli"} +
                      arguments);
    DemoResult result;
    // Five minutes at most. The second wait lets the killed process end, so that its remaining
    // output and its exit status can be read.
    if (!process.waitForFinished(300000)) {
        process.kill();
        process.waitForFinished();
        result.output = QStringLiteral("(the demo did not finish)\n");
    }
    // Appended, so the note about a timeout stays in front of what the script had printed.
    result.output += QString::fromUtf8(process.readAll());
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    return result;
}

QStringList filesBelow(const QString &dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    return out;
}

} // namespace

// The demo's run script, command-line path, as a user runs it: twice.
class TestDemoRun : public QObject
{
    Q_OBJECT

private slots:
    void installsAndReinstalls()
    {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString demo = work.filePath("demo");

        const DemoResult first = runDemo({"--dir", demo});
        QVERIFY2(first.exitCode == 0, qPrintable(first.output));
        QVERIFY(first.output.contains("Deployment completed successfully!"));
        QVERIFY(first.output.contains("Zorv Launcher 1.4.2 (sample build) is running"));
        QVERIFY2(
            first.output.contains("Zorv Render 2.3.0 in " + demo + "/programs/Zorv/Zorv Render (all users)"),
            qPrintable(first.output));
        QVERIFY(first.output.contains("Zorv Lite 1.1.0 in " + demo + "/programs/Zorv/Zorv Lite (all users)"));
        QVERIFY(!first.output.contains("reused"));

        // The service it started is gone.
        const QRegularExpressionMatch pid = QRegularExpression("\\(pid (\\d+),").match(first.output);
        QVERIFY(pid.hasMatch());
        // The link target is empty once the process is gone. Comparing the program name also
        // covers a pid that another program has taken over since.
        QVERIFY(!QFile::symLinkTarget("/proc/" + pid.captured(1) + "/exe").endsWith("/zorv_demo_service"));

        const DemoResult second = runDemo({"--dir", demo});
        QVERIFY2(second.exitCode == 0, qPrintable(second.output));
        QCOMPARE(second.output.count("already present with the announced size and MD5, reused"), 2);
        QVERIFY(second.output.contains(
            "workspace path can not be custom, use exist workspace instead you input"));
        QVERIFY(second.output.contains("Zorv Launcher 1.4.2 (sample build) is running"));

        // Everything went into the demo folder: this process's own home,
        // Program Files and registry stand-ins stay empty.
        const QString root = TestSandbox::instance()->root();
        for (const QString &dir : {root + "/home", root + "/programfiles", root + "/registry"})
            QVERIFY2(filesBelow(dir).isEmpty(), qPrintable(filesBelow(dir).join('\n')));
    }

    void leavesAForeignFolderAlone()
    {
        QTemporaryDir foreign;
        QVERIFY(foreign.isValid());
        QFile keep(foreign.filePath("keep.txt"));
        QVERIFY(keep.open(QIODevice::WriteOnly));
        keep.close();

        // Even with --fresh the script must refuse, and the file comparison below shows that
        // keep.txt is still there with nothing added.
        const DemoResult result = runDemo({"--dir", foreign.path(), "--fresh"});
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.output.contains("was not made by the demo"), qPrintable(result.output));
        QCOMPARE(filesBelow(foreign.path()), QStringList{keep.fileName()});
    }
};

ZORV_TEST_GUILESS_MAIN(TestDemoRun)
#include "tst_demo_run.moc"
