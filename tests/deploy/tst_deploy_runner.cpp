/*
 * Runs whole deployments with scripted installers and checks what the engine starts, reports and
 * records. A test sets up a DeployTool, writes installers into its folder, calls
 * installSelectedProducts and then lets the event loop turn, because the installers are processes
 * and the run goes on from their signals. Files serve as gates: an installer told to wait for a
 * path stays running until the test creates it, which fixes the order of events without relying on
 * timing. Afterwards the recorded calls, messages, signals and the DeployResult are compared. Two
 * tests move the engine to a worker thread, as the window does.
 */
#include "deploy_fixture.h"
#include "deploy_tool.h"
#include "interrupt_watch.h"
#include "message_recorder.h"
#include "test_sandbox.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

using Progress = QPair<QString, int>;

// Keeps the order of the reports and any repeats, which lastProgressIsSharedAcrossProducts needs
// to tell one report of 100 from two.
QList<Progress> progressOf(const QSignalSpy &spy, const QString &product)
{
    QList<Progress> result;
    for (const QList<QVariant> &args : spy) {
        if (args.at(0).toString() == product)
            result << Progress(product, args.at(1).toInt());
    }
    return result;
}

bool spyHas(const QSignalSpy &spy, const QString &product, int value)
{
    return progressOf(spy, product).contains(Progress(product, value));
}

// findChildren also looks below direct children. Finding no timer gives false, so the tests fail,
// and do not pass on nothing, if the polling timer is ever no longer a child of the tool.
bool noTimerRuns(const DeployTool &tool)
{
    const QList<QTimer *> timers = tool.findChildren<QTimer *>();
    for (const QTimer *t : timers) {
        if (t->isActive())
            return false;
    }
    return !timers.isEmpty();
}

// The complete argument list of a Lite or plugin installer, where scope is /allusers or
// /currentuser. The lists are compared whole, so the order counts.
QStringList slashSwitches(const QString &scope)
{
    return {"/sp-", "/silent", scope, "/norestart", "/VERYSILENT"};
}

// Unlike noTimerRuns, having no process at all counts as true: a run refused before its first
// installer has none.
bool noInstallerRuns(const DeployTool &tool)
{
    for (const QProcess *process : tool.findChildren<QProcess *>()) {
        if (process->state() != QProcess::NotRunning)
            return false;
    }
    return true;
}

// The text for an unreadable file equals no result, so the comparison fails and the report shows
// why.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// One product of a result as a row of a table writes it.
QString described(const ProductResult &p)
{
    // Indexed by the number of the outcome, so the names must stay in the order of the
    // enumerators; a new one needs its name here.
    static const char *const outcomes[] = {"notRun", "installed", "failed"};
    QStringList parts{p.name, QLatin1String(outcomes[int(p.outcome)])};
    // A crash shows its signal and never an exit code as well. A product that neither crashed nor
    // ran shows neither, as in "ZorvRender, notRun".
    if (p.crashed)
        parts << QStringLiteral("signal %1").arg(p.installerSignal);
    else if (p.ran)
        parts << QStringLiteral("exit %1").arg(p.installerExitCode);
    if (!p.message.isEmpty())
        parts << "message: " + p.message;
    if (!p.processError.isEmpty())
        parts << "process error: " + p.processError + " / " + p.processErrorReason;
    return parts.join(", ");
}

} // namespace

// Records what the engine reported, as the window would: in the receiver's
// own thread.
class Receiver final : public QObject
{
    Q_OBJECT

public:
    // One text for each report, in the order of arrival. The slots run in the receiver's thread
    // alone, so the list needs no lock.
    QStringList events;

public slots:
    void onInstallStarted(QString productName) { events << "started " + productName; }
    void onInstallProgress(QString productName, int progress)
    {
        events << QStringLiteral("progress %1 %2").arg(productName).arg(progress);
    }
    void onInstallCompleted(bool success) { events << (success ? "completed true" : "completed false"); }
    void onInstallError(QString productName, QString errorMessage)
    {
        events << "error " + productName + ": " + errorMessage;
    }
    void onFinished(const DeployResult &result) { events << (result.success ? "finished true" : "finished false"); }
};

