/*
 * Runs the deployment tool as a separate process against fake signed installers and judges it from
 * outside. Each test has m_folder create installers from short scripts, passes their paths to
 * runTool(), then compares the exit code and whole lines of the error stream.
 * FakeInstaller::calls() shows which installers really ran and with what arguments, which the
 * tool's own messages could not prove. Installers, permissions and the configuration file must be
 * in place before runTool(), since the tool works on them during that call.
 */
#include "deploy_fixture.h"
#include "test_sandbox.h"
#include "tool_run.h"

#include <QtTest>

namespace {

// Folder levels of 249 bytes in UTF-8, under the 255 a name may have.
QString levels(int count)
{
    // One level is 9 bytes of "level-00-" plus 120 characters of two bytes each, 249 in all. With
    // the separators, levels(12) takes 12 * 249 + 11 = 2999 bytes and levels(20) takes 4999, on
    // either side of the 4096 bytes Linux allows for a path.
    QStringList parts;
    for (int i = 0; i < count; ++i)
        parts << QStringLiteral("level-%1-").arg(i, 2, 10, QLatin1Char('0')) + QString(120, QChar(0x00E9));
    return parts.join(QLatin1Char('/'));
}

bool writeUtf8(const QString &path, const QString &text)
{
    QFile file(path);
    // The explicit conversion keeps the file in UTF-8 whatever the locale of the test is. QFile
    // closes when the function returns, so the text is written out before the tool starts.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) >= 0;
}

} // namespace

// The command-line deployment with the real executable: installers that fail
// after others succeeded, and paths that are not plain ASCII or are very long
// wherever the command line and the configuration file take a path.
class TestFaultsCli : public DeployTestCase
{
    Q_OBJECT

private slots:
    void earlierProductsStayInstalled_data()
    {
        QTest::addColumn<QString>("scenario");
        // %T stands for the install folder, which is known only once the test function runs.
        QTest::addColumn<QString>("error");

        QTest::newRow("crashes") << "crash"
                                 << "ZorvRender installer crashed (killed by signal 6)";
        // POSIX keeps the low 8 bits of an exit code: 3010 arrives as 194.
        QTest::newRow("exits 3010") << "exit-3010"
                                    << "ZorvRender installation failed with exit code: 194";
        QTest::newRow("exits 0 without its executable")
            << "no-exe"
            << "ZorvRender installation verification failed at path: %T/zorv_launcher.exe";
        // The expected 0 equals QProcess::FailedToStart, the error for a program that never began
        // to run.
        QTest::newRow("cannot be started") << "not-executable"
                                           << "Failed to start installer for ZorvRender - Error: 0";
    }

