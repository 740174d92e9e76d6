/*
 * Checks how the deploy tool starts. The argument functions and the choice of the key's folder are
 * called directly and judged by what they return; the rest runs the built tool as a child process
 * and looks at its exit code, its standard error or, in window mode, the log it writes to the
 * sandbox's temporary folder. A separate holder process occupies the single-instance key for the
 * refusal test. As a live instance makes the tool refuse to run, children must be gone before the
 * next one starts.
 */
#include "instance_key_folder.h"
#include "startup.h"
#include "test_sandbox.h"

#include <QtTest>

namespace {

QString toolPath()
{
    return TestSandbox::binaryDir() + "/bin/ZorvDeployTool";
}

struct RunResult
{
    // Stays -1 when the run did not finish, so a comparison with the expected exit code fails.
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the tool to its end and returns exit code and both output streams. A run that exceeds
// timeoutMs is killed and waited for, so it does not live on into the next test.
RunResult runTool(const QStringList &args, int timeoutMs = 30000,
                  const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(toolPath(), args);
    RunResult r;
    // Also false when the tool could not be started at all, so "timed out" covers that case too.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = "timed out";
        return r;
    }
    r.exitCode = p.exitCode();
    // While waiting, QProcess has moved both pipes into its own buffers, so much output cannot
    // block the child and is still there after its exit.
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void prescan_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("cli");
        QTest::addColumn<int>("regionIndex");
        QTest::addColumn<QString>("region");

        // Only an argument that begins with a dash and is not a --region= one selects command-line
        // mode. Indexes count from the program name at 0, and -1 means that no region was given.
        QTest::newRow("no arguments") << QStringList{"tool"} << false << -1 << "";
        QTest::newRow("region only") << QStringList{"tool", "--region=cn"} << false << 1 << "cn";
        QTest::newRow("empty region") << QStringList{"tool", "--region="} << false << 1 << "";
        QTest::newRow("region and options")
            << QStringList{"tool", "--region=cn2", "--launcherPath=x", "--agreeEula"} << true << 1 << "cn2";
        // The positions are tool 0, --region=usa 1, -x 2 and --region=cn 3, so the last region
        // gives index 3 and "cn". It is -x that turns on command-line mode.
        QTest::newRow("two regions, last wins")
            << QStringList{"tool", "--region=usa", "-x", "--region=cn"} << true << 3 << "cn";
        QTest::newRow("lone dash") << QStringList{"tool", "-"} << true << -1 << "";
        QTest::newRow("help") << QStringList{"tool", "-h"} << true << -1 << "";
        QTest::newRow("slash option") << QStringList{"tool", "/x"} << false << -1 << "";
        QTest::newRow("bare path") << QStringList{"tool", "C:/setup"} << false << -1 << "";
        // The prefix is compared with case, so this is no region but an ordinary dash argument:
        // index -1, and command-line mode.
        QTest::newRow("case-sensitive prefix") << QStringList{"tool", "--REGION=cn"} << true << -1 << "";
        QTest::newRow("executable path ignored") << QStringList{"-odd-name"} << false << -1 << "";
    }

