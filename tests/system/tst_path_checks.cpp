/*
 * Runs the SystemUtils path checks against real folders and mounts. init() gives every test and
 * every data row its own temporary folder, so the folders, links and leftovers one case creates
 * cannot change the next. ReadOnlyDir and TmpfsMount set up conditions that depend on the user's
 * rights, such as an unwritable folder or a volume of known size; where that setup fails, the test
 * is skipped and not failed. The tests cover path validation with its order of precedence, the
 * write test, the free-space limits, folder creation and the rename probe.
 */
#include "system_utils.h"
#include "test_mount.h"
#include "test_sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

constexpr quint64 kGiB = 1024ULL * 1024 * 1024;

// A folder the check cannot write in: read-only for a normal user, a
// read-only tmpfs for root (whom permissions do not stop).
class ReadOnlyDir final
{
public:
    // Creates the folder first, since both ways need it to exist. Callers must ask isReady()
    // before relying on the folder being read-only.
    explicit ReadOnlyDir(const QString &path)
        : m_path(path)
    {
        QDir().mkpath(path);
        if (geteuid() == 0) {
            m_mount = std::make_unique<TmpfsMount>(path, QStringLiteral("ro,size=1m"));
            m_ready = m_mount->isMounted();
            m_skipReason = m_mount->skipReason();
        } else {
            // Read and execute stay allowed, so the folder can still be listed and entered and
            // only writing fails.
            m_ready = QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
        }
    }
    ~ReadOnlyDir()
    {
        // The mount has to go first: while it is in place, the path names the root of the tmpfs
        // and not the folder below. Write permission then returns so that the temporary folder can
        // be cleaned up.
        m_mount.reset();
        QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    bool isReady() const { return m_ready; }
    QString skipReason() const { return m_skipReason; }

private:
    QString m_path;
    std::unique_ptr<TmpfsMount> m_mount;
    bool m_ready = false;
    QString m_skipReason;
};

} // namespace

// Path validation and disk checks on this host (POSIX paths).
class TestPathChecks final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void usability_data();
    void usability();
    void workspaceLock_data();
    void workspaceLock();
    void createsMissingDirectory();
    void notWritable();
    void cannotCreate();
    void freeSpaceThresholds_data();
    void freeSpaceThresholds();
    void writeTestFollowsNoLink();
    void messages_data();
    void messages();
    void createDirectory_data();
    void createDirectory();
    void createDirectoryFailure();
    void renameProbe();
    void renameProbeOnMountPoint();
    void renameProbeLeavesLinkedFolderAlone();

private:
    // Replaced by init(); assigning a new folder destroys the previous QTemporaryDir, which
    // removes its contents.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestPathChecks::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestPathChecks::usability_data()
{
    QTest::addColumn<QString>("relative"); // appended to the test folder; "=" prefix: used as is
    QTest::addColumn<int>("result");

    // The test folder's own length is unknown: pad to an exact total.
    QTest::newRow("empty") << "=" << int(PathCheckResult::Empty);
    QTest::newRow("relative") << "=relative/dir" << int(PathCheckResult::InvalidFormat);
    QTest::newRow("drive letter") << "=D:/Tools" << int(PathCheckResult::InvalidFormat);
    QTest::newRow("dot dot") << "/a/../b" << int(PathCheckResult::InvalidFormat);
    // "#N" asks usability() for a path that is N characters long once its trailing slash is
    // counted. The limit is inclusive: 100 passes and 101 does not.
    QTest::newRow("100 characters") << "#100" << int(PathCheckResult::Ok);
    QTest::newRow("101 characters") << "#101" << int(PathCheckResult::TooLong);
    QTest::newRow("existing, trailing slash") << "/" << int(PathCheckResult::Ok);
    QTest::newRow("backslashes") << "\\new\\dir" << int(PathCheckResult::Ok);
}

