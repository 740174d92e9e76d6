/*
 * Runs the built sample installers as child processes, first singly inside a throwaway Machine,
 * then together through DeployTool. Machine redirects the program, data, registry and temporary
 * folders through environment variables, so a run is judged by its exit code and by the files it
 * leaves. Settings made with qputenv reach the installers because the child environment is copied
 * from this process at each run. The engine test uses no Machine: it installs into the sandbox of
 * this process, from copies signed by m_signer, which initTestCase has to set up first.
 */
#include "deploy_tool.h"
#include "test_pki.h"
#include "system_utils.h"
#include "test_sandbox.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <memory>

namespace {

QString sampleInstaller(const QString &name)
{
    return TestSandbox::binaryDir() + QStringLiteral("/sample-installers/") + name;
}

// A file that cannot be opened reads as empty, so a comparison with expected text fails instead of
// needing a check of its own.
QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A machine of its own for one installer process: its Program Files and
// data folders, registry roots and temporary folder.
class Machine final
{
public:
    bool isValid() const { return m_dir.isValid(); }
    QString path(const QString &sub) const { return m_dir.path() + QLatin1Char('/') + sub; }

    // Data rows are built before a Machine exists, so they write {root} where its folder will be.
    // The text is taken by value, and the row's own string stays unchanged.
    QString expand(QString text) const { return text.replace(QLatin1String("{root}"), m_dir.path()); }

    // Starts from the current environment, so variables such as ZORV_SAMPLE_INSTALL_MS pass
    // through, and only the folders are replaced.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZORV_PROGRAM_FILES"), path(QStringLiteral("programs")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
        env.insert(QStringLiteral("ZORV_REGISTRY_USER_ROOT"), path(QStringLiteral("registry/user")));
        env.insert(QStringLiteral("ZORV_REGISTRY_MACHINE_ROOT"), path(QStringLiteral("registry/machine")));
        env.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("tmp")));
        return env;
    }

    // Returns the program's exit code, -1 when it did not start or finish within a minute, or -2
    // when it crashed. The negative values keep these cases apart from the installers' own codes 0
    // to 5 that the tests expect.
    int run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr) const
    {
        // TMPDIR must name an existing folder, and a new Machine is empty.
        QDir().mkpath(path(QStringLiteral("tmp")));
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(program, arguments);
        if (!process.waitForFinished(60000))
            return -1;
        if (output)
            *output = process.readAllStandardOutput();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }

    // Every file below the machine's folder, relative to it.
    QStringList files() const
    {
        QStringList out;
        QDirIterator it(m_dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            out << it.next().mid(m_dir.path().size() + 1);
        // The iterator promises no order, so the list is sorted to be the same from run to run.
        out.sort();
        return out;
    }

private:
    // The X characters are replaced to give a unique name, so machines do not share state. The
    // folder is removed with the object.
    QTemporaryDir m_dir{TestSandbox::instance()->root() + QStringLiteral("/machine-XXXXXX")};
};

// A registry key is stored here as a JSON file whose members are its values. A missing or
// unreadable file gives an empty object, and a value looked up in it reads as an empty string.
QJsonObject registryKey(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
}

// The option list for the render installer. Options with nothing to pass are still present with an
// empty value, so the installer has to accept them in that form.
QStringList dashOptions(const QString &installPath, bool currentUser)
{
    return {"-agreeEula=true",
            currentUser ? "-isForCurrentUser=true" : "-isForCurrentUser=false",
            "-workspacePath=",
            "-labSecret=",
            "-installPath=" + installPath,
            "-silent=true",
            "-logPath=",
            "-useCommand=true"};
}

} // namespace

