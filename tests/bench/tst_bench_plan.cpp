/*
 * Tests the plan of a benchmark that gives the same job to two sides in pairs and judges the
 * figures they return. For runPairs(), two FakeSide objects write files in place of real downloads
 * and share one call list, which records the order across both sides and also supplies their
 * figures. The remaining tests fill in values by hand and follow them through ratios(), spread(),
 * met() and the printed lines, where the results can be worked out on paper.
 */
#include "bench_plan.h"
#include "test_sandbox.h"

#include <QtTest>

using namespace BenchPlan;

namespace {

// A stand-in side: notes what it was given and what it found, then leaves
// the job's outputs (or what the test asks for) and a stray file of its own.
struct FakeSide
{
    FakeSide(const QString &sideName, QStringList *callLog)
        : name(sideName), calls(callLog)
    {
    }

    QString name;
    // Belongs to the test and is shared by both sides, so one list shows who ran when.
    QStringList *calls;
    QList<Job> jobs;
    // One listing per call, taken before the side writes anything, hidden entries included.
    QList<QStringList> foundOnEntry;
    qint64 writeBytes = -1; // -1: the job's size
    bool fail = false;

    Figures operator()(const Job &job)
    {
        *calls << name;
        jobs << job;
        foundOnEntry << QDir(job.folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        // The call has been noted by now, so a failing side still shows in the list. Empty figures
        // are how a side reports failure.
        if (fail)
            return {};
        for (const QString &output : job.outputs) {
            const QString path = QDir(job.folder).filePath(output);
            // An output may lie in a subfolder, such as "1/f.exe", which the emptied job folder
            // does not contain.
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly))
                return {};
            // For a job of 4096 bytes, -1 writes all 4096, while 100 or 5000 leaves a file of the
            // wrong size.
            file.write(QByteArray(writeBytes < 0 ? job.size : writeBytes, 'x'));
        }
        // This name is not among the job's outputs, so a clean-up that removed only those would
        // leave it for the next side to find.
        QFile stray(QDir(job.folder).filePath("left-by-" + name));
        if (!stray.open(QIODevice::WriteOnly))
            return {};
        // The number of calls so far serves as the figure. It differs from call to call, so a
        // result stored under the wrong side or pair is noticed.
        return {{"seconds", double(calls->size())}};
    }
};

} // namespace

class TestBenchPlan : public QObject
{
    Q_OBJECT

private slots:
    void bothOrdersEquallyOften_data()
    {
        QTest::addColumn<int>("requested");
        QTest::addColumn<int>("pairs");
        // An equal share for both orders needs an even number of pairs: 3 becomes 4, and both 1
        // and 0 become 2.
        QTest::newRow("default") << kDefaultPairs << 10;
        QTest::newRow("odd rounds up") << 3 << 4;
        QTest::newRow("one becomes two") << 1 << 2;
        QTest::newRow("nothing becomes two") << 0 << 2;
    }

    void bothOrdersEquallyOften()
    {
        QFETCH(int, requested);
        QFETCH(int, pairs);
        QCOMPARE(pairCount(requested), pairs);
        int oursFirst = 0;
        for (int i = 0; i < pairs; ++i) {
            const QList<Side> sides = order(i);
            QCOMPARE(sides.size(), 2);
            QVERIFY(sides[0] != sides[1]);
            // Adds 1 when ours goes first and 0 otherwise; of 10 pairs it has to be 5.
            oursFirst += sides[0] == Side::Ours;
        }
        QCOMPARE(oursFirst, pairs / 2);
        // The "default" row would also accept 9, as that rounds up to 10, so the constant itself
        // is checked as well.
        QVERIFY(kDefaultPairs >= 10);
    }

    // Same job for both, an empty folder before every side, alternating order.
    void sidesAreTreatedAlike()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const Job job{"http://127.0.0.1:1/f.exe", "0123456789abcdef0123456789abcdef", 4096, dir.filePath("run"),
                      {"1/f.exe", "2/f.exe"}};
        QStringList calls;
        FakeSide ours{"ours", &calls};
        FakeSide reference{"reference", &calls};
        QList<int> reported;
        QString problem;

