/*
 * Runs the deployment tool as a separate process against scripted fake installers and checks what
 * an administrator or a calling script would see: exit code, console lines, JSON result file, log
 * and the arguments each installer received. A test prepares installers in its folder, starts the
 * tool through runCli, and then compares the outcome. Two cases start it differently: the noexec
 * case wraps it in unshare, and the interrupt case keeps the process object so that it can signal
 * the tool in mid-run. Marker files tie the test and the installers together, since an installer
 * can wait for a file that the test creates.
 */
#include "deploy_fixture.h"
#include "system_utils.h"
#include "test_sandbox.h"
#include "tool_run.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

// When a line of the tool's console output contains the text, the file is
// created: a fake installer waiting for it goes on.
struct Release
{
    QString whenOutputContains;
    QString createFile;
};

// Collects the tool's standard error while it runs and serves the releases from it. After a failed
// start or a timeout it returns before finished and exitCode are assigned, so callers check
// finished first and print err when that check fails.
ToolRun runCli(const QStringList &args, QList<Release> releases = {}, int timeoutMs = 90000)
{
    QProcess p;
    p.start(toolPath(), args);
    ToolRun run;
    if (!p.waitForStarted(30000))
        return run;
    // waitForReadyRead() watches only the current read channel, which is standard output unless
    // set otherwise. The messages that releases wait for come on standard error; standard output
    // stays in QProcess's buffer until the end.
    p.setReadChannel(QProcess::StandardError);
    QByteArray err;
    QElapsedTimer clock;
    clock.start();
    // The short wait of 100 ms inside the loop lets the time limit be checked even while the tool
    // prints nothing.
    while (p.state() != QProcess::NotRunning && clock.elapsed() < timeoutMs) {
        p.waitForReadyRead(100);
        err += p.readAllStandardError();
        // erase() already returns the next entry, so the iterator advances by hand only when
        // nothing was erased. Each release therefore fires once.
        for (auto it = releases.begin(); it != releases.end();) {
            // The search covers everything received so far, so a text that arrives split over two
            // reads is still found.
            if (err.contains(it->whenOutputContains.toUtf8())) {
                // The file's existence is the whole message. The temporary QFile closes it at the
                // end of the statement.
                QFile(it->createFile).open(QIODevice::WriteOnly);
                it = releases.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Time ran out. The process is killed and waited for so that it does not outlive this
    // function, and the output gathered until then is kept for the failure message.
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
        run.err = QString::fromUtf8(err + p.readAllStandardError());
        return run;
    }
    // A tool that died from a signal counts as not finished, so a check of finished covers crashes
    // as well as timeouts.
    run.finished = p.exitStatus() == QProcess::NormalExit;
    run.exitCode = p.exitCode();
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    // Output may still arrive between the last read in the loop and the exit; without this read
    // the closing lines could be lost, and the tests compare exactly those.
    run.err = QString::fromUtf8(err + p.readAllStandardError());
    return run;
}

// A missing file or one that is not a JSON object gives an empty object. Callers read the exit
// code with toInt(-1), so that an absent value cannot pass for 0.
QJsonObject readResult(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The products of a result file, "<name> <outcome>" each.
QStringList productOutcomes(const QJsonObject &result)
{
    // The order of the file is kept, so comparing this list also checks the order of the products.
    // Without a products array the list is empty.
    QStringList outcomes;
    for (const QJsonValue &p : result["products"].toArray())
        outcomes << p["name"].toString() + " " + p["outcome"].toString();
    return outcomes;
}

// Hidden files are included because the search for a leaked secret relies on this list, and a dot
// file or dot folder must not escape it.
QStringList filesBelow(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

// Runs the tool as a terminal runs a command: in a process group of its own,
// which a Ctrl+C or a hang-up reaches as a whole.
class OwnGroupProcess final : public QProcess
{
protected:
    // Runs in the child between fork and exec. The child becomes leader of a new group whose ID is
    // its own process ID, so kill() with the negated ID reaches the tool and the installers that
    // stay in its group, but not the test itself.
    void setupChildProcess() override { ::setpgid(0, 0); }
};

// Returns names as a set so that the state before a run can be compared with the state after it,
// whatever the order and whatever folders were there already.
QSet<QString> stagingFoldersIn(const QString &dir)
{
    const QStringList names = QDir(dir).entryList({"ZorvStaging-*"}, QDir::AllEntries | QDir::Hidden | QDir::System);
    return QSet<QString>(names.begin(), names.end());
}

// Why a run in a mount namespace of its own cannot be had here; empty when
// it can.
QString mountNamespaceProblem()
{
    if (::geteuid() != 0)
        return QStringLiteral("mounting a noexec file system needs root; run the test as root to cover this case");
    QProcess probe;
    // The probe uses the same unshare options as the real run, with a command that does nothing. A
    // system without unshare ends up in the same branch, because waitForFinished() fails when the
    // program could not start; errorString() then tells why.
    probe.start(QStringLiteral("unshare"), {"--mount", "--propagation", "private", "true"});
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return QStringLiteral("no mount namespace of our own here: ") +
               QString::fromLocal8Bit(probe.readAllStandardError()).trimmed() + probe.errorString();
    return {};
}

} // namespace

// QtTest calls the slot named with _data first and then runs the test once for each of its rows,
// with init() before each run. State that a row leaves outside its own folder is therefore visible
// to the next one unless init() removes it.
class TestDeployCli : public DeployTestCase
{
    Q_OBJECT

private slots:
    void init()
    {
        DeployTestCase::init();
        // Runs without --logDirPath log to this shared folder, and success() expects exactly one
        // log there. Logs of earlier rows would break that count.
        QDir(TestSandbox::instance()->tmp() + "/ZorvLogs").removeRecursively();
    }

    // An empty region means that the option is left out. installSource tells whether the
    // installers should get -installSource=setup for that region; where it is false, the tool must
    // warn that it skipped the argument.
    void success_data()
    {
        QTest::addColumn<QString>("region");
        QTest::addColumn<bool>("installSource");
        QTest::addColumn<bool>("customLogDir");
        QTest::newRow("cn") << "cn" << false << true;
        QTest::newRow("cn2") << "cn2" << false << false;
        QTest::newRow("usa by default") << "" << false << true;
        QTest::newRow("test") << "test" << true << false;
        QTest::newRow("PRE in capitals") << "PRE" << true << true;
    }

    // Follows one complete deployment of two products and compares exact lines and argument lists,
    // so a reordered argument or an additional closing message fails here.
    void success()
    {
        QFETCH(QString, region);
        QFETCH(bool, installSource);
        QFETCH(bool, customLogDir);
        NEED_LAUNCHER_FOLDER();

        const QString secret = "lab-S3cret-7f1c";
        // The launcher's script waits for this file, and runCli creates it once the console shows
        // 42%. The installer thus cannot end before its progress was reported; if the report never
        // came, the run would time out.
        const QString release = m_folder->path() + "/release";
        // Not a number and out of range are never reported; 42 is reported
        // once, however many polls see it.
        const QString launcher = m_folder->signedInstaller(
            "launcher", {"progress abc", "sleep 300", "progress 150", "sleep 300", "progress 42\\n",
                         "wait " + release, "sleep 600", "install-launcher"});
        // The script puts the named file into the install folder, which is what the tool looks for
        // when it verifies the Render installation.
        const QString render = m_folder->signedInstaller("render", {"touch-install zorv_launcher.exe"});
        const QString target = m_folder->path() + "/Zorv Render";
        const QString workspace = m_folder->path() + "/workspace";
        const QString logDir = customLogDir ? m_folder->path() + "/logs" : QString();
        QVERIFY(!launcher.isEmpty() && !render.isEmpty());

        // The spellings are mixed on purpose of coverage: most options use two dashes and an
        // equals sign, while renderPath has one dash and its value as a separate argument.
        QStringList args{"--launcherPath=" + launcher,
                         "-renderPath",
                         render,
                         "--installPath=" + target,
                         "--workspacePath=" + workspace,
                         "--labSecret=" + secret,
                         "--agreeEula=true",
                         "--resultPath=" + m_folder->path() + "/result.json"};
        if (!region.isEmpty())
            args.prepend("--region=" + region);
        if (customLogDir)
            args << "--logDirPath=" + logDir;

        const ToolRun run = runCli(args, {{"Installation progress for ZorvLauncher: 42%", release}});
        QVERIFY2(run.finished, qPrintable(run.err));
        QCOMPARE(run.exitCode, 0);
        const QStringList lines = run.errLines();
        // The exit code is the result's, and so is the file.
        const QJsonObject result = readResult(m_folder->path() + "/result.json");
        // The default of -1 matters here because a missing key would otherwise read as 0 and look
        // like success.
        QCOMPARE(result["exitCode"].toInt(-1), run.exitCode);
        QCOMPARE(result["outcome"].toString(), QString("success"));
        // The additional parentheses keep the preprocessor from splitting the braced list at its
        // comma into two macro arguments.
        QCOMPARE(productOutcomes(result), (QStringList{"ZorvLauncher installed", "ZorvRender installed"}));
        QCOMPARE(lines.last(), "[INFO] Result written to: " + m_folder->path() + "/result.json");
        // The success message comes before the note about the result file, so it is the last line
        // but one.
        QCOMPARE(lines.value(lines.size() - 2), QString("[INFO] Deployment completed successfully!"));
        // Exactly one progress line may exist. It proves that abc and 150 were dropped and that
        // repeated polls of 42 added nothing.
        QCOMPARE(lines.filter("Installation progress for ZorvLauncher:"),
                 QStringList{"[INFO] Installation progress for ZorvLauncher: 42%"});

        // The two lists differ: the launcher is installed for all users and gets -useCid but no
        // install path, while Render is installed for the current user into the target folder.
        // Without a custom log folder, -logPath= is still passed, with an empty value.
        QStringList launcherArgs{"-agreeEula=true",
                                 "-isForCurrentUser=false",
                                 "-workspacePath=" + workspace,
                                 "-labSecret=" + secret,
                                 "-silent=true",
                                 "-logPath=" + logDir,
                                 "-useCommand=true",
                                 "-useCid=false"};
        QStringList renderArgs{
            "-agreeEula=true",      "-isForCurrentUser=true", "-workspacePath=" + workspace,
            "-labSecret=" + secret, "-installPath=" + target, "-silent=true",
            "-logPath=" + logDir,   "-useCommand=true"};
        if (installSource) {
            launcherArgs << "-installSource=setup";
            renderArgs << "-installSource=setup";
        }
        // Comparing with a list of one call checks the arguments and their order, and also that
        // the installer ran only once.
        QCOMPARE(FakeInstaller::calls(launcher), QList<QStringList>{launcherArgs});
        QCOMPARE(FakeInstaller::calls(render), QList<QStringList>{renderArgs});
        QCOMPARE(lines.contains("[WARN] skip source command for install launcher"), !installSource);
        QCOMPARE(lines.contains("[WARN] skip source command for install render"), !installSource);

        const QStringList logs =
            deploymentLogs(customLogDir ? logDir : TestSandbox::instance()->tmp() + "/ZorvLogs");
        QCOMPARE(logs.size(), 1);
        const QStringList messages = deploymentLogMessages(logs.first());
        QCOMPARE(messages.first(), "Log file path: " + logs.first());
        QVERIFY(messages.contains("Installer signature verified: " + launcher));
        QVERIFY(messages.contains("Installer signature verified: " + render));
        QVERIFY(messages.contains("Installation progress for ZorvLauncher: 42%"));
        QVERIFY(messages.contains("ZorvRender install success, installPath: " + target));
        QCOMPARE(messages.last(), QString("Deployment completed successfully!"));
        for (const QString &m : messages)
            QVERIFY2(!m.startsWith("MALFORMED"), qPrintable(m));

        // The secret reaches the installers and nothing of ours.
        QVERIFY(!run.out.contains(secret));
        QVERIFY(!run.err.contains(secret));
        for (const QString &file : filesBelow(TestSandbox::instance()->root())) {
            // The installers' arguments contain the secret, as the lists compared above show, so
            // the records of their calls are left out of the search.
            if (file.endsWith(".calls"))
                continue;
            // A file that cannot be opened fails the test, because skipping it would leave its
            // content unchecked.
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY2(!f.readAll().contains(secret.toUtf8()), qPrintable(file));
        }
    }

    // Each row names a scenario that failures() sets up and the beginning of the error it must
    // cause. The placeholders stand for paths known only at run time: %L is the launcher
    // installer, %D the test folder and %X the installed launcher executable. For the exit code
    // row, 3010 = 11 * 256 + 194, which is why 194 is reported.
    void failures_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("error");

        QTest::newRow("agreement missing") << "no-eula"
                                           << "You must agree to the EULA by setting agreeEula=true";
        QTest::newRow("agreement given as 1") << "eula-1"
                                              << "You must agree to the EULA by setting agreeEula=true";
        QTest::newRow("no launcher") << "no-launcher"
                                     << "launcherPath is required";
        QTest::newRow("malformed path") << "relative-launcher"
                                        << "launcherPath:relative/setup format is invalid: ";
        QTest::newRow("product process running")
            << "process"
            << "The following processes are running and may interfere with installation: ZorvLauncher.exe";
        QTest::newRow("unsigned installer") << "unsigned"
                                            << "Installer signature verification failed: %L";
        QTest::newRow("another publisher's signature") << "other-publisher"
                                                       << "Installer signature verification failed: %L";
        QTest::newRow("Render installer missing") << "missing-render"
                                                  << "Installer not found for ZorvRender: %D/absent";
        // POSIX keeps the low 8 bits of an exit code: 3010 arrives as 194.
        QTest::newRow("exit code 3010") << "exit-3010"
                                        << "ZorvLauncher installation failed with exit code: 194";
        // The installer of this row has an empty script, so it ends without installing anything,
        // and the error comes from the check of the result and not from the process.
        QTest::newRow("no launcher executable left")
            << "no-launcher-exe"
            << "ZorvLauncher installation verification failed at path: %X";
        QTest::newRow("no Render executable left")
            << "no-render-exe"
            << "ZorvRender installation verification failed at path: %D/target/zorv_launcher.exe";
        // Killed by SIGABRT: a signal, not an exit code.
        QTest::newRow("installer crashes") << "crash"
                                           << "ZorvLauncher installer crashed (killed by signal 6)";
        QTest::newRow("installer cannot start")
            << "not-executable" << "Failed to start installer for ZorvLauncher - Error: 0";
        // The number in the product name is the position in the plug-in list, counted from 1. The
        // first entry is a signed installer and the second is empty, so the error names number 2.
        QTest::newRow("plug-in list with an empty entry") << "empty-plugin"
                                                          << "Installer not found for ZorvDCCPlugin-2: ";
    }

    // Sets up one fault, runs the tool and then checks the parts that all failures share: exit
    // code 1, the closing lines and the result file. The checks for single scenarios follow at the
    // end.
    void failures()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, error);

        const QString dir = m_folder->path();
        // In these rows the fault lies in a later product, so the launcher has to install properly
        // before the fault is reached.
        const QStringList launcherGoesFirst{"missing-render", "no-render-exe", "empty-plugin"};
        if (launcherGoesFirst.contains(scenario) || scenario == "no-launcher-exe")
            NEED_LAUNCHER_FOLDER();
        // Installs nothing unless a row needs the launcher to succeed first.
        QString launcher = m_folder->signedInstaller("launcher", launcherGoesFirst.contains(scenario)
                                                                     ? QStringList{"install-launcher"}
                                                                     : QStringList{});
        const QString resultPath = dir + "/result.json";
        QStringList args{"--region=test", "--agreeEula=true", "--installPath=" + dir + "/target",
                         "--resultPath=" + resultPath};
        // Declared outside the branches because the process has to stay alive during the whole run
        // of the tool.
        QProcess productProcess;

        // One branch applies the fault of the row. The rows for exit 3010 and the crash replace
        // only the script after the installer was signed, and they expect the process's own
        // failure, not a signature error. The empty branch for no-launcher-exe keeps that row from
        // reaching QFAIL, since its fault is already in the empty script.
        if (scenario == "no-eula")
            args.removeAll("--agreeEula=true");
        else if (scenario == "eula-1")
            args.replaceInStrings("--agreeEula=true", "--agreeEula=1");
        else if (scenario == "no-launcher")
            launcher.clear();
        else if (scenario == "relative-launcher")
            launcher = "relative/setup";
        else if (scenario == "process") {
            const QString product = m_folder->unsignedInstaller("ZorvLauncher.exe", {"hang"});
            productProcess.start(product, QStringList{});
            QVERIFY(productProcess.waitForStarted());
            // waitForStarted() does not ensure that the process lookup already finds the new name.
            // Waiting for the lookup itself keeps the tool from running too early and missing the
            // process.
            QTRY_VERIFY_WITH_TIMEOUT(SystemUtils::isProcessRunning("ZorvLauncher.exe"), 30000);
        } else if (scenario == "unsigned")
            launcher = m_folder->unsignedInstaller("launcher-unsigned", {"install-launcher"});
        else if (scenario == "other-publisher") {
            // The installer starts unsigned and is then signed by the other publisher, so that it
            // carries only the foreign signature.
            launcher = m_folder->unsignedInstaller("launcher-other", {"install-launcher"});
            QVERIFY(m_signer.signAsOtherPublisher(launcher));
        } else if (scenario == "missing-render")
            args << "--renderPath=" + dir + "/absent";
        else if (scenario == "exit-3010")
            QVERIFY(FakeInstaller::writeScript(dir, "launcher", {"exit 3010"}));
        else if (scenario == "no-launcher-exe")
            ;
        else if (scenario == "no-render-exe")
            args << "--renderPath=" + m_folder->signedInstaller("render", {});
        else if (scenario == "crash")
            QVERIFY(FakeInstaller::writeScript(dir, "launcher", {"crash"}));
        else if (scenario == "not-executable")
            QVERIFY(QFile::setPermissions(launcher, QFileDevice::ReadOwner));
        else if (scenario == "empty-plugin")
            args << "--pluginPath=" + m_folder->signedInstaller("plugin") << "--pluginPath=";
        else
            QFAIL("unknown scenario");
        // An empty path means that the option is left out altogether, as the no-launcher row
        // needs.
        if (!launcher.isEmpty())
            args << "--launcherPath=" + launcher;

        const ToolRun run = runCli(args);
        // Comes before the first check after the run: a failing QVERIFY or QCOMPARE returns at
        // once and would skip this clean-up.
        if (productProcess.state() != QProcess::NotRunning) {
            productProcess.kill();
            productProcess.waitForFinished();
        }
        QVERIFY2(run.finished, qPrintable(run.err));
        QCOMPARE(run.exitCode, 1);

        // Done only now because several branches above give launcher a new path, and %L has to
        // become the path that the tool was given.
        error.replace("%L", launcher).replace("%D", dir).replace("%X", installedLauncherExecutable());
        const QStringList lines = run.errLines();
        // Compares only the beginning of a line, since some expected errors stop where a path or
        // an explanation follows, such as the one for an invalid format.
        const auto errorLine = std::find_if(
            lines.begin(), lines.end(), [&](const QString &l) { return l.startsWith("[ERROR] " + error); });
        QVERIFY2(errorLine != lines.end(), qPrintable(run.err));
        QCOMPARE(lines.last(), "[INFO] Result written to: " + resultPath);
        QCOMPARE(lines.value(lines.size() - 2), QString("[ERROR] Deployment failed."));
        // Every way of failing ends once, with the result's exit code; the
        // file's message is the error the console showed first.
        const QJsonObject result = readResult(resultPath);
        QCOMPARE(result["outcome"].toString(), QString("failure"));
        QCOMPARE(result["exitCode"].toInt(-1), run.exitCode);
        QVERIFY2(result["message"].toString().startsWith(error), qPrintable(result["message"].toString()));
        QCOMPARE(lines.filter("Deployment failed.").size(), 1);

        // A process error keeps its text; Qt's reason follows on a line of its own.
        if (scenario == "crash" || scenario == "not-executable") {
            // The number is QProcess::ProcessError: 0 is FailedToStart and 1 is Crashed.
            const QString failed = scenario == "crash"
                                       ? "[ERROR] Failed to start installer for ZorvLauncher - Error: 1"
                                       : "[ERROR] Failed to start installer for ZorvLauncher - Error: 0";
            // indexOf() wants the complete line and gives -1 when there is none. That is checked
            // first, because at + 1 would otherwise point to the first line of the output.
            const int at = lines.indexOf(failed);
            QVERIFY2(at >= 0, qPrintable(run.err));
            QCOMPARE(lines.value(at + 1), scenario == "crash" ? QString("[ERROR] Reason: Process crashed")
                                                              : QString("[ERROR] Reason: execvp: Permission denied"));
            // For a crash, the process error and its reason are printed before the line that names
            // the signal.
            if (scenario == "crash")
                QVERIFY(at + 1 < lines.indexOf("[ERROR] " + error));
            // Neither a process killed by a signal nor one that never started has an exit code, so
            // the output must not speak of one.
            QVERIFY2(!run.err.contains("exit code"), qPrintable(run.err));
        }
        // Both faults lie behind the launcher, so it must have run, and only once.
        if (scenario == "missing-render" || scenario == "empty-plugin")
            QCOMPARE(FakeInstaller::calls(launcher).size(), 1);
        if (scenario == "empty-plugin")
            QVERIFY(lines.contains("[INFO] ZorvDCCPlugin-1 installed successfully"));
    }

    // Administrators on Windows write paths with backslashes; the installers
    // get the values of the file as they were written.
    void configValuesReachTheInstallersAsWritten_data()
    {
        QTest::addColumn<QString>("workspace");
        QTest::addColumn<QString>("secret");
        QTest::newRow("Windows path") << R"(C:\Zorv\WorkSpace)" << R"(ab\cd)";
        // Qt's INI reader would decode \t, \0 and \x41 as escapes and join a line ending in a
        // backslash to the next one. In the file, labSecret directly follows this workspace path,
        // so such a join would damage both values.
        QTest::newRow("UNC path, trailing backslash") << R"(\\server\share\Zorv WorkSpace\)" << R"(\t\0\x41\)";
    }

    // The launcher path comes from the command line and the two values from the file, so the run
    // also shows that both sources are combined.
    void configValuesReachTheInstallersAsWritten()
    {
        QFETCH(QString, workspace);
        QFETCH(QString, secret);
        NEED_LAUNCHER_FOLDER();
        const QString launcher = m_folder->signedInstaller("launcher", {"install-launcher"});
        const QString config = m_folder->path() + "/deploy.ini";
        {
            // The block ends the life of the file object, which flushes and closes the file before
            // the tool reads it.
            QFile file(config);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(("[InstallConfig]\r\nworkspacePath=" + workspace + "\r\nlabSecret=" + secret + "\r\n").toUtf8());
        }

        const ToolRun run = runCli({"--agreeEula=true", "--launcherPath=" + launcher, "--configPath=" + config});
        QVERIFY2(run.finished, qPrintable(run.err));
        QCOMPARE(run.exitCode, 0);
        const QList<QStringList> calls = FakeInstaller::calls(launcher);
        // Must come before first(), which may not be called on an empty list.
        QCOMPARE(calls.size(), 1);
        QVERIFY2(calls.first().contains("-workspacePath=" + workspace), qPrintable(calls.first().join(' ')));
        QVERIFY2(calls.first().contains("-labSecret=" + secret), qPrintable(calls.first().join(' ')));
    }

    // A hardened machine mounts its temporary folder noexec. The copies of
    // the installers then run from the tool's own folder in the home; where
    // no folder lets them run, validation says so before anything runs.
    void noexecTemporaryFolder_data()
    {
        QTest::addColumn<bool>("homeAllowsPrograms");
        QTest::newRow("the home's cache folder allows programs") << true;
        QTest::newRow("no folder allows programs") << false;
    }

    void noexecTemporaryFolder()
    {
        QFETCH(bool, homeAllowsPrograms);
        NEED_LAUNCHER_FOLDER();
        // Asked before anything is prepared: without root or without mount namespaces the row is
        // skipped and the reason is shown.
        const QString problem = mountNamespaceProblem();
        if (!problem.isEmpty())
            QSKIP(qPrintable(problem));
        const QString dir = m_folder->path();
        const QString tmp = dir + "/noexec-tmp";
        const QString home = dir + "/home";
        const QString own = home + "/.cache/ZorvDeployTool";
        // A mount point has to exist before mount can use it. The .cache folder is created in both
        // rows, although only one of them mounts over it.
        QVERIFY(QDir().mkpath(tmp) && QDir().mkpath(home + "/.cache"));
        const QString launcher = m_folder->signedInstaller("launcher", {"install-launcher"});
        QVERIFY(!launcher.isEmpty());

        // The mounts belong to a mount namespace of the run's own and go
        // with it, whatever happens to the test.
        QString script = R"(mount -t tmpfs -o noexec,mode=1777 zorv-noexec "$TMPDIR")";
        // The second mount covers the folder that holds the tool's own staging place, so neither
        // candidate lets programs run.
        if (!homeAllowsPrograms)
            script += R"( && mount -t tmpfs -o noexec,mode=0700 zorv-noexec "$HOME/.cache")";
        // With sh -c, the first argument after the script becomes $0, here the tool's path, and
        // the others become $@. exec replaces the shell, so the exit code is the tool's own, and
        // the && chain keeps the tool from starting if a mount failed.
        script += R"( && exec "$0" "$@")";
        const ToolRun run = runProgram("unshare",
                                       {"--mount", "--propagation", "private", "sh", "-c", script, toolPath(),
                                        "--agreeEula=true", "--launcherPath=" + launcher, "--logDirPath=" + dir + "/logs"},
                                       {{"TMPDIR", tmp}, {"HOME", home}});
        QVERIFY2(run.finished, qPrintable(run.err));
        const QStringList lines = run.errLines();
        const QString noexec = " (its file system is mounted noexec)";
        if (homeAllowsPrograms) {
            QVERIFY2(run.exitCode == 0, qPrintable(run.err));
            // Only the beginning of the warning is fixed; the staging folder's name goes on after
            // the dash.
            const QString warning = "[WARN] Installers cannot run from " + tmp + noexec + "; staging them in " + own +
                                    "/ZorvStaging-";
            QVERIFY2(!lines.filter(warning).isEmpty(), qPrintable(run.err));
            QCOMPARE(FakeInstaller::calls(launcher).size(), 1);
            QCOMPARE(lines.last(), QString("[INFO] Deployment completed successfully!"));
            // The staging folder has to be gone after the run from the fallback place too.
            QVERIFY(stagingFoldersIn(own).isEmpty());
        } else {
            QCOMPARE(run.exitCode, 1);
            // The error lists both candidates with their reasons, separated by a semicolon, in the
            // order in which they are named: the temporary folder, then the tool's own.
            QVERIFY2(lines.contains("[ERROR] Installers cannot be staged where programs may run: " + tmp + noexec +
                                    "; " + own + noexec),
                     qPrintable(run.err));
            QCOMPARE(lines.last(), QString("[ERROR] Deployment failed."));
            QVERIFY(FakeInstaller::calls(launcher).isEmpty());
        }
    }

    // Ctrl+C, a hang-up or SIGTERM while an installer runs: no further
    // installer starts, the running one ends as it would have, and the run
    // ends as a failure with nothing of it left in the temporary folder.
    void interruptLetsTheRunningInstallerEnd_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("toTheGroup");
        // A terminal sends Ctrl+C and its hang-up to its whole foreground
        // process group; kill and service managers send SIGTERM.
        QTest::newRow("SIGINT to the process group") << int(SIGINT) << true;
        // Here only the tool gets the signal and its installer does not, unlike in the two rows
        // for the group.
        QTest::newRow("SIGTERM to the tool") << int(SIGTERM) << false;
        QTest::newRow("SIGHUP to the process group") << int(SIGHUP) << true;
    }

    // The order is fixed by three marker files. The launcher creates started, waits for release,
    // installs and then creates ended, so the signal reliably arrives while it runs, and ended
    // proves that it got to its last step.
    void interruptLetsTheRunningInstallerEnd()
    {
        QFETCH(int, signal);
        QFETCH(bool, toTheGroup);
        NEED_LAUNCHER_FOLDER();
        const QString dir = m_folder->path();
        const QString started = dir + "/launcher-started";
        const QString release = dir + "/release";
        const QString ended = dir + "/launcher-ended";
        const QString launcher = m_folder->signedInstaller(
            "launcher", {"touch " + started, "wait " + release, "install-launcher", "touch " + ended});
        const QString render = m_folder->signedInstaller("render", {"touch-install zorv_launcher.exe"});
        const QString logDir = dir + "/logs";
        QVERIFY(!launcher.isEmpty() && !render.isEmpty());
        const QString tmp = TestSandbox::instance()->tmp();
        // Taken before the start, so that folders left by others in the shared temporary folder do
        // not count against this run.
        const QSet<QString> stagingBefore = stagingFoldersIn(tmp);

        OwnGroupProcess tool;
        const QString resultPath = dir + "/result.json";
        tool.start(toolPath(), {"--agreeEula=true", "--launcherPath=" + launcher, "--renderPath=" + render,
                                "--installPath=" + dir + "/target", "--logDirPath=" + logDir,
                                "--resultPath=" + resultPath});
        QVERIFY(tool.waitForStarted(30000));
        QByteArray err;
        // Reading empties QProcess's buffer, so each piece is appended to err. The polling below
        // then searches the whole output and not just the newest part.
        const auto errSoFar = [&tool, &err] { return err += tool.readAllStandardError(); };
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(started), 60000);
        // Shows that the run did create a staging folder. Without this, the comparison at the end
        // would also hold if nothing had ever been staged.
        QVERIFY(stagingFoldersIn(tmp) != stagingBefore);

        const pid_t pid = pid_t(tool.processId());
        // A negative ID addresses the process group, which has the tool's process ID because the
        // tool leads it.
        QCOMPARE(::kill(toTheGroup ? -pid : pid, signal), 0);
        // Waits until the tool has acknowledged the signal; only after that does its still running
        // say anything about how it handled it.
        QTRY_VERIFY_WITH_TIMEOUT(errSoFar().contains("Interrupted: no further installer starts"), 30000);
        // The tool waits for its installer, which goes on.
        QCOMPARE(tool.state(), QProcess::Running);
        QVERIFY(!QFileInfo::exists(ended));
        // Lets the launcher go on. The file is created only after the checks above, because the
        // launcher could otherwise end before them.
        QVERIFY(QFile(release).open(QIODevice::WriteOnly));
        QVERIFY2(tool.waitForFinished(60000), errSoFar().constData());
        // Fetches the output that arrived up to the exit, so the failure messages below show all
        // of it.
        errSoFar();

        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tool.exitCode(), 1);
        QVERIFY2(QFileInfo::exists(ended), err.constData());
        QVERIFY(FakeInstaller::calls(render).isEmpty());
        const QStringList logs = deploymentLogs(logDir);
        QCOMPARE(logs.size(), 1);
        const QStringList messages = deploymentLogMessages(logs.first());
        QVERIFY2(messages.contains("Deployment interrupted"), qPrintable(messages.join('\n')));
        QCOMPARE(messages.last(), QString("Deployment failed."));
        QCOMPARE(stagingFoldersIn(tmp), stagingBefore);
        const QJsonObject result = readResult(resultPath);
        QCOMPARE(result["exitCode"].toInt(-1), tool.exitCode());
        QCOMPARE(result["message"].toString(), QString("Deployment interrupted"));
        // The product that was never started still appears in the result, marked notRun, beside
        // the one that was installed before the run ended.
        QCOMPARE(productOutcomes(result), (QStringList{"ZorvLauncher installed", "ZorvRender notRun"}));
    }

    // The expected region is the one printed before the error: with two region arguments it is the
    // last one, cn, and with none it is usa.
    void parseErrorsEndAtOnce_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("error");
        QTest::newRow("two region arguments")
            << QStringList{"--region=usa", "--agreeEula=true", "--region=cn"} << "cn"
            << "[ERROR] Error parsing arguments: Unknown option 'region'.";
        QTest::newRow("value missing at the end")
            << QStringList{"--launcherPath=/x", "--agreeEula"} << "usa"
            << "[ERROR] Error parsing arguments: Missing value after '--agreeEula'.";
    }

    void parseErrorsEndAtOnce()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, region);
        QFETCH(QString, error);
        const ToolRun run = runCli(args);
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 1);
        const QStringList lines = run.errLines();
        // The error is the fourth and last line, so neither validation nor a closing failure
        // message follows it.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.at(1), "[INFO] -------------Region: \"" + region + "\" -------------");
        QCOMPARE(lines.at(3), error);
        QVERIFY(run.out.isEmpty());
    }

    // Asking for help prints to standard output and still ends with exit code 1.
    void helpText()
    {
        const ToolRun run = runCli({"--region=cn", "-help"});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 1);
        // Qt's help text ends in a line feed; two more follow it.
        QVERIFY(run.out.endsWith("(optional)\n\n\n"));
        QVERIFY(run.out.contains("Zorv Product Deployment Tool"));

        QStringList options;
        // Takes the option name and the name of its value from one help line. For example, "
        // --useCid <bool>  Use CID" gives useCid and bool, collected as "useCid <bool>". An option
        // without a value leaves the second capture empty, and wrapped description lines do not
        // match.
        const QRegularExpression option(R"(^  (?:-\w, )?--(\S+)(?: <(\w+)>)?\s+(.*)$)");
        for (const QString &l : run.out.split('\n')) {
            const QRegularExpressionMatch m = option.match(l);
            if (m.hasMatch())
                options << m.captured(1) + (m.captured(2).isEmpty() ? "" : " <" + m.captured(2) + ">");
        }
        // Compares names, value names and order. region is not among them, although the command
        // line above uses it.
        QCOMPARE(options, (QStringList{"help", "help-all", "version", "launcherPath <path>",
                                       "agreeEula <bool>", "renderPath <path>", "litePath <path>",
                                       "pluginPath <path>", "logDirPath <path>", "labSecret <string>",
                                       "isForCurrentUser <bool>", "workspacePath <path>",
                                       "installPath <path>", "useCid <bool>", "configPath <path>",
                                       "downloadTo <path>", "resultPath <path>"}));
        // Qt breaks long descriptions over several lines. Collapsing all white space to single
        // blanks makes them searchable as one text.
        const QString flat = run.out.simplified();
        for (const char *description :
             {"Path to ZorvLauncher installer (required)", "Agree to End User License Agreement (required)",
              "Path to ZorvDCCPlugin installer(s) (optional, can specify multiple times for multiple "
              "plugins)",
              "Custom log directory path (default: %TEMP%/ZorvLogs)", "Lab secret (optional)",
              "Install for current user only (default: true)", "Use CID (default: false)",
              "Path to config file (INI format) to read parameters from (optional)",
              "Download the latest installers and a deploy.ini naming them into this folder, install nothing "
              "(optional)",
              "Write the result of the run to this file, as JSON (optional)"})
            QVERIFY2(flat.contains(description), description);
    }

    // The version request ends the run before validation: the agreement is missing here, yet
    // standard output holds only the version text.
    void versionText()
    {
        const ToolRun run = runCli({"--version", "--launcherPath=/x"});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, QString("Zorv DeployTool CLI version 1.0.1.0020\n\n"));
    }

    // Although the help lists help-all, using it prints no help. The run goes on and fails at the
    // first requirement, the agreement.
    void helpAllGoesOnToValidation()
    {
        const ToolRun run = runCli({"--help-all"});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.out.isEmpty());
        QVERIFY(run.errLines().contains("[ERROR] You must agree to the EULA by setting agreeEula=true"));
    }
};

// The class with Q_OBJECT is defined in this source file, so the generated moc code has to be
// included after it to see the definition.
ZORV_TEST_GUILESS_MAIN(TestDeployCli)
#include "tst_deploy_cli.moc"
