#include "deploy_tool.h"
#include "message_recorder.h"
#include "system_utils.h"
#include "test_sandbox.h"

#include <QtTest>

namespace {

const QString kCliLauncher = QStringLiteral("/cli/launcher");
const QString kCliTarget = QStringLiteral("/cli/target");
const QString kCliPlugin = QStringLiteral("/cli/plugin");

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

} // namespace

// Configuration files that are broken or odd. Parsing never fails because of
// the file: what cannot be read as a value of the "InstallConfig" group leaves
// the command-line value in place, and what is read is read whole.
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

        const QStringList cliPlugins{kCliPlugin};
        QTest::newRow("empty") << QByteArray() << kCliLauncher << kCliTarget << true << cliPlugins;
        QTest::newRow("binary garbage") << garbage() << kCliLauncher << kCliTarget << true << cliPlugins;
        QTest::newRow("garbage inside the group")
            << QByteArray("[InstallConfig]\n\x01\x02=\xff\xfe\nlauncherPath\n=\n==\n[[[\n\0\0agreeEula\n", 64)
            << kCliLauncher << kCliTarget << true << cliPlugins;
        QTest::newRow("no group") << QByteArray(
                                         "launcherPath=/ini/launcher\ninstallPath=/ini/target\nagreeEula=0\n")
                                  << kCliLauncher << kCliTarget << true << cliPlugins;
        QTest::newRow("another group") << QByteArray("[Install]\nlauncherPath=/ini/launcher\nagreeEula=0\n")
                                       << kCliLauncher << kCliTarget << true << cliPlugins;
        QTest::newRow("group opened twice")
            << QByteArray("[InstallConfig]\nlauncherPath=/ini/launcher\n[Other]\nx=1\n[InstallConfig]\n"
                          "installPath=/ini/target\n")
            << "/ini/launcher"
            << "/ini/target" << true << cliPlugins;
        // A serialised value of a type nobody registered reads as invalid:
        // the agreement is then not given.
        QTest::newRow("agreement of an unknown type")
            << QByteArray("[InstallConfig]\nagreeEula=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x5Nobody\\0)\n")
            << kCliLauncher << kCliTarget << false << cliPlugins;
        QTest::newRow("agreement given as a list") << QByteArray("[InstallConfig]\nagreeEula=true, true\n")
                                                   << kCliLauncher << kCliTarget << false << cliPlugins;
        // An unquoted comma makes a list, which is no path.
        QTest::newRow("paths given as lists")
            << QByteArray("[InstallConfig]\nlauncherPath=/ini/a, /ini/b\npluginPath1=/ini/p, /ini/q\n")
            << kCliLauncher << kCliTarget << true << cliPlugins;
        QTest::newRow("quoted comma")
            << QByteArray("[InstallConfig]\nlauncherPath=\"/ini/Zorv, Inc/setup\"\n")
            << "/ini/Zorv, Inc/setup" << kCliTarget << true << cliPlugins;
        QTest::newRow("path as a byte array")
            << QByteArray("[InstallConfig]\nlauncherPath=@ByteArray(/ini/bytes)\n") << "/ini/bytes"
            << kCliTarget << true << cliPlugins;
        QTest::newRow("number where a path belongs")
            << QByteArray("[InstallConfig]\ninstallPath=42\n") << kCliLauncher << "42" << true << cliPlugins;

        const QString longPath = '/' + QString(1000000, QLatin1Char('x'));
        QStringList manyPlugins;
        QByteArray longLines = "[InstallConfig]\nlauncherPath=" + longPath.toUtf8() + '\n';
        for (int i = 1; i <= 500; ++i) {
            manyPlugins << QStringLiteral("/ini/plugin-%1").arg(i);
            longLines += QStringLiteral("pluginPath%1=/ini/plugin-%1\n").arg(i).toUtf8();
        }
        QTest::newRow("very long values") << longLines << longPath << kCliTarget << true << manyPlugins;
        // Editors save UTF-8 today.
        QTest::newRow("non-ASCII in UTF-8")
            << QString::fromUtf8("[InstallConfig]\ninstallPath=/ini/安装 Zïel/Zorv Render\n").toUtf8()
            << kCliLauncher << QString::fromUtf8("/ini/安装 Zïel/Zorv Render") << true << cliPlugins;
    }

    void brokenConfigFiles()
    {
        QFETCH(QByteArray, content);
        // One file per row: settings files are cached by name.
        const QString path = TestSandbox::instance()->tmp() + "/broken-" + QTest::currentDataTag() + ".ini";
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(content), qint64(content.size()));
        }

        MessageRecorder recorder;
        DeployTool tool(QStringLiteral("usa"));
        QVERIFY(tool.parseCommandLine({"/opt/tool/ZorvDeployTool", "--agreeEula=true",
                                       "--launcherPath=" + kCliLauncher, "--installPath=" + kCliTarget,
                                       "--pluginPath=" + kCliPlugin, "--configPath=" + path}));
        QTEST(tool.launcherPath, "launcherPath");
        QTEST(tool.installPath, "installPath");
        QTEST(tool.agreeEula, "agreeEula");
        QTEST(tool.pluginPaths, "pluginPaths");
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