        // The sides go in by reference, because their records are read afterwards; notes made in a
        // copy would be lost.
        const QList<Pair> pairs = runPairs(
            4, job, std::ref(ours), std::ref(reference), &problem, [&](int index, const Pair &) { reported << index; });

        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(pairs.size(), 4);
        QCOMPARE(reported, (QList<int>{0, 1, 2, 3}));
        // The order turns with each pair, so the same side runs twice in a row where two pairs
        // meet.
        QCOMPARE(calls, (QStringList{"ours", "reference", "reference", "ours", "ours", "reference", "reference", "ours"}));
        QCOMPARE(pairs[0].first, Side::Ours);
        QCOMPARE(pairs[1].first, Side::Reference);
        for (const FakeSide *side : {&ours, &reference}) {
            QCOMPARE(side->jobs.size(), 4);
            for (const Job &seen : side->jobs) {
                QCOMPARE(seen.url, job.url);
                QCOMPARE(seen.md5, job.md5);
                QCOMPARE(seen.size, job.size);
                QCOMPARE(seen.folder, job.folder);
                QCOMPARE(seen.outputs, job.outputs);
            }
            // Without emptying the folder in between, the second call would already find
            // "left-by-ours" and the two outputs.
            for (const QStringList &found : side->foundOnEntry)
                QVERIFY2(found.isEmpty(), qPrintable(side->name + " found " + found.join(", ")));
        }
        QVERIFY(QDir(job.folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        // Each pair keeps each side's own figures.
        QCOMPARE(pairs[0].ours.value("seconds"), 1.0);
        // In pair 0 ours made call 1 and the reference call 2. Pair 1 runs the other way round, so
        // there the reference has 3 and ours has 4.
        QCOMPARE(pairs[0].reference.value("seconds"), 2.0);
        QCOMPARE(pairs[1].reference.value("seconds"), 3.0);
        QCOMPARE(pairs[1].ours.value("seconds"), 4.0);
    }

    void aSideThatFallsShortStopsTheRun_data()
    {
        QTest::addColumn<bool>("referenceFails");
        QTest::addColumn<qint64>("referenceBytes");
        QTest::addColumn<QString>("problem");
        // The message counts pairs from 1, although the index passed to the progress callback
        // starts at 0.
        QTest::newRow("failed") << true << qint64(-1) << "pair 1: reference failed";
        QTest::newRow("short file") << false << qint64(100) << "pair 1: reference left an incomplete file";
        // Too much is as wrong as too little: the size must be exactly the job's 4096 bytes.
        QTest::newRow("long file") << false << qint64(5000) << "pair 1: reference left an incomplete file";
    }

    void aSideThatFallsShortStopsTheRun()
    {
        QFETCH(bool, referenceFails);
        QFETCH(qint64, referenceBytes);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const Job job{"u", "m", 4096, dir.filePath("run"), {"f.exe"}};
        QStringList calls;
        FakeSide ours{"ours", &calls};
        FakeSide reference{"reference", &calls};
        reference.fail = referenceFails;
        reference.writeBytes = referenceBytes;
        QString why;

        const QList<Pair> pairs = runPairs(4, job, std::ref(ours), std::ref(reference), &why);

        // Ours did finish its part, but a pair counts only when both sides did, so nothing is
        // returned.
        QVERIFY(pairs.isEmpty());
        QVERIFY2(why.startsWith(problem), qPrintable(why));
        // Two calls and no more: the other three pairs are not started after the failure.
        QCOMPARE(calls, (QStringList{"ours", "reference"}));
        QVERIFY(QDir(job.folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }

    void judgedOnTheMedian_data()
    {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<int>("direction");
        QTest::addColumn<double>("goal");
        QTest::addColumn<int>("basis");
        QTest::addColumn<double>("median");
        QTest::addColumn<bool>("met");

        // The columns hold plain int, so the enums need no registration as meta types; they are
        // cast back where the Goal is built.
        const int atLeast = Goal::AtLeast;
        const int atMost = Goal::AtMost;
        const int median = Goal::Median;
        const int everyRun = Goal::EveryRun;
        // Sorted, the values are 0.5, 0.5, 0.5, 2.0, 2.0, so the median is 0.5 and misses the
        // goal. Their mean of 1.1 would have met it.
        QTest::newRow("two good runs of five are not enough")
            << QList<double>{2.0, 0.5, 2.0, 0.5, 0.5} << atLeast << 1.0 << median << 0.5 << false;
        QTest::newRow("median meets, worst run does not")
            << QList<double>{0.9, 1.2, 1.3} << atLeast << 1.0 << median << 1.2 << true;
        // The middle two of 1, 2, 3, 4 give (2 + 3) / 2 = 2.5. Reaching the goal exactly counts as
        // met.
        QTest::newRow("even count, mean of the middle two")
            << QList<double>{1.0, 4.0, 2.0, 3.0} << atLeast << 2.5 << median << 2.5 << true;
        QTest::newRow("at most, on the median")
            << QList<double>{1.5, 1.8, 3.0} << atMost << 1.7 << median << 1.8 << false;
        // The median of 50 is below 64, but on this basis the worst run decides, and that is 70.
        // In the next row the worst run equals the limit and passes.
        QTest::newRow("a limit for every run fails on one")
            << QList<double>{40.0, 50.0, 70.0} << atMost << 64.0 << everyRun << 50.0 << false;
        QTest::newRow("a limit for every run holds")
            << QList<double>{40.0, 64.0, 50.0} << atMost << 64.0 << everyRun << 50.0 << true;
        // The median of no runs is 0.0, which would satisfy "at least 0.0"; without a single run a
        // goal is still not met.
        QTest::newRow("nothing measured") << QList<double>{} << atLeast << 0.0 << median << 0.0 << false;
    }

    void judgedOnTheMedian()
    {
        QFETCH(QList<double>, values);
        QFETCH(int, direction);
        QFETCH(double, goal);
        QFETCH(int, basis);
        QFETCH(double, median);
        QFETCH(bool, met);

        const Spread s = spread(values);
        QCOMPARE(s.count, values.size());
        QCOMPARE(s.median, median);
        // An empty list has no smallest or largest element to point at, so these checks apply only
        // when something was measured.
        if (!values.isEmpty()) {
            QCOMPARE(s.min, *std::min_element(values.begin(), values.end()));
            QCOMPARE(s.max, *std::max_element(values.begin(), values.end()));
        }
        const Goal g{Goal::Direction(direction), goal, Goal::Basis(basis)};
        // The fetched variable met hides the function of that name, hence the namespace in front.
        QCOMPARE(BenchPlan::met(s, g), met);
        const QString line = figureLine("figure", s, g, "x");
        QVERIFY2(line.endsWith(met ? ": met" : ": NOT met"), qPrintable(line));
    }

    void ratiosPairEachRunWithItsOwnReference()
    {
        QList<Pair> pairs{Pair(), Pair()};
        pairs[0].ours = {{"t", 2.0}};
        pairs[0].reference = {{"t", 3.0}};
        pairs[1].first = Side::Reference;
        pairs[1].ours = {{"t", 4.0}};
        pairs[1].reference = {{"t", 2.0}};
        // Divides the first side's figure by the second's within the same pair: 3 / 2 = 1.5 and 2
        // / 4 = 0.5. Which side ran first in pair 1 makes no difference.
        QCOMPARE(ratios(pairs, Side::Reference, "t", Side::Ours, "t"), (QList<double>{1.5, 0.5}));
        QCOMPARE(ratios(pairs, Side::Ours, "t", Side::Reference, "t"), (QList<double>{2.0 / 3.0, 2.0}));
        QCOMPARE(values(pairs, Side::Ours, "t"), (QList<double>{2.0, 4.0}));
        // Pairs that lack the figure give no ratio at all, not a zero that would pull the median
        // down.
        QVERIFY(ratios(pairs, Side::Ours, "missing", Side::Reference, "t").isEmpty());

        // With two runs the median is their mean, (1.5 + 0.5) / 2 = 1.00, short of the goal of
        // 1.50.
        const QString line = figureLine("transfer", spread({1.5, 0.5}), {Goal::AtLeast, 1.5}, "x");
        QCOMPARE(line, QString("transfer: median 1.00x [0.50x-1.50x], 2 runs; goal >= 1.50x: NOT met"));
    }

    void aFigureShownBesideAGoalSaysItHasNone()
    {
        // Sorted, the values are 38.0, 40.2 and 41.0, so 40.2 is the median. Here the figures have
        // one decimal, while the ratios above have two.
        QCOMPARE(spreadLine("peak", spread({40.2, 38.0, 41.0}), " MiB"),
                 QString("peak: median 40.2 MiB [38.0 MiB-41.0 MiB], 3 runs; no goal"));
    }
};

ZORV_TEST_GUILESS_MAIN(TestBenchPlan)
#include "tst_bench_plan.moc"