void TestPathChecks::usability()
{
    QFETCH(QString, relative);
    QFETCH(int, result);
    // The Ok rows need room for the stricter install check, whose limit is 5 GiB; on a smaller
    // volume they would report InsufficientSpace instead.
    if (SystemUtils::freeBytesAvailable(m_dir->path()) < 5 * kGiB)
        QSKIP("the temporary folder's volume has less than 5 GiB free");

    QString path;
    if (relative.startsWith(QLatin1Char('='))) {
        path = relative.mid(1);
    } else if (relative.startsWith(QLatin1Char('#'))) {
        // Total length once the check adds its trailing slash.
        const int total = relative.mid(1).toInt();
        // For "#100" the path is filled up to 99 characters, and the slash makes 100. With a
        // 15-character test folder that is 15 + 1 + 83 letters.
        path = m_dir->path() + QLatin1Char('/');
        path += QString(total - 1 - path.size(), QLatin1Char('x'));
        // Fails here if the test folder's own path is already too long to be padded to the wanted
        // total.
        QCOMPARE(path.size() + 1, total);
    } else {
        path = m_dir->path() + relative;
    }
    QCOMPARE(int(SystemUtils::checkInstallPath(path)), result);
    // The install check ran first on the same path, so for the Ok rows the workspace check meets a
    // folder that already exists.
    QCOMPARE(int(SystemUtils::checkWorkspacePath(path, true)), result);
}

void TestPathChecks::workspaceLock_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("result");
    QTest::newRow("empty") << "" << int(PathCheckResult::Empty);
    QTest::newRow("any path") << "/tmp" << int(PathCheckResult::WorkspaceChangeNotAllowed);
    // Order of precedence when changes are not allowed: an empty path is reported as Empty, but
    // the lock comes before the format check, so even a relative path gives
    // WorkspaceChangeNotAllowed.
    QTest::newRow("invalid path") << "relative" << int(PathCheckResult::WorkspaceChangeNotAllowed);
}

void TestPathChecks::workspaceLock()
{
    QFETCH(QString, path);
    QFETCH(int, result);
    QCOMPARE(int(SystemUtils::checkWorkspacePath(path, false)), result);
}

void TestPathChecks::createsMissingDirectory()
{
    const QString path = m_dir->path() + QStringLiteral("/a/b/c");
    const PathCheckResult result = SystemUtils::checkWorkspacePath(path, true);
    // Either result will do, because the host's free space is unknown here; both mean that the
    // folder was created and could be written.
    QVERIFY(result == PathCheckResult::Ok || result == PathCheckResult::InsufficientSpace);
    QVERIFY(QFileInfo(path).isDir());
    QVERIFY(!QFileInfo::exists(path + QStringLiteral("/temp_write_test.tmp")));

    // An earlier write-test file is replaced and removed.
    QFile leftover(path + QStringLiteral("/temp_write_test.tmp"));
    QVERIFY(leftover.open(QIODevice::WriteOnly));
    leftover.write("old");
    leftover.close();
    QCOMPARE(SystemUtils::checkWorkspacePath(path, true), result);
    QVERIFY(!leftover.exists());
}

void TestPathChecks::notWritable()
{
    const QString path = m_dir->path() + QStringLiteral("/readonly");
    ReadOnlyDir readOnly(path);
    if (!readOnly.isReady())
        QSKIP(qPrintable(readOnly.skipReason()));
    // An existing folder that refuses the write test is NotWritable. cannotCreate() covers the
    // other case, where the folder itself cannot be made and the result is NotAccessible.
    QCOMPARE(SystemUtils::checkInstallPath(path), PathCheckResult::NotWritable);
    QCOMPARE(SystemUtils::checkWorkspacePath(path, true), PathCheckResult::NotWritable);
}

void TestPathChecks::cannotCreate()
{
    const QString parent = m_dir->path() + QStringLiteral("/readonly");
    ReadOnlyDir readOnly(parent);
    if (!readOnly.isReady())
        QSKIP(qPrintable(readOnly.skipReason()));
    QCOMPARE(SystemUtils::checkInstallPath(parent + QStringLiteral("/new")), PathCheckResult::NotAccessible);
}

void TestPathChecks::freeSpaceThresholds_data()
{
    QTest::addColumn<QString>("size");
    QTest::addColumn<int>("install");
    QTest::addColumn<int>("workspace");

    const int ok = int(PathCheckResult::Ok);
    const int tooSmall = int(PathCheckResult::InsufficientSpace);
    QTest::newRow("512 MiB") << "512m" << tooSmall << tooSmall;
    // Both limits are inclusive: exactly 1 GiB is enough for the workspace and exactly 5 GiB for
    // an installation. The 4 GiB row lies between the two, so the checks must disagree there.
    QTest::newRow("exactly 1 GiB") << "1g" << tooSmall << ok;
    QTest::newRow("4 GiB") << "4g" << tooSmall << ok;
    QTest::newRow("exactly 5 GiB") << "5g" << ok << ok;
}

