/*
 * Exercises PartialDownload on real files in a temporary folder. Each test prepares the product's
 * folder or puts something in its way, plants files, links or folders at the paths the object
 * reports, calls one step and then looks at what is left on disk. The steps covered are those
 * around a transfer: preparing the folder, judging a file already there, counting kept bytes,
 * opening the partial file, and at the end moving it into place or discarding it.
 */
#include "partial_download.h"
#include "test_files.h"
#include "test_sandbox.h"

#include <QtTest>

// The files of one download, without a network: what a partial file left by
// an earlier attempt or run counts for, and that nothing is ever written or
// removed through a link someone put in place of one of them.
class TestPartialDownload : public QObject
{
    Q_OBJECT

private:
    // The 1000 bytes announced here are the measure for the file sizes in the rows below. Nothing
    // connects to the address.
    static InstallerInfo info(const QString &md5 = QStringLiteral("0123456789abcdef0123456789abcdef"))
    {
        InstallerInfo i;
        i.downloadUrl = "http://127.0.0.1:1/dl/Setup.exe";
        i.fileName = "Setup.exe";
        i.size = 1000;
        i.md5 = md5;
        i.version = "1";
        return i;
    }

    // Writes the record by hand, so its field names must stay the same as those PartialDownload
    // reads. The etag carries its own quotes, which is why they are escaped twice: once for C++
    // and once for JSON.
    static QByteArray record(qint64 size, const QString &md5)
    {
        return QStringLiteral("{\"size\":%1,\"md5\":\"%2\",\"etag\":\"\\\"v1\\\"\",\"lastModified\":\"Tue, 15 Dec "
                              "2026 10:00:00 GMT\"}")
            .arg(size)
            .arg(md5)
            .toUtf8();
    }

private slots:
    void keptBytes_data()
    {
        QTest::addColumn<qint64>("partSize"); // -1: none
        QTest::addColumn<QByteArray>("recordContent"); // empty: none
        QTest::addColumn<QString>("announcedMd5");
        QTest::addColumn<QString>("planted"); // "part" or "record": a link in its place
        QTest::addColumn<qint64>("kept");

        const QString md5 = info().md5;
        const QByteArray good = record(1000, md5);
        QTest::newRow("nothing there") << qint64(-1) << QByteArray() << md5 << QString() << qint64(0);
        QTest::newRow("partial without record") << qint64(500) << QByteArray() << md5 << QString() << qint64(0);
        QTest::newRow("record of this installer") << qint64(500) << good << md5 << QString() << qint64(500);
        // A complete partial file is kept too, so all 1000 bytes count and only the check remains
        // to be done. One byte more, as in the next row, makes it worthless.
        QTest::newRow("whole file, the run ended during the check")
            << qint64(1000) << good << md5 << QString() << qint64(1000);
        QTest::newRow("longer than announced") << qint64(1001) << good << md5 << QString() << qint64(0);
        QTest::newRow("empty partial file") << qint64(0) << good << md5 << QString() << qint64(0);
        QTest::newRow("record of another digest")
            << qint64(500) << record(1000, QString(32, 'f')) << md5 << QString() << qint64(0);
        QTest::newRow("record of another size") << qint64(500) << record(2000, md5) << md5 << QString() << qint64(0);
        QTest::newRow("record not JSON") << qint64(500) << QByteArray("{size") << md5 << QString() << qint64(0);
        // The record agrees with the answer here, as both have no digest, but without one nothing
        // ties the kept bytes to this installer, so they do not count.
        QTest::newRow("no digest announced") << qint64(500) << record(1000, QString()) << QString() << QString()
                                             << qint64(0);
        // In both link rows the content behind the link would be good for 500 bytes; the link
        // alone is the reason to refuse it.
        QTest::newRow("partial file is a link") << qint64(500) << good << md5 << "part" << qint64(0);
        QTest::newRow("record is a link") << qint64(500) << good << md5 << "record" << qint64(0);
    }