// The sample installers towards the deployment engine: argument lists,
// scope, refusals, and what they leave for the post-install checks.
class TestSampleInstallers : public QObject
{
    Q_OBJECT

private:
    TestSigner m_signer;

private slots:
    void initTestCase()
    {
        // Set before the first installer runs, since each child takes its copy of the environment
        // when it starts.
        qputenv("ZORV_SAMPLE_INSTALL_MS", "100");
        QVERIFY2(m_signer.setUp(TestSandbox::instance()->root()), qPrintable(m_signer.error()));
        for (const char *name : {"ZorvLauncherSetup", "ZorvRenderSetup", "ZorvLiteSetup"})
            QVERIFY2(QFileInfo(sampleInstaller(name)).isExecutable(), name);
    }

    // Rows differ in scope and in spelling: the lite switches come in lower and upper case, and
    // the launcher gets TRUE in capitals. The current-user rows expect the record below
    // registry/user, the others below registry/machine. Render goes where -installPath says, while
    // the launcher and lite rows name no folder and expect a default one.
    void scope_data()
    {
        QTest::addColumn<QString>("installer");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("record"); // the key file with InstallPath and Version

        QTest::newRow("lite, current user")
            << "ZorvLiteSetup" << QStringList{"/sp-", "/silent", "/currentuser", "/norestart", "/VERYSILENT"}
            << "{root}/data/Zorv/Zorv Lite/ZorvLite.exe"
            << "{root}/registry/user/Software/Zorv/Zorv Lite.json";
        QTest::newRow("lite, all users")
            << "ZorvLiteSetup" << QStringList{"/SP-", "/SILENT", "/ALLUSERS", "/NORESTART", "/VERYSILENT"}
            << "{root}/programs/Zorv/Zorv Lite/ZorvLite.exe"
            << "{root}/registry/machine/Software/Zorv/Zorv Lite.json";
        QTest::newRow("render, current user")
            << "ZorvRenderSetup" << dashOptions("{root}/apps/Zorv Render", true)
            << "{root}/apps/Zorv Render/zorv_launcher.exe"
            << "{root}/registry/user/Software/Zorv Render/Render.json";
        QTest::newRow("render, all users, install source")
            << "ZorvRenderSetup"
            << dashOptions("{root}/apps/Render", false) + QStringList{"-installSource=setup"}
            << "{root}/apps/Render/zorv_launcher.exe"
            << "{root}/registry/machine/Software/Zorv Render/Render.json";
        QTest::newRow("launcher, all users")
            << "ZorvLauncherSetup" << QStringList{"-agreeEula=TRUE",  "-isForCurrentUser=false",
                                                  "-workspacePath=",  "-labSecret=",
                                                  "-silent=true",     "-logPath=",
                                                  "-useCommand=true", "-useCid=true"}
            << "{root}/programs/Zorv/Zorv Launcher/ZorvLauncher.exe"
            << "{root}/registry/machine/Software/Zorv/Zorv Launcher.json";
    }

    void scope()
    {
        QFETCH(QString, installer);
        QFETCH(QStringList, arguments);
        QFETCH(QString, program);
        QFETCH(QString, record);

        Machine machine;
        QVERIFY(machine.isValid());
        for (QString &argument : arguments)
            argument = machine.expand(argument);
        program = machine.expand(program);

        QCOMPARE(machine.run(sampleInstaller(installer), arguments), 0);
        QVERIFY(QFileInfo(program).isExecutable());
        // The folder is taken from the program found on disk, so the recorded InstallPath must
        // point at the place where the files really went.
        const QString folder = QFileInfo(program).absolutePath();
        QCOMPARE(registryKey(machine.expand(record)).value("InstallPath").toString(), folder);
        QCOMPARE(readAll(machine.path("tmp/zorv_install_progress.txt")).trimmed(), QStringLiteral("100"));

        // The program it leaves behind runs and knows what it is.
        QByteArray output;
        // Runs with the same redirected environment as the installer did.
        QCOMPARE(machine.run(program, {}, &output), 0);
        QVERIFY2(output.contains(" (sample build) is running"), output.constData());
    }

