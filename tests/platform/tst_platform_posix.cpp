/*
 * Checks the platform functions against the running Linux system: registry values kept as JSON
 * files, the console user, the language id, folders, drives, free space and process names. The
 * cases steer these functions through environment variables, which belong to the whole process, so
 * a value that later cases rely on has to be put back. Cases that need root skip or stop early for
 * an ordinary user. The process cases run copies of small helper programs, so that a known
 * executable name exists while the list is taken.
 */
#include "platform.h"
#include "test_mount.h"
#include "test_sandbox.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QtTest>

#include <algorithm>
#include <pwd.h>
#include <unistd.h>

using platform::Hive;
using platform::RegistryValue;

namespace {

// Compares whole names, with case, so a name that was cut short does not count as found.
bool contains(const std::vector<std::string> &names, const QString &name)
{
    return std::find(names.begin(), names.end(), name.toStdString()) != names.end();
}

} // namespace

// The Linux backend of the platform contract.
class TestPlatformPosix final : public QObject
{
    Q_OBJECT

private slots:
    void registryKeepsTypes();
    void registryRefusesKeysOutsideTheHive();
    void registryLeavesUnreadableKeysAlone();
    void registryHivesAreSeparate();
    void consoleUser();
    void languageId_data();
    void languageId();
    void shellFolders();
    void drives();
    void freeBytesOfTmpfs();
    void processNames();
    void processNamesOfAnotherUser();
};

void TestPlatformPosix::registryKeepsTypes()
{
    const std::string key = "Software\\Zorv Render\\Render";
    QVERIFY(!platform::readRegistryValue(Hive::CurrentUser, key, "CID"));
    QVERIFY(platform::writeRegistryValue(Hive::CurrentUser, key, "CID", RegistryValue::fromText("abc")));
    QVERIFY(platform::writeRegistryValue(Hive::CurrentUser, key, "Zuerst", RegistryValue::fromNumber(1)));
    // This number is 2^32, one more than 32 bits can hold; a backend that cut it to 32 bits would
    // give back 0.
    QVERIFY(
        platform::writeRegistryValue(Hive::CurrentUser, key, "Big", RegistryValue::fromNumber(4294967296LL)));
    // A value that was given neither text nor number is refused, and the read of "Blob" below
    // shows that the failed write left no entry behind.
    QVERIFY(!platform::writeRegistryValue(Hive::CurrentUser, key, "Blob", RegistryValue()));

    const auto cid = platform::readRegistryValue(Hive::CurrentUser, key, "CID");
    QVERIFY(cid && cid->type == RegistryValue::Type::Text);
    QCOMPARE(cid->text, std::string("abc"));
    const auto zuerst = platform::readRegistryValue(Hive::CurrentUser, key, "Zuerst");
    QVERIFY(zuerst && zuerst->type == RegistryValue::Type::Number);
    QCOMPARE(zuerst->number, std::int64_t(1));
    QCOMPARE(platform::readRegistryValue(Hive::CurrentUser, key, "Big")->number, std::int64_t(4294967296LL));
    QVERIFY(!platform::readRegistryValue(Hive::CurrentUser, key, "Blob"));

    // One file per key, at the key's path below the hive root.
    const QString file = qEnvironmentVariable("ZORV_REGISTRY_USER_ROOT") + QStringLiteral("/Software/Zorv Render/Render.json");
    QVERIFY(QFileInfo(file).isFile());
    // The file is replaced without going through the platform layer. Finding "Flag" and no longer
    // finding "CID" proves that a read goes to the disk again and does not answer from what was
    // written before. A JSON true is neither text nor number, so it comes back as Other instead of
    // being reported as missing.
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(R"({"Flag": true, "List": [1, 2]})");
    f.close();
    const auto flag = platform::readRegistryValue(Hive::CurrentUser, key, "Flag");
    QVERIFY(flag && flag->type == RegistryValue::Type::Other);
    QVERIFY(!platform::readRegistryValue(Hive::CurrentUser, key, "CID"));
}

