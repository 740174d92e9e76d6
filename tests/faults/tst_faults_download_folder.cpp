/*
 * Drives the main window through complete install runs of two products, ZorvLauncher and
 * ZorvRender, while the download folder or a file in it has been tampered with. Each test prepares
 * the folder, opens a window, clicks install and polls the window through its probe until a final
 * page shows. It then judges the run from outside, by file contents, ownership, server request
 * counts and recorded installer calls. The tests share one fixture that is reset before each of
 * them, so the expected counts are those of a single run.
 */
#include "fake_installer_kit.h"
#include "flow_fixture.h"
#include "main_window_probe.h"
#include "ui_test_support.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The defaults stand for a path that could not be read. Two failed reads therefore compare equal,
// so a test must know that the folder exists before it takes its first snapshot.
struct Owner
{
    uid_t uid = uid_t(-1);
    mode_t mode = 0;
    bool operator==(const Owner &o) const { return uid == o.uid && mode == o.mode; }
};

Owner ownerOf(const QString &path)
{
    struct stat st
    {
    };
    // lstat describes a link itself and not its target, so a folder replaced by a link would show
    // up as a change.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    // The mask drops the file type bits and keeps the permissions: a folder's 040777 becomes 0777.
    return {st.st_uid, mode_t(st.st_mode & 07777)};
}

} // namespace

// The window's temporary download folder prepared by someone else: the
// window's run writes nothing outside its own folder and runs nothing but
// what it downloaded and verified. (A folder that is a link is proved by
// tst_download_stage.)
class TestFaultsDownloadFolder : public QObject
{
    Q_OBJECT

private:
    FlowFixture m_flow;

    // A sum over both installers: 0 means the run stopped before any download, 2 fits one fetch of
    // each. It can't tell which file was fetched, so the tests also look at the calls per product.
    int fileRequests() const
    {
        return m_flow.server.requestCount(FlowFixture::filePath("ZorvLauncher")) +
               m_flow.server.requestCount(FlowFixture::filePath("ZorvRender"));
    }

private slots:
    void initTestCase()
    {
        // Each test closes its window, and without this the first close would ask the application
        // to quit while later tests still need it.
        QApplication::setQuitOnLastWindowClosed(false);
        QVERIFY2(m_flow.setUp(), qPrintable(m_flow.error()));
    }

    void init() { QVERIFY2(m_flow.reset(), qPrintable(m_flow.error())); }

    void anotherUsersFolderIsRefused()
    {
        if (::geteuid() != 0)
            QSKIP("only root can hand the download folder to another user");
        const QString dir = FlowFixture::downloadDirectory();
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(FlowFixture::touch(dir + "/keep.txt"));
        // Mode 0777 leaves the folder writable for everyone, so a refusal can't be blamed on
        // missing permissions; only the owner, 65534 instead of root's 0, is wrong.
        QCOMPARE(::chmod(QFile::encodeName(dir).constData(), 0777), 0);
        QCOMPARE(::chown(QFile::encodeName(dir).constData(), 65534, 65534), 0);
        const Owner before = ownerOf(dir);

        auto window = m_flow.openWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        LogCapture log;
        FlowFixture::clickInstall(*window);
        QTRY_COMPARE_WITH_TIMEOUT(probe.progressTitleLabel()->text(), QStringLiteral("Error"), 15000);
        QCOMPARE(probe.progressDetailLabel()->text(), QStringLiteral("Failed to create download directory"));
        QCOMPARE(probe.downloaderCount(), 0);
        // Leaving the error page and closing the window come before the checks below, so any
        // clean-up done on the way out has had its chance to touch the folder.
        probe.downloadCancelButton()->click();
        QVERIFY(window->close());

        QVERIFY(log.contains("Download directory refused: \"" + dir + "\" \"it belongs to another user\""));
        QVERIFY(log.contains("Temporary download directory left alone, it is a link or not ours: \"" + dir +
                             "\""));
        QVERIFY(ownerOf(dir) == before);
        QCOMPARE(QDir(dir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"keep.txt"});
        QCOMPARE(fileRequests(), 0);
        QVERIFY(m_flow.installerCalls("ZorvLauncher").isEmpty());
    }