    void prescan()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, cli);
        QFETCH(int, regionIndex);
        QFETCH(QString, region);
        const StartupScan scan = prescanArguments(args);
        QCOMPARE(scan.commandLineMode, cli);
        QCOMPARE(scan.regionArgIndex, regionIndex);
        QCOMPARE(scan.regionCode, region);
        // Presence follows the index and not the code, so "--region=" with nothing behind it still
        // counts as a region given.
        QCOMPARE(scan.hasRegion, regionIndex >= 0);
    }

    // Only the argument at the given index is removed: here 3, the region that won, while
    // --region=usa at 1 stays. An index of -1, for no region, or one past the end, such as 99,
    // leaves the list as it is.
    void engineArgumentsLoseOnlyTheConsumedRegion()
    {
        const QStringList args{"tool", "--region=usa", "-a", "--region=cn", "-b"};
        QCOMPARE(argumentsForEngine(args, prescanArguments(args).regionArgIndex),
                 (QStringList{"tool", "--region=usa", "-a", "-b"}));
        QCOMPARE(argumentsForEngine(args, -1), args);
        QCOMPARE(argumentsForEngine(args, 99), args);
    }

    void commandLineBanner()
    {
        // The -x is needed because a region alone would start window mode, which does not end by
        // itself.
        const RunResult r = runTool({"--region=cn2", "-x"});
        const QStringList lines = r.err.split('\n');
        // Checked before the at() calls, which must not get an index past the end, and it shows
        // the real output on failure.
        QVERIFY2(lines.size() >= 3, qPrintable(r.err));
        QCOMPARE(lines.at(0), QString("[INFO] -------------Running in CLI mode -------------"));
        QCOMPARE(lines.at(1), QString("[INFO] -------------Region: \"cn2\" -------------"));
        QCOMPARE(lines.at(2), QString("[INFO] -------------Version: \"1.0.1.0020\" -------------"));
        QCOMPARE(r.exitCode, 1);
    }

    // Under sudo, ssh or a service manager DISPLAY often names a display that
    // cannot be reached; command-line mode needs none and opens none.
    void commandLineModeNeverOpensADisplay_data()
    {
        QTest::addColumn<QStringList>("variables");
        QTest::newRow("unreachable X display") << QStringList{"DISPLAY=:97"};
        QTest::newRow("X platform asked for") << QStringList{"DISPLAY=:97", "QT_QPA_PLATFORM=xcb"};
        QTest::newRow("unreachable Wayland display") << QStringList{"WAYLAND_DISPLAY=zorv-nowhere-97"};
    }

    // Compares two runs that differ only in their display variables, so an attempt to reach the
    // display would show up as a different exit code or different output. The three variables are
    // first taken out of the inherited environment, so the desktop the tests run on has no
    // influence.
    void commandLineModeNeverOpensADisplay()
    {
        QFETCH(QStringList, variables);
        QProcessEnvironment bare = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            bare.remove(name);
        QProcessEnvironment withDisplay = bare;
        // Splits at the first '=' only: "DISPLAY=:97" becomes the name DISPLAY and the value
        // ":97", and a value could itself contain '='.
        for (const QString &variable : variables)
            withDisplay.insert(variable.section('=', 0, 0), variable.section('=', 1));

        // The launcher does not exist, so the run ends by itself with a known error.
        const QStringList args{"-agreeEula=true", "-launcherPath=/nonexistent"};
        // The deployment log's name carries the time of the run.
        const auto timeless = [](QString text) {
            // Replaces four digits followed by five groups of an underscore and two digits, as in
            // 0000_11_22_33_44_55. Two runs in different seconds would otherwise never compare
            // equal.
            return text.replace(QRegularExpression(R"(\d{4}(_\d\d){5})"), "<time>");
        };
        const RunResult without = runTool(args, 30000, bare);
        const RunResult with = runTool(args, 30000, withDisplay);
        QCOMPARE(without.exitCode, 1);
        // Makes sure that the run got as far as looking for the installer. Without this, two runs
        // that both broke off early would compare as equal.
        QVERIFY2(without.err.contains("[ERROR] Installer not found for ZorvLauncher: /nonexistent"),
                 qPrintable(without.err));
        QCOMPARE(with.exitCode, without.exitCode);
        QCOMPARE(timeless(with.err), timeless(without.err));
        QCOMPARE(with.out, without.out);
    }

    void windowModeArgumentsWriteTheLogHeader_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("none") << QStringList{};
        QTest::newRow("bare path") << QStringList{"C:/somewhere"};
        QTest::newRow("slash option") << QStringList{"/x"};
    }

    void windowModeArgumentsWriteTheLogHeader()
    {
        QFETCH(QStringList, args);
        const QString logDir = TestSandbox::instance()->tmp() + "/ZorvLogs";
        // With the old logs gone, a single matching log can only come from this run, which readLog
        // counts on.
        QDir(logDir).removeRecursively();

        // The window stays open, so the test reads the log while it runs.
        QProcess tool;
        tool.start(toolPath(), args);
        QVERIFY(tool.waitForStarted());
        // Gives an empty list until exactly one log exists and can be opened, so it can be polled
        // at any point of the start.
        const auto readLog = [&] {
            const QStringList logs = QDir(logDir).entryList({"deploy_tool_*.log"}, QDir::Files);
            QFile f(logs.isEmpty() ? QString() : logDir + '/' + logs.first());
            return logs.size() == 1 && f.open(QIODevice::ReadOnly | QIODevice::Text)
                       ? QString::fromLocal8Bit(f.readAll()).split('\n')
                       : QStringList();
        };
        // The text after the last newline counts as an entry too, so 9 entries mean 8 finished
        // lines, and the indexes 0 to 7 used below are complete.
        QTRY_VERIFY_WITH_TIMEOUT(readLog().size() > 8, 20000);
        tool.kill();
        // Once the process is gone the log no longer changes, and the next row starts with no
        // other window instance around.
        tool.waitForFinished();
        QVERIFY2(!tool.readAllStandardError().contains("Running in CLI mode"), "window arguments chose CLI mode");

        const QStringList lines = readLog();
        QVERIFY(lines.at(0).endsWith("[INFO] " + QString(50, '=')));
        QVERIFY(lines.at(1).endsWith("[INFO] Application started: \"deploy_tool\""));
        QVERIFY(lines.at(2).contains("[INFO] Log file: \"" + logDir + "/deploy_tool_"));
        QVERIFY(lines.at(3).endsWith("[INFO] Version: \"1.0.1.0020\""));
        QVERIFY(lines.at(4).contains("[INFO] Arguments: \""));
        QVERIFY(lines.at(5).endsWith("[INFO] " + QString(50, '=')));
        // A test build's warning follows the header; it is no part of it.
        QVERIFY(lines.at(6).endsWith("[WARN] Built with ZORV_RUNTIME_OVERRIDES: settings may come from the "
                                     "environment (not for release)"));
        QVERIFY(lines.at(7).endsWith("[DEBUG] Running in GUI mode"));
    }

    // The key's folder, in order: the runtime folder, /run for root, a
    // private folder in the home; each only when nobody else can write to it.
    void instanceKeyFolder_data()
    {
        QTest::addColumn<QString>("runtime"); // "private", "open" or "unset"
        QTest::addColumn<bool>("root");
        QTest::addColumn<QString>("run"); // "private" or "open"
        QTest::addColumn<QString>("home"); // "private", "open" or "link"
        QTest::addColumn<QString>("expected"); // "runtime", "run", "home" or "none"

        QTest::newRow("runtime folder first") << "private" << true << "private" << "private" << "runtime";
        QTest::newRow("root without a runtime folder") << "unset" << true << "private" << "private" << "run";
        QTest::newRow("root, runtime folder open to others") << "open" << true << "private" << "private" << "run";
        // The /run folder is private in this row too, but it is passed over because it is meant
        // for root only.
        QTest::newRow("user without a runtime folder") << "unset" << false << "private" << "private" << "home";
        QTest::newRow("user, runtime folder open to others") << "open" << false << "private" << "private" << "home";
        QTest::newRow("root, /run open to others") << "unset" << true << "open" << "private" << "home";
        // Nothing is left here: the runtime folder and the home are open to others, and /run does
        // not count without root. The answer is an empty path.
        QTest::newRow("home open to others") << "open" << false << "private" << "open" << "none";
        QTest::newRow("a link in place of the home's folder") << "unset" << false << "private" << "link" << "none";
    }

    // Builds the places inside a temporary folder and passes root as a plain flag, so the rows for
    // root also run under an ordinary account.
    void instanceKeyFolder()
    {
        QFETCH(QString, runtime);
        QFETCH(bool, root);
        QFETCH(QString, run);
        QFETCH(QString, home);
        QFETCH(QString, expected);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Returns the new folder's path, or an empty string when it could not be created or given
        // its permissions.
        const auto folder = [&](const QString &name, const QString &kind) {
            const QString path = dir.filePath(name);
            // Qt's permission flags are hexadecimal digits for owner, user, group and others.
            // 0x7777 opens the folder to everybody, 0x7700 leaves group and others nothing.
            if (!QDir().mkpath(path) || !QFile::setPermissions(path, kind == "open" ? QFileDevice::Permissions(0x7777)
                                                                                  : QFileDevice::Permissions(0x7700)))
                return QString();
            return path;
        };
        InstanceKeyPlaces places;
        places.root = root;
        places.runtimeDir = runtime == "unset" ? QString() : folder("runtime", runtime);
        places.rootRunDir = folder("run", run);
        places.homeDir = folder("home", home);
        // The runtime folder is left out of this check, because an empty path is a valid value for
        // it in the "unset" rows.
        QVERIFY(!places.rootRunDir.isEmpty() && !places.homeDir.isEmpty());
        const QString homeFolder = places.homeDir + "/.zorv-deploy-tool";
        if (home == "link") {
            // The target is a real folder, so the refusal cannot come from a dangling link.
            QVERIFY(QDir().mkpath(dir.filePath("elsewhere")));
            QVERIFY(QFile::link(dir.filePath("elsewhere"), homeFolder));
        }

        const QString expectedPath = expected == "runtime" ? places.runtimeDir
                                     : expected == "run"   ? places.rootRunDir
                                     : expected == "home"  ? homeFolder
                                                           : QString();
        // Inside the class the plain name means this test method; the leading :: reaches the
        // function under test.
        QCOMPARE(::instanceKeyFolder(places), expectedPath);
        if (expected == "home")
            QCOMPARE(QFileInfo(homeFolder).permissions() & 0x0077, QFileDevice::Permissions());
    }

    // The key must be freed by the death of its holder, not by an orderly exit: kill() gives the
    // holder no chance to clean up.
    void secondInstanceRefusedOnlyWhileFirstLives()
    {
        QProcess holder;
        holder.start(TestSandbox::binaryDir() + "/tests/app/instance_holder", QStringList{});
        QVERIFY(holder.waitForStarted());
        // The holder prints its line only after trying for the key, so the tool must not be
        // started before that line is here.
        QTRY_VERIFY_WITH_TIMEOUT(holder.canReadLine() || holder.waitForReadyRead(100), 10000);
        QCOMPARE(holder.readLine().trimmed(), QByteArray("ready"));

        const RunResult refused = runTool({"--region=cn2", "-x"});
        QCOMPARE(refused.exitCode, 1);
        const QStringList lines = refused.err.split('\n', Qt::SkipEmptyParts);
        // Three banner lines and then the refusal: the tool must stop there and print nothing
        // more.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.at(3), QString("[ERROR] Another instance of Zorv Deploy Tool is already running."));

        holder.kill();
        QVERIFY(holder.waitForFinished());

        // Repeated because each run must also leave the key free for the next. Only the refusal
        // text is checked, not the exit code.
        for (int i = 0; i < 3; ++i) {
            const RunResult after = runTool({"-x"});
            QVERIFY2(!after.err.contains("Another instance"), qPrintable(after.err));
        }
    }
};

ZORV_TEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