    // The rows tie each exit code to a reason: 3 for an agreement not given, 4 for a run that is
    // not silent, 2 for arguments that are unknown, incomplete or unusable. The value 1 does not
    // count as agreement, although TRUE does in the scope rows.
    void refusals_data()
    {
        QTest::addColumn<QString>("installer");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");

        QTest::newRow("launcher, agreement refused")
            << "ZorvLauncherSetup" << QStringList{"-agreeEula=false", "-silent=true"} << 3;
        QTest::newRow("launcher, agreement as 1")
            << "ZorvLauncherSetup" << QStringList{"-agreeEula=1", "-silent=true"} << 3;
        QTest::newRow("launcher, not silent")
            << "ZorvLauncherSetup" << QStringList{"-agreeEula=true", "-silent=false"} << 4;
        QTest::newRow("unknown option")
            << "ZorvLauncherSetup" << QStringList{"-agreeEula=true", "-silent=true", "-colour=blue"} << 2;
        QTest::newRow("option without a value")
            << "ZorvLauncherSetup" << QStringList{"-agreeEula", "-silent=true"} << 2;
        QTest::newRow("render without install path")
            << "ZorvRenderSetup" << QStringList{"-agreeEula=true", "-silent=true", "-installPath="} << 2;
        QTest::newRow("render, relative install path")
            << "ZorvRenderSetup" << QStringList{"-agreeEula=true", "-silent=true", "-installPath=Zorv Render"}
            << 2;
        QTest::newRow("render, slash switches") << "ZorvRenderSetup" << QStringList{"/silent"} << 2;
        QTest::newRow("lite, not silent") << "ZorvLiteSetup" << QStringList{"/sp-", "/currentuser"} << 4;
        QTest::newRow("lite, unknown switch") << "ZorvLiteSetup" << QStringList{"/silent", "/DIR=x"} << 2;
    }

    void refusals()
    {
        QFETCH(QString, installer);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);

