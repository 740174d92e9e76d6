/*
 * Tests the path grammar and related decisions as pure functions, without touching disks or users,
 * so the Windows rules can be checked on any host. Nearly every rule has a _data() table and a
 * test that runs once per row. The syntax functions explain the first problem in words, while the
 * format functions return a PathCheckResult together with the prepared path. Where a rule needs
 * outside knowledge, such as the current user or whether a folder exists, the test passes it in as
 * a callable or a list.
 */
#include "path_rules.h"
#include "test_sandbox.h"

#include <QRegularExpression>
#include <QtTest>

// The path grammar and the other pure rules behind SystemUtils, on any host.
class TestPathRules final : public QObject
{
    Q_OBJECT

private slots:
    void windowsSyntax_data();
    void windowsSyntax();
    void posixSyntax_data();
    void posixSyntax();
    void windowsFormat_data();
    void windowsFormat();
    void posixFormat_data();
    void posixFormat();
    void mapToProfile_data();
    void mapToProfile();
    void mapToProfileAsksForUserOnlyInsideProfiles();
    void driveChoice();
    void kernelVersion_data();
    void kernelVersion();
};

void TestPathRules::windowsSyntax_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("error"); // empty: valid

    QTest::newRow("empty") << "" << "Path is empty.";
    // The C++ literal stands for two backslashes and two slashes. Separators alone leave no part
    // to check, which is a different error from an empty path.
    QTest::newRow("only separators") << "\\\\//" << "No valid directory or filename in path.";
    QTest::newRow("drive alone") << "C:" << "";
    QTest::newRow("drive and folder") << "C:/Program Files/Zorv" << "";
    QTest::newRow("backslashes") << "D:\\Tools\\" << "";
    // A colon is accepted at the end of a part, as in "a:", but not inside one, as in "a:b" below.
    QTest::newRow("part ending in colon") << "X:/a:/b" << "";
    QTest::newRow("no drive") << "Tools/x" << "Path must start with a drive letter (e.g., C:).";
    QTest::newRow("network path") << "\\\\server\\share\\dir" << "Path must start with a drive letter (e.g., C:).";
    QTest::newRow("trailing space") << "C:/Program Files /x" << "Name cannot end with space or dot: 'Program Files '";
    QTest::newRow("trailing dot") << "C:/dir./x" << "Name cannot end with space or dot: 'dir.'";
    // A part of spaces alone is reported as an invalid name, although it also ends with a space:
    // the blank check comes first.
    QTest::newRow("blank part") << "C:/   /x" << "Invalid name: '   '";
    QTest::newRow("colon inside") << "C:/a:b/x" << "Invalid character in: 'a:b'";
    QTest::newRow("question mark") << "C:/what?" << "Invalid character in: 'what?'";
    QTest::newRow("pipe") << "C:/a|b" << "Invalid character in: 'a|b'";
    QTest::newRow("con") << "C:/con" << "Invalid reserved Windows name: 'con'";
    // Reserved names match in any case, and the message repeats the spelling that was given.
    QTest::newRow("Lpt1") << "C:/Lpt1" << "Invalid reserved Windows name: 'Lpt1'";
    // Parts are checked from left to right, so "nul" is reported and the question mark in the next
    // part is never reached.
    QTest::newRow("first failure wins") << "C:/nul/a?" << "Invalid reserved Windows name: 'nul'";
    // Only the whole part counts as reserved: neither COM0 nor a reserved name with an extension
    // is refused.
    QTest::newRow("COM0 is a name") << "C:/COM0" << "";
    QTest::newRow("CON.txt is a name") << "C:/CON.txt" << "";
}

void TestPathRules::windowsSyntax()
{
    QFETCH(QString, path);
    QFETCH(QString, error);
    // The starting text shows that a valid path leaves the reason alone. This differs from
    // SystemUtils::createDirectory(), which clears it on success.
    QString reason = QStringLiteral("untouched");
    QCOMPARE(PathRules::isValidWindowsPath(path, &reason), error.isEmpty());
    QCOMPARE(reason, error.isEmpty() ? QStringLiteral("untouched") : error);
    // The reason is optional; a null pointer must give the same verdict.
    QCOMPARE(PathRules::isValidWindowsPath(path, nullptr), error.isEmpty());
}