void TestPlatformPosix::registryRefusesKeysOutsideTheHive()
{
    // The keys climb out with "..", hide a slash inside one component, or name nothing. Reads must
    // refuse them as well as writes, or a key could reach a file outside the hive.
    for (const std::string key : {"Software\\..\\..\\escape", "..", "Software\\a/b", ""}) {
        QVERIFY(!platform::writeRegistryValue(Hive::CurrentUser, key, "x", RegistryValue::fromText("y")));
        QVERIFY(!platform::readRegistryValue(Hive::CurrentUser, key, "x"));
    }
    // Taken literally, the first key enters Software and then goes up two levels, which leaves the
    // hive's own directory. A file at this place would be the trace of that.
    QVERIFY(!QFileInfo::exists(TestSandbox::instance()->root() + QStringLiteral("/registry/escape.json")));
}

void TestPlatformPosix::registryLeavesUnreadableKeysAlone()
{
    const QString file = qEnvironmentVariable("ZORV_REGISTRY_MACHINE_ROOT") + QStringLiteral("/Software/Broken.json");
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("{ not json");
    f.close();

    QVERIFY(!platform::readRegistryValue(Hive::LocalMachine, "Software\\Broken", "x"));
    // The write has to fail here. Starting from an empty object instead would replace the file and
    // lose whatever values its owner could still rescue from it.
    QVERIFY(!platform::writeRegistryValue(Hive::LocalMachine, "Software\\Broken", "x",
                                          RegistryValue::fromText("y")));
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Equal bytes show that the refused write did not even truncate the file.
    QCOMPARE(f.readAll(), QByteArray("{ not json"));
}

void TestPlatformPosix::registryHivesAreSeparate()
{
    const std::string key = "Software\\Zorv\\Zorv Launcher";
    QVERIFY(
        platform::writeRegistryValue(Hive::LocalMachine, key, "FirstInstall", RegistryValue::fromNumber(0)));
    // The stored number is 0, so this passes only because it asks whether a value exists, not
    // whether it is nonzero.
    QVERIFY(platform::readRegistryValue(Hive::LocalMachine, key, "FirstInstall"));
    QVERIFY(!platform::readRegistryValue(Hive::CurrentUser, key, "FirstInstall"));
}

void TestPlatformPosix::consoleUser()
{
    const passwd *me = getpwuid(geteuid());
    QVERIFY(me);
    // The test itself may have been started through sudo or pkexec. Both variables must be gone
    // before the name of the effective user can be expected.
    qunsetenv("SUDO_USER");
    qunsetenv("PKEXEC_UID");
    QCOMPARE(platform::consoleUserName(), std::string(me->pw_name));

    // PKEXEC_UID holds a number that has to be looked up, here 0 for root. It stays set while
    // SUDO_USER is added below, which shows that SUDO_USER wins when both are present.
    qputenv("PKEXEC_UID", "0");
    QCOMPARE(platform::consoleUserName(), std::string("root"));
    qputenv("SUDO_USER", "bob");
    QCOMPARE(platform::consoleUserName(), std::string("bob"));
    qunsetenv("SUDO_USER");
    qunsetenv("PKEXEC_UID");
}

void TestPlatformPosix::languageId_data()
{
    QTest::addColumn<QByteArray>("lcAll");
    QTest::addColumn<QByteArray>("lcMessages");
    QTest::addColumn<QByteArray>("lang");
    QTest::addColumn<bool>("chinese");

    // An empty column means that the variable is unset. The last two rows give the variables
    // conflicting languages, so they pass only if LC_ALL is asked before LC_MESSAGES, and
    // LC_MESSAGES before LANG.
    QTest::newRow("C") << QByteArray() << QByteArray() << QByteArray("C.UTF-8") << false;
    QTest::newRow("nothing set") << QByteArray() << QByteArray() << QByteArray() << false;
    QTest::newRow("LANG zh_CN") << QByteArray() << QByteArray() << QByteArray("zh_CN.UTF-8") << true;
    QTest::newRow("LANG zh_TW") << QByteArray() << QByteArray() << QByteArray("zh_TW.UTF-8") << true;
    QTest::newRow("LC_MESSAGES over LANG") << QByteArray() << QByteArray("en_US.UTF-8") << QByteArray("zh_CN.UTF-8") << false;
    QTest::newRow("LC_ALL over all") << QByteArray("zh_CN.UTF-8") << QByteArray("en_US.UTF-8") << QByteArray("en_US.UTF-8")
                                     << true;
}