void TestPathChecks::freeSpaceThresholds()
{
    QFETCH(QString, size);
    QFETCH(int, install);
    QFETCH(int, workspace);

    // A tmpfs reserves nothing up front: its size is only a limit.
    TmpfsMount volume(m_dir->path(), QStringLiteral("size=") + size);
    if (!volume.isMounted())
        QSKIP(qPrintable(volume.skipReason()));
    const QString path = m_dir->path() + QStringLiteral("/Zorv/Zorv Render");
    QCOMPARE(int(SystemUtils::checkInstallPath(path)), install);
    QVERIFY(QFileInfo(path).isDir()); // created even when the space is short
    QCOMPARE(int(SystemUtils::checkWorkspacePath(path, true)), workspace);
}

void TestPathChecks::writeTestFollowsNoLink()
{
    const QString victim = m_dir->path() + QStringLiteral("/precious.txt");
    QFile file(victim);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("keep me");
    file.close();
    const QString dir = m_dir->path() + QStringLiteral("/target");
    QVERIFY(QDir().mkpath(dir));
    // The link has the name of the write-test file. Opening it for writing without removing it
    // first would empty precious.txt.
    QVERIFY(QFile::link(victim, dir + QStringLiteral("/temp_write_test.tmp")));

    const PathCheckResult result = SystemUtils::checkWorkspacePath(dir, true);
    QVERIFY(result == PathCheckResult::Ok || result == PathCheckResult::InsufficientSpace);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("keep me"));
    // The link itself must be gone, which shows that it was replaced and not merely avoided.
    QVERIFY(!QFileInfo(dir + QStringLiteral("/temp_write_test.tmp")).isSymLink());
}

void TestPathChecks::messages_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // Plain numbers pin the values of the enumerators along with the texts: reordering
    // PathCheckResult would break these rows. Values outside the list, 9 and -1, give an empty
    // message.
    QTest::newRow("0") << 0 << "";
    QTest::newRow("1") << 1 << "Path cannot be empty";
    QTest::newRow("2") << 2 << "Invalid path format";
    QTest::newRow("3") << 3 << "Path is not writable, need administrative privileges";
    QTest::newRow("4") << 4 << "Insufficient disk space";
    QTest::newRow("5") << 5 << "Path does not exist and cannot be created";
    QTest::newRow("6") << 6 << "Path is not accessible, need administrative privileges";
    QTest::newRow("7") << 7 << "Path is too long";
    QTest::newRow("8") << 8
                       << "Re-installation does not allow changes to Workspace path. Please go to Setting in "
                          "ZorvLauncher for migration.";
    QTest::newRow("9") << 9 << "";
    QTest::newRow("-1") << -1 << "";
}

void TestPathChecks::messages()
{
    QFETCH(int, code);
    QFETCH(QString, message);
    QCOMPARE(SystemUtils::pathCheckMessage(PathCheckResult(code)), message);
}

void TestPathChecks::createDirectory_data()
{
    QTest::addColumn<QString>("path"); // "~" stands for the test folder
    QTest::addColumn<bool>("created");
    QTest::addColumn<QString>("error");

    QTest::newRow("nested") << "~/x/y/z" << true << "";
    QTest::newRow("backslashes") << "~\\p\\q" << true << "";
    QTest::newRow("existing") << "~" << true << "";
    QTest::newRow("empty") << "" << false << "Path is empty.";
    QTest::newRow("relative") << "x/y" << false << "Path must be absolute (e.g., /opt).";
    // Resolved, this path would lie beside the test folder; createDirectory() below checks that no
    // such folder appears.
    QTest::newRow("dot dot") << "~/../escape" << false << "Invalid name: '..'";
}