    void keptBytes()
    {
        QFETCH(qint64, partSize);
        QFETCH(QByteArray, recordContent);
        QFETCH(QString, announcedMd5);
        QFETCH(QString, planted);
        QFETCH(qint64, kept);

        QTemporaryDir target;
        PartialDownload partial(target.path(), "ZorvRender", info(announcedMd5));
        // Must come before any file is planted, because it makes the product's folder in which the
        // partial file and the record lie.
        QVERIFY(partial.prepareFolder());
        QCOMPARE(partial.partPath(), target.filePath("ZorvRender/Setup.exe.part"));
        QCOMPARE(partial.recordPath(), target.filePath("ZorvRender/Setup.exe.part.json"));
        const QString elsewhere = target.filePath("elsewhere");
        // A partSize of -1 means no file, and qMax turns it into 0 so that the array never gets a
        // negative length.
        const QByteArray partContent(int(qMax<qint64>(partSize, 0)), 'p');
        if (partSize >= 0)
            QVERIFY(TestFiles::write(planted == "part" ? elsewhere : partial.partPath(), partContent));
        if (!recordContent.isEmpty())
            QVERIFY(TestFiles::write(planted == "record" ? elsewhere : partial.recordPath(), recordContent));
        if (!planted.isEmpty())
            QVERIFY(QFile::link(elsewhere, planted == "part" ? partial.partPath() : partial.recordPath()));

        // This is more than a query: when it returns 0 it has also removed the partial file and
        // the record, as the else branch checks without calling discard(). The etag and date are
        // read only after it.
        QCOMPARE(partial.keptBytes(), kept);
        if (kept > 0) {
            QCOMPARE(partial.etag(), QByteArray("\"v1\""));
            QCOMPARE(partial.lastModified(), QByteArray("Tue, 15 Dec 2026 10:00:00 GMT"));
            QVERIFY(partial.openPart(kept));
        } else {
            // Nothing is guessed from a size: both go, and a new file is made.
            QVERIFY(!QFileInfo(partial.partPath()).exists() && !QFileInfo(partial.partPath()).isSymLink());
            QVERIFY(!QFileInfo(partial.recordPath()).exists() && !QFileInfo(partial.recordPath()).isSymLink());
            const std::unique_ptr<QFile> fresh = partial.openPart(0);
            QVERIFY(fresh);
            QCOMPARE(fresh->size(), qint64(0));
        }
        // A link's target is never touched.
        if (!planted.isEmpty())
            QCOMPARE(TestFiles::read(elsewhere), planted == "part" ? partContent : recordContent);
    }

    void presentFile_data()
    {
        QTest::addColumn<QString>("present"); // "file", "short file", "link", "folder", or empty
        QTest::addColumn<bool>("mayReuse");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("stays");

        // ok is false only when something stands in the way that cannot be removed. Having nothing
        // there is fine too, but leaves nothing to reuse.
        QTest::newRow("nothing") << QString() << false << true << false;
        // Being a plain file of the announced size is enough at this step; the test's content is
        // not made to match the digest.
        QTest::newRow("a file of the announced size") << "file" << true << true << true;
        QTest::newRow("a file of another size") << "short file" << false << true << false;
        QTest::newRow("a link to a file of the announced size") << "link" << false << true << false;
        QTest::newRow("a folder that cannot go") << "folder" << false << false << true;
    }

