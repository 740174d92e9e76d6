/*
 * Runs real child processes under chosen file names and checks that SystemUtils finds them by
 * name, lists them by family and can launch a program without keeping hold of it. start() copies
 * the sleeper into a temporary folder under the wanted name and keeps its QProcess in m_processes.
 * init() and cleanup() run around each test function and data row, because a process left over
 * from one would falsify the counts in the next.
 */
#include "system_utils.h"
#include "test_sandbox.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

// Real processes started under product names from copies of a small program.
class TestProcesses final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void findsByName_data();
    void findsByName();
    void bothFamiliesReportSharedNameTwice();
    void familiesKeepTheirOrder();
    void launchDetached();

private:
    // Starts a copy of the sleeper named name; it lives until cleanup().
    bool start(const QString &name);

    // The running copies lie in this folder, so it has to go after the processes. cleanup() keeps
    // that order, and so does destruction, as m_processes is declared later.
    std::unique_ptr<QTemporaryDir> m_dir;
    // QProcess can be neither copied nor moved, hence the pointers.
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

void TestProcesses::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestProcesses::cleanup()
{
    // Closing the write channel ends the child's standard input. A child that still runs 5000 ms
    // later is killed, and the second wait sees it gone before its QProcess and its file are
    // removed.
    for (auto &p : m_processes) {
        p->closeWriteChannel();
        if (!p->waitForFinished(5000)) {
            p->kill();
            p->waitForFinished();
        }
    }
    m_processes.clear();
    m_dir.reset();
}

// False when the copy, the permissions or the start fail. QFile::copy does not overwrite, so one
// name can be started once per test.
bool TestProcesses::start(const QString &name)
{
    const QString path = m_dir->filePath(name);
    if (!QFile::copy(QStringLiteral(ZORV_TEST_SLEEPER), path)
        || !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return false;
    m_processes.push_back(std::make_unique<QProcess>());
    m_processes.back()->start(path, QStringList());
    // Until the child has executed its file it does not carry the new name, so a query without
    // this wait could miss it.
    return m_processes.back()->waitForStarted();
}

void TestProcesses::findsByName_data()
{
    QTest::addColumn<QString>("runningAs");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<bool>("found");

    QTest::newRow("exact") << "zorv_render.exe" << "zorv_render.exe" << true;
    QTest::newRow("other letter case") << "ZORV_RENDER.EXE" << "zorv_render.exe" << true;
    // Linux keeps 15 characters of a process name, here "LauncherSetupKi" out of 20, so the short
    // name alone cannot give this match.
    QTest::newRow("longer than the kernel's name") << "LauncherSetupKit.exe" << "launchersetupkit.exe" << true;
    QTest::newRow("suffix") << "zorv_render.exe.bak" << "zorv_render.exe" << false;
    QTest::newRow("prefix") << "old_zorv_render.exe" << "zorv_render.exe" << false;
    QTest::newRow("without extension") << "zorv_render" << "zorv_render.exe" << false;
}

void TestProcesses::findsByName()
{
    QFETCH(QString, runningAs);
    QFETCH(QString, asked);
    QFETCH(bool, found);
    QVERIFY(start(runningAs));
    QCOMPARE(SystemUtils::isProcessRunning(asked), found);
    // Shows that the process runs and can be found, so a false above comes from the name and not
    // from a failed start.
    QVERIFY(SystemUtils::isProcessRunning(runningAs));
}

void TestProcesses::bothFamiliesReportSharedNameTwice()
{
    QVERIFY(start(QStringLiteral("Remover.exe")));
    const QStringList both = SystemUtils::runningProductProcesses(true, true);
    // The name belongs to both families and is listed once for each, 1 + 1 = 2. The result is not
    // free of duplicates.
    QCOMPARE(both.count(QStringLiteral("Remover.exe")), 2);
    QCOMPARE(SystemUtils::runningProductProcesses(true, false).count(QStringLiteral("Remover.exe")), 1);
    QCOMPARE(SystemUtils::runningProductProcesses(false, true).count(QStringLiteral("Remover.exe")), 1);
    QCOMPARE(SystemUtils::runningProductProcesses(false, false), QStringList());
}

void TestProcesses::familiesKeepTheirOrder()
{
    // Started in another order than the table's.
    for (const char *name : {"AssistDesk.exe", "SetupGuide.exe", "ZorvLauncher.exe", "zorv_launcher.exe", "qpx.exe"})
        QVERIFY(start(QString::fromLatin1(name)));
    const QStringList expected = {"zorv_launcher.exe", "qpx.exe", "SetupGuide.exe", "ZorvLauncher.exe", "AssistDesk.exe"};
    QCOMPARE(SystemUtils::runningProductProcesses(true, true), expected);
    // mid(3) drops the first three names and leaves ZorvLauncher.exe and AssistDesk.exe, the part
    // selected by the second flag.
    QCOMPARE(SystemUtils::runningProductProcesses(false, true), expected.mid(3));
}

void TestProcesses::launchDetached()
{
    QVERIFY(!SystemUtils::launchDetached(m_dir->filePath(QStringLiteral("no-such-program")), {}));

    const QString marker = m_dir->filePath(QStringLiteral("started"));
    QVERIFY(SystemUtils::launchDetached(QStringLiteral(ZORV_TEST_SLEEPER), {QStringLiteral("--touch"), marker}));
    // The launch does not wait for the program, so the marker is polled for up to 10 seconds. It
    // also proves that the arguments arrived.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 10000);
}

ZORV_TEST_GUILESS_MAIN(TestProcesses)
#include "tst_processes.moc"
