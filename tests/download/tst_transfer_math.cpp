/*
 * Checks the arithmetic behind a download's progress figures. For percentage and remaining time,
 * Qt Test runs the slot once per row of its _data twin, and QFETCH reads that row's columns by
 * name. The speed test feeds one list through successive calls instead, since each result depends
 * on the samples before it.
 */
#include "test_sandbox.h"
#include "transfer_math.h"

#include <QtTest>

class TestTransferMath : public QObject
{
    Q_OBJECT

private slots:
    void percentage_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("previous");
        QTest::addColumn<int>("expected");

        QTest::newRow("start") << qint64(0) << qint64(1000) << 0 << 0;
        QTest::newRow("rounds down") << qint64(999) << qint64(1000) << 0 << 99;
        QTest::newRow("done") << qint64(1000) << qint64(1000) << 42 << 100;
        // Without a positive total there is nothing to divide by, so the previous value comes
        // back: 37 stays 37.
        QTest::newRow("unknown total keeps value") << qint64(500) << qint64(-1) << 37 << 37;
        QTest::newRow("zero total keeps value") << qint64(500) << qint64(0) << 0 << 0;
        // Both sizes are beyond 32 bits, so the calculation has to stay in qint64.
        QTest::newRow("huge file") << qint64(6000000000) << qint64(8000000000) << 0 << 75;
    }

    void percentage()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(int, previous);
        QFETCH(int, expected);
        QCOMPARE(TransferMath::percentage(received, total, previous), expected);
    }

    void speedKeepsFiveNewestSamples()
    {
        QList<qint64> samples;
        const QList<qint64> input{0, 100, 200, 300, 400, 500, 1000};
        // Each value is the mean of at most five samples: the sixth call drops 0 and gives 1500 /
        // 5 = 300, the seventh drops 100 and gives 2400 / 5 = 480.
        const QList<qint64> expected{0, 50, 100, 150, 200, 300, 480};
        for (int i = 0; i < input.size(); ++i)
            QCOMPARE(TransferMath::addSpeedSample(samples, input[i]), expected[i]);
        QCOMPARE(samples, (QList<qint64>{200, 300, 400, 500, 1000}));
    }

    void remainingSeconds_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("speed");
        QTest::addColumn<qint64>("expected");

        // 900 bytes left at 200 per second make 4.5, cut to 4.
        QTest::newRow("integer division") << qint64(100) << qint64(1000) << qint64(200) << qint64(4);
        QTest::newRow("no speed") << qint64(100) << qint64(1000) << qint64(0) << qint64(0);
        QTest::newRow("no total") << qint64(100) << qint64(0) << qint64(10) << qint64(0);
        QTest::newRow("unknown total") << qint64(100) << qint64(-1) << qint64(10) << qint64(0);
        QTest::newRow("complete") << qint64(1000) << qint64(1000) << qint64(10) << qint64(0);
    }

    void remainingSeconds()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(qint64, speed);
        QFETCH(qint64, expected);
        QCOMPARE(TransferMath::remainingSeconds(received, total, speed), expected);
    }
};

ZORV_TEST_GUILESS_MAIN(TestTransferMath)
#include "tst_transfer_math.moc"