        Machine machine;
        QVERIFY(machine.isValid());
        QCOMPARE(machine.run(sampleInstaller(installer), arguments), exitCode);
        // Nothing but its own log, which says why.
        const QStringList files = machine.files();
        // One file in the whole machine means no program, no registry record and no progress file,
        // so the refusal came before any installation step.
        QCOMPARE(files.size(), 1);
        QVERIFY2(files.first().startsWith("tmp/ZorvLogs/") && files.first().endsWith("_setup.log"),
                 qPrintable(files.first()));
        QVERIFY(readAll(machine.path(files.first())).contains(" refused: "));
    }

    void failsWhenAsked()
    {
        Machine machine;
        QVERIFY(machine.isValid());
        // Names one product, so the render installer must still succeed while the variable is set.
        qputenv("ZORV_SAMPLE_INSTALL_FAIL", "ZorvLite");
        const int renderExit =
            machine.run(sampleInstaller("ZorvRenderSetup"), dashOptions(machine.path("apps/Render"), false));
        const int liteExit = machine.run(sampleInstaller("ZorvLiteSetup"), {"/silent", "/allusers"});
        // Removed before the comparisons: a failing QCOMPARE leaves the function at once, and the
        // variable would then spoil the tests that follow.
        qunsetenv("ZORV_SAMPLE_INSTALL_FAIL");
        QCOMPARE(renderExit, 0);
        QCOMPARE(liteExit, 5);
        // Both installers write the same progress file, so this is what the later, failed lite run
        // left: it stopped at 40 and did not reach 100.
        QCOMPARE(readAll(machine.path("tmp/zorv_install_progress.txt")).trimmed(), QStringLiteral("40"));
        QVERIFY(!QFile::exists(machine.path("registry/machine/Software/Zorv/Zorv Lite.json")));
    }

    // The whole run of the engine, post-install checks included, with signed
    // copies; afterwards the records read back as a re-installation.
    void deployedByTheEngine()
    {
        QTemporaryDir work(TestSandbox::instance()->root() + QStringLiteral("/work-XXXXXX"));
        QVERIFY(work.isValid());
        QStringList signedCopies;
        for (const char *name : {"ZorvLauncherSetup", "ZorvRenderSetup", "ZorvLiteSetup"}) {
            const QString copy = work.filePath(name);
            // Signing is done on copies, which leaves the built installers as the other tests use
            // them.
            QVERIFY(QFile::copy(sampleInstaller(name), copy));
            QVERIFY2(m_signer.sign(copy), qPrintable(m_signer.error()));
            signedCopies << copy;
        }
        // A distinctive text, so that the search through the logs further down cannot match it by
        // chance.
        const QString secret = QStringLiteral("lab-secret-7f3a");
        const QString workspace = TestSandbox::instance()->home() + QStringLiteral("/Zorv WorkSpace");
        const QString renderFolder = SystemUtils::defaultInstallPath(false, QStringLiteral("Zorv Render"));

        auto tool = std::make_unique<DeployTool>(QStringLiteral("test"));
        tool->agreeEula = true;
        tool->isForCurrentUser = false;
        tool->launcherPath = signedCopies.at(0);
        tool->renderPath = signedCopies.at(1);
        tool->litePath = signedCopies.at(2);
        // Only the render folder is passed on. Lite is expected in its own default folder, which
        // is checked below.
        tool->installPath = renderFolder;
        tool->workspacePath = workspace;
        tool->labSecret = secret;
        tool->logDirPath = work.filePath("logs");
        // Connected before the run starts. The return value of installSelectedProducts is not the
        // outcome; that arrives later as the first argument of installCompleted.
        QSignalSpy completed(tool.get(), &DeployTool::installCompleted);
        QVERIFY(tool->installSelectedProducts());
        QVERIFY(completed.wait(60000));
        QCOMPARE(completed.first().first().toBool(), true);

        QString launcher;
        QVERIFY(SystemUtils::findInstalledLauncher(&launcher));
        QCOMPARE(launcher,
                 SystemUtils::defaultLauncherInstallDir(false) + QStringLiteral("/ZorvLauncher.exe"));
        QVERIFY(!SystemUtils::isFirstInstall());
        // Starts as true, so the check below passes only if the call really sets it to false.
        bool isDefault = true;
        QCOMPARE(SystemUtils::workspacePath(&isDefault), workspace);
        QVERIFY(!isDefault);
        QVERIFY(
            QFileInfo(SystemUtils::defaultInstallPath(false, QStringLiteral("Zorv Lite")) + "/ZorvLite.exe")
                .isExecutable());

        // The two named logs must exist first; otherwise an empty folder would pass the search for
        // the secret without proving anything.
        const QStringList logs = QDir(work.filePath("logs")).entryList(QDir::Files);
        QVERIFY(logs.contains("ZorvLauncher_setup.log") && logs.contains("ZorvRender_setup.log"));
        for (const QString &log : logs)
            QVERIFY2(!readAll(work.filePath("logs/" + log)).contains(secret), qPrintable(log));

        // No environment is set, so the launcher inherits the sandbox of this process and looks
        // for the installed products there.
        QProcess run;
        run.start(launcher, QStringList());
        QVERIFY(run.waitForFinished(30000));
        QCOMPARE(run.exitCode(), 0);
        const QString report = QString::fromUtf8(run.readAllStandardOutput());
        QVERIFY2(report.contains("Zorv Launcher 1.4.2 (sample build) is running"), qPrintable(report));
        // The launcher was not told this folder on its command line, so the line shows that it
        // found the render installation by itself, with the scope chosen above.
        QVERIFY2(report.contains("Zorv Render 2.3.0 in " + renderFolder + " (all users)"),
                 qPrintable(report));
        // The launcher also logs its own path on starting, in the data folder that SystemUtils
        // works out for this process.
        QVERIFY(
            readAll(SystemUtils::launcherDataDir() + "/logs/launcher.log").contains("started: " + launcher));
    }
};

ZORV_TEST_GUILESS_MAIN(TestSampleInstallers)
#include "tst_sample_installers.moc"