// m_folder comes from DeployTestCase; the tests keep their installers, gate files, logs and
// install target inside it.
class TestDeployRunner : public DeployTestCase
{
    Q_OBJECT

private:
    // Sets what a run needs besides its installers. Without agreeEula the run is refused, and
    // without installPath Render fails. The tests that hand the engine to another thread create it
    // with new instead, because there deleteLater destroys it and a unique_ptr would delete it a
    // second time.
    std::unique_ptr<DeployTool> makeTool(const QString &region = QStringLiteral("cn")) const
    {
        auto tool = std::make_unique<DeployTool>(region);
        tool->agreeEula = true;
        tool->logDirPath = m_folder->path() + "/logs";
        tool->installPath = m_folder->path() + "/target";
        return tool;
    }

private slots:
    // One run with all five installers. The scripts of the Launcher and of Render leave behind the
    // program that the engine looks for after they exit; Lite and the plugins are not checked that
    // way and need no script.
    void everyKindInQueueOrder()
    {
        NEED_LAUNCHER_FOLDER();
        auto tool = makeTool(QStringLiteral("test"));
        tool->isForCurrentUser = false;
        tool->launcherPath = m_folder->signedInstaller("launcher", {"install-launcher"});
        tool->renderPath = m_folder->signedInstaller("render", {"touch-install zorv_launcher.exe"});
        tool->litePath = m_folder->signedInstaller("lite");
        tool->pluginPaths =
            QStringList{m_folder->signedInstaller("plugin-a"), m_folder->signedInstaller("plugin-b")};
        MessageRecorder recorder;
        QSignalSpy started(tool.get(), &DeployTool::installStarted);
        QSignalSpy progress(tool.get(), &DeployTool::installProgress);
        QSignalSpy completed(tool.get(), &DeployTool::installCompleted);

        // True says that the run has begun. Its outcome comes later through installCompleted, once
        // the event loop has taken it through all the installers.
        QVERIFY(tool->installSelectedProducts());
        QVERIFY(completed.wait(60000));
        QCOMPARE(completed.size(), 1);
        QCOMPARE(completed.first().first().toBool(), true);

        QStringList startedNames;
        for (const auto &args : started)
            startedNames << args.first().toString();
        QCOMPARE(startedNames, (QStringList{"ZorvLauncher", "ZorvRender", "ZorvLite", "ZorvDCCPlugin-1",
                                            "ZorvDCCPlugin-2"}));
        // None of these scripts writes a progress value, so the 100 comes from the engine itself
        // when a product is done.
        for (const QString &product : startedNames)
            QVERIFY2(spyHas(progress, product, 100), qPrintable(product));

        // isForCurrentUser is false, which Lite and the plugins receive as the switch /allusers,
        // while Launcher and Render receive it as a named argument.
        QCOMPARE(FakeInstaller::calls(tool->litePath), QList<QStringList>{slashSwitches("/allusers")});
        QCOMPARE(FakeInstaller::calls(tool->pluginPaths.at(0)),
                 QList<QStringList>{slashSwitches("/allusers")});
        QCOMPARE(FakeInstaller::calls(tool->pluginPaths.at(1)),
                 QList<QStringList>{slashSwitches("/allusers")});
        const QList<QStringList> launcherCalls = FakeInstaller::calls(tool->launcherPath);
        const QList<QStringList> renderCalls = FakeInstaller::calls(tool->renderPath);
        QCOMPARE(launcherCalls.size(), 1);
        QCOMPARE(renderCalls.size(), 1);
        QVERIFY(launcherCalls.first().contains("-isForCurrentUser=false"));
        QVERIFY(renderCalls.first().contains("-isForCurrentUser=false"));

        const QStringList infos = recorder.texts(QtInfoMsg);
        QCOMPARE(infos.count("ZorvDCCPlugin-1 installed successfully"), 2);
        QCOMPARE(infos.count("ZorvLite installed successfully"), 1);
        // For the Launcher the log names the folder where its program was found, for Render the
        // installPath that was set.
        QVERIFY(infos.contains("ZorvLauncher install success, installPath: " +
                               QFileInfo(installedLauncherExecutable()).absolutePath()));
        QVERIFY(infos.contains("ZorvRender install success, installPath: " + tool->installPath));
        // Polling for progress must stop with the run, or the timer would go on firing for an
        // engine that has nothing to do.
        QVERIFY(noTimerRuns(*tool));
    }

    // The other side of everyKindInQueueOrder: isForCurrentUser keeps its default of true, so Lite
    // is run with /currentuser.
    void slashSwitchesFollowTheScope()
    {
        NEED_LAUNCHER_FOLDER();
        auto tool = makeTool();
        tool->launcherPath = m_folder->signedInstaller("launcher", {"install-launcher"});
        tool->litePath = m_folder->signedInstaller("lite");
        MessageRecorder recorder;
        QSignalSpy completed(tool.get(), &DeployTool::installCompleted);
        QVERIFY(tool->installSelectedProducts());
        QVERIFY(completed.wait(60000));
        QCOMPARE(completed.first().first().toBool(), true);
        QCOMPARE(FakeInstaller::calls(tool->litePath), QList<QStringList>{slashSwitches("/currentuser")});
    }

