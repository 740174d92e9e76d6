/*
 * Checks how DeployConfigFile reads INI content, from bytes with parse() and from a path with
 * read(). Texts with backslashes are compared with fixed expectations, because there the reader
 * departs from Qt. Content without backslashes is compared with what QSettings makes of the same
 * file, so Qt itself supplies the expected values. The remaining tests cover text encodings and
 * files that cannot be read, where read() returns nothing and gives a reason.
 */
#include "deploy_config_file.h"
#include "test_sandbox.h"

#include <QtTest>

namespace {

const QString kGroup = QStringLiteral("InstallConfig");
// The comparison with Qt asks for each of these keys in every row, including keys the row does not
// contain, so a key that wrongly appears is noticed as well.
const QStringList kKeys{"launcherPath", "installPath", "workspacePath", "labSecret", "pluginPath1", "agreeEula"};

// What the engine can learn about a key: whether it is there, its text and
// its truth value.
QString seenByTheEngine(bool present, const QString &text, bool truth)
{
    // arg() with two texts fills both places in one pass, so a value that itself contains %2 is
    // not replaced again. A single string also makes a failed comparison show presence, text and
    // truth together.
    return present ? QStringLiteral("present, text \"%1\", %2").arg(text, truth ? "true" : "false")
                   : QStringLiteral("missing");
}

// Returns the path, or an empty string if the file could not be opened or fully written; callers
// check for that before they read. The file is closed on return.
QString writeFile(const QString &name, const QByteArray &content)
{
    const QString path = TestSandbox::instance()->tmp() + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return {};
    return path;
}

} // namespace

class TestDeployConfigFile : public QObject
{
    Q_OBJECT

private slots:
    // What administrators write on Windows: every backslash stays where it
    // was written.
    void valuesAreReadAsWritten_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");

