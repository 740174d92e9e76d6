/*
 * Checks what SystemUtils makes of installation records, settings files and environment variables.
 * init() empties both registry roots and the list of messages before each test function and data
 * row, so a test starts without records and writes those it needs through
 * platform::writeRegistryValue(). A message handler installed for the whole run copies log lines
 * to g_messages, which lets tests check what was logged and that a repeated call stays silent.
 * Answers cached inside SystemUtils, such as the client identifier, survive init(), so the order
 * of calls matters there.
 */
#include "platform.h"
#include "system_utils.h"
#include "test_sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QtTest>

#include <unistd.h>

using platform::Hive;
using platform::RegistryValue;

namespace {

const char kRenderKey[] = "Software\\Zorv Render\\Render";
const char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zorv Launcher";
const char kLauncherKey[] = "Software\\Zorv\\Zorv Launcher";

// Set in initTestCase() before any test logs, used by recordMessage() to pass messages on, and put
// back by cleanupTestCase().
QtMessageHandler g_previousHandler = nullptr;
QStringList g_messages;

// Keeps the text and drops the type, so tests cannot tell a warning from a debug line. Forwarding
// leaves the normal test output intact.
void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_messages << message;
    g_previousHandler(type, context, message);
}

// Deletes everything below the two roots and leaves them as empty folders. Both variables must
// name the sandbox's folders before this runs.
void clearRegistry()
{
    for (const char *root : {"ZORV_REGISTRY_USER_ROOT", "ZORV_REGISTRY_MACHINE_ROOT"}) {
        QDir dir(qEnvironmentVariable(root));
        dir.removeRecursively();
        QDir().mkpath(dir.path());
    }
}

} // namespace

// Installation records and well-known paths, on the sandbox's registry
// stand-in and XDG folders.
class TestRecords final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void clientIdentifier();
    void defaultPaths();
    void workspace_data();
    void workspace();
    void driveWithMostFreeSpace();
    void installedLauncher_data();
    void installedLauncher();
    void firstInstall_data();
    void firstInstall();
    void language_data();
    void language();
    void osVersion();
    void consoleUserMapping();
};

void TestRecords::initTestCase()
{
    g_previousHandler = qInstallMessageHandler(recordMessage);
}

void TestRecords::cleanupTestCase()
{
    qInstallMessageHandler(g_previousHandler);
}

void TestRecords::init()
{
    clearRegistry();
    g_messages.clear();
}

// Follows the identifier through three sources: newly made, cached in this process, and read from
// the record by another process. No earlier test may call getCid(), because a cached identifier
// comes back without the log line and the record checked here.
void TestRecords::clientIdentifier()
{
    const QString cid = SystemUtils::getCid();
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(cid).hasMatch(), qPrintable(cid));
    QCOMPARE(g_messages, QStringList{QStringLiteral("GetCid: ") + cid});
    const auto stored = platform::readRegistryValue(Hive::CurrentUser, kRenderKey, "CID");
    QVERIFY(stored && stored->type == RegistryValue::Type::Text);
    QCOMPARE(QString::fromStdString(stored->text), cid);
    // The run that makes the identifier leaves 1 here. The reader process further down turns it
    // into 0 while CID stays the same.
    QCOMPARE(platform::readRegistryValue(Hive::CurrentUser, kRenderKey, "Zuerst")->number, std::int64_t(1));

    // Cached: with the record gone, the same identifier comes back and
    // nothing is written or logged.
    const QString keyFile = qEnvironmentVariable("ZORV_REGISTRY_USER_ROOT") + QStringLiteral("/Software/Zorv Render/Render.json");
    // The values of one key share one JSON file whose path mirrors the key, so removing it takes
    // away CID and Zuerst together.
    QFile original(keyFile);
    QVERIFY(original.open(QIODevice::ReadOnly));
    // Kept to put the record back for the reader process. Another getCid() here would not write it
    // again.
    const QByteArray record = original.readAll();
    original.close();
    QVERIFY(QFile::remove(keyFile));
    g_messages.clear();
    QCOMPARE(SystemUtils::getCid(), cid);
    QVERIFY(!QFileInfo::exists(keyFile));
    QVERIFY(g_messages.isEmpty());

    // Another process finds the stored identifier and marks "Zuerst" 0.
    QVERIFY(original.open(QIODevice::WriteOnly));
    original.write(record);
    original.close();
    QProcess reader;
    // It has to be a separate program, as this one answers from its cache. The child inherits the
    // environment and so works on the same registry roots.
    reader.start(QStringLiteral(ZORV_TEST_CID_READER), QStringList());
    QVERIFY(reader.waitForFinished(30000));
    QCOMPARE(reader.exitCode(), 0);
    QCOMPARE(QString::fromLatin1(reader.readAllStandardOutput().trimmed()), cid);
    QCOMPARE(platform::readRegistryValue(Hive::CurrentUser, kRenderKey, "Zuerst")->number, std::int64_t(0));
    QCOMPARE(QString::fromStdString(platform::readRegistryValue(Hive::CurrentUser, kRenderKey, "CID")->text), cid);
}

