/*
 * Checks how ConfigValues resolves a path from a configuration file against that file's folder,
 * and how it normalizes an MD5 text. Qt Test fills a table from each slot ending in _data and
 * calls the slot of the same name once per row. An empty expected value stands for a refusal.
 */
#include "config_values.h"

#include <QtTest>

// Paths and digests of a configuration file that lives beside its installers.
class TestConfigValues : public QObject
{
    Q_OBJECT

private slots:
    void resolvePath_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("mustStayInside");
        QTest::addColumn<QString>("expected"); // empty: refused

        QTest::newRow("relative") << "/srv/fleet" << "ZorvLauncher/L.exe" << true << "/srv/fleet/ZorvLauncher/L.exe";
        QTest::newRow("backslashes") << "/srv/fleet" << "ZorvRender\\R Setup.exe" << true
                                     << "/srv/fleet/ZorvRender/R Setup.exe";
        // The "a" is cancelled by the ".." behind it, which leaves b/x.exe inside the folder.
        QTest::newRow("dot segments inside") << "/srv/fleet" << "./a/../b/x.exe" << true << "/srv/fleet/b/x.exe";
        // Backslashes count as separators here too: two steps up from /srv/fleet lead to /x.exe,
        // outside the folder.
        QTest::newRow("climbs out") << "/srv/fleet" << "..\\..\\x.exe" << true << "";
        // The result would be /srv/fleet2/x.exe, which starts with the text "/srv/fleet" without
        // lying inside that folder, so a bare prefix comparison would wrongly accept it.
        QTest::newRow("climbs out and back") << "/srv/fleet" << "../fleet2/x.exe" << true << "";
        // The folder does not count as lying inside itself, so a value that resolves to it is
        // refused.
        QTest::newRow("the folder itself") << "/srv/fleet" << "." << true << "";
        QTest::newRow("outside allowed") << "/srv/fleet" << "../logs" << false << "/srv/logs";
        // mustStayInside binds relative values only: this absolute path lies outside the folder
        // and is still accepted.
        QTest::newRow("absolute unchanged") << "/srv/fleet" << "/opt/other/x.exe" << true << "/opt/other/x.exe";
        // With the C++ escapes removed, the value is \\server\share\x.exe. It keeps its
        // backslashes, unlike a relative value.
        QTest::newRow("unc unchanged") << "/srv/fleet" << "\\\\server\\share\\x.exe" << true
                                       << "\\\\server\\share\\x.exe";
        // This folder already ends in a slash, so joining must not produce "//fleet/x.exe", nor
        // may the inside check look for a doubled slash.
        QTest::newRow("folder at the root") << "/" << "fleet/x.exe" << true << "/fleet/x.exe";
        QTest::newRow("chinese and spaces") << "/mnt/部署 文件夹" << "ZorvLauncher/启动器 Setup.exe" << true
                                            << "/mnt/部署 文件夹/ZorvLauncher/启动器 Setup.exe";
        QTest::newRow("drive unchanged") << "/srv/fleet" << "D:\\x.exe" << true << "D:\\x.exe";
        // A drive letter without a separator is enough to keep the value from being joined to the
        // folder.
        QTest::newRow("drive relative unchanged") << "/srv/fleet" << "C:Zorv" << false << "C:Zorv";
#ifdef Q_OS_WIN
        QTest::newRow("unc folder") << "//server/share/zorv" << "ZorvLauncher\\L.exe" << true
                                    << "//server/share/zorv/ZorvLauncher/L.exe";
#endif
    }

    void resolvePath()
    {
        QFETCH(QString, folder);
        QFETCH(QString, value);
        QFETCH(bool, mustStayInside);
        QFETCH(QString, expected);
        QString problem;
        const std::optional<QString> resolved = ConfigValues::resolvePath(folder, value, mustStayInside, &problem);
        if (expected.isEmpty()) {
            QVERIFY(!resolved);
            // A refusal has to quote the value as it was written, so that the message points to
            // the faulty entry.
            QVERIFY2(problem.contains(value), qPrintable(problem));
        } else {
            QVERIFY2(resolved, qPrintable(problem));
            QCOMPARE(*resolved, expected);
        }
    }

    void parseMd5_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected"); // empty: malformed
        QTest::newRow("lower") << "0123456789abcdef0123456789abcdef" << "0123456789abcdef0123456789abcdef";
        // Upper-case digits are accepted but come back in lower case, so equal digests compare
        // equal as text.
        QTest::newRow("upper") << "0123456789ABCDEF0123456789ABCDEF" << "0123456789abcdef0123456789abcdef";
        QTest::newRow("short") << "0123456789abcdef0123456789abcde" << "";
        QTest::newRow("long") << "0123456789abcdef0123456789abcdef0" << "";
        QTest::newRow("not hex") << "0123456789abcdef0123456789abcdeg" << "";
        // There are 32 hex digits around the space, so this row would pass if spaces were stripped
        // before counting.
        QTest::newRow("spaces inside") << "01234567 89abcdef0123456789abcdef" << "";
        QTest::newRow("sha1") << "da39a3ee5e6b4b0d3255bfef95601890afd80709" << "";
    }

    void parseMd5()
    {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        const std::optional<QString> md5 = ConfigValues::parseMd5(value);
        // A refusal becomes a null QString, which compares equal to the empty expected text.
        QCOMPARE(md5.value_or(QString()), expected);
    }
};

// The guiless main creates a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestConfigValues)
#include "tst_config_values.moc"
