/*
 * Checks the text and the pacing of the progress output without a terminal: a callback collects
 * the bytes in a QByteArray, and the caller passes the time in milliseconds with each update, so
 * the pacing is tested without waiting. One data-driven test fixes the text of a line. The others
 * feed updates at chosen moments to a console object, which redraws a line with carriage returns,
 * or to a plain one, which writes separate lines. They then split the collected bytes at line
 * feeds, or replay them through shown(), to see what a reader is left with.
 */
#include "console_progress.h"

#include <QtTest>

using Figures = ConsoleProgress::Figures;
// Lets Figures travel in a QVariant, which addColumn() and QFETCH need; the macro has to stand at
// global scope.
Q_DECLARE_METATYPE(Figures)

// What an administrator sees of a download on a console or in a log.
class TestConsoleProgress : public QObject
{
    Q_OBJECT

private:
    static Figures figures(const QString &product, qint64 received, qint64 total, qint64 speed, qint64 left)
    {
        Figures f;
        f.product = product;
        f.bytesReceived = received;
        f.bytesTotal = total;
        f.bytesPerSecond = speed;
        f.secondsLeft = left;
        return f;
    }

    // What a console shows of one line: each carriage return goes back to
    // the first column and what follows writes over what was there.
    static QByteArray shown(const QByteArray &line)
    {
        // "\rabcdef\rxy" splits into an empty part, "abcdef" and "xy". Each part covers as many
        // columns as it is long and mid() keeps the rest, here "xycdef"; past the end mid() gives
        // nothing, so a longer part replaces the whole line.
        QByteArray screen;
        for (const QByteArray &part : line.split('\r'))
            screen = part + screen.mid(part.size());
        // Padding blanks cannot be seen on a screen, so they must not count in a comparison.
        while (screen.endsWith(' '))
            screen.chop(1);
        return screen;
    }

private slots:
    void formatLine_data()
    {
        QTest::addColumn<Figures>("figures");
        QTest::addColumn<QString>("line");
        const qint64 mb = 1024 * 1024;
        // The percentage is cut, not rounded: 12.59 of 30 MB is 41.95% and shows as 41%. Sizes and
        // speeds are rounded to one decimal.
        QTest::newRow("running") << figures("ZorvRender", 12 * mb + 600 * 1024, 30 * mb, 2 * mb + 100 * 1024, 9)
                                 << "ZorvRender   41%  12.6 MB / 30.0 MB  2.1 MB/s  0:09 left";
        // A speed or a remaining time of 0 shows as dashes. The percentage is padded to three
        // digits, so the columns behind it do not shift between 0% and 100%.
        QTest::newRow("not started") << figures("ZorvLauncher", 0, 1536, 0, 0)
                                     << "ZorvLauncher    0%  0.0 B / 1.5 KB  --/s  --:-- left";
        QTest::newRow("done") << figures("ZorvLauncher", 1536, 1536, 512, 0)
                              << "ZorvLauncher  100%  1.5 KB / 1.5 KB  512.0 B/s  --:-- left";
        // A server that sends more than it announced must not show 120%.
        QTest::newRow("more than announced") << figures("ZorvRender", 1200, 1000, 10, 1)
                                             << "ZorvRender  100%  1000.0 B / 1000.0 B  10.0 B/s  0:01 left";
        // A total of -1 drops the percentage, the total and the time left altogether, instead of
        // showing dashes for them.
        QTest::newRow("no total") << figures("ZorvRender", 5 * mb, -1, mb, 0) << "ZorvRender  5.0 MB  1.0 MB/s";
        // 3723 = 3600 + 2 * 60 + 3 gives 1:02:03; the next row's 754 = 12 * 60 + 34 has no hours
        // and gives 12:34.
        QTest::newRow("hours left") << figures("ZorvRender", 1, 4LL * 1024 * mb, 100, 3723)
                                    << "ZorvRender    0%  1.0 B / 4.0 GB  100.0 B/s  1:02:03 left";
        QTest::newRow("minutes left") << figures("ZorvRender", 1, 2, 1, 754)
                                      << "ZorvRender   50%  1.0 B / 2.0 B  1.0 B/s  12:34 left";
    }

    void formatLine()
    {
        QFETCH(Figures, figures);
        QFETCH(QString, line);
        QCOMPARE(ConsoleProgress::formatLine(figures), line);
    }

