/*
 * Checks the two halves of following a progress file: ProgressTracker decides which readings are
 * worth reporting, and readSmallRegularFile gets the bytes without being caught out by an odd
 * file. The tracker test feeds a list of readings to one tracker and compares the values it passed
 * on and the value it kept. The file tests plant files, links and pipes in the sandbox and read
 * them with a limit of 64 bytes.
 */
#include "bounded_file.h"
#include "progress_tracker.h"
#include "test_sandbox.h"

#include <QtTest>

#include <sys/stat.h>
#include <sys/types.h>

class TestProgressFile : public QObject
{
    Q_OBJECT

private slots:
    void tracker_data()
    {
        QTest::addColumn<QStringList>("readings");
        QTest::addColumn<QList<int>>("reported");
        QTest::addColumn<int>("last");

        QTest::newRow("42 with a line feed, twice") << QStringList{"42\n", "42\n"} << QList<int>{42} << 42;
        // Blanks, tabs and line ends around the number are ignored.
        QTest::newRow("rising") << QStringList{"0", " 10 ", "\t55\r\n", "100"} << QList<int>{0, 10, 55, 100}
                                << 100;
        QTest::newRow("empty changes nothing") << QStringList{"42", "", "  \n", "42"} << QList<int>{42} << 42;
        // 42 is reported, abc sets the stored value to 0 without a report, and the next 42 differs
        // from 0 and so is reported again.
        QTest::newRow("not a number resets to 0, same value again")
            << QStringList{"42", "abc", "42"} << QList<int>{42, 42} << 42;
        // Here abc has already stored 0, so the 0 that follows counts as a repeat.
        QTest::newRow("not a number, then 0 is not reported") << QStringList{"abc", "0"} << QList<int>{} << 0;
        // 150, -1 and 101 replace the stored value silently; 100 then differs from 101 and is in
        // range, so it is reported.
        QTest::newRow("out of range is stored, not reported")
            << QStringList{"150", "150", "-1", "101", "100"} << QList<int>{100} << 100;
        QTest::newRow("out of range then a valid value") << QStringList{"150", "42"} << QList<int>{42} << 42;
        // The repeated 100 is dropped, but a falling value is reported like a rising one.
        QTest::newRow("a second product starting with the last value")
            << QStringList{"100", "100", "3"} << QList<int>{100, 3} << 3;
        QTest::newRow("decimals and hex are not numbers") << QStringList{"4.5", "0x10"} << QList<int>{} << 0;
    }

    void tracker()
    {
        QFETCH(QStringList, readings);
        QFETCH(QList<int>, reported);
        ProgressTracker tracker;
        // -1 stands for no reading yet. It lets a first reading of 0 count as a change, as the row
        // "rising" expects.
        QCOMPARE(tracker.lastValue(), -1);
        QList<int> got;
        for (const QString &r : readings) {
            // Tests whether there is a value, not the value itself, since 0 is a valid report.
            if (const auto v = tracker.take(r))
                got << *v;
        }
        QCOMPARE(got, reported);
        QTEST(tracker.lastValue(), "last");
    }

    void readsASmallRegularFile()
    {
        const QString path = TestSandbox::instance()->tmp() + "/small.txt";
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("42\n");
        f.close();
        QCOMPARE(readSmallRegularFile(path, 64), std::optional<QByteArray>("42\n"));

        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Exactly 64 bytes are still accepted; the row "one byte too long" covers 65.
        f.write(QByteArray(64, '7'));
        f.close();
        QCOMPARE(readSmallRegularFile(path, 64), std::optional<QByteArray>(QByteArray(64, '7')));
    }

    void refusesWhatIsNotSmallAndRegular_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing") << "missing";
        QTest::newRow("one byte too long") << "long";
        QTest::newRow("huge file") << "huge";
        QTest::newRow("link to an endless device") << "zero";
        QTest::newRow("fifo without a writer") << "fifo";
        QTest::newRow("directory") << "dir";
    }

    void refusesWhatIsNotSmallAndRegular()
    {
        QFETCH(QString, kind);
        // The row's kind is part of the name, so the rows do not meet each other's files. For
        // "missing" nothing is created.
        const QString path = TestSandbox::instance()->tmp() + "/planted-" + kind;
        if (kind == "long" || kind == "huge") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // 4 << 30 is 4294967296 bytes, which is 2 to the power of 32: a size cut down to 32
            // bits would come out as 0 and look small.
            if (kind == "long")
                f.write(QByteArray(65, '1'));
            else
                QVERIFY(f.resize(qint64(4) << 30)); // sparse: takes no disk space
        } else if (kind == "zero") {
            // A read until the end of this file would not come to an end.
            QVERIFY(QFile::link("/dev/zero", path));
        } else if (kind == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == "dir") {
            QVERIFY(QDir().mkpath(path));
        }
        // A FIFO without a writer would block a plain open() forever.
        QCOMPARE(readSmallRegularFile(path, 64), std::optional<QByteArray>());
    }
};

ZORV_TEST_GUILESS_MAIN(TestProgressFile)
#include "tst_progress_file.moc"
