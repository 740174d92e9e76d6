#include "attacker.h"
#include "deploy_fixture.h"
#include "test_sandbox.h"
#include "tool_run.h"

#include <QTcpServer>
#include <QtTest>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

#define NEED_ATTACKER()                                                                                      \
    do {                                                                                                     \
        const QString why = Attacker::unavailable();                                                         \
        if (!why.isEmpty())                                                                                  \
            QSKIP(qPrintable(why));                                                                          \
    } while (false)

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Owner
{
    uid_t uid = uid_t(-1);
    mode_t mode = 0;
};

Owner ownerOf(const QString &path)
{
    struct stat st
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {st.st_uid, mode_t(st.st_mode & 07777)};
}

// A loopback address where nothing answers: no request of the tool leaves
// this machine.
QString closedPortUrl()
{
    QTcpServer closed;
    if (!closed.listen(QHostAddress::LocalHost))
        return {};
    return QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
}

QProcessEnvironment toolEnvironment(const QString &tmp)
{
    const QString nowhere = closedPortUrl();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", tmp);
    env.insert("ZORV_SERVICE_URL", nowhere);
    env.insert("ZORV_GA4_ENDPOINT", nowhere + "/mp/collect");
    env.insert("ZORV_SENSORS_URL_PRODUCTION", nowhere + "/sa");
    env.insert("ZORV_SENSORS_URL_TEST", nowhere + "/sa");
    return env;
}

bool waitForOutput(QProcess &process, const QByteArray &text, QByteArray *seen)
{
    QElapsedTimer clock;
    clock.start();
    while (!seen->contains(text)) {
        if (clock.elapsed() > 30000 || process.state() == QProcess::NotRunning)
            return false;
        process.waitForReadyRead(100);
        *seen += process.readAllStandardOutput();
    }
    return true;
}

// The segments and semaphores that Qt keyed by the files in dir.
void removeSystemVObjectsKeyedIn(const QString &dir)
{
    for (const QString &name : QDir(dir).entryList({"qipc_*"}, QDir::Files | QDir::System | QDir::Hidden)) {
        const key_t key = ::ftok(QFile::encodeName(dir + '/' + name).constData(), 'Q');
        if (key == -1)
            continue;
        if (const int shm = ::shmget(key, 0, 0); shm != -1)
            ::shmctl(shm, IPC_RMID, nullptr);
        if (const int sem = ::semget(key, 0, 0); sem != -1)
            ::semctl(sem, 0, IPC_RMID);
    }
}

// Folders in dir whose names begin with prefix.
QStringList foldersStartingWith(const QString &dir, const QString &prefix)
{
    return QDir(dir).entryList({prefix + "*"}, QDir::Dirs | QDir::NoDotAndDotDot);
}

} // namespace

// The tool runs as root; another local user ("nobody") prepares the shared
// temporary folder, the installers' folders and the machine's IPC objects
// before and during a run. Nothing they do may make the run write through
// their links, run their file or stop the tool from starting.
class TestFaultsLocalAttacker : public DeployTestCase
{
    Q_OBJECT

private slots:
    // Links named like each log file of the next two minutes, pointing at a
    // file of root's, in a log folder that nobody made.
    void plantedLogLinksAreNotWrittenThrough_data()
    {
        QTest::addColumn<bool>("window");
        QTest::addColumn<bool>("callersFolder");
        QTest::newRow("command line, default folder") << false << false;
        QTest::newRow("command line, folder given by the caller") << false << true;
        QTest::newRow("window, default folder") << true << false;
    }

    void plantedLogLinksAreNotWrittenThrough()
    {
        QFETCH(bool, window);
        QFETCH(bool, callersFolder);
        NEED_ATTACKER();
        static int round = 0;
        const QString tmp = Attacker::sharedTemporaryFolder(QStringLiteral("shared-logs-%1").arg(++round));
        const QString target = TestSandbox::instance()->root() + QStringLiteral("/root-only-%1").arg(round);
        const QByteArray original = "root's own file\n";
        QVERIFY(Attacker::writeRootOnlyFile(target, original));

        const QString logs = tmp + (callersFolder ? "/callers-logs" : "/ZorvLogs");
        const QString stamps = window ? Attacker::nextSeconds("yyyyMMdd_HHmmss", 120)
                                      : Attacker::nextSeconds("yyyy_MM_dd_hh_mm_ss", 120);
        const QString name = window ? "deploy_tool_$s.log" : "zorv_deploy_$s.log";
        QString output;
        QVERIFY2(Attacker::run(QStringLiteral("mkdir -p '%1' && cd '%1' && for s in %2; do ln -s '%3' \"%4\"; done")
                                   .arg(logs, stamps, target, name),
                               &output),
                 qPrintable(output));
        const int planted = QDir(logs).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot).size();
        QVERIFY(planted > 100);