void TestRecords::defaultPaths()
{
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    // True selects the user's data folder and false the folder for all users; below either, the
    // path is Zorv and then the product's name.
    QCOMPARE(SystemUtils::defaultInstallPath(true, QStringLiteral("Zorv Render")), data + QStringLiteral("/Zorv/Zorv Render"));
    const QString programFiles = qEnvironmentVariable("ZORV_PROGRAM_FILES");
    QCOMPARE(SystemUtils::defaultInstallPath(false, QStringLiteral("Zorv Render Preview")),
             programFiles + QStringLiteral("/Zorv/Zorv Render Preview"));
    QCOMPARE(SystemUtils::defaultLauncherInstallDir(true), data + QStringLiteral("/Zorv/Zorv Launcher"));
    QCOMPARE(SystemUtils::defaultLauncherInstallDir(false), programFiles + QStringLiteral("/Zorv/Zorv Launcher"));
    // Without the variable the base falls back to /opt. The environment is shared by the whole
    // run, so the saved value is put back for later tests.
    qunsetenv("ZORV_PROGRAM_FILES");
    QCOMPARE(SystemUtils::defaultLauncherInstallDir(false), QStringLiteral("/opt/Zorv/Zorv Launcher"));
    qputenv("ZORV_PROGRAM_FILES", programFiles.toLocal8Bit());
    QCOMPARE(SystemUtils::launcherDataDir(), data + QStringLiteral("/ZorvLauncher"));
}

void TestRecords::workspace_data()
{
    QTest::addColumn<QString>("configured"); // "-": no settings file; "existing": a folder of the sandbox
    QTest::addColumn<bool>("isDefault");

    QTest::newRow("no launcher settings") << "-" << true;
    QTest::newRow("empty setting") << "" << true;
    QTest::newRow("existing folder") << "existing" << false;
    // The configured path has to exist, but it need not be a folder: a plain file is also returned
    // as the user's choice.
    QTest::newRow("existing file") << "existing file" << false;
    QTest::newRow("folder gone") << "/nonexistent/zorv/workspace" << true;
}

void TestRecords::workspace()
{
    QFETCH(QString, configured);
    QFETCH(bool, isDefault);

    const QString ini = SystemUtils::launcherDataDir() + QStringLiteral("/usr/usr.ini");
    // init() clears registry records and not this file, so the setting of the row before would
    // still be there.
    QFile::remove(ini);
    // The drive ends in a slash, so the name can follow directly, as in "/" and "Zorv WorkSpace"
    // giving "/Zorv WorkSpace".
    QString expected = SystemUtils::driveWithMostFreeSpace() + QStringLiteral("Zorv WorkSpace");
    if (configured != QLatin1String("-")) {
        QString value = configured;
        // Catches both "existing" and "existing file"; the comparison inside decides whether a
        // folder or a file is made. Other values are written to the settings as they stand.
        if (configured.startsWith(QLatin1String("existing"))) {
            expected = TestSandbox::instance()->root() + QStringLiteral("/my workspace");
            if (configured == QLatin1String("existing"))
                QVERIFY(QDir().mkpath(expected));
            else
                QVERIFY(QFile(expected).open(QIODevice::WriteOnly));
            // Double slashes of the record are folded on the way out.
            value = TestSandbox::instance()->root() + QStringLiteral("//my workspace");
        }
        // QSettings writes its file at the latest when it is destroyed, here at the end of the
        // block and thus before workspacePath() reads it.
        QSettings settings(ini, QSettings::IniFormat);
        settings.setValue(QStringLiteral("libPath/Dir"), value);
    }

    // Starts as the opposite of the expected answer, so a call that left the flag alone would
    // fail.
    bool chosenByDefault = !isDefault;
    const QString path = SystemUtils::workspacePath(&chosenByDefault);
    QCOMPARE(path, expected);
    QCOMPARE(chosenByDefault, isDefault);
    QVERIFY(!path.contains(QStringLiteral("//")));
    // One call removes a folder and the other a file, so either kind is gone before the next row
    // uses the same path.
    QDir(TestSandbox::instance()->root() + QStringLiteral("/my workspace")).removeRecursively();
    QFile::remove(TestSandbox::instance()->root() + QStringLiteral("/my workspace"));
}