void TestPlatformPosix::languageId()
{
    QFETCH(QByteArray, lcAll);
    QFETCH(QByteArray, lcMessages);
    QFETCH(QByteArray, lang);
    QFETCH(bool, chinese);
    // An empty value removes the variable instead of setting it to nothing, so that a row really
    // tests the unset case.
    const auto set = [](const char *name, const QByteArray &value) {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    };
    set("LC_ALL", lcAll);
    set("LC_MESSAGES", lcMessages);
    set("LANG", lang);
    // The low ten bits of a Windows language id hold the primary language, and 4 is Chinese. Both
    // 0x0804 (zh-CN) and 0x0404 (zh-TW) give 4 under the mask, while 0x0409 (en-US) gives 9, so
    // the region does not matter here.
    QCOMPARE((platform::userDefaultLanguageId() & 0x3ff) == 0x04, chinese);
    set("LC_ALL", {});
    set("LC_MESSAGES", {});
    set("LANG", "C.UTF-8");
}

void TestPlatformPosix::shellFolders()
{
    QCOMPARE(QString::fromStdString(platform::shellFolder(platform::ShellFolder::RoamingAppData)),
             qEnvironmentVariable("XDG_DATA_HOME"));
    QCOMPARE(QString::fromStdString(platform::shellFolder(platform::ShellFolder::ProgramFiles)),
             qEnvironmentVariable("ZORV_PROGRAM_FILES"));
    // The sandbox's folder is kept aside, because the default of /opt shows only while the
    // variable is unset and later cases need the sandbox value again.
    const QByteArray moved = qgetenv("ZORV_PROGRAM_FILES");
    qunsetenv("ZORV_PROGRAM_FILES");
    QCOMPARE(platform::shellFolder(platform::ShellFolder::ProgramFiles), std::string("/opt"));
    qputenv("ZORV_PROGRAM_FILES", moved);
    QCOMPARE(platform::profilesFolderName(), std::string("home"));
    QVERIFY(!platform::pathsHaveDriveLetters());
}

void TestPlatformPosix::drives()
{
    const QByteArray sandboxDrive = qgetenv("ZORV_FIXED_DRIVES");
    // The list is split at the colon, and each root comes back with exactly one slash at its end:
    // "/first" gains one and "/second/" keeps its own.
    qputenv("ZORV_FIXED_DRIVES", "/first:/second/");
    const std::vector<platform::Drive> set = platform::drives();
    QCOMPARE(set.size(), size_t(2));
    QCOMPARE(set.at(0).root, std::string("/first/"));
    QCOMPARE(set.at(1).root, std::string("/second/"));
    QVERIFY(set.at(0).type == platform::DriveType::Fixed);

    qunsetenv("ZORV_FIXED_DRIVES");
    // A failing QVERIFY returns from the function at once, so the guard is what brings the
    // sandbox's drive list back on every way out from here.
    const auto restore = qScopeGuard([&] { qputenv("ZORV_FIXED_DRIVES", sandboxDrive); });
    const std::vector<platform::Drive> all = platform::drives();
    const auto fixedCount = std::count_if(all.begin(), all.end(),
                                          [](const platform::Drive &d) { return d.type == platform::DriveType::Fixed; });
    QVERIFY(fixedCount > 0);
    for (const platform::Drive &d : all) {
        const QString root = QString::fromStdString(d.root);
        QVERIFY2(root.startsWith(QLatin1Char('/')) && root.endsWith(QLatin1Char('/')), qPrintable(root));
        // Only fixed drives have to be directories that can be reached; other entries are checked
        // for the form of their root alone.
        if (d.type == platform::DriveType::Fixed)
            QVERIFY2(QFileInfo(root).isDir(), qPrintable(root));
    }

    if (geteuid() != 0) {
        // An ordinary user is offered a single drive, the home directory, whatever else is
        // mounted.
        QCOMPARE(all.size(), size_t(1));
        QCOMPARE(QString::fromStdString(all.front().root), QDir::homePath() + QLatin1Char('/'));
        return;
    }
    // The administrator sees the mount table; a tmpfs is not a disk.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir().mkpath(dir.path() + QStringLiteral("/mnt")));
    // Declared after dir and therefore destroyed before it: the tmpfs is unmounted first, and the
    // temporary directory can then be removed.
    TmpfsMount tmpfs(dir.path() + QStringLiteral("/mnt"), QStringLiteral("size=1m"));
    if (!tmpfs.isMounted())
        QSKIP(qPrintable(tmpfs.skipReason()));
    const std::string root = (dir.path() + QStringLiteral("/mnt/")).toStdString();
    // The drives are read again because the first list was taken before the mount. The wanted root
    // ends in a slash, as the roots in the list do.
    const std::vector<platform::Drive> withTmpfs = platform::drives();
    const auto it = std::find_if(withTmpfs.begin(), withTmpfs.end(), [&](const platform::Drive &d) { return d.root == root; });
    QVERIFY(it != withTmpfs.end());
    QVERIFY(it->type == platform::DriveType::Other);
}