void TestPathRules::posixSyntax_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("error");

    QTest::newRow("empty") << "" << "Path is empty.";
    QTest::newRow("root") << "/" << "";
    QTest::newRow("plain") << "/opt/Zorv/Zorv Render" << "";
    QTest::newRow("repeated slashes") << "//opt///Zorv/" << "";
    QTest::newRow("backslashes are separators") << "\\opt\\Zorv" << "";
    // Trailing spaces and colons, which the Windows rules refuse, are ordinary characters here.
    // Blank parts and control characters are still refused.
    QTest::newRow("trailing space is fine here") << "/opt/Zorv /x" << "";
    QTest::newRow("colon is fine here") << "/opt/a:b" << "";
    QTest::newRow("relative") << "opt/Zorv" << "Path must be absolute (e.g., /opt).";
    QTest::newRow("drive letter") << "C:/Program Files" << "Path must be absolute (e.g., /opt).";
    QTest::newRow("blank part") << "/opt/  /x" << "Invalid name: '  '";
    // "." and ".." are refused and not resolved, so an accepted path cannot climb out of the
    // folder it names.
    QTest::newRow("dot") << "/opt/./x" << "Invalid name: '.'";
    QTest::newRow("dot dot") << "/opt/../etc" << "Invalid name: '..'";
    QTest::newRow("control character") << QStringLiteral("/opt/a\nb") << QStringLiteral("Invalid character in: 'a\nb'");
}

void TestPathRules::posixSyntax()
{
    QFETCH(QString, path);
    QFETCH(QString, error);
    QString reason;
    QCOMPARE(PathRules::isValidPosixPath(path, &reason), error.isEmpty());
    QCOMPARE(reason, error);
}

void TestPathRules::windowsFormat_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("prepared");

    const int ok = int(PathCheckResult::Ok);
    const int invalid = int(PathCheckResult::InvalidFormat);
    const int tooLong = int(PathCheckResult::TooLong);
    // Preparation turns slashes into backslashes and adds one at the end if there is none. Doubled
    // backslashes inside the path stay as they are.
    QTest::newRow("forward slashes") << "D:/Tools" << ok << "D:\\Tools\\";
    QTest::newRow("backslash form") << "D:\\Tools\\" << ok << "D:\\Tools\\";
    QTest::newRow("drive root") << "c:" << ok << "c:\\";
    QTest::newRow("repeated backslashes") << "D:\\\\Tools" << ok << "D:\\\\Tools\\";
    // The prepared path is filled in for refused input too, so these rows pin it along with the
    // result.
    QTest::newRow("no drive") << "Tools" << invalid << "Tools\\";
    QTest::newRow("digit drive") << "1:\\Tools" << invalid << "1:\\Tools\\";
    QTest::newRow("network path") << "\\\\server\\share\\dir" << invalid << "\\\\server\\share\\dir\\";
    QTest::newRow("second colon") << "D:\\a:b" << invalid << "D:\\a:b\\";
    QTest::newRow("star") << "D:\\a*" << invalid << "D:\\a*\\";
    // 100 characters once the backslash is added: "C:\" + 96 + "\".
    QTest::newRow("100 characters") << "C:\\" + QString(96, QLatin1Char('a')) << ok
                                    << "C:\\" + QString(96, QLatin1Char('a')) + "\\";
    QTest::newRow("101 characters") << "C:\\" + QString(97, QLatin1Char('a')) << tooLong
                                    << "C:\\" + QString(97, QLatin1Char('a')) + "\\";
    // 120 letters break both rules, but the format is judged first, so the result is InvalidFormat
    // and not TooLong.
    QTest::newRow("format before length") << QString(120, QLatin1Char('a')) << invalid
                                          << QString(120, QLatin1Char('a')) + "\\";
    // The forbidden character stands at the very end, so the whole input has to be read before it
    // can be refused. This is the input on which a backtracking pattern gets slow.
    QTest::newRow("long rejected input") << "C:\\" + QString(5000, QLatin1Char('a')) + "|" << invalid
                                         << "C:\\" + QString(5000, QLatin1Char('a')) + "|\\";
}