void TestPathChecks::createDirectory()
{
    QFETCH(QString, path);
    QFETCH(bool, created);
    QFETCH(QString, error);
    path.replace(QLatin1Char('~'), m_dir->path());

    // Starts with old text to show that success clears the reason: the rows that create a folder
    // expect an empty string.
    QString reason = QStringLiteral("stale");
    QCOMPARE(SystemUtils::createDirectory(path, &reason), created);
    QCOMPARE(reason, error);
    // The row with backslashes must produce real nested folders, so the path is turned to forward
    // slashes before looking.
    if (created)
        QVERIFY(QFileInfo(QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'))).isDir());
    QVERIFY(!QFileInfo::exists(QFileInfo(m_dir->path()).absolutePath() + QStringLiteral("/escape")));
}

void TestPathChecks::createDirectoryFailure()
{
    const QString parent = m_dir->path() + QStringLiteral("/readonly");
    ReadOnlyDir readOnly(parent);
    if (!readOnly.isReady())
        QSKIP(qPrintable(readOnly.skipReason()));
    QString reason;
    QVERIFY(!SystemUtils::createDirectory(parent + QStringLiteral("/new"), &reason));
    // The message names the full path that was asked for, not only the parent that refused it.
    QCOMPARE(reason, QStringLiteral("Failed to create directory: %1/new").arg(parent));
}

void TestPathChecks::renameProbe()
{
    // With no path or no folder there is nothing that could block a rename, so both count as
    // renamable.
    QVERIFY(SystemUtils::isDirectoryRenamable(QString()));
    QVERIFY(SystemUtils::isDirectoryRenamable(m_dir->path() + QStringLiteral("/missing")));

    const QString dir = m_dir->path() + QStringLiteral("/install");
    QVERIFY(QDir().mkpath(dir + QStringLiteral("/sub")));
    // A probe folder left behind earlier is removed first.
    QVERIFY(QDir().mkpath(dir + QStringLiteral("_install_test/old")));
    // The probe's name is the folder's name plus "_install_test". With the trailing slash left on,
    // it would land inside the folder instead of beside it.
    QVERIFY(SystemUtils::isDirectoryRenamable(dir + QLatin1Char('/')));
    // The probe has to rename the folder back, with its contents intact.
    QVERIFY(QFileInfo(dir + QStringLiteral("/sub")).isDir());
    QVERIFY(!QFileInfo::exists(dir + QStringLiteral("_install_test")));

    // A file in the probe's place is not the probe's to remove.
    QVERIFY(QFile(dir + QStringLiteral("_install_test")).open(QIODevice::WriteOnly));
    QVERIFY(!SystemUtils::isDirectoryRenamable(dir));
    // A refused probe must also leave the folder under its own name.
    QVERIFY(QFileInfo(dir + QStringLiteral("/sub")).isDir());
}

void TestPathChecks::renameProbeOnMountPoint()
{
    const QString dir = m_dir->path() + QStringLiteral("/mounted");
    QVERIFY(QDir().mkpath(dir));
    TmpfsMount busy(dir, QStringLiteral("size=1m"));
    if (!busy.isMounted())
        QSKIP(qPrintable(busy.skipReason()));
    // The kernel does not rename a directory that is a mount point, which makes this a folder in
    // use that works for root too.
    QVERIFY(!SystemUtils::isDirectoryRenamable(dir)); // EBUSY
    QVERIFY(QFileInfo(dir).isDir());
}

void TestPathChecks::renameProbeLeavesLinkedFolderAlone()
{
    const QString elsewhere = m_dir->path() + QStringLiteral("/elsewhere");
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(QFile(elsewhere + QStringLiteral("/data")).open(QIODevice::WriteOnly));
    const QString dir = m_dir->path() + QStringLiteral("/install");
    QVERIFY(QDir().mkpath(dir));
    // Here the probe's place is taken by a link to a folder with data. Removing what is in the way
    // must delete the link alone; a recursive removal through it would take "data" as well.
    QVERIFY(QFile::link(elsewhere, dir + QStringLiteral("_install_test")));

    // Unlike a regular file in the same place, a link does not make the probe fail.
    QVERIFY(SystemUtils::isDirectoryRenamable(dir));
    QVERIFY(QFileInfo::exists(elsewhere + QStringLiteral("/data")));
    QVERIFY(QFileInfo(dir).isDir());
}

ZORV_TEST_GUILESS_MAIN(TestPathChecks)
#include "tst_path_checks.moc"