void TestRecords::driveWithMostFreeSpace()
{
    const QString drive = SystemUtils::driveWithMostFreeSpace();
    QVERIFY(drive.endsWith(QLatin1Char('/')));
    QVERIFY(QFileInfo(drive).isDir());
    QVERIFY(SystemUtils::freeBytesAvailable(drive) > 0);
    QCOMPARE(drive, TestSandbox::instance()->root() + QLatin1Char('/')); // the sandbox's one drive
    g_messages.clear();
    // Asking again has to give the same drive without a log line. The list is cleared first
    // because the earlier call may have logged.
    QCOMPARE(SystemUtils::driveWithMostFreeSpace(), drive);
    QVERIFY(g_messages.isEmpty());

    // A path that does not exist counts as having no space at all.
    QCOMPARE(SystemUtils::freeBytesAvailable(TestSandbox::instance()->root() + QStringLiteral("/missing")), quint64(0));
}

void TestRecords::installedLauncher_data()
{
    QTest::addColumn<QString>("user");    // "": no value; "#": a number; "file": existing; else a path
    QTest::addColumn<QString>("machine");
    QTest::addColumn<QString>("found");   // "user", "machine" or ""

    QTest::newRow("user record wins") << "file" << "file" << "user";
    // A record alone is not enough: its file must exist, otherwise the search goes on to the
    // machine's record.
    QTest::newRow("only machine file exists") << "/missing/ZorvLauncher.exe" << "file" << "machine";
    // A number under DisplayIcon is treated like an absent value and does not end the search.
    QTest::newRow("user value not text") << "#" << "file" << "machine";
    QTest::newRow("no user value") << "" << "file" << "machine";
    QTest::newRow("nothing exists") << "/missing/a.exe" << "/missing/b.exe" << "";
    QTest::newRow("no records") << "" << "" << "";
    QTest::newRow("machine value not text") << "" << "#" << "";
}

// Writes up to two records, creates the files that the "file" entries stand for, and checks which
// one is found. The user's record is preferred when both are usable.
void TestRecords::installedLauncher()
{
    QFETCH(QString, user);
    QFETCH(QString, machine);
    QFETCH(QString, found);

    const QString root = TestSandbox::instance()->root();
    const QMap<Hive, QString> files = {{Hive::CurrentUser, root + QStringLiteral("/user/Zorv Launcher/ZorvLauncher.exe")},
                                         {Hive::LocalMachine, root + QStringLiteral("/machine/Zorv Launcher/ZorvLauncher.exe")}};
    // Each hive takes its own column. An empty entry leaves that hive without a value, which
    // differs from a value of the wrong type.
    for (const Hive hive : {Hive::CurrentUser, Hive::LocalMachine}) {
        const QString value = hive == Hive::CurrentUser ? user : machine;
        if (value.isEmpty())
            continue;
        if (value == QLatin1String("#")) {
            QVERIFY(platform::writeRegistryValue(hive, kUninstallKey, "DisplayIcon",
                                                 RegistryValue::fromNumber(7)));
            continue;
        }
        QString recorded = value;
        if (value == QLatin1String("file")) {
            QVERIFY(QDir().mkpath(QFileInfo(files.value(hive)).absolutePath()));
            // An empty file will do, as the lookup depends on its existence. The temporary QFile
            // closes it at the end of the statement.
            QVERIFY(QFile(files.value(hive)).open(QIODevice::WriteOnly));
            // Recorded the Windows way; read back with forward slashes.
            recorded = QString(files.value(hive)).replace(QLatin1Char('/'), QLatin1Char('\\'));
        }
        QVERIFY(platform::writeRegistryValue(hive, kUninstallKey, "DisplayIcon",
                                             RegistryValue::fromText(recorded.toStdString())));
    }

    // A marker that must survive a failed search: the caller's string is changed on success alone.
    QString path = QStringLiteral("unchanged");
    QCOMPARE(SystemUtils::findInstalledLauncher(&path), !found.isEmpty());
    if (found.isEmpty())
        QCOMPARE(path, QStringLiteral("unchanged"));
    else
        QCOMPARE(path, files.value(found == QLatin1String("user") ? Hive::CurrentUser : Hive::LocalMachine));
    // The pointer may be left out, and the answer must not depend on it.
    QCOMPARE(SystemUtils::findInstalledLauncher(), !found.isEmpty());
    // These are ordinary files outside the registry roots, so init() would leave them for the next
    // row.
    QDir(root + QStringLiteral("/user")).removeRecursively();
    QDir(root + QStringLiteral("/machine")).removeRecursively();
}

