#include "deploy_tool.h"
#include "message_recorder.h"
#include "system_utils.h"
#include "test_sandbox.h"
#include "tool_run.h"

#include <QtTest>

namespace {

// "@R" stands for a folder of the sandbox: the run creates the install
// folder it is given.
const QString kRoot = QStringLiteral("@R");
const QString kCliLauncher = QStringLiteral("@R/cli/launcher");
const QString kCliTarget = QStringLiteral("@R/cli/target");
const QString kCliPlugin = QStringLiteral("@R/cli/plugin");

// Bytes that are no INI file: control characters, NULs, broken UTF-8 and
// stray brackets, the same every run.
QByteArray garbage()
{
    QByteArray bytes;
    quint32 x = 0x9E3779B9u;
    for (int i = 0; i < 4096; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes += char(x >> 24);
    }
    return bytes.replace("InstallConfig", "xxxxxxxxxxxxx");
}

QByteArray utf16(const QString &text, bool littleEndian, bool withMark)
{
    QByteArray bytes;
    if (withMark)
        bytes = littleEndian ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
    for (const QChar c : text) {
        const char low = char(c.unicode() & 0xFF);
        const char high = char(c.unicode() >> 8);
        bytes.append(littleEndian ? low : high).append(littleEndian ? high : low);
    }
    return bytes;
}

} // namespace

// Configuration files that are broken or odd. Parsing never fails because of
// the file: what cannot be read as a value of the "InstallConfig" group leaves
// the command-line value in place, and what is read is read whole. A file
// that is no text at all is refused by name, as a missing one is.
class TestFaultsConfig : public QObject
{
    Q_OBJECT

private slots:
    void brokenConfigFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("launcherPath");
        QTest::addColumn<QString>("installPath");
        QTest::addColumn<bool>("agreeEula");
        QTest::addColumn<QStringList>("pluginPaths");
        // How the run ends, all installers being absent: the start of its
        // error line. Empty: the Launcher (the first installer) is not found.
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("isText");

        const QStringList cliPlugins{kCliPlugin};
        QTest::newRow("empty") << QByteArray() << kCliLauncher << kCliTarget << true << cliPlugins
                               << QString() << true;
        QTest::newRow("binary garbage")
            << garbage() << kCliLauncher << kCliTarget << true << cliPlugins << QString() << false;
        QTest::newRow("garbage inside the group")
            << QByteArray("[InstallConfig]\n\x01\x02=\xff\xfe\nlauncherPath\n=\n==\n[[[\n\0\0agreeEula\n", 64)
            << kCliLauncher << kCliTarget << true << cliPlugins << QString() << false;
        // Windows PowerShell 5.1 saves "Unicode" (UTF-16 LE) for ">" and
        // Out-File; Notepad offers both byte orders.
        const QString unicode =
            QString::fromUtf8("[InstallConfig]\r\nagreeEula=false\r\nlauncherPath=@R/ini/启动器\r\n"
                              "installPath=@R/ini/Zorv Render\r\n");
        for (const bool littleEndian : {true, false}) {
            QTest::newRow(littleEndian ? "UTF-16 LE with byte-order mark" : "UTF-16 BE with byte-order mark")
                << utf16(unicode, littleEndian, true) << QString::fromUtf8("@R/ini/启动器")
                << "@R/ini/Zorv Render" << false << cliPlugins
                << QStringLiteral("[ERROR] You must agree to the EULA by setting agreeEula=true") << true;
        }
        QTest::newRow("no group")
            << QByteArray("launcherPath=@R/ini/launcher\ninstallPath=@R/ini/target\nagreeEula=0\n")
            << kCliLauncher << kCliTarget << true << cliPlugins << QString() << true;
        QTest::newRow("another group")
            << QByteArray("[Install]\nlauncherPath=@R/ini/launcher\nagreeEula=0\n") << kCliLauncher
            << kCliTarget << true << cliPlugins << QString() << true;
        QTest::newRow("group opened twice")
            << QByteArray("[InstallConfig]\nlauncherPath=@R/ini/launcher\n[Other]\nx=1\n[InstallConfig]\n"
                          "installPath=@R/ini/target\n")
            << "@R/ini/launcher"
            << "@R/ini/target" << true << cliPlugins << QString() << true;
        // A serialised value of a type nobody registered reads as invalid:
        // the agreement is then not given.
        QTest::newRow("agreement of an unknown type")
            << QByteArray("[InstallConfig]\nagreeEula=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x5Nobody\\0)\n")
            << kCliLauncher << kCliTarget << false << cliPlugins
            << QStringLiteral("[ERROR] You must agree to the EULA by setting agreeEula=true") << true;
        QTest::newRow("agreement given as a list")
            << QByteArray("[InstallConfig]\nagreeEula=true, true\n") << kCliLauncher << kCliTarget << false
            << cliPlugins << QStringLiteral("[ERROR] You must agree to the EULA by setting agreeEula=true")
            << true;
        // An unquoted comma makes a list, which is no path.
        QTest::newRow("paths given as lists")
            << QByteArray(
                   "[InstallConfig]\nlauncherPath=@R/ini/a, @R/ini/b\npluginPath1=@R/ini/p, @R/ini/q\n")
            << kCliLauncher << kCliTarget << true << cliPlugins << QString() << true;
        QTest::newRow("quoted comma")
            << QByteArray("[InstallConfig]\nlauncherPath=\"@R/ini/Zorv, Inc/setup\"\n")
            << "@R/ini/Zorv, Inc/setup" << kCliTarget << true << cliPlugins << QString() << true;
        QTest::newRow("path as a byte array")
            << QByteArray("[InstallConfig]\nlauncherPath=@ByteArray(@R/ini/bytes)\n") << "@R/ini/bytes"
            << kCliTarget << true << cliPlugins << QString() << true;
        QTest::newRow("number where a path belongs")
            << QByteArray("[InstallConfig]\ninstallPath=42\n") << kCliLauncher << "42" << true << cliPlugins
            << QStringLiteral("[ERROR] installPath:42 format is invalid: ") << true;