void TestPathRules::windowsFormat()
{
    QFETCH(QString, path);
    QFETCH(int, result);
    QFETCH(QString, prepared);
    const PathRules::FormatCheck check = PathRules::checkWindowsPathFormat(path);
    QCOMPARE(int(check.result), result);
    QCOMPARE(check.preparedPath, prepared);

    // The pattern as the installer has always written it must agree (where
    // its backtracking stays affordable).
    if (prepared.size() < 200) {
        // Static, so the pattern is compiled once for all rows. Its nested repetition can split
        // the same text in very many ways, and a late mismatch makes it try them; hence the size
        // limit above.
        static const QRegularExpression original(QStringLiteral("^[A-Za-z]:\\\\([^*?\"<>|:]+\\\\?)*$"));
        // The pattern knows nothing of length, so a TooLong path still has to match it. Only
        // InvalidFormat means no match.
        QCOMPARE(original.match(prepared).hasMatch(), result != int(PathCheckResult::InvalidFormat));
    }
}

void TestPathRules::posixFormat_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("prepared");

    const int ok = int(PathCheckResult::Ok);
    const int invalid = int(PathCheckResult::InvalidFormat);
    QTest::newRow("plain") << "/opt/Zorv" << ok << "/opt/Zorv/";
    // Prepared the other way round from Windows: backslashes become slashes, and the path ends in
    // exactly one.
    QTest::newRow("backslashes") << "\\opt\\Zorv\\" << ok << "/opt/Zorv/";
    QTest::newRow("relative") << "opt/Zorv" << invalid << "opt/Zorv/";
    QTest::newRow("drive letter") << "D:/Tools" << invalid << "D:/Tools/";
    QTest::newRow("dot dot") << "/opt/../etc" << invalid << "/opt/../etc/";
    // One slash, 98 letters and the added slash make 100, the longest accepted length; 99 letters
    // make 101.
    QTest::newRow("100 characters") << "/" + QString(98, QLatin1Char('a')) << ok << "/" + QString(98, QLatin1Char('a')) + "/";
    QTest::newRow("101 characters") << "/" + QString(99, QLatin1Char('a')) << int(PathCheckResult::TooLong)
                                    << "/" + QString(99, QLatin1Char('a')) + "/";
}

void TestPathRules::posixFormat()
{
    QFETCH(QString, path);
    QFETCH(int, result);
    QFETCH(QString, prepared);
    const PathRules::FormatCheck check = PathRules::checkPosixPathFormat(path);
    QCOMPARE(int(check.result), result);
    QCOMPARE(check.preparedPath, prepared);
}

void TestPathRules::mapToProfile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("mapped");

    const QStringList bobHasDownloads = {QStringLiteral("C:/Users/bob/Downloads")};
    // The part after the profiles folder is swapped for the given user: admin becomes bob, because
    // C:/Users/bob/Downloads is in the list of existing folders.
    QTest::newRow("to the console user") << "C:/Users/admin/AppData/Roaming/ZorvLauncher" << "Users" << "bob"
                                         << bobHasDownloads << "C:/Users/bob/AppData/Roaming/ZorvLauncher";
    // Without that Downloads folder the user's profile is not taken as usable, and the path stays
    // with admin.
    QTest::newRow("no Downloads folder") << "C:/Users/admin/AppData/Roaming/ZorvLauncher" << "Users" << "bob"
                                         << QStringList() << "C:/Users/admin/AppData/Roaming/ZorvLauncher";
    // The profiles folder is recognised in any case, but the path keeps its own spelling, and the
    // Downloads folder is looked up as "C:/users/bob/Downloads".
    QTest::newRow("lower-case users") << "C:\\users\\admin\\AppData" << "Users" << "bob"
                                      << QStringList{QStringLiteral("C:/users/bob/Downloads")} << "C:/users/bob/AppData";
    QTest::newRow("no console user, own Downloads")
        << "C:/Users/admin/AppData" << "Users" << "" << QStringList{QStringLiteral("C:/Users/admin/Downloads")}
        << "C:/Users/admin/AppData";
    // Outside the profiles folder no user is swapped in, yet the separators are still unified and
    // the doubled one is reduced to a single slash.
    QTest::newRow("other layout") << "D:\\\\Data\\admin\\x" << "Users" << "bob" << bobHasDownloads << "D:/Data/admin/x";
    // There is no user part to replace, so the path comes back unchanged.
    QTest::newRow("too short") << "C:/Users" << "Users" << "bob" << bobHasDownloads << "C:/Users";
    QTest::newRow("linux home") << "/home/admin/.local/share/ZorvLauncher" << "home" << "bob"
                                << QStringList{QStringLiteral("/home/bob/Downloads")}
                                << "/home/bob/.local/share/ZorvLauncher";
    QTest::newRow("linux, root's own folder") << "/root/.local/share/ZorvLauncher" << "home" << "bob"
                                              << QStringList{QStringLiteral("/home/bob/Downloads")}
                                              << "/root/.local/share/ZorvLauncher";
}

