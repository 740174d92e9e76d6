/*
 * Pins down how a DeployTool turns its arguments, and the INI file that configPath may name, into
 * its public fields, without running an installer. Each test builds a tool, parses a list and
 * compares the fields, often together with the messages a MessageRecorder caught; the recorder has
 * to exist before the parse, which is when they are sent. A value from the file replaces the one
 * from the command line, except that a blank path and plugin keys behind a gap in the numbering
 * are passed over. A workspace already recorded for the launcher replaces the chosen one.
 */
#include "deploy_tool.h"
#include "message_recorder.h"
#include "system_utils.h"
#include "test_sandbox.h"

#include <QtTest>

namespace {

// Puts a program name first, the way a process receives its arguments, so that the options under
// test start at index 1.
QStringList withProgram(const QStringList &args)
{
    return QStringList{QStringLiteral("/opt/tool/ZorvDeployTool")} + args;
}

// Writes an INI file with one "InstallConfig" group of raw lines.
QString writeConfig(const QString &name, const QStringList &lines)
{
    const QString path = TestSandbox::instance()->tmp() + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return {};
    file.write("[InstallConfig]\n");
    file.write(lines.join(QLatin1Char('\n')).toUtf8());
    file.write("\n");
    return path;
}

} // namespace

class TestDeployOptions : public QObject
{
    Q_OBJECT

private slots:
    // On the command line the word true counts in either case, but 1 and yes do not.
    // isForCurrentUser starts as true, so its rows show what turns it off: false and 0 both do.
    void truthValuesOnTheCommandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("agreeEula");
        QTest::addColumn<bool>("isForCurrentUser");
        QTest::addColumn<bool>("useCid");