    void plantedLinksAreNeitherWrittenThroughNorRun()
    {
        // A signed installer outside the folder, which records any start.
        const QString outside = TestSandbox::instance()->root() + "/outside";
        QVERIFY(QDir().mkpath(outside));
        const QString trap = FakeInstaller::create(outside, "trap");
        QVERIFY(!trap.isEmpty());
        QVERIFY(FakeInstaller::writeScript(m_flow.controlDir(), "trap", {"touch " + outside + "/trap-ran"}));
        const QByteArray trapBytes = readAll(trap);

        const QString dir = FlowFixture::downloadDirectory();
        QVERIFY(QDir().mkpath(dir));
        // Owned by this user and closed to others, the folder gives no cause for the refusal seen
        // in the test above, so the run gets as far as the links.
        QCOMPARE(::chmod(QFile::encodeName(dir).constData(), 0700), 0);
        for (const QString &product : {QStringLiteral("ZorvLauncher"), QStringLiteral("ZorvRender")}) {
            QVERIFY(QDir().mkpath(QFileInfo(FlowFixture::downloadedPath(product)).path()));
            QVERIFY(QFile::link(trap, FlowFixture::downloadedPath(product)));
        }

        auto window = m_flow.openWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        FlowFixture::clickInstall(*window);
        QTRY_COMPARE_WITH_TIMEOUT(probe.stage(), CompletionStage, 60000);
        QCOMPARE(probe.installOutcome(), 0);

        QCOMPARE(m_flow.installerCalls("ZorvLauncher").size(), 1);
        QCOMPARE(m_flow.installerCalls("ZorvRender").size(), 1);
        QCOMPARE(fileRequests(), 2);
        QCOMPARE(readAll(trap), trapBytes);
        // Two separate witnesses of a start: the recorded calls and the file that the trap's
        // script would create.
        QVERIFY(FakeInstaller::calls(trap, m_flow.controlDir()).isEmpty());
        QVERIFY(!QFileInfo::exists(outside + "/trap-ran"));
        QVERIFY(window->close());
    }

    // The file in the download folder is replaced after its check, while the
    // Launcher installs (the folder is private, so only an elevated process
    // could do this; any change after the check is what matters). The run
    // starts the copy it checked, never the replacement.
    void installerSwappedAfterItsCheckNeverRuns()
    {
        const QString release = m_flow.releaseFile("launcher-may-finish");
        QVERIFY(m_flow.publishInstaller("ZorvLauncher", QStringList{"wait " + release} + FlowFixture::launcherScript()));
        const QString marker = TestSandbox::instance()->root() + "/swapped-script-ran";
        QFile::remove(marker);

        auto window = m_flow.openWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        FlowFixture::clickInstall(*window);
        // A recorded call means that the Launcher has started and is now held by its "wait" step,
        // which leaves time for the swap.
        QTRY_VERIFY_WITH_TIMEOUT(!m_flow.installerCalls("ZorvLauncher").isEmpty(), 60000);

        const QString render = FlowFixture::downloadedPath("ZorvRender");
        QVERIFY(QFileInfo::exists(render));
        // The script is written beside the target and renamed over it, so the path is never
        // missing or half written. POSIX rename replaces an existing file, which QFile::rename
        // refuses to do.
        QFile swapped(render + ".swap");
        QVERIFY(swapped.open(QIODevice::WriteOnly));
        swapped.write("#!/bin/sh\ntouch " + QFile::encodeName(marker) + "\n");
        swapped.close();
        QVERIFY(QFile::setPermissions(swapped.fileName(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QCOMPARE(::rename(QFile::encodeName(swapped.fileName()).constData(), QFile::encodeName(render).constData()), 0);
        // This must follow the rename: once the Launcher is released, the run may go on to Render.
        QVERIFY(FlowFixture::touch(release));

        QTRY_COMPARE_WITH_TIMEOUT(probe.stage(), CompletionStage, 60000);
        QCOMPARE(probe.installOutcome(), 0);
        QVERIFY(!QFileInfo::exists(marker));
        // The replacement script records no call, so this one call comes from the genuine
        // installer.
        QCOMPARE(m_flow.installerCalls("ZorvRender").size(), 1);
        QVERIFY(window->close());
    }
};

// Root stays root here (the sandbox holds every drive and the Program Files
// stand-in), so that a folder can belong to someone else.
int main(int argc, char *argv[])
{
    TestSandbox sandbox;
    QApplication app(argc, argv);
    TestFaultsDownloadFolder tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_faults_download_folder.moc"