    void earlierProductsStayInstalled()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, error);
        NEED_LAUNCHER_FOLDER();

        const QString launcher = m_folder->signedInstaller("launcher", {"install-launcher"});
        // This script also serves the "not-executable" row, where only the file's permissions
        // stand in the way. The "no-exe" row clears it, so that the installer ends without
        // creating the file the tool looks for.
        QStringList renderScript{"touch-install zorv_launcher.exe"};
        if (scenario == "crash")
            renderScript = QStringList{"crash"};
        else if (scenario == "exit-3010")
            renderScript = QStringList{"exit 3010"};
        else if (scenario == "no-exe")
            renderScript.clear();
        const QString render = m_folder->signedInstaller("render", renderScript);
        const QString plugin = m_folder->signedInstaller("plugin");
        // An empty path means that an installer could not be prepared; going on would test the
        // wrong failure.
        QVERIFY(!launcher.isEmpty() && !render.isEmpty() && !plugin.isEmpty());
        // Without any execute bit even root cannot start the file, so the row also holds when the
        // tests run as root. The file stays readable, which leaves the start itself as the step
        // that fails.
        if (scenario == "not-executable")
            QVERIFY(QFile::setPermissions(render, QFileDevice::ReadOwner));
        const QString target = m_folder->path() + "/target";

        const ToolRun run =
            runTool({"--region=test", "--agreeEula=true", "--launcherPath=" + launcher,
                     "--renderPath=" + render, "--pluginPath=" + plugin, "--installPath=" + target});
        QVERIFY2(run.finished, qPrintable(run.err));
        QCOMPARE(run.exitCode, 1);
        const QStringList lines = run.errLines();
        // replace() changes the string it is called on, so it works on a copy of error. The whole
        // line has to match, not just a part of it.
        QVERIFY2(lines.contains("[ERROR] " + QString(error).replace("%T", target)), qPrintable(run.err));
        QCOMPARE(lines.last(), QString("[ERROR] Deployment failed."));

        // The launcher went first and stays; nothing after Render starts.
        QVERIFY(lines.contains("[INFO] ZorvLauncher install success, installPath: " +
                               QFileInfo(installedLauncherExecutable()).path()));
        QVERIFY(QFileInfo::exists(installedLauncherExecutable()));
        QCOMPARE(FakeInstaller::calls(launcher).size(), 1);
        // An installer that could not be started leaves no call behind; in the other rows Render
        // ran exactly once, so a failure is not tried again.
        QCOMPARE(FakeInstaller::calls(render).size(), scenario == "not-executable" ? 0 : 1);
        QVERIFY(FakeInstaller::calls(plugin).isEmpty());
    }

    void nonAsciiPathsEverywhere_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("UTF-8 locale") << QString();
        // The C locale promises nothing beyond ASCII, so a path converted through the locale on
        // its way could lose characters here.
        QTest::newRow("C locale") << QStringLiteral("C");
    }

    void nonAsciiPathsEverywhere()
    {
        QFETCH(QString, locale);
        NEED_LAUNCHER_FOLDER();
        const QString base = m_folder->path() + QString::fromUtf8("/Zorv 安装 Ünïcödé ✓ 😀");
        const QString tmp = base + QString::fromUtf8("/临时 Tëmp");
        const QString logDir = base + QString::fromUtf8("/日志 Lög");
        const QString target = base + QString::fromUtf8("/目标 Zïel/Zorv Render");
        const QString workspace = base + QString::fromUtf8("/工作区 Wörkspace");
        const QString config = base + QString::fromUtf8("/配置 cönfig.ini");
        // This creates base as well, which the configuration file needs. The log, target and
        // workspace folders are not created here.
        QVERIFY(QDir().mkpath(tmp));

        // The pause after the progress step gives the tool time to notice 42% before the installer
        // ends.
        const QString launcher = m_folder->signedInstallerAt(
            base + QString::fromUtf8("/安装程序"), QString::fromUtf8("启动器 Läuncher"),
            {"progress 42", "sleep 600", "install-launcher"});
        const QString render =
            m_folder->signedInstallerAt(base + QString::fromUtf8("/渲染 Rënder"), QString::fromUtf8("渲染器"),
                                        {"touch-install zorv_launcher.exe"});
        QVERIFY(!launcher.isEmpty() && !render.isEmpty());
        // The configuration file is UTF-8, as an editor writes it today.
        QVERIFY(
            writeUtf8(config, "[InstallConfig]\nrenderPath=" + render + "\ninstallPath=" + target + "\n"));

        // Render's path and the install path come only from the configuration file and the rest
        // from the command line, so both routes have to carry the characters intact. TMPDIR moves
        // the temporary files under such a path too.
        const ToolRun run =
            runTool({"--region=test", "--agreeEula=true", "--launcherPath=" + launcher,
                     "--workspacePath=" + workspace, "--logDirPath=" + logDir, "--configPath=" + config},
                    {{"TMPDIR", tmp}, {"LC_ALL", locale}});
        QVERIFY2(run.finished, qPrintable(run.err));
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        const QStringList lines = run.errLines();
        QVERIFY(lines.contains("[INFO] Loaded configuration from: " + config));
        QVERIFY(lines.contains("[INFO] Installation progress for ZorvLauncher: 42%"));
        QVERIFY(lines.contains("[INFO] ZorvRender install success, installPath: " + target));

        QCOMPARE(FakeInstaller::calls(launcher).size(), 1);
        // These check what reached the installers: a path may look right in the tool's messages
        // and still be damaged when handed on as an argument.
        QVERIFY(FakeInstaller::calls(launcher).first().contains("-workspacePath=" + workspace));
        QVERIFY(FakeInstaller::calls(launcher).first().contains("-logPath=" + logDir));
        QVERIFY(FakeInstaller::calls(render).first().contains("-installPath=" + target));
        QVERIFY(QFileInfo::exists(target + "/zorv_launcher.exe"));

        const QStringList logs = deploymentLogs(logDir);
        QCOMPARE(logs.size(), 1);
        const QStringList messages = deploymentLogMessages(logs.first());
        QVERIFY(messages.contains("Installer signature verified: " + launcher));
        QVERIFY(messages.contains("Installer signature verified: " + render));
        QCOMPARE(messages.last(), QString("Deployment completed successfully!"));
    }

    void longPaths_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("line");

        QTest::newRow("deep but within the limits")
            << "deep" << 0 << "[INFO] Deployment completed successfully!";
        QTest::newRow("install path beyond the system's limit")
            << "install-too-long" << 1
            << "[ERROR] installPath is not accessible: Failed to create directory: %P";
        QTest::newRow("log folder name over 255 bytes")
            << "log-name-too-long" << 1
            << "[ERROR] logPath is not accessible: Failed to create directory: %P";
        // This is far over the path limit but below the 131072 bytes Linux allows for one
        // argument, so the tool still starts and has to report the path itself.
        QTest::newRow("launcher path of 100000 characters")
            << "launcher-too-long" << 1 << "[ERROR] Installer not found for ZorvLauncher: %P";
    }

    void longPaths()
    {
        QFETCH(QString, scenario);
        QFETCH(int, exitCode);
        QFETCH(QString, line);
        // Only the row that is to succeed depends on the launcher folder; the failing rows run
        // without asking for it.
        if (exitCode == 0)
            NEED_LAUNCHER_FOLDER();

        const QString base = m_folder->path();
        // Everything starts out valid and each failing row spoils one path, so the expected error
        // can have only that cause.
        QString launcher = m_folder->signedInstaller("launcher", {"install-launcher"});
        QString target = base + "/target";
        QString logDir = base + "/logs";
        QString offending;
        if (scenario == "deep") {
            const QString deep = base + '/' + levels(12);
            launcher = m_folder->signedInstallerAt(deep + "/installers", "launcher", {"install-launcher"});
            target = deep + "/Zorv Render";
            logDir = deep + "/logs";
        } else if (scenario == "install-too-long") {
            target = offending = base + '/' + levels(20);
        } else if (scenario == "log-name-too-long") {
            // 128 characters of two bytes each make 256 bytes, one more than a name may have,
            // although the count of characters is well below 255.
            logDir = offending = base + '/' + QString(128, QChar(0x00E9));
        } else if (scenario == "launcher-too-long") {
            launcher = offending = base + '/' + QString(100000, QLatin1Char('l'));
        }
        QVERIFY(!launcher.isEmpty());

        const ToolRun run = runTool({"--region=test", "--agreeEula=true", "--launcherPath=" + launcher,
                                     "--installPath=" + target, "--logDirPath=" + logDir});
        // The output is cut because a message may repeat a path of 100000 characters.
        QVERIFY2(run.finished, qPrintable(run.err.left(2000)));
        QCOMPARE(run.exitCode, exitCode);
        // In the "deep" row offending stays empty, which does no harm as its line has no %P to
        // replace.
        QVERIFY2(run.errLines().contains(line.replace("%P", offending)), qPrintable(run.err.right(2000)));
        // A successful exit alone would not show that the log file could be created below the deep
        // folder.
        if (scenario == "deep")
            QCOMPARE(deploymentLogs(logDir).size(), 1);
    }
};

ZORV_TEST_GUILESS_MAIN(TestFaultsCli)
#include "tst_faults_cli.moc"