        QTest::newRow("absent") << QStringList{} << false << true << false;
        QTest::newRow("TRUE in capitals")
            << QStringList{"--agreeEula=TRUE", "--useCid=True"} << true << true << true;
        QTest::newRow("1 is not true")
            << QStringList{"--agreeEula=1", "--useCid=1"} << false << true << false;
        QTest::newRow("yes is not true") << QStringList{"--agreeEula=yes"} << false << true << false;
        QTest::newRow("isForCurrentUser false")
            << QStringList{"--isForCurrentUser=false"} << false << false << false;
        QTest::newRow("isForCurrentUser 0") << QStringList{"--isForCurrentUser=0"} << false << false << false;
        // A long name may have one dash, and its value may be the next argument: agreeEula takes
        // true, isForCurrentUser takes FALSE.
        QTest::newRow("single dash, value as next argument")
            << QStringList{"-agreeEula", "true", "-isForCurrentUser", "FALSE"} << true << false << false;
    }

    void truthValuesOnTheCommandLine()
    {
        QFETCH(QStringList, args);
        MessageRecorder recorder;
        DeployTool tool(QStringLiteral("usa"));
        QVERIFY(tool.parseCommandLine(withProgram(args)));
        // QTEST compares with the column of that name in the current row.
        QTEST(tool.agreeEula, "agreeEula");
        QTEST(tool.isForCurrentUser, "isForCurrentUser");
        QTEST(tool.useCid, "useCid");
    }

    // Mixes the accepted spellings: one dash or two, the value after an equals sign or as the next
    // argument. pluginPath may be repeated, and its values keep their order even with another
    // option between them, so the result is /in/p1, /in/p2.
    void textOptionsAreCopied()
    {
        MessageRecorder recorder;
        DeployTool tool(QStringLiteral("usa"));
        QVERIFY(tool.parseCommandLine(withProgram({
            "--launcherPath=/in/launcher",
            "--renderPath",
            "/in/render",
            "-litePath=/in/lite",
            "--pluginPath=/in/p1",
            "--logDirPath=/logs",
            "--pluginPath",
            "/in/p2",
            "--labSecret=hush",
            "--workspacePath=/ws",
            "--installPath=/target",
        })));
        QCOMPARE(tool.launcherPath, QString("/in/launcher"));
        QCOMPARE(tool.renderPath, QString("/in/render"));
        QCOMPARE(tool.litePath, QString("/in/lite"));
        QCOMPARE(tool.pluginPaths, (QStringList{"/in/p1", "/in/p2"}));
        QCOMPARE(tool.logDirPath, QString("/logs"));
        QCOMPARE(tool.labSecret, QString("hush"));
        QCOMPARE(tool.workspacePath, QString("/ws"));
        QCOMPARE(tool.installPath, QString("/target"));
    }

    void argumentLogLinesNeverShowTheSecret()
    {
        MessageRecorder recorder;
        DeployTool tool(QStringLiteral("usa"));
        QVERIFY(tool.parseCommandLine(
            withProgram({"--launcherPath=/in/l", "--pluginPath=/a", "--pluginPath=/b",
                         "--labSecret=pssst-0451", "--agreeEula=true", "--useCid=true"})));
        // Compared whole and in order, so an option added to the log needs its line here.
        // labSecret has none, not even an empty one.
        const QStringList expected{
            "Start parsed command-line arguments:",
            "Arg: launcherPath: /in/l",
            "Arg: renderPath: ",
            "Arg: litePath: ",
            "Arg: pluginPaths: /a, /b",
            "Arg: logDirPath: ",
            "Arg: workspacePath: ",
            "Arg: installPath: ",
            "Arg: agreeEula: true",
            "Arg: isForCurrentUser: true",
            "Arg: useCid: true",
        };
        // Takes the last 11 info messages, the length of the expected block: others may come
        // before it, but none after it.
        QCOMPARE(recorder.texts(QtInfoMsg).mid(recorder.texts(QtInfoMsg).size() - expected.size()), expected);
        QVERIFY(!recorder.containsText("pssst-0451"));
        // Parsing has no deployment log yet.
        QVERIFY(tool.deployLogPath.isEmpty());
    }

    void parseFailures_data()
    {
        QTest::addColumn<QStringList>("args");
        // agreeEula stands last, so there is no argument left to serve as its value.
        QTest::newRow("value missing at the end") << QStringList{"--launcherPath=/x", "--agreeEula"};
        QTest::newRow("unknown option") << QStringList{"--agreeEula=true", "--bogus=1"};
        // The region is given to the constructor and is no option of this parser, so it must be
        // taken out of the list before parsing.
        QTest::newRow("a region argument left in the list")
            << QStringList{"--region=usa", "--agreeEula=true"};
    }

    void parseFailures()
    {
        QFETCH(QStringList, args);
        MessageRecorder recorder;
        DeployTool tool(QStringLiteral("usa"));
        QVERIFY(!tool.parseCommandLine(withProgram(args)));
        const QStringList errors = recorder.texts(QtCriticalMsg);
        // One error and no argument block: a failed parse logs nothing that looks like accepted
        // settings.
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith("Error parsing arguments: "), qPrintable(errors.first()));
        QVERIFY(!recorder.containsText("Start parsed command-line arguments:"));
    }

    // The help option neither ends the parse nor makes it fail; an option after it still takes
    // effect.
    void helpAllIsAcceptedAndParsingGoesOn()
    {
        MessageRecorder recorder;
        DeployTool tool(QStringLiteral("usa"));
        QVERIFY(tool.parseCommandLine(withProgram({"--help-all", "--launcherPath=/x"})));
        QCOMPARE(tool.launcherPath, QString("/x"));
    }

    // The file is read more freely than the command line: 1 and yes mean true here. The test
    // passes --agreeEula=true as well, so a false result shows that the file's value replaced it,
    // a blank one included, while a missing key leaves it alone.
    void configTruthValues_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("expected");
        QTest::newRow("1") << "agreeEula=1" << true;
        QTest::newRow("yes") << "agreeEula=yes" << true;
        QTest::newRow("TRUE") << "agreeEula=TRUE" << true;
        QTest::newRow("False") << "agreeEula=False" << false;
        QTest::newRow("0") << "agreeEula=0" << false;
        QTest::newRow("present but empty") << "agreeEula=" << false;
        QTest::newRow("absent keeps the command line") << "installPath=/x" << true;
    }

    void configTruthValues()
    {
        QFETCH(QString, line);
        const QString config = writeConfig("truth.ini", {line});
        MessageRecorder recorder;
        DeployTool tool(QStringLiteral("usa"));
        QVERIFY(tool.parseCommandLine(withProgram({"--agreeEula=true", "--configPath=" + config})));
        QTEST(tool.agreeEula, "expected");
    }

    // Each kind of setting has its own rule. installPath is replaced; the blank renderPath is not
    // and keeps /cli/render. Plugins from the file replace the whole command-line list, and their
    // numbers are read from 1 up to the first gap: pluginPath1 is taken, pluginPath2 is missing,
    // so pluginPath3 is never reached.
    void configOverridesTheCommandLine()
    {
        const QString config = writeConfig("override.ini", {
                                                               "installPath=/from/ini",
                                                               "renderPath=",
                                                               "pluginPath1=/ini/p1",
                                                               "pluginPath3=/ini/p3",
                                                               "isForCurrentUser=false",
                                                               "labSecret=ini-secret",
                                                           });
        MessageRecorder recorder;
        DeployTool tool(QStringLiteral("usa"));
        QVERIFY(tool.parseCommandLine(
            withProgram({"--installPath=/from/cli", "--renderPath=/cli/render", "--pluginPath=/cli/p",
                         "--pluginPath=/cli/q", "--configPath", config})));
        QCOMPARE(tool.installPath, QString("/from/ini"));
        QCOMPARE(tool.renderPath, QString("/cli/render"));
        QCOMPARE(tool.pluginPaths, QStringList{"/ini/p1"});
        QCOMPARE(tool.isForCurrentUser, false);
        QCOMPARE(tool.labSecret, QString("ini-secret"));
        QVERIFY(recorder.texts(QtInfoMsg).contains("Loaded configuration from: " + config));
        // The argument lines are logged after the file has been merged in, so they show the value
        // in force and not /from/cli.
        QVERIFY(recorder.texts(QtInfoMsg).contains("Arg: installPath: /from/ini"));
        QVERIFY(!recorder.containsText("ini-secret"));
    }

    // Numbering that starts at 2 counts as no plugins at all, so the list from the command line
    // stays.
    void configWithoutPluginKeysKeepsTheCommandLinePlugins()
    {
        const QString config = writeConfig("noplugins.ini", {"pluginPath2=/ini/p2"});
        MessageRecorder recorder;
        DeployTool tool(QStringLiteral("usa"));
        QVERIFY(tool.parseCommandLine(withProgram({"--pluginPath=/cli/p", "--configPath=" + config})));
        QCOMPARE(tool.pluginPaths, QStringList{"/cli/p"});
    }

    // A missing file is an error in the log but not a failed parse: the call returns true and the
    // command line's values stand.
    void missingConfigFileIsLoggedAndParsingGoesOn()
    {
        const QString missing = TestSandbox::instance()->tmp() + "/nowhere/deploy.ini";
        MessageRecorder recorder;
        DeployTool tool(QStringLiteral("usa"));
        QVERIFY(tool.parseCommandLine(withProgram({"--installPath=/cli", "--configPath=" + missing})));
        QCOMPARE(tool.installPath, QString("/cli"));
        QCOMPARE(recorder.texts(QtCriticalMsg), QStringList{"Config file not found: " + missing});
    }

    // The workspace stored under libPath/Dir in the launcher's usr.ini wins over --workspacePath,
    // and the user is told so by a warning.
    void recordedWorkspaceReplacesTheChosenOne()
    {
        const QString recorded = TestSandbox::instance()->root() + "/Recorded WorkSpace";
        QVERIFY(QDir().mkpath(recorded));
        const QString ini = SystemUtils::launcherDataDir() + "/usr/usr.ini";
        QVERIFY(QDir().mkpath(QFileInfo(ini).absolutePath()));
        {
            // The scope ends before the parse because QSettings may hold changes back until its
            // destructor writes them to the file.
            QSettings settings(ini, QSettings::IniFormat);
            settings.setValue("libPath/Dir", recorded);
        }

        MessageRecorder recorder;
        DeployTool tool(QStringLiteral("usa"));
        const bool parsed = tool.parseCommandLine(withProgram({"--workspacePath=/mine"}));
        // Removed before the outcome is checked, since a failed check returns at once and would
        // leave the file for freeWorkspaceKeepsTheChosenOne, which needs it gone.
        QFile::remove(ini);
        QVERIFY(parsed);
        QCOMPARE(tool.workspacePath, recorded);
        QCOMPARE(recorder.texts(QtWarningMsg),
                 QStringList{"workspace path can not be custom, use exist workspace instead you input"});
    }

    // Each product's installer has its own option and its own configuration
    // keys for the path and the digest; none of them reaches another
    // product's installer.
    void eachInstallerHasItsOwnKeys_data()
    {
        QTest::addColumn<QString>("pathKey");
        QTest::addColumn<QString>("digestKey");
        QTest::addColumn<QString>("product");
        QTest::newRow("launcher") << "launcherPath" << "launcherMd5" << "launcher";
        QTest::newRow("render") << "renderPath" << "renderMd5" << "render";
        QTest::newRow("lite") << "litePath" << "liteMd5" << "lite";
    }

    void eachInstallerHasItsOwnKeys()
    {
        QFETCH(QString, pathKey);
        QFETCH(QString, digestKey);
        QFETCH(QString, product);
        // Puts the three paths side by side, so that a value in the wrong field shows as clearly
        // as one that is missing.
        const auto installers = [](const DeployTool &tool) {
            return QMap<QString, QString>{
                {"launcher", tool.launcherPath}, {"render", tool.renderPath}, {"lite", tool.litePath}};
        };

        {
            MessageRecorder recorder;
            DeployTool tool(QStringLiteral("usa"));
            QVERIFY(tool.parseCommandLine(withProgram({"--" + pathKey + "=/cli/setup"})));
            QMap<QString, QString> expected{{"launcher", ""}, {"render", ""}, {"lite", ""}};
            expected[product] = "/cli/setup";
            QCOMPARE(installers(tool), expected);
            QVERIFY(recorder.texts(QtInfoMsg).contains("Arg: " + pathKey + ": /cli/setup"));
        }

        // From the file: beside it, and vouched for by its digest.
        const QString folder = TestSandbox::instance()->tmp() + "/keys-" + product;
        QVERIFY(QDir().mkpath(folder));
        QFile setup(folder + "/setup.exe");
        QVERIFY(setup.open(QIODevice::WriteOnly));
        setup.close();
        // Not the digest of the empty setup.exe, and still the parse must succeed: at this point
        // it is recorded, not compared. The mixed case shows that it is stored in lower case.
        const QString digest = "0123456789ABCDEF0123456789abcdef";
        const QString config = folder + "/deploy.ini";
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Text));
        file.write(("[InstallConfig]\n" + pathKey + "=setup.exe\n" + digestKey + "=" + digest + "\n").toUtf8());
        file.close();

        MessageRecorder recorder;
        DeployTool tool(QStringLiteral("usa"));
        QVERIFY(tool.parseCommandLine(withProgram({"--configPath=" + config})));
        // The bare name setup.exe is taken relative to the folder of the INI file, not to the
        // current directory.
        const QString resolved = QFileInfo(setup).absoluteFilePath();
        QMap<QString, QString> expected{{"launcher", ""}, {"render", ""}, {"lite", ""}};
        expected[product] = resolved;
        QCOMPARE(installers(tool), expected);
        // The digest is filed under the resolved path, not under the product's name or the text in
        // the file. The whole hash is compared, so an entry for another installer would fail too.
        QCOMPARE(tool.expectedMd5, (QHash<QString, QString>{{resolved, digest.toLower()}}));
    }

    // With no usr.ini in place the chosen path stays as given and nothing is warned about.
    void freeWorkspaceKeepsTheChosenOne()
    {
        MessageRecorder recorder;
        DeployTool tool(QStringLiteral("usa"));
        QVERIFY(tool.parseCommandLine(withProgram({"--workspacePath=/mine"})));
        QCOMPARE(tool.workspacePath, QString("/mine"));
        QVERIFY(recorder.texts(QtWarningMsg).isEmpty());
    }
};

ZORV_TEST_GUILESS_MAIN(TestDeployOptions)
#include "tst_deploy_options.moc"