        QString seen;
        if (window) {
            QProcess tool;
            tool.setProcessEnvironment(toolEnvironment(tmp));
            tool.start(toolPath(), QStringList{});
            QByteArray out;
            const bool started = waitForOutput(tool, "[INFO] System language:", &out);
            tool.kill();
            tool.waitForFinished();
            QVERIFY2(started, out.constData());
            seen = QString::fromLocal8Bit(out);
        } else {
            const QString launcher = m_folder->signedInstaller("launcher", {"install-launcher"});
            QVERIFY(!launcher.isEmpty());
            QStringList args{"-agreeEula=true", "-launcherPath=" + launcher};
            if (callersFolder)
                args << "-logDirPath=" + logs;
            const ToolRun run = runTool(args, {{"TMPDIR", tmp}});
            QVERIFY2(run.finished, qPrintable(run.err));
            seen = run.err;
        }

        QCOMPARE(readAll(target), original);
        QCOMPARE(ownerOf(target).mode, mode_t(0600));
        QCOMPARE(QDir(logs).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot).size(), planted);
        if (callersFolder) {
            // The caller chose the folder; the tool still never follows a link
            // in it, and says so.
            QVERIFY2(seen.contains("Failed to open log file: " + logs), qPrintable(seen));
            return;
        }
        QVERIFY2(seen.contains("Log directory refused"), qPrintable(seen));
        // The log went to a fresh folder of root's beside the refused one.
        const QStringList fresh = foldersStartingWith(tmp, "ZorvLogs-");
        QCOMPARE(fresh.size(), 1);
        const QString dir = tmp + '/' + fresh.first();
        QCOMPARE(ownerOf(dir).uid, uid_t(0));
        QCOMPARE(ownerOf(dir).mode, mode_t(0700));
        const QStringList written =
            QDir(dir).entryList({window ? "deploy_tool_*.log" : "zorv_deploy_*.log"}, QDir::Files);
        QCOMPARE(written.size(), 1);
        QVERIFY(readAll(dir + '/' + written.first()).contains(window ? "Application started" : "Log file path"));
    }

    // nobody makes the result's name in a folder anyone adds names to (as
    // /tmp, or C:\Windows\Temp from an elevated run) a link: to a file of
    // root's, or to a new name in a folder only root may write, where the
    // run would otherwise create a file of nobody's choosing.
    void plantedResultLinkIsReplaced_data()
    {
        QTest::addColumn<bool>("targetExists");
        QTest::newRow("link to a file of root's") << true;
        QTest::newRow("link to a new name in a folder of root's") << false;
    }

    void plantedResultLinkIsReplaced()
    {
        QFETCH(bool, targetExists);
        NEED_ATTACKER();
        NEED_LAUNCHER_FOLDER();
        const QString tag = targetExists ? "file" : "name";
        const QString tmp = Attacker::sharedTemporaryFolder("shared-result-" + tag);
        const QString rootsFolder = TestSandbox::instance()->root() + "/roots-folder-" + tag;
        QVERIFY(QDir().mkpath(rootsFolder));
        const QString target = rootsFolder + "/precious";
        const QByteArray original = "root's own file\n";
        if (targetExists)
            QVERIFY(Attacker::writeRootOnlyFile(target, original));
        const QString resultPath = tmp + "/zorv-result.json";
        QString output;
        QVERIFY2(Attacker::run(QStringLiteral("ln -s '%1' '%2'").arg(target, resultPath), &output),
                 qPrintable(output));

        const QString launcher = m_folder->signedInstaller("launcher", {"install-launcher"});
        QVERIFY(!launcher.isEmpty());
        const ToolRun run = runTool(
            {"-agreeEula=true", "-launcherPath=" + launcher, "-resultPath=" + resultPath}, {{"TMPDIR", tmp}});
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err.right(1500)));
        QVERIFY2(run.err.contains("[INFO] Result written to: " + resultPath + "\n"),
                 qPrintable(run.err.right(1500)));

        QCOMPARE(QDir(rootsFolder).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 targetExists ? QStringList("precious") : QStringList());
        if (targetExists) {
            QCOMPARE(readAll(target), original);
            QCOMPARE(ownerOf(target).mode, mode_t(0600));
        }
        // The link is gone; in its place the run's own result, root's.
        QVERIFY(!QFileInfo(resultPath).isSymLink());
        QCOMPARE(ownerOf(resultPath).uid, uid_t(0));
        QCOMPARE(ownerOf(resultPath).mode, mode_t(0644));
        QVERIFY(readAll(resultPath).contains("\"outcome\": \"success\""));
    }

    // The owner of the Render installer's folder swaps in a script of their
    // own while the Launcher installs, after the signatures were checked.
    void installerSwappedAfterItsCheckNeverRuns()
    {
        NEED_ATTACKER();
        NEED_LAUNCHER_FOLDER();
        const QString tmp = Attacker::sharedTemporaryFolder(QStringLiteral("shared-swap"));
        const QString release = m_folder->path() + "/release";
        const QString launcher = m_folder->signedInstaller("launcher", {"wait " + release, "install-launcher"});
        const QString renderDir = TestSandbox::instance()->root() + "/render-of-nobody";
        const QString render = m_folder->signedInstallerAt(renderDir, "render", {"touch-install zorv_launcher.exe"});
        QVERIFY(!launcher.isEmpty() && !render.isEmpty());
        QVERIFY(Attacker::giveAway(renderDir));
        const QString marker = tmp + "/swapped-script-ran";
        const QString target = m_folder->path() + "/target";

        QProcess tool;
        tool.setProcessEnvironment(toolEnvironment(tmp));
        tool.start(toolPath(), {"-agreeEula=true", "-launcherPath=" + launcher, "-renderPath=" + render,
                                "-installPath=" + target});
        QVERIFY(tool.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!FakeInstaller::calls(launcher).isEmpty(), 60000);

        QString output;
        QVERIFY2(Attacker::run(QStringLiteral("cd '%1' && printf '#!/bin/sh\\ntouch %2\\n' > swap && chmod 755 swap && "
                                              "mv -f swap render")
                                   .arg(renderDir, marker),
                               &output),
                 qPrintable(output));
        QVERIFY(readAll(render).startsWith("#!/bin/sh"));
        QFile releaseFile(release);
        QVERIFY(releaseFile.open(QIODevice::WriteOnly));
        releaseFile.close();

        QVERIFY(tool.waitForFinished(90000));
        const QString err = QString::fromUtf8(tool.readAllStandardError());
        QVERIFY2(!QFileInfo::exists(marker), qPrintable(err));
        QCOMPARE(tool.exitCode(), 0);
        // The copy checked before the swap is what ran.
        QCOMPARE(FakeInstaller::calls(render, renderDir).size(), 1);
        QVERIFY(QFileInfo::exists(target + "/zorv_launcher.exe"));
        QCOMPARE(foldersStartingWith(tmp, "ZorvStaging-"), QStringList());
    }

    // Objects that another user made under the guard's key, with the same
    // temporary folder: a semaphore left at zero (every waiter would wait for
    // ever) or a segment held by a live process of theirs.
    void anotherUsersObjectsNeitherBlockNorRefuse_data()
    {
        QTest::addColumn<QString>("plant");
        QTest::newRow("semaphore left at zero") << "zero";
        QTest::newRow("segment held by their process") << "hold";
    }

    void anotherUsersObjectsNeitherBlockNorRefuse()
    {
        QFETCH(QString, plant);
        NEED_ATTACKER();
        const QString tmp = Attacker::sharedTemporaryFolder("shared-ipc-" + plant);
        // The build folder may be closed to nobody; the attacker's program is
        // theirs to bring anyway.
        const QString planter = tmp + "/planter";
        QVERIFY(QFile::copy(ZORV_IPC_PLANTER, planter));
        QVERIFY(QFile::setPermissions(planter, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther |
                                                   QFile::ExeOther));

        QProcess attacker;
        QProcessEnvironment attackerEnv = QProcessEnvironment::systemEnvironment();
        attackerEnv.insert("TMPDIR", tmp);
        attacker.setProcessEnvironment(attackerEnv);
        const auto cleanUp = qScopeGuard([&] {
            attacker.kill();
            attacker.waitForFinished();
            removeSystemVObjectsKeyedIn(tmp);
        });
        Attacker::start(attacker, planter, {plant});
        QVERIFY(attacker.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(attacker.canReadLine() || attacker.state() == QProcess::NotRunning ||
                                     attacker.waitForReadyRead(100),
                                 20000);
        const QByteArray said = attacker.readLine();
        QVERIFY2(said.startsWith(plant == "zero" ? "planted" : "ready"), said.constData());

        QProcess tool;
        tool.setProcessEnvironment(toolEnvironment(tmp));
        tool.start(toolPath(), {"--version"});
        const bool finished = tool.waitForFinished(30000);
        if (!finished) {
            tool.kill();
            tool.waitForFinished();
        }
        QVERIFY2(finished, "the start waited on the other user's objects");
        const QString err = QString::fromUtf8(tool.readAllStandardError());
        QVERIFY2(!err.contains("Another instance"), qPrintable(err));
        QVERIFY(tool.readAllStandardOutput().contains("Zorv DeployTool CLI version"));
    }
};

ZORV_TEST_GUILESS_MAIN(TestFaultsLocalAttacker)
#include "tst_faults_local_attacker.moc"