        const QByteArray group = "[InstallConfig]\n";
        QTest::newRow("Windows path") << group + "workspacePath=C:\\Zorv\\WorkSpace\n"
                                      << "workspacePath" << R"(C:\Zorv\WorkSpace)";
        QTest::newRow("path with spaces") << group + "installPath=C:\\Program Files\\Zorv\\Render\n"
                                          << "installPath" << R"(C:\Program Files\Zorv\Render)";
        QTest::newRow("UNC path") << group + "launcherPath=\\\\server\\share\\Zorv\\launcher_setup.exe\n"
                                  << "launcherPath" << R"(\\server\share\Zorv\launcher_setup.exe)";
        QTest::newRow("secret with a backslash") << group + "labSecret=ab\\cd\n"
                                                 << "labSecret" << R"(ab\cd)";
        // Qt would join the next line to it.
        QTest::newRow("trailing backslash") << group + "workspacePath=D:\\\ninstallPath=D:\\Zorv\n"
                                            << "workspacePath" << R"(D:\)";
        // The quote is removed and the backslash before it stays, so \0\"\;x becomes \0\\;x. The
        // quote also opens a quoted stretch, which is why the semicolon after it starts no
        // comment.
        QTest::newRow("what Qt takes for escapes")
            << group + "installPath=C:\\new\\table\\x41\\0\\\"\\;x\n"
            << "installPath" << R"(C:\new\table\x41\0\\;x)";
        QTest::newRow("quoted, with a comma") << group + "installPath=\"C:\\Program Files\\Zorv, Inc\\Render\"\n"
                                              << "installPath" << R"(C:\Program Files\Zorv, Inc\Render)";
        // Blanks outside the quotes are dropped and those inside are kept. The semicolon inside
        // belongs to the secret, and the one after the closing quote begins a comment.
        QTest::newRow("quoted secret with a semicolon") << group + "labSecret=  \" x;y\\z \"  ; comment\n"
                                                        << "labSecret" << R"( x;y\z )";
        QTest::newRow("byte array of a path") << group + "launcherPath=@ByteArray(C:\\Zorv\\setup.exe)\n"
                                              << "launcherPath" << R"(C:\Zorv\setup.exe)";
        QTest::newRow("non-ASCII") << group + QString::fromUtf8("workspacePath=D:\\工作区\\Zörv\n").toUtf8()
                                   << "workspacePath" << QString::fromUtf8(R"(D:\工作区\Zörv)");
        // The expected value is on the last line: the group must be recognised despite the mark in
        // front of it, and no carriage return may remain at the end of a value.
        QTest::newRow("byte-order mark and CR LF")
            << QByteArray("\xEF\xBB\xBF[InstallConfig]\r\nlabSecret=ab\\cd\r\npluginPath1=\\\\srv\\p\\a.exe\r\n")
            << "pluginPath1" << R"(\\srv\p\a.exe)";
        // The name with the backslash stays a group of its own, so the value has to come from the
        // group that is spelled exactly like the one asked for.
        QTest::newRow("escape in the group name is no escape")
            << QByteArray("[Install\\Config]\nlabSecret=x\n[InstallConfig]\nlabSecret=y\n")
            << "labSecret"
            << "y";
    }

    void valuesAreReadAsWritten()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        const DeployConfigFile file = DeployConfigFile::parse(content, kGroup);
        // Checked separately, so that a missing key is reported as such and not as a wrong text.
        QVERIFY(file.contains(key));
        QCOMPARE(file.text(key), expected);
    }

    // Everything but the backslash reads as Qt's INI reader read it before:
    // the same keys present, the same texts and truth values.
    void withoutBackslashesAsQtReadIt_data()
    {
        QTest::addColumn<QByteArray>("content");

        QTest::newRow("plain") << QByteArray("[InstallConfig]\nlauncherPath=/srv/l\ninstallPath=/opt/Zorv Render\n"
                                             "agreeEula=true\npluginPath1=/srv/p\n");
        QTest::newRow("blanks around keys and values")
            << QByteArray("[InstallConfig]\n  launcherPath  =  /srv/l  \n\tagreeEula\t=\t1\t\n");
        QTest::newRow("comments") << QByteArray("; a comment\n[InstallConfig]\n;launcherPath=/x\n"
                                                "installPath=/a ; the default\n#agreeEula=1\nlabSecret=a#b\n");
        QTest::newRow("quotes") << QByteArray("[InstallConfig]\nlauncherPath=\"/srv/Zorv, Inc/setup\"\n"
                                              "installPath=  \"  /a ;b  \"  \nlabSecret=\"\"\nagreeEula=\"0\"\n");
        // Qt turns a value with commas outside quotes into a string list, and toString() gives an
        // empty text for a list of several entries. The launcherPath of this row is thus present,
        // but its text is empty.
        QTest::newRow("lists") << QByteArray("[InstallConfig]\nlauncherPath=/a, /b\ninstallPath=/a,\n"
                                             "agreeEula=true, true\npluginPath1=,\n");
        QTest::newRow("serialised values")
            << QByteArray("[InstallConfig]\nlauncherPath=@ByteArray(/srv/l)\ninstallPath=@String(/opt/z)\n"
                          "workspacePath=@@home\nlabSecret=@Invalid()\nagreeEula=@Variant(abc)\n"
                          "pluginPath1=@Rect(1 2 3 4)\n");
        // QVariant takes a text as false only if it is empty, 0 or false in any case. yes is
        // therefore true, and so is no.
        QTest::newRow("truth values") << QByteArray("[InstallConfig]\nagreeEula=yes\nlauncherPath=FALSE\n"
                                                    "installPath=0\nlabSecret=\nworkspacePath=no\n");
        QTest::newRow("equals signs in values") << QByteArray("[InstallConfig]\nlabSecret=a=b==c\n=x\n==\n");
        // Keys before the first group, in other groups and in similar spellings of the group name
        // all occur here; Qt's answer decides which of them count.
        QTest::newRow("groups") << QByteArray("launcherPath=/top\n[Other]\ninstallPath=/other\n[ InstallConfig ]\n"
                                              "labSecret=s1\n[InstallConfigX]\nagreeEula=1\n[InstallConfig]\n"
                                              "workspacePath=/w\n[installconfig]\npluginPath1=/p\n");
        QTest::newRow("repeated key") << QByteArray("[InstallConfig]\nlauncherPath=/first\nlauncherPath=/second\n");
        QTest::newRow("byte-order mark, CR LF and CR")
            << QByteArray("\xEF\xBB\xBF[InstallConfig]\r\nlauncherPath=/l\r\ninstallPath=/i\rlabSecret=s\r");
        QTest::newRow("UTF-8") << QString::fromUtf8("[InstallConfig]\ninstallPath=/opt/安装 Zïel\n").toUtf8();
        QTest::newRow("no group") << QByteArray("launcherPath=/l\nagreeEula=1\n");
        QTest::newRow("key without a value") << QByteArray("[InstallConfig]\nlauncherPath\nagreeEula=\n");
    }

    void withoutBackslashesAsQtReadIt()
    {
        QFETCH(QByteArray, content);
        // The row's name goes into the file name, so each row has a file of its own and QSettings
        // cannot answer from one it read earlier.
        const QString path = writeFile(QStringLiteral("qt-%1.ini").arg(QTest::currentDataTag()), content);
        QVERIFY(!path.isEmpty());
        QSettings qt(path, QSettings::IniFormat);
        // Has to be set before the first value is read. Without it, Qt would not decode the
        // non-ASCII row as UTF-8.
        qt.setIniCodec("UTF-8");
        qt.beginGroup(kGroup);
        const std::optional<DeployConfigFile> ours = DeployConfigFile::read(path, kGroup);
        QVERIFY(ours);
        for (const QString &key : kKeys) {
            const QVariant value = qt.value(key);
            QCOMPARE(seenByTheEngine(ours->contains(key), ours->text(key), ours->truth(key)),
                     seenByTheEngine(qt.contains(key), value.toString(), value.toBool()));
        }
    }

    // The same file as the editors and shells of Windows save it: each
    // text encoding gives the same values; bytes that are no text in any of
    // them are refused, never read as a file without values.
    void encodings_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("isText");
        const QString text = QString::fromUtf8("[InstallConfig]\r\nagreeEula=true\r\n"
                                               "installPath=C:\\Program Files\\Zorv 渲染\\Zörv\r\n"
                                               "labSecret=a🔑b\r\n");
        // Writes the byte-order mark and then each 16-bit unit in the chosen byte order: ö,
        // U+00F6, becomes F6 00 in little endian and 00 F6 in big endian. The key symbol lies
        // outside the 16-bit range and is written as its two surrogates.
        const auto utf16 = [&text](bool littleEndian) {
            QByteArray bytes = littleEndian ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
            for (const QChar c : text) {
                const char low = char(c.unicode() & 0xFF);
                const char high = char(c.unicode() >> 8);
                bytes.append(littleEndian ? low : high).append(littleEndian ? high : low);
            }
            return bytes;
        };
        QTest::newRow("UTF-8") << text.toUtf8() << true;
        QTest::newRow("UTF-8 with byte-order mark") << "\xEF\xBB\xBF" + text.toUtf8() << true;
        QTest::newRow("UTF-16 LE with byte-order mark") << utf16(true) << true;
        QTest::newRow("UTF-16 BE with byte-order mark") << utf16(false) << true;
        QTest::newRow("UTF-16 LE without byte-order mark") << utf16(true).mid(2) << false;
        // Dropping the last byte leaves an odd number of bytes, so the final line feed is only
        // half there.
        QTest::newRow("UTF-16 cut in a character") << utf16(true).chopped(1) << false;
        // The bytes 3D D8 are the unit D83D in little endian, the first half of a surrogate pair
        // whose second half never comes.
        QTest::newRow("UTF-16 with a lone surrogate") << utf16(true) + QByteArray("\x3D\xD8", 2) << false;
        // F6 is ö in Windows-1252, but followed by a plain r it is not valid UTF-8.
        QTest::newRow("Windows-1252")
            << QByteArray("[InstallConfig]\r\nagreeEula=true\r\ninstallPath=C:\\Z\xF6rv\r\n") << false;
        // The literal is split after \x7F because the E that follows would be read as another hex
        // digit. The length is given because the content has zero bytes: 10 bytes of header, 16
        // for the group line and 15 for the key line make 41.
        QTest::newRow("binary garbage")
            << QByteArray("\x7F"
                          "ELF\x02\x01\x01\0\0\0[InstallConfig]\nagreeEula=true\n",
                          41)
            << false;
    }

    void encodings()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, isText);
        const QString path =
            writeFile(QStringLiteral("encoded-%1.ini").arg(QTest::currentDataTag()), content);
        QVERIFY(!path.isEmpty());
        QString reason;
        const std::optional<DeployConfigFile> file = DeployConfigFile::read(path, kGroup, &reason);
        // The refused rows still spell out agreeEula=true in some form. parse() has no way to
        // report a reason, so it has to show no such key.
        if (!isText) {
            QVERIFY(!file);
            QVERIFY(!reason.isEmpty());
            QCOMPARE(DeployConfigFile::parse(content, kGroup).contains("agreeEula"), false);
            return;
        }
        QVERIFY2(file, qPrintable(reason));
        QCOMPARE(file->truth("agreeEula"), true);
        QCOMPARE(file->text("installPath"), QString::fromUtf8("C:\\Program Files\\Zorv 渲染\\Zörv"));
        QCOMPARE(file->text("labSecret"), QString::fromUtf8("a🔑b"));
        // Both ways in must agree: the bytes given directly and the same bytes read from the file.
        QCOMPARE(DeployConfigFile::parse(content, kGroup).text("installPath"), file->text("installPath"));
    }

    void unreadableFileSaysWhy()
    {
        // A folder exists under the path but cannot be read as a file. Unlike a file without read
        // permission, this also fails for root.
        const QString folder = TestSandbox::instance()->tmp() + "/a-folder.ini";
        QVERIFY(QDir().mkpath(folder));
        QString reason;
        QVERIFY(!DeployConfigFile::read(folder, kGroup, &reason));
        QVERIFY(!reason.isEmpty());
    }
};

ZORV_TEST_GUILESS_MAIN(TestDeployConfigFile)
#include "tst_deploy_config_file.moc"