        const QString longPath = '/' + QString(1000000, QLatin1Char('x'));
        QStringList manyPlugins;
        QByteArray longLines = "[InstallConfig]\nlauncherPath=" + longPath.toUtf8() + '\n';
        for (int i = 1; i <= 500; ++i) {
            manyPlugins << QStringLiteral("@R/ini/plugin-%1").arg(i);
            longLines += QStringLiteral("pluginPath%1=@R/ini/plugin-%1\n").arg(i).toUtf8();
        }
        QTest::newRow("very long values")
            << longLines << longPath << kCliTarget << true << manyPlugins << QString() << true;
        // Editors save UTF-8 today.
        QTest::newRow("non-ASCII in UTF-8")
            << QString::fromUtf8("[InstallConfig]\ninstallPath=@R/ini/安装 Zïel/Zorv Render\n").toUtf8()
            << kCliLauncher << QString::fromUtf8("@R/ini/安装 Zïel/Zorv Render") << true << cliPlugins
            << QString() << true;
    }

    // The run of the built tool with the file: the values it kept (its
    // "Arg:" lines), how it ended (its error line) and its exit code.
    void brokenConfigFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, launcherPath);
        QFETCH(QString, installPath);
        QFETCH(bool, agreeEula);
        QFETCH(QStringList, pluginPaths);
        QFETCH(QString, error);
        QFETCH(bool, isText);
        const QString root = TestSandbox::instance()->tmp() + "/run-" + QTest::currentDataTag();
        const auto inRoot = [&root](QString text) { return text.replace(kRoot, root); };
        content.replace(kRoot.toUtf8(), root.toUtf8());
        for (const bool littleEndian : {true, false})
            content.replace(utf16(kRoot, littleEndian, false), utf16(root, littleEndian, false));
        launcherPath = inRoot(launcherPath);
        installPath = inRoot(installPath);
        for (QString &plugin : pluginPaths)
            plugin = inRoot(plugin);
        if (error.isEmpty())
            error = "[ERROR] Installer not found for ZorvLauncher: " + launcherPath;

        const QString path = TestSandbox::instance()->tmp() + "/broken-" + QTest::currentDataTag() + ".ini";
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(content), qint64(content.size()));
        }

        const ToolRun run = runTool({"--region=usa", "--agreeEula=true", "--launcherPath=" + inRoot(kCliLauncher),
                                     "--installPath=" + inRoot(kCliTarget), "--pluginPath=" + inRoot(kCliPlugin),
                                     "--configPath=" + path});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 1);
        const QStringList lines = run.errLines();
        QCOMPARE(lines.contains("[INFO] Loaded configuration from: " + path), isText);
        QVERIFY(lines.contains("[INFO] Arg: launcherPath: " + launcherPath));
        QVERIFY(lines.contains("[INFO] Arg: installPath: " + installPath));
        QVERIFY(lines.contains(QString("[INFO] Arg: agreeEula: ") + (agreeEula ? "true" : "false")));
        QVERIFY(lines.contains("[INFO] Arg: pluginPaths: " + pluginPaths.join(", ")));
        QStringList errors;
        for (const QString &line : lines) {
            if (line.startsWith("[ERROR]"))
                errors << line;
        }
        if (!isText) {
            QVERIFY(!errors.isEmpty());
            QVERIFY2(errors.takeFirst().startsWith("[ERROR] Config file cannot be read: " + path + " ("),
                     qPrintable(run.err.left(1000)));
        }
        QCOMPARE(errors.size(), 2);
        QVERIFY2(errors.first().startsWith(error), qPrintable(errors.first().left(300)));
        QCOMPARE(errors.last(), QStringLiteral("[ERROR] Deployment failed."));
    }

    void configPathThatIsAFolder()
    {
        const QString folder = TestSandbox::instance()->tmp() + "/config-folder.ini";
        QVERIFY(QDir().mkpath(folder));
        MessageRecorder recorder;
        DeployTool tool(QStringLiteral("usa"));
        QVERIFY(tool.parseCommandLine(
            {"/opt/tool/ZorvDeployTool", "--launcherPath=" + kCliLauncher, "--configPath=" + folder}));
        QCOMPARE(tool.launcherPath, kCliLauncher);
    }

    // The window's path fields go through these checks: the length limit
    // counts characters, as Windows does, not the bytes of their encoding.
    void nonAsciiAndLongPathsInTheWindowChecks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("length"); // of the whole path; 0 keeps the name as it is
        QTest::addColumn<int>("result");

        const QChar work(0x5DE5);
        QTest::newRow("non-ASCII") << QString::fromUtf8("工作区 Wörkspace ✓") << 0
                                   << int(PathCheckResult::Ok);
        // The check adds a separator: 99 characters make 100.
        QTest::newRow("99 non-ASCII characters") << QString(work) << 99 << int(PathCheckResult::Ok);
        QTest::newRow("100 non-ASCII characters") << QString(work) << 100 << int(PathCheckResult::TooLong);
        QTest::newRow("beyond the system's limit")
            << QStringLiteral("w") << 5000 << int(PathCheckResult::TooLong);
    }

    void nonAsciiAndLongPathsInTheWindowChecks()
    {
        QFETCH(QString, name);
        QFETCH(int, length);
        QFETCH(int, result);
        QTemporaryDir root(TestSandbox::instance()->tmp() + "/w-XXXXXX");
        QVERIFY(root.isValid());
        QString path = root.path() + '/' + name;
        if (length > 0) {
            QVERIFY(root.path().size() + 2 <= length);
            path = root.path() + '/' + QString(length - root.path().size() - 1, name.at(0));
        }
        QVERIFY(SystemUtils::isValidPath(path));
        if (result == int(PathCheckResult::Ok) &&
            SystemUtils::freeBytesAvailable(root.path()) < (quint64(1) << 30))
            QSKIP("the workspace check needs 1 GiB free in the temporary folder");
        QCOMPARE(int(SystemUtils::checkWorkspacePath(path, true)), result);
        QCOMPARE(QFileInfo(path).isDir(), result == int(PathCheckResult::Ok));
    }
};

ZORV_TEST_GUILESS_MAIN(TestFaultsConfig)
#include "tst_faults_config.moc"