void TestPathRules::mapToProfile()
{
    QFETCH(QString, path);
    QFETCH(QString, folder);
    QFETCH(QString, user);
    QFETCH(QStringList, existing);
    QFETCH(QString, mapped);
    // The list lookup is exact and case-sensitive, so a row is mapped only if mapToProfile() asks
    // for precisely the listed path.
    const QString result = PathRules::mapToProfile(
        path, folder, [&] { return user; }, [&](const QString &p) { return existing.contains(p); });
    QCOMPARE(result, mapped);
}

void TestPathRules::mapToProfileAsksForUserOnlyInsideProfiles()
{
    // Counts the calls to show that the user is looked up lazily: not at all for D:/Data/x, and
    // once for a path inside the profiles folder.
    int asked = 0;
    const auto user = [&] {
        ++asked;
        return QStringLiteral("bob");
    };
    const auto none = [](const QString &) { return false; };
    PathRules::mapToProfile(QStringLiteral("D:/Data/x"), QStringLiteral("Users"), user, none);
    QCOMPARE(asked, 0);
    // Both messages are expected although no folder exists, so they are logged before the outcome
    // is known. The test fails if either is not seen.
    QTest::ignoreMessage(QtInfoMsg, "current user name:  \"bob\"");
    QTest::ignoreMessage(QtInfoMsg, "appDownloadDir:  \"C:/Users/bob/Downloads\"");
    PathRules::mapToProfile(QStringLiteral("C:/Users/admin/x"), QStringLiteral("Users"), user, none);
    QCOMPARE(asked, 1);
}

void TestPathRules::driveChoice()
{
    using Drives = QVector<QPair<QString, quint64>>;
    QCOMPARE(PathRules::driveWithMostFreeSpace(Drives()), QString());
    QCOMPARE(PathRules::driveWithMostFreeSpace(Drives{{"C:/", 10}, {"D:/", 30}, {"E:/", 20}}), QStringLiteral("D:/"));
    // On a tie the later drive wins: C: and D: both have 30, and D: is chosen.
    QCOMPARE(PathRules::driveWithMostFreeSpace(Drives{{"C:/", 30}, {"D:/", 30}, {"E:/", 20}}), QStringLiteral("D:/"));
    // Drives without free space still yield a choice, here the last one. Only an empty list gives
    // an empty string.
    QCOMPARE(PathRules::driveWithMostFreeSpace(Drives{{"C:/", 0}, {"D:/", 0}}), QStringLiteral("D:/"));
}

void TestPathRules::kernelVersion_data()
{
    QTest::addColumn<QString>("kernel");
    QTest::addColumn<QString>("triplet");
    QTest::newRow("windows") << "10.0.19045" << "10.0.19045";
    QTest::newRow("debian") << "6.1.0-18-amd64" << "6.1.0";
    // Reading stops at the first character that does not belong to the number, and absent parts
    // become 0: "5.15-rc1" gives 5.15.0, without the 1 of "rc1".
    QTest::newRow("two parts") << "5.15-rc1" << "5.15.0";
    // A fourth part is dropped, so the result has three numbers whatever the input.
    QTest::newRow("four parts") << "6.8.12.3" << "6.8.12";
    QTest::newRow("nonsense") << "unknown" << "0.0.0";
}

void TestPathRules::kernelVersion()
{
    QFETCH(QString, kernel);
    QFETCH(QString, triplet);
    QCOMPARE(PathRules::kernelVersionTriplet(kernel), triplet);
}

ZORV_TEST_GUILESS_MAIN(TestPathRules)
#include "tst_path_rules.moc"