void TestPlatformPosix::freeBytesOfTmpfs()
{
    // value_or(0) makes a missing answer fail in the same way as an answer of zero.
    QVERIFY(platform::freeBytesAvailable(TestSandbox::instance()->root().toStdString()).value_or(0) > 0);
    // A path that cannot be measured gives no value at all, so callers can tell a failure from a
    // full disk.
    QVERIFY(!platform::freeBytesAvailable((TestSandbox::instance()->root() + "/missing/").toStdString()));
    QVERIFY(!platform::freeBytesAvailable(""));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TmpfsMount tmpfs(dir.path(), QStringLiteral("size=64m"));
    if (!tmpfs.isMounted())
        QSKIP(qPrintable(tmpfs.skipReason()));
    // The fresh tmpfs holds no file yet, so the free space is its full size: 64 << 20 is 67108864
    // bytes. Anything written to it before this line would break the exact comparison.
    QCOMPARE(platform::freeBytesAvailable(dir.path().toStdString() + "/"), std::optional<std::uint64_t>(64ULL << 20));
}

void TestPlatformPosix::processNames()
{
    const auto before = platform::processExecutableNames();
    QVERIFY(before);
    QVERIFY(contains(*before, QFileInfo(QCoreApplication::applicationFilePath()).fileName()));

    // Longer than the kernel's 15-byte process name.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The name has 20 bytes; cut to 15 it would read "LauncherSetupKi" and the search below would
    // miss it.
    const QString copy = dir.filePath(QStringLiteral("LauncherSetupKit.exe"));
    QVERIFY(QFile::copy(QStringLiteral(ZORV_TEST_SLEEPER), copy));
    QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcess process;
    process.start(copy, QStringList());
    QVERIFY(process.waitForStarted());
    const auto during = platform::processExecutableNames();
    // The end of its standard input makes the sleeper exit. It is stopped before the list is
    // checked, so that a failed check does not leave it running.
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished());
    QVERIFY(during);
    QVERIFY(contains(*during, QStringLiteral("LauncherSetupKit.exe")));
}

// An ordinary user cannot follow the executable link of another user's
// process; the name then comes from the kernel's name, cut to 15 bytes, made
// whole by the command line.
void TestPlatformPosix::processNamesOfAnotherUser()
{
    if (geteuid() != 0)
        QSKIP("needs the administrator to start a process that an ordinary user cannot look into");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString copy = dir.filePath(QStringLiteral("LauncherSetupKit.exe"));
    QVERIFY(QFile::copy(QStringLiteral(ZORV_TEST_SLEEPER), copy));
    QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcess sleeper;
    sleeper.start(copy, QStringList());
    QVERIFY(sleeper.waitForStarted());
    // Runs on every return below. It is declared after the process, so the sleeper can end by
    // itself before the QProcess is destroyed.
    const auto stop = qScopeGuard([&] {
        sleeper.closeWriteChannel();
        sleeper.waitForFinished();
    });

    QProcess lister;
    // The lister is started as root and drops to another user by itself, while the sleeper goes on
    // as root.
    lister.start(QStringLiteral(ZORV_TEST_PROCESS_NAMES), QStringList());
    QVERIFY(lister.waitForFinished(30000));
    // Exit code 2 means that the platform gave no list, and 3 that the lister could not drop its
    // rights.
    QCOMPARE(lister.exitCode(), 0);
    const QStringList names = QString::fromUtf8(lister.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // The lister also has to find itself, under a name of 23 bytes that is past the kernel's limit
    // too.
    QVERIFY(names.contains(QStringLiteral("zorv_test_process_names")));
    QVERIFY2(names.contains(QStringLiteral("LauncherSetupKit.exe")), qPrintable(names.join(' ')));
}

ZORV_TEST_GUILESS_MAIN(TestPlatformPosix)
#include "tst_platform_posix.moc"