    void relativeLitePathRunsTheCheckedFile()
    {
        NEED_LAUNCHER_FOLDER();
        auto tool = makeTool();
        tool->launcherPath = m_folder->signedInstaller("launcher", {"install-launcher"});
        const QString lite = m_folder->signedInstaller("lite");
        // A bare name, which leads to the installer just while the current directory is the test's
        // folder.
        tool->litePath = "lite";
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_folder->path()));
        MessageRecorder recorder;
        QSignalSpy completed(tool.get(), &DeployTool::installCompleted);
        QSignalSpy error(tool.get(), &DeployTool::installError);
        QVERIFY(tool->installSelectedProducts());
        // Waits for either signal. A failed start sends installError and no installCompleted, so
        // waiting for the latter alone would use up the whole minute before failing.
        QTRY_VERIFY_WITH_TIMEOUT(!completed.isEmpty() || !error.isEmpty(), 60000);
        // The current directory belongs to the whole process, so it is put back before the outcome
        // is checked.
        QDir::setCurrent(previous);
        QVERIFY2(error.isEmpty(), qPrintable(error.value(0).value(1).toString()));
        QCOMPARE(completed.first().first().toBool(), true);
        QCOMPARE(FakeInstaller::calls(lite).size(), 1);
    }

    // The last polled value outlives the product it came from. The Launcher's 100 is reported once
    // when polled and once at its end. Render's first polled value is also 100, equal to the
    // remembered one, so it is not reported; 55 differs and is reported, and the end of Render
    // adds its own 100.
    void lastProgressIsSharedAcrossProducts()
    {
        NEED_LAUNCHER_FOLDER();
        const QString release1 = m_folder->path() + "/release-launcher";
        const QString release2 = m_folder->path() + "/release-render";
        auto tool = makeTool();
        tool->launcherPath = m_folder->signedInstaller(
            "launcher", {"progress 100\\n", "wait " + release1, "install-launcher"});
        // Several polls see 100 before 55 is written; none of them may report it.
        tool->renderPath =
            m_folder->signedInstaller("render", {"progress 100", "sleep 1000", "progress 55",
                                                 "wait " + release2, "touch-install zorv_launcher.exe"});
        MessageRecorder recorder;
        QSignalSpy progress(tool.get(), &DeployTool::installProgress);
        QSignalSpy completed(tool.get(), &DeployTool::installCompleted);

        QVERIFY(tool->installSelectedProducts());
        // Holds the Launcher at its gate until its polled 100 has been seen. Without the gate it
        // could end before a poll came round, and the first of the two reports would be missing.
        QTRY_VERIFY_WITH_TIMEOUT(spyHas(progress, "ZorvLauncher", 100), 30000);
        // Opening for writing creates the file, and that is what opens the gate; the temporary
        // QFile closes it again at the end of the statement.
        QVERIFY(QFile(release1).open(QIODevice::WriteOnly));
        QTRY_VERIFY_WITH_TIMEOUT(spyHas(progress, "ZorvRender", 55), 30000);
        QVERIFY(QFile(release2).open(QIODevice::WriteOnly));
        QVERIFY(completed.wait(60000));
        QCOMPARE(completed.first().first().toBool(), true);

        QCOMPARE(progressOf(progress, "ZorvLauncher"),
                 (QList<Progress>{{"ZorvLauncher", 100}, {"ZorvLauncher", 100}}));
        QCOMPARE(progressOf(progress, "ZorvRender"),
                 (QList<Progress>{{"ZorvRender", 55}, {"ZorvRender", 100}}));
        // Two signals but one log line: the 100 that marks the end of a product is not logged as
        // polled progress.
        QCOMPARE(recorder.texts(QtInfoMsg).count("Installation progress for ZorvLauncher: 100%"), 1);
    }

    void processErrorsEndTheRunOnce_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QStringList>("completed");
        QTest::addColumn<QString>("resultMessage");
        // A null value stands for a product without that number. After a failed start both the
        // exit code and the signal are null.
        QTest::addColumn<QJsonValue>("exitCode");
        QTest::addColumn<QJsonValue>("signal");

        // The number in the text is the value of QProcess::ProcessError: 0 is FailedToStart and 1
        // is Crashed. A failed start has an empty list for installCompleted, while a crash sends
        // it with false.
        QTest::newRow("installer cannot start")
            << "cannot start" << "Failed to start installer for ZorvLauncher - Error: 0"
            << "execvp: Permission denied" << QStringList()
            << "Failed to start installer for ZorvLauncher - Error: 0 (execvp: Permission denied)" << QJsonValue()
            << QJsonValue();
        // The installer aborts: SIGABRT, whose number is no exit code.
        QTest::newRow("installer crashes")
            << "crash" << "Failed to start installer for ZorvLauncher - Error: 1" << "Process crashed"
            << QStringList{"completed false"} << "ZorvLauncher installer crashed (killed by signal 6)"
            << QJsonValue() << QJsonValue(SIGABRT);
    }

    // The error keeps the text it always had, with Qt's reason on a line of
    // its own; a crash ends the run once and is told apart from an exit code.
    void processErrorsEndTheRunOnce()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, error);
        QFETCH(QString, reason);
        QFETCH(QStringList, completed);
        QFETCH(QString, resultMessage);
        QFETCH(QJsonValue, exitCode);
        QFETCH(QJsonValue, signal);

        auto tool = makeTool();
        if (scenario == "crash") {
            tool->launcherPath = m_folder->signedInstaller("launcher", {"crash"});
        } else {
            tool->launcherPath = m_folder->signedInstaller("launcher");
            // Still readable, so the installer can be checked, but without the execute permission
            // that execvp asks for.
            QVERIFY(QFile::setPermissions(tool->launcherPath, QFileDevice::ReadOwner));
        }
        MessageRecorder recorder;
        // All four signals write into one list, so that their order among each other is compared
        // too; separate spies would lose it.
        QStringList events;
        connect(tool.get(), &DeployTool::installErrorReason, this,
                [&](const QString &product, const QString &why) { events << "reason " + product + ": " + why; });
        connect(tool.get(), &DeployTool::installError, this,
                [&](const QString &product, const QString &message) { events << "error " + product + ": " + message; });
        connect(tool.get(), &DeployTool::installCompleted, this,
                [&](bool success) { events << (success ? "completed true" : "completed false"); });
        connect(tool.get(), &DeployTool::finished, this,
                [&](const DeployResult &result) { events << (result.success ? "finished true" : "finished false"); });

        QVERIFY(tool->installSelectedProducts());
        // The reason comes before the error it belongs to, so a receiver already has it when
        // installError arrives. finished is last in both cases.
        const QStringList expected = QStringList{"reason ZorvLauncher: " + reason, "error ZorvLauncher: " + error} +
                                     completed + QStringList{"finished false"};
        // Waits for at least the expected number and then compares the whole list, so a surplus
        // event that has already come fails the test.
        QTRY_VERIFY_WITH_TIMEOUT(events.size() >= expected.size(), 30000);
        QCOMPARE(events, expected);
        const QStringList critical = recorder.texts(QtCriticalMsg);
        const int at = critical.indexOf(error);
        QVERIFY2(at >= 0, qPrintable(critical.join('\n')));
        QCOMPARE(critical.value(at + 1), "Reason: " + reason);
        QVERIFY(noTimerRuns(*tool));

        // Reads the engine's own record through its JSON form, where the difference between a null
        // and a number can be seen.
        const QJsonObject result = QJsonDocument::fromJson(tool->result().toJson()).object();
        QCOMPARE(result["message"].toString(), resultMessage);
        const QJsonObject launcher = result["products"].toArray().first().toObject();
        // A start that failed ends the run too, without installCompleted.
        QCOMPARE(launcher["outcome"].toString(), QString("failed"));
        QCOMPARE(launcher["installerExitCode"], exitCode);
        QCOMPARE(launcher["installerSignal"], signal);
        if (scenario == "crash")
            QVERIFY(critical.contains(resultMessage));
        // The codes 0 and 1 from QProcess are no exit codes, so no message may call them that.
        QVERIFY(!critical.join('\n').contains("exit code"));
    }

    // Each product's installer gets its own argument list, the install-source
    // rule where the product has one, and its own check of what it left
    // behind: here every installer exits 0 and leaves nothing.
    void eachProductRunsWithItsArgumentsAndCheck_data()
    {
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("region");
        // isForCurrentUser; useCid is the opposite, so that no setting can
        // stand in for another unseen.
        QTest::addColumn<bool>("currentUser");
        // %W workspace, %S lab secret, %L log folder, %I install path.
        QTest::addColumn<QStringList>("arguments");
        // The run's warnings that the region passes no install source.
        QTest::addColumn<QStringList>("skipWarnings");
        // %1 the checked program; empty: the run succeeds unchecked.
        QTest::addColumn<QString>("failure");

        // The Launcher is given -isForCurrentUser=false in both of its rows, whatever the setting
        // is, while Render follows it through %U. The Launcher's %C is useCid, which Render is not
        // given.
        const QStringList launcher{"-agreeEula=true", "-isForCurrentUser=false", "-workspacePath=%W",
                                   "-labSecret=%S",   "-silent=true",            "-logPath=%L",
                                   "-useCommand=true", "-useCid=%C"};
        const QStringList render{"-agreeEula=true", "-isForCurrentUser=%U", "-workspacePath=%W",
                                 "-labSecret=%S",   "-installPath=%I",      "-silent=true",
                                 "-logPath=%L",     "-useCommand=true"};
        const QString launcherFailure = "ZorvLauncher installation verification failed at path: %1";
        const QString renderFailure = "ZorvRender installation verification failed at path: %1";
        // In these rows region test adds the install source, cn leaves it out for the Launcher,
        // and usa leaves it out for both Launcher and Render. The Launcher runs first in each row,
        // so its warning also turns up in rows about another product.
        const QString launcherSkip = "skip source command for install launcher";
        QTest::newRow("launcher, source passed") << "ZorvLauncher" << "test" << true
                                                 << launcher + QStringList{"-installSource=setup"}
                                                 << QStringList() << launcherFailure;
        QTest::newRow("launcher, source skipped") << "ZorvLauncher" << "cn" << false << launcher
                                                  << QStringList{launcherSkip} << launcherFailure;
        QTest::newRow("render, source passed") << "ZorvRender" << "test" << true
                                               << render + QStringList{"-installSource=setup"}
                                               << QStringList() << renderFailure;
        QTest::newRow("render, source skipped")
            << "ZorvRender" << "usa" << false << render
            << QStringList{launcherSkip, "skip source command for install render"} << renderFailure;
        QTest::newRow("lite") << "ZorvLite" << "test" << true << slashSwitches("/currentuser") << QStringList() << "";
        QTest::newRow("lite, no source rule")
            << "ZorvLite" << "cn" << false << slashSwitches("/allusers") << QStringList{launcherSkip} << "";
    }

    void eachProductRunsWithItsArgumentsAndCheck()
    {
        QFETCH(QString, product);
        QFETCH(QString, region);
        QFETCH(bool, currentUser);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, skipWarnings);
        QFETCH(QString, failure);
        auto tool = makeTool(region);
        tool->workspacePath = m_folder->path() + "/workspace";
        tool->labSecret = "s3cret";
        tool->isForCurrentUser = currentUser;
        // Always the opposite of isForCurrentUser. In the row with currentUser true, %U becomes
        // true and %C becomes false, so mixing up the two settings gives a wrong list.
        tool->useCid = !currentUser;
        QString installer;
        if (product == "ZorvLauncher") {
            // No script here: the Launcher is the product under test, so it must exit 0 and leave
            // nothing behind.
            installer = tool->launcherPath = m_folder->signedInstaller("launcher");
        } else {
            NEED_LAUNCHER_FOLDER();
            // The Launcher has to succeed in these rows, or the run would end before it reached
            // the product under test.
            tool->launcherPath = m_folder->signedInstaller("launcher", {"install-launcher"});
            // The conditional yields the field itself and not a copy, so the path is stored in
            // renderPath or litePath and in installer at once.
            installer = (product == "ZorvRender" ? tool->renderPath : tool->litePath) =
                m_folder->signedInstaller("product");
        }
        MessageRecorder recorder;
        QSignalSpy started(tool.get(), &DeployTool::installStarted);
        QSignalSpy completed(tool.get(), &DeployTool::installCompleted);

        QVERIFY(tool->installSelectedProducts());
        QVERIFY(completed.wait(60000));
        QCOMPARE(completed.size(), 1);
        // The product under test is the last one started: nothing is queued behind it.
        QCOMPARE(started.last().first().toString(), product);

        // QFETCH gave this test its own copy of the list, so the placeholders can be replaced in
        // place. The values are known only now, since they depend on the test's folder.
        arguments.replaceInStrings("%W", tool->workspacePath);
        arguments.replaceInStrings("%S", tool->labSecret);
        arguments.replaceInStrings("%L", tool->logDirPath);
        arguments.replaceInStrings("%I", tool->installPath);
        arguments.replaceInStrings("%U", currentUser ? "true" : "false");
        arguments.replaceInStrings("%C", currentUser ? "false" : "true");
        // One call with exactly these arguments: a second start of the installer would add another
        // list.
        QCOMPARE(FakeInstaller::calls(installer), QList<QStringList>{arguments});

        QCOMPARE(recorder.texts(QtWarningMsg).filter("skip source command"), skipWarnings);

        if (failure.isEmpty()) {
            QCOMPARE(completed.first().first().toBool(), true);
            QCOMPARE(recorder.texts(QtInfoMsg).count(product + " installed successfully"), 1);
            return;
        }
        // The Launcher's program is looked for where the Launcher installs itself, Render's
        // directly under installPath. The failure message must name that very path.
        const QString program = product == "ZorvLauncher"
                                    ? installedLauncherExecutable()
                                    : tool->installPath + QDir::separator() + "zorv_launcher.exe";
        QCOMPARE(completed.first().first().toBool(), false);
        QVERIFY2(recorder.texts(QtCriticalMsg).contains(failure.arg(program)),
                 qPrintable(recorder.texts(QtCriticalMsg).join('\n')));
    }

    // Launcher and Render paths are checked for their form before anything
    // runs; the Lite's has never been (its file is still signed and staged).
    void installerPathsAreCheckedForTheirForm_data()
    {
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("launcher") << "launcher" << "launcherPath:relative/setup format is invalid: ";
        QTest::newRow("render") << "render" << "renderPath:relative/setup format is invalid: ";
        QTest::newRow("lite") << "lite" << "";
    }

    void installerPathsAreCheckedForTheirForm()
    {
        QFETCH(QString, product);
        QFETCH(QString, refusal);
        auto tool = makeTool();
        // Makes the settings valid first, so that in the Render and Lite rows the path under test
        // is the only one that can be refused.
        tool->launcherPath = m_folder->signedInstaller("launcher");
        (product == "launcher" ? tool->launcherPath : product == "render" ? tool->renderPath : tool->litePath) =
            "relative/setup";
        MessageRecorder recorder;
        // Calls the validation alone, without a run. Nothing has been created at relative/setup
        // and the Lite row still passes, so a file that is not there is no reason for refusal at
        // this stage.
        QCOMPARE(tool->validateSettings(), refusal.isEmpty());
        const QStringList refusals = recorder.texts(QtCriticalMsg).filter("format is invalid");
        if (refusal.isEmpty()) {
            QVERIFY2(refusals.isEmpty(), qPrintable(refusals.join('\n')));
        } else {
            QCOMPARE(refusals.size(), 1);
            // The message goes on after the compared part, so just its beginning is checked.
            QVERIFY2(refusals.first().startsWith(refusal), qPrintable(refusals.first()));
        }
    }

    // The missing path is noticed when Render's turn comes, not before the run: the start returns
    // true, the Launcher is installed, and the failure arrives through installCompleted.
    void renderWithoutInstallPathFailsAndStopsPolling()
    {
        NEED_LAUNCHER_FOLDER();
        auto tool = makeTool();
        tool->installPath.clear();
        tool->launcherPath = m_folder->signedInstaller("launcher", {"install-launcher"});
        tool->renderPath = m_folder->signedInstaller("render");
        MessageRecorder recorder;
        QSignalSpy completed(tool.get(), &DeployTool::installCompleted);

        QVERIFY(tool->installSelectedProducts());
        QVERIFY(completed.wait(60000));
        QCOMPARE(completed.first().first().toBool(), false);
        QVERIFY(
            recorder.texts(QtCriticalMsg).contains("installPath is required for ZorvRender installation"));
        // Render's installer must not be started without a place to install to.
        QVERIFY(FakeInstaller::calls(tool->renderPath).isEmpty());
        QVERIFY(noTimerRuns(*tool));
    }

    void installerThatAppearsAfterValidationIsCheckedBeforeItRuns()
    {
        NEED_LAUNCHER_FOLDER();
        auto tool = makeTool();
        const QString unchecked =
            m_folder->unsignedInstaller("render-unsigned", {"touch-install zorv_launcher.exe"});
        const QString later = m_folder->path() + "/render-later";
        tool->launcherPath = m_folder->signedInstaller("launcher", {"install-launcher"});
        // No file is there yet. Validation lets that pass, so the signature has to be checked when
        // Render's turn comes.
        tool->renderPath = later;
        MessageRecorder recorder;
        QSignalSpy completed(tool.get(), &DeployTool::installCompleted);
        QSignalSpy started(tool.get(), &DeployTool::installStarted);
        // An unsigned installer lands where the Render path points once the
        // settings have been validated.
        connect(tool.get(), &DeployTool::installProgress, this, [&](const QString &product, int value) {
            // The Launcher's 100 is sent before Render is started, and the connection within one
            // thread is direct, so the copy is complete before the engine goes on to Render.
            if (product == "ZorvLauncher" && value == 100)
                QFile::copy(unchecked, later);
        });

        QVERIFY(tool->installSelectedProducts());
        QVERIFY(completed.wait(60000));
        QCOMPARE(completed.first().first().toBool(), false);
        // Render is announced before its file is checked, so installStarted does not mean that the
        // installer ran. The empty call list below shows that it did not.
        QCOMPARE(started.size(), 2);
        QVERIFY(recorder.texts(QtCriticalMsg).contains("Installer signature verification failed: " + later));
        QVERIFY(FakeInstaller::calls(later).isEmpty());
    }

    // The window knows each installer's MD5 from the service; the copy that
    // would run must have it, in either case of hex digits.
    void knownMd5IsCheckedOnTheCopy_data()
    {
        QTest::addColumn<QString>("digest"); // "right", "RIGHT" or a wrong one
        QTest::addColumn<bool>("runs");
        QTest::newRow("matching") << "right" << true;
        QTest::newRow("matching, upper case") << "RIGHT" << true;
        QTest::newRow("another file's") << "0123456789abcdef0123456789abcdef" << false;
    }

    void knownMd5IsCheckedOnTheCopy()
    {
        QFETCH(QString, digest);
        QFETCH(bool, runs);
        NEED_LAUNCHER_FOLDER();
        auto tool = makeTool();
        tool->launcherPath = m_folder->signedInstaller("launcher", {"install-launcher"});
        tool->litePath = m_folder->signedInstaller("lite");
        QFile file(tool->litePath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // toHex gives lower-case digits; the RIGHT row turns them into upper case to show that the
        // comparison ignores the case.
        const QString right = QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex());
        // The digest is filed under the path exactly as the field holds it. The Launcher gets no
        // entry, and its row still runs: an installer without a known digest is not refused for
        // that.
        tool->expectedMd5.insert(tool->litePath, digest == "right" ? right : digest == "RIGHT" ? right.toUpper() : digest);
        MessageRecorder recorder;
        QSignalSpy completed(tool.get(), &DeployTool::installCompleted);

        const bool started = tool->installSelectedProducts();
        // A wrong digest makes the start itself return false; the critical messages are printed if
        // it turns out otherwise.
        QVERIFY2(started == runs, qPrintable(recorder.texts(QtCriticalMsg).join('\n')));
        // A refused run may have sent installCompleted from inside the call above. Waiting for the
        // next signal would miss it, while this looks at the count first.
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 60000);
        QCOMPARE(completed.first().first().toBool(), runs);
        // Checked during validation, before the first product runs.
        QCOMPARE(FakeInstaller::calls(tool->launcherPath).size(), runs ? 1 : 0);
        QCOMPARE(FakeInstaller::calls(tool->litePath).size(), runs ? 1 : 0);
        QCOMPARE(recorder.texts(QtCriticalMsg).contains("Installer MD5 verification failed: " + tool->litePath), !runs);
    }

    // A signal that comes while the settings are checked reaches the event
    // loop only after them; the engine asks before it starts an installer.
    void interruptNotYetDeliveredStartsNoInstaller()
    {
        auto tool = makeTool();
        tool->launcherPath = m_folder->signedInstaller("launcher", {"install-launcher"});
        const QString tmp = TestSandbox::instance()->tmp();
        // Staging folders may exist already, so the list is taken before the run and compared
        // afterwards, and is not expected to be empty.
        const QStringList stagingBefore = QDir(tmp).entryList({"ZorvStaging-*"}, QDir::AllEntries);
        MessageRecorder recorder;
        QSignalSpy completed(tool.get(), &DeployTool::installCompleted);
        // Must exist before the signal is raised, because SIGTERM by default ends the process,
        // here the test program.
        InterruptWatch watch;
        // raise returns after the signal has been handled in this thread, but the event loop has
        // not turned since. That is the state under test: an interrupt that has come and has not
        // been delivered.
        QCOMPARE(::raise(SIGTERM), 0);

        // The run is refused within the call, and installCompleted has been sent by the time it
        // returns, so no waiting is needed.
        QVERIFY(!tool->installSelectedProducts());
        QCOMPARE(completed.size(), 1);
        QCOMPARE(completed.first().first().toBool(), false);
        QVERIFY(FakeInstaller::calls(tool->launcherPath).isEmpty());
        QVERIFY(recorder.texts(QtCriticalMsg).contains("Deployment interrupted"));
        QCOMPARE(QDir(tmp).entryList({"ZorvStaging-*"}, QDir::AllEntries), stagingBefore);
    }

    // As the window quits in the middle of an installation (a signal, the
    // end of the session): its destructor ends the engine's thread. The
    // running installer is let end, never killed; nothing after it starts;
    // the staging folder goes with the engine.
    void engineThatGoesMidRunLetsItsInstallerEnd()
    {
        NEED_LAUNCHER_FOLDER();
        const QString dir = m_folder->path();
        const QString started = dir + "/launcher-started";
        const QString release = dir + "/release";
        const QString ended = dir + "/launcher-ended";
        // Created with new and given no parent, since an object with a parent cannot be moved to
        // another thread. The end of that thread deletes it.
        auto *tool = new DeployTool(QStringLiteral("usa"));
        tool->agreeEula = true;
        tool->installPath = dir + "/target";
        tool->logDirPath = dir + "/logs";
        // The first touch shows that the installer is running and the wait holds it there. The
        // last touch can happen only if it was left to run to its end.
        tool->launcherPath = m_folder->signedInstaller(
            "launcher", {"touch " + started, "wait " + release, "install-launcher", "touch " + ended});
        tool->renderPath = m_folder->signedInstaller("render", {"touch-install zorv_launcher.exe"});
        // Copied now, because the engine is gone by the time the calls are checked.
        const QString render = tool->renderPath;
        const QString tmp = TestSandbox::instance()->tmp();
        const QStringList stagingBefore = QDir(tmp).entryList({"ZorvStaging-*"}, QDir::AllEntries);

        MessageRecorder recorder;
        auto *thread = new QThread;
        tool->moveToThread(thread);
        // started is sent in the new thread before its event loop turns. The queued call makes the
        // installation begin from inside that loop, which the engine needs for its process signals
        // and timers.
        connect(thread, &QThread::started, tool, &DeployTool::installSelectedProducts, Qt::QueuedConnection);
        // Qt still carries out deferred deletions while a thread is finishing, so the engine is
        // destroyed in its own thread, and the thread does not end before the destructor returns.
        connect(thread, &QThread::finished, tool, &QObject::deleteLater);
        QSignalSpy engineGone(tool, &QObject::destroyed);
        thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(started), 60000);

        thread->quit();
        // The gate is still closed here, so this message comes from an engine that is already
        // being destroyed and has found its installer running.
        QTRY_VERIFY_WITH_TIMEOUT(
            recorder.texts(QtWarningMsg).contains("Waiting for the installer of ZorvLauncher to end"), 30000);
        // The engine still exists and its installer has not ended: the destructor is blocked in
        // its wait.
        QVERIFY(engineGone.isEmpty());
        QVERIFY(!QFileInfo::exists(ended));
        QVERIFY(QFile(release).open(QIODevice::WriteOnly));
        QTRY_COMPARE_WITH_TIMEOUT(engineGone.size(), 1, 60000);
        // The engine's end is not yet the thread's end, and deleting a QThread that is still
        // running aborts the program.
        QVERIFY(thread->wait(30000));
        delete thread;

        QVERIFY(QFileInfo::exists(ended));
        // Render was still in the queue. The Launcher's end must not start it, although the script
        // succeeded.
        QVERIFY(FakeInstaller::calls(render).isEmpty());
        QVERIFY(recorder.texts(QtCriticalMsg).contains("Deployment interrupted"));
        QCOMPARE(QDir(tmp).entryList({"ZorvStaging-*"}, QDir::AllEntries), stagingBefore);
    }

    // The products column holds texts in the form that described builds. A row lists every
    // selected product, also one that was never reached, so the result accounts for the whole
    // queue.
    void eachRunEndsOnceWithItsResult_data()
    {
        QTest::addColumn<QString>("renderScript"); // or "not executable"
        QTest::addColumn<bool>("agreed");
        QTest::addColumn<bool>("interrupted"); // while the Launcher's installer runs
        QTest::addColumn<bool>("announced");   // by installCompleted, before the result
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("products");

        const QString launcherInstalled = "ZorvLauncher, installed, exit 0";
        const QString exit3 = "ZorvRender installation failed with exit code: 3";
        const QString crash = "ZorvRender installer crashed (killed by signal 6)";
        const QString cannotStart = "Failed to start installer for ZorvRender - Error: 0 (execvp: Permission denied)";
        const QString eula = "You must agree to the EULA by setting agreeEula=true";
        QTest::newRow("success") << "touch-install zorv_launcher.exe" << true << false << true << true << QString()
                                 << QStringList{launcherInstalled, "ZorvRender, installed, exit 0"};
        QTest::newRow("failed installer")
            << "exit 3" << true << false << true << false << exit3
            << QStringList{launcherInstalled, "ZorvRender, failed, exit 3, message: " + exit3};
        // Killed by SIGABRT: a signal and no exit code; the process error
        // that Qt reported first is kept for the window's page.
        QTest::newRow("crash") << "crash" << true << false << true << false << crash
                               << QStringList{launcherInstalled,
                                              "ZorvRender, failed, signal 6, message: " + crash +
                                                  ", process error: Failed to start installer for ZorvRender - "
                                                  "Error: 1 / Process crashed"};
        // The one row without installCompleted: a start that fails is announced by installError
        // instead, and the message joins the error and its reason.
        QTest::newRow("failed start")
            << "not executable" << true << false << false << false << cannotStart
            << QStringList{launcherInstalled, "ZorvRender, failed, message: " + cannotStart +
                                                  ", process error: Failed to start installer for ZorvRender - "
                                                  "Error: 0 / execvp: Permission denied"};
        // The interrupt comes while the Launcher's installer runs. That one still ends and counts
        // as installed, Render is not started, and the run as a whole fails.
        QTest::newRow("interrupt") << "touch-install zorv_launcher.exe" << true << true << true << false
                                   << "Deployment interrupted"
                                   << QStringList{launcherInstalled, "ZorvRender, notRun"};
        // agreeEula is false, so the settings are refused. Both products are still listed as
        // notRun, and the result file is written all the same.
        QTest::newRow("refused before anything runs")
            << "touch-install zorv_launcher.exe" << false << false << true << false << eula
            << QStringList{"ZorvLauncher, notRun", "ZorvRender, notRun"};
    }

    // However a run ends, the engine reports its end once, last, with one
    // result; the result file holds that result, and installCompleted (where
    // it is sent) agrees with it.
    void eachRunEndsOnceWithItsResult()
    {
        QFETCH(QString, renderScript);
        QFETCH(bool, agreed);
        QFETCH(bool, interrupted);
        QFETCH(bool, announced);
        QFETCH(bool, success);
        QFETCH(QString, message);
        QFETCH(QStringList, products);
        // The refused run installs nothing, so it can do without the launcher folder.
        if (agreed)
            NEED_LAUNCHER_FOLDER();

        const QString dir = m_folder->path();
        const QString started = dir + "/launcher-started";
        const QString release = dir + "/release";
        auto tool = makeTool();
        tool->agreeEula = agreed;
        tool->resultPath = dir + "/result.json";
        tool->launcherPath =
            m_folder->signedInstaller("launcher", {"touch " + started, "wait " + release, "install-launcher"});
        const bool startable = renderScript != "not executable";
        // An empty script makes a plain installer. In that row the missing execute permission
        // decides, not what the installer would do.
        tool->renderPath = m_folder->signedInstaller("render", startable ? QStringList{renderScript} : QStringList());
        if (!startable)
            QVERIFY(QFile::setPermissions(tool->renderPath, QFileDevice::ReadOwner));
        // Unless the row interrupts, the gate is open from the start and the Launcher does not
        // wait at it.
        if (!interrupted)
            QVERIFY(QFile(release).open(QIODevice::WriteOnly));

        MessageRecorder recorder;
        QStringList events;
        QList<DeployResult> results;
        connect(tool.get(), &DeployTool::installError, this,
                [&](const QString &product, const QString &) { events << "error " + product; });
        connect(tool.get(), &DeployTool::installCompleted, this,
                [&](bool ok) { events << (ok ? "completed true" : "completed false"); });
        connect(tool.get(), &DeployTool::finished, this, [&](const DeployResult &result) {
            events << "finished";
            results << result;
        });

        // The return value is not compared, since the rows differ in whether the run starts at
        // all. What counts here is what finished delivers.
        tool->installSelectedProducts();
        if (interrupted) {
            // Interrupts once the installer is known to run and before its gate opens, so the
            // interrupt cannot come too early or too late.
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(started), 60000);
            tool->interrupt();
            QVERIFY(QFile(release).open(QIODevice::WriteOnly));
        }
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 60000);
        // Every process signal has been delivered once no installer runs:
        // Qt sets the state and emits in one go.
        QTRY_VERIFY_WITH_TIMEOUT(noInstallerRuns(*tool), 30000);
        // Counted again now that no process is left: a second report of the end, set off by a late
        // process signal, would have arrived by this time.
        QCOMPARE(results.size(), 1);
        QCOMPARE(events.count("finished"), 1);
        QCOMPARE(events.last(), QString("finished"));
        const QStringList ends = events.filter("completed");
        if (announced) {
            QCOMPARE(ends, QStringList{success ? "completed true" : "completed false"});
            // finished is the last entry, so size minus 2 is the one before it: installCompleted
            // must come directly before the result.
            QCOMPARE(events.value(events.size() - 2), ends.first());
        } else {
            QVERIFY2(ends.isEmpty(), qPrintable(events.join('\n')));
            // Without installCompleted the entry before the result is the error of the product
            // that could not start.
            QCOMPARE(events.value(events.size() - 2), QString("error ZorvRender"));
        }

        const DeployResult &result = results.first();
        QCOMPARE(result.success, success);
        QCOMPARE(result.exitCode, success ? 0 : 1);
        QCOMPARE(result.message, message);
        QStringList got;
        for (const ProductResult &p : result.products)
            got << described(p);
        QCOMPARE(got, products);
        QCOMPARE(result.deployLogPath, tool->deployLogPath);
        // One result: the engine's record and the file are that result.
        QCOMPARE(tool->result().toJson(), result.toJson());
        // Compared byte for byte, so the file cannot differ from the result that was sent, not
        // even in formatting.
        QCOMPARE(fileBytes(tool->resultPath), result.toJson());
        QVERIFY(recorder.texts(QtInfoMsg).contains("Result written to: " + tool->resultPath));
    }

    // A result that cannot be written as promised fails the run, however
    // the installation went: the exit code must not say more than the file.
    void unwrittenResultFailsTheRun()
    {
        NEED_LAUNCHER_FOLDER();
        auto tool = makeTool();
        tool->launcherPath = m_folder->signedInstaller("launcher", {"install-launcher"});
        // Writable when checked; gone by the time the result is written.
        const QString folder = m_folder->path() + "/results";
        QVERIFY(QDir().mkpath(folder));
        tool->resultPath = folder + "/result.json";
        // The connection is direct, so the folder is gone before the engine goes on from
        // announcing the first product.
        connect(tool.get(), &DeployTool::installStarted, this, [&] { QDir(folder).removeRecursively(); });
        MessageRecorder recorder;
        QList<DeployResult> results;
        QSignalSpy completed(tool.get(), &DeployTool::installCompleted);
        connect(tool.get(), &DeployTool::finished, this, [&](const DeployResult &r) { results << r; });

        QVERIFY(tool->installSelectedProducts());
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(noInstallerRuns(*tool), 30000);
        QCOMPARE(results.size(), 1);
        // The installation itself succeeded, and says so.
        QCOMPARE(completed.size(), 1);
        // installCompleted tells of the installation and finished of the whole run, so here the
        // one says true and the other false.
        QCOMPARE(completed.first().first().toBool(), true);
        QCOMPARE(described(results.first().products.first()), QString("ZorvLauncher, installed, exit 0"));
        // The product stays recorded as installed, but the run counts as failed with exit code 1.
        QCOMPARE(results.first().success, false);
        QCOMPARE(results.first().exitCode, 1);
        QVERIFY2(results.first().message.startsWith("Cannot write the result file: " + tool->resultPath + " "),
                 qPrintable(results.first().message));
        QVERIFY(recorder.texts(QtCriticalMsg).filter("Cannot write the result file: ").size() == 1);
        // The write must not bring the missing folder back in order to succeed.
        QVERIFY(!QFileInfo::exists(tool->resultPath));
    }

    void windowModeRunsOnAWorkerThread_data()
    {
        QTest::addColumn<bool>("startable");
        QTest::addColumn<QStringList>("expected");
        // The 50 is polled while the Launcher waits at its gate, and the two values of 100 come as
        // each product is done. Render writes no progress, so it has no other report.
        QTest::newRow("success") << true
                                 << QStringList{"started ZorvLauncher", "progress ZorvLauncher 50",
                                                "progress ZorvLauncher 100", "started ZorvRender",
                                                "progress ZorvRender 100", "completed true", "finished true"};
        // No installCompleted: the run ends with the error and its result.
        QTest::newRow("installer cannot start")
            << false
            << QStringList{"started ZorvLauncher",
                           "error ZorvLauncher: Failed to start installer for ZorvLauncher - Error: 0",
                           "finished false"};
    }

    // As the window runs the engine: moved to a thread of its own, started by
    // that thread's start, ended by quitting it. Every report must be sent
    // from that thread while the caller's event loop goes on turning.
    void windowModeRunsOnAWorkerThread()
    {
        QFETCH(bool, startable);
        QFETCH(QStringList, expected);
        if (startable)
            NEED_LAUNCHER_FOLDER();

        const QString release = m_folder->path() + "/release-launcher";
        auto *tool = new DeployTool(QStringLiteral("usa"));
        tool->agreeEula = true;
        tool->installPath = m_folder->path() + "/target";
        // The gate gives the polling time to see the 50 and keeps the run going while the test
        // looks at its own event loop.
        tool->launcherPath =
            m_folder->signedInstaller("launcher", {"progress 50", "wait " + release, "install-launcher"});
        tool->renderPath = m_folder->signedInstaller("render", {"touch-install zorv_launcher.exe"});
        if (!startable)
            QVERIFY(QFile::setPermissions(tool->launcherPath, QFileDevice::ReadOwner));

        MessageRecorder recorder;
        Receiver receiver;
        QObject window;
        // The window is the thread's parent, but the thread deletes itself when it has finished.
        // Qt then takes it off the list of children, so it is not deleted twice.
        auto *thread = new QThread(&window);
        // The counters are atomic because the direct connections below change them in whatever
        // thread sends the signal, while the test reads them in its own.
        QAtomicInt fromWorker = 0;
        QAtomicInt fromElsewhere = 0;
        const auto noteSender = [&fromWorker, &fromElsewhere, thread] {
            (QThread::currentThread() == thread ? fromWorker : fromElsewhere).ref();
        };
        // From here on, queued calls and deferred deletion of the engine are carried out in the
        // worker thread.
        tool->moveToThread(thread);
        // With no connection type given, Qt compares the sending thread with the receiver's. The
        // receiver lives in the test's thread, so the reports are queued and arrive there in the
        // order they were sent.
        connect(tool, &DeployTool::installStarted, &receiver, &Receiver::onInstallStarted);
        connect(tool, &DeployTool::installProgress, &receiver, &Receiver::onInstallProgress);
        connect(tool, &DeployTool::installCompleted, &receiver, &Receiver::onInstallCompleted);
        connect(tool, &DeployTool::installError, &receiver, &Receiver::onInstallError);
        connect(tool, &DeployTool::finished, &receiver, &Receiver::onFinished);
        // A direct connection runs noteSender in the sending thread, whichever thread the engine
        // belongs to. Any other type would show where the call is delivered and hide where it was
        // sent.
        connect(tool, &DeployTool::installStarted, tool, noteSender, Qt::DirectConnection);
        connect(tool, &DeployTool::installProgress, tool, noteSender, Qt::DirectConnection);
        connect(tool, &DeployTool::installCompleted, tool, noteSender, Qt::DirectConnection);
        connect(tool, &DeployTool::installError, tool, noteSender, Qt::DirectConnection);
        connect(tool, &DeployTool::finished, tool, noteSender, Qt::DirectConnection);
        connect(thread, &QThread::started, tool, &DeployTool::installSelectedProducts, Qt::QueuedConnection);
        // The QThread object belongs to the test's thread, so its deletion needs this event loop
        // to turn, which the waits below see to. The engine is deleted in the worker thread as
        // that ends.
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        connect(thread, &QThread::finished, tool, &QObject::deleteLater);
        QSignalSpy engineGone(tool, &QObject::destroyed);
        QSignalSpy threadGone(thread, &QObject::destroyed);
        thread->start();

        if (startable) {
            // The Launcher waits for its release; meanwhile this thread's own
            // timers fire, and the reports reach the receiver here.
            QTRY_VERIFY_WITH_TIMEOUT(receiver.events.contains("progress ZorvLauncher 50"), 30000);
            QTimer tick;
            QSignalSpy ticks(&tick, &QTimer::timeout);
            // Three ticks of 20 ms take about 60 ms, during which this event loop must not be
            // blocked by the running installation.
            tick.start(20);
            QTRY_VERIFY(ticks.size() >= 3);
            // The gate is still closed, so Render cannot have begun; this shows that the ticks
            // fell within the Launcher's run.
            QVERIFY(!receiver.events.contains("started ZorvRender"));
            QFile releaseFile(release);
            QVERIFY(releaseFile.open(QIODevice::WriteOnly));
        }
        QTRY_VERIFY_WITH_TIMEOUT(receiver.events.size() >= expected.size(), 60000);
        // The window ends the thread when the run has ended (its stopInstallation).
        thread->quit();
        // Once the engine and its thread are gone no further signal can be sent, so the lists and
        // counters compared below are final.
        QTRY_COMPARE_WITH_TIMEOUT(engineGone.size(), 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(threadGone.size(), 1, 30000);

        QCOMPARE(receiver.events, expected);
        QCOMPARE(fromElsewhere.loadRelaxed(), 0);
        // Each expected event stands for one signal, so the count must match as well: 7 for the
        // successful run, 3 for the one that cannot start.
        QCOMPARE(fromWorker.loadRelaxed(), expected.size());
    }
};

ZORV_TEST_GUILESS_MAIN(TestDeployRunner)
#include "tst_deploy_runner.moc"