    void presentFile()
    {
        QFETCH(QString, present);
        QFETCH(bool, mayReuse);
        QFETCH(bool, ok);
        QFETCH(bool, stays);

        QTemporaryDir target;
        PartialDownload partial(target.path(), "ZorvRender", info());
        QVERIFY(partial.prepareFolder());
        // Has exactly the announced 1000 bytes, so a check that followed the link would take it
        // for a reusable installer.
        const QString victim = target.filePath("victim");
        QVERIFY(TestFiles::write(victim, QByteArray(1000, 'v')));
        if (present == "file")
            QVERIFY(TestFiles::write(partial.filePath(), QByteArray(1000, 'i')));
        else if (present == "short file")
            QVERIFY(TestFiles::write(partial.filePath(), QByteArray(999, 'i')));
        else if (present == "link")
            QVERIFY(QFile::link(victim, partial.filePath()));
        else if (present == "folder")
            QVERIFY(QDir().mkpath(partial.filePath() + "/occupied"));

        // Starts with the opposite of the expected value, so the comparison fails if
        // checkPresent() does not set it.
        bool reuse = !mayReuse;
        QCOMPARE(partial.checkPresent(reuse), ok);
        QCOMPARE(reuse, mayReuse);
        const QFileInfo after(partial.filePath());
        QCOMPARE(after.exists() || after.isSymLink(), stays);
        QCOMPARE(TestFiles::read(victim), QByteArray(1000, 'v'));
    }

    void folderInPlaceOfALinkOrFile_data()
    {
        QTest::addColumn<bool>("link");
        QTest::newRow("a link to another folder") << true;
        QTest::newRow("a plain file") << false;
    }

    void folderInPlaceOfALinkOrFile()
    {
        QFETCH(bool, link);
        QTemporaryDir target;
        const QString other = target.filePath("other");
        // Stays empty throughout if the link is replaced and not followed; the last check of this
        // test relies on that.
        QVERIFY(QDir().mkdir(other));
        const QString folder = target.filePath("ZorvRender");
        if (link)
            QVERIFY(QFile::link(other, folder));
        else
            QVERIFY(TestFiles::write(folder, "x"));

        PartialDownload partial(target.path(), "ZorvRender", info());
        QVERIFY(partial.prepareFolder());
        // Made only after prepareFolder(), since QFileInfo may keep what it has read. isDir() is
        // also true for a link to a folder, so the link is ruled out separately.
        const QFileInfo made(folder);
        QVERIFY(made.isDir() && !made.isSymLink());
        // Creates a file, which would turn up in the other folder if the path still led there.
        QVERIFY(partial.openPart(0));
        QCOMPARE(QDir(other).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }

    void moveIntoPlaceReplacesALinkWithoutFollowingIt()
    {
        QTemporaryDir target;
        PartialDownload partial(target.path(), "ZorvRender", info());
        QVERIFY(partial.prepareFolder());
        const QString victim = target.filePath("victim");
        QVERIFY(TestFiles::write(victim, "not yours"));
        // The final path is a link before the move. Writing through it would overwrite the victim,
        // so the link itself must give way to the partial file.
        QVERIFY(QFile::link(victim, partial.filePath()));
        QVERIFY(TestFiles::write(partial.partPath(), "installer"));
        QVERIFY(TestFiles::write(partial.recordPath(), record(1000, info().md5)));

        QVERIFY(partial.moveIntoPlace());
        QVERIFY(!QFileInfo(partial.filePath()).isSymLink());
        QCOMPARE(TestFiles::read(partial.filePath()), QByteArray("installer"));
        QCOMPARE(TestFiles::read(victim), QByteArray("not yours"));
        // Only the installer is left: the partial file has taken its final name and the record is
        // gone, so a later run finds nothing to resume.
        QCOMPARE(QDir(target.filePath("ZorvRender")).entryList(QDir::Files), QStringList{"Setup.exe"});
    }

    void discardRemovesPartialAndRecord()
    {
        QTemporaryDir target;
        PartialDownload partial(target.path(), "ZorvRender", info());
        QVERIFY(partial.prepareFolder());
        QVERIFY(TestFiles::write(partial.partPath(), "some"));
        QVERIFY(TestFiles::write(partial.recordPath(), record(1000, info().md5)));
        partial.discard();
        // Hidden files are listed as well, so a leftover cannot escape the check by its name.
        QCOMPARE(QDir(target.filePath("ZorvRender")).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
};

ZORV_TEST_GUILESS_MAIN(TestPartialDownload)
#include "tst_partial_download.moc"