void TestRecords::firstInstall_data()
{
    QTest::addColumn<int>("hive"); // -1: none
    QTest::addColumn<QString>("valueName");
    QTest::addColumn<bool>("number");
    QTest::addColumn<bool>("first");

    QTest::newRow("no records") << -1 << "" << false << true;
    QTest::newRow("machine FirstInstall 0") << int(Hive::LocalMachine) << "FirstInstall" << true << false;
    QTest::newRow("user FirstInstall text") << int(Hive::CurrentUser) << "FirstInstall" << false << false;
    QTest::newRow("other value only") << int(Hive::CurrentUser) << "Version" << false << true;
}

// The presence of a FirstInstall value in either hive ends the first-install state, whatever it
// holds: the number 0 and an empty text both count. Another value under the same key does not.
void TestRecords::firstInstall()
{
    QFETCH(int, hive);
    QFETCH(QString, valueName);
    QFETCH(bool, number);
    QFETCH(bool, first);
    if (hive >= 0) {
        const RegistryValue value = number ? RegistryValue::fromNumber(0) : RegistryValue::fromText("");
        QVERIFY(platform::writeRegistryValue(Hive(hive), kLauncherKey, valueName.toStdString(), value));
    }
    QCOMPARE(SystemUtils::isFirstInstall(), first);
}

void TestRecords::language_data()
{
    QTest::addColumn<QByteArray>("lang");
    QTest::addColumn<QString>("tag");
    QTest::newRow("Chinese") << QByteArray("zh_CN.UTF-8") << "zh-cn";
    // Both Chinese locales share the tag zh-cn, and the languages tested besides Chinese and
    // English fall back to en.
    QTest::newRow("Taiwan") << QByteArray("zh_TW.UTF-8") << "zh-cn";
    QTest::newRow("English") << QByteArray("en_GB.UTF-8") << "en";
    QTest::newRow("German") << QByteArray("de_DE.UTF-8") << "en";
}

void TestRecords::language()
{
    QFETCH(QByteArray, lang);
    QFETCH(QString, tag);
    qputenv("LANG", lang);
    QCOMPARE(SystemUtils::systemLanguage(), tag);
    // Keeps the language of the last row from reaching the tests that follow.
    qputenv("LANG", "C.UTF-8");
}

void TestRecords::osVersion()
{
    const QString os = SystemUtils::osVersionString();
    // A name, which may contain blanks, is followed by exactly three numbers, as in "OS: Linux
    // 6.1.0". A version of two parts would fail.
    QVERIFY2(QRegularExpression(QStringLiteral("^OS: .+ \\d+\\.\\d+\\.\\d+$")).match(os).hasMatch(), qPrintable(os));
}

void TestRecords::consoleUserMapping()
{
    // Outside any profile: only the slashes change.
    const QString root = TestSandbox::instance()->root();
    // Two changes at once: the backslash becomes a slash and the double slash is folded, so
    // "\a//b" ends as "/a/b".
    QCOMPARE(SystemUtils::mapToConsoleUser(root + QStringLiteral("\\a//b")), root + QStringLiteral("/a/b"));
    QVERIFY(g_messages.isEmpty());

    // In a profile whose console user has no Downloads folder here: unchanged.
    qputenv("SUDO_USER", "zorv-nobody-at-the-console");
    QCOMPARE(SystemUtils::mapToConsoleUser(QStringLiteral("/home/admin/.local/share/ZorvLauncher")),
             QStringLiteral("/home/admin/.local/share/ZorvLauncher"));
    qunsetenv("SUDO_USER");
    // The double blanks and the quotes are what qDebug() makes of a text ending in a blank
    // followed by a QString. Both lines are logged even though the path stays unchanged.
    QCOMPARE(g_messages, (QStringList{QStringLiteral("current user name:  \"zorv-nobody-at-the-console\""),
                                      QStringLiteral("appDownloadDir:  \"/home/zorv-nobody-at-the-console/Downloads\"")}));
}

ZORV_TEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