    void consoleRewritesOneLinePerProduct()
    {
        QByteArray out;
        ConsoleProgress progress(true, [&out](const QByteArray &b) { out += b; });
        progress.update(figures("ZorvLauncher", 10, 100, 0, 0), 0);
        // Too soon after the last: a console is not redrawn at every packet.
        progress.update(figures("ZorvLauncher", 20, 100, 0, 0), ConsoleProgress::kConsoleIntervalMs - 1);
        progress.update(figures("ZorvLauncher", 50, 100, 10, 5), ConsoleProgress::kConsoleIntervalMs);
        progress.finish("ZorvLauncher", "ZorvLauncher  done");
        // Drawn although only 1 ms has passed since the last redraw: a finished line does not hold
        // back the next product's first one.
        progress.update(figures("ZorvRender", 1, 2, 0, 0), ConsoleProgress::kConsoleIntervalMs + 1);
        progress.finish("ZorvRender", "ZorvRender  done");

        const QList<QByteArray> lines = out.split('\n');
        QCOMPARE(lines.size(), 3); // two finished lines and nothing after the last line feed
        QVERIFY(lines[2].isEmpty());
        // The final text stands last on each line, padded over the longer
        // progress text it replaces; nothing is drawn over it afterwards.
        const QByteArray launcher = lines[0];
        // One carriage return each for the updates at 10% and 50% and for the final text; the
        // update at 20% was dropped.
        QCOMPARE(launcher.count('\r'), 3);
        QVERIFY(!launcher.contains("  20%"));
        QVERIFY(launcher.contains("  50%"));
        QCOMPARE(launcher.mid(launcher.lastIndexOf('\r') + 1).trimmed(), QByteArray("ZorvLauncher  done"));
        QCOMPARE(lines[1].mid(lines[1].lastIndexOf('\r') + 1).trimmed(), QByteArray("ZorvRender  done"));
        QCOMPARE(lines[1].count('\r'), 2);
    }

    void consoleLeavesNothingOfALongerLine()
    {
        QByteArray out;
        ConsoleProgress progress(true, [&out](const QByteArray &b) { out += b; });
        // This text ends in "1:02:03 left", while the other has no total and is much shorter, so
        // its end must be blanked out.
        const Figures longer = figures("ZorvRender", 10 * 1024 * 1024, 100 * 1024 * 1024, 2048, 3723);
        const Figures shorter = figures("ZorvRender", 20, -1, 0, 0);
        progress.update(longer, 0);
        QCOMPARE(shown(out), ConsoleProgress::formatLine(longer).toUtf8());
        progress.update(shorter, ConsoleProgress::kConsoleIntervalMs);
        QCOMPARE(shown(out), ConsoleProgress::formatLine(shorter).toUtf8());
        progress.update(longer, 2 * ConsoleProgress::kConsoleIntervalMs);
        progress.finish("ZorvRender", "ZorvRender  done");
        QVERIFY(out.endsWith('\n'));
        // shown() knows carriage returns only, so the closing line feed has to go first.
        out.chop(1);
        QCOMPARE(shown(out), QByteArray("ZorvRender  done"));
    }

    void consoleLineEndsBeforeOtherOutput()
    {
        QByteArray out;
        ConsoleProgress progress(true, [&out](const QByteArray &b) { out += b; });
        progress.update(figures("ZorvRender", 10, 100, 0, 0), 0);
        progress.interrupt();
        out += "[INFO] something else\n";
        progress.interrupt(); // nothing open: nothing written
        // The next update starts a fresh line at once, below the message.
        progress.update(figures("ZorvRender", 20, 100, 0, 0), 1);
        progress.finish("ZorvRender", "ZorvRender  done");
        const QList<QByteArray> lines = out.split('\n');
        // The 10% line, the message, the 20% line with its final text, and the empty rest after
        // the last line feed. A line feed from the second interrupt() would make five.
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines[0].startsWith("\rZorvRender   10%"));
        QCOMPARE(lines[1], QByteArray("[INFO] something else"));
        QVERIFY(lines[2].startsWith("\rZorvRender   20%"));
        QCOMPARE(lines[2].mid(lines[2].lastIndexOf('\r') + 1).trimmed(), QByteArray("ZorvRender  done"));
    }

    void plainLinesAtMostEveryFewSeconds()
    {
        QByteArray out;
        ConsoleProgress progress(false, [&out](const QByteArray &b) { out += b; });
        const qint64 step = ConsoleProgress::kPlainIntervalMs;
        // The first update is written at once. The interval then runs from the last written line:
        // step - 1 later is dropped, step later is written.
        progress.update(figures("ZorvRender", 1, 100, 0, 0), 1000);
        progress.update(figures("ZorvRender", 2, 100, 0, 0), 1000 + step - 1);
        progress.update(figures("ZorvRender", 3, 100, 0, 0), 1000 + step);
        progress.update(figures("ZorvRender", 4, 100, 0, 0), 1000 + step + 10);
        // Plain lines are already closed, so this adds nothing; the final text below is written
        // without regard to the interval.
        progress.interrupt();
        progress.finish("ZorvRender", "ZorvRender  done");
        QCOMPARE(out.split('\n'), QList<QByteArray>({ConsoleProgress::formatLine(figures("ZorvRender", 1, 100, 0, 0)).toUtf8(),
                                                     ConsoleProgress::formatLine(figures("ZorvRender", 3, 100, 0, 0)).toUtf8(),
                                                     "ZorvRender  done", ""}));
        QVERIFY(!out.contains('\r'));
    }
};

QTEST_GUILESS_MAIN(TestConsoleProgress)
#include "tst_console_progress.moc"
