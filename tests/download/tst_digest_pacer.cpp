/*
 * Plays scripted scenarios against the rule that holds back pieces while a digest lags behind
 * them. Each data row is a list of steps, built with small helper functions; rule() runs them in
 * order on one DigestPacer, checks the answer to each admit and release, and at the end the number
 * of pieces still held. Time comes from a variable that only Wait steps advance, so a limit can be
 * met to the millisecond. The rows pin a permitted lag of 32 MiB and a longest hold of 3000 ms.
 */
#include "digest_pacer.h"
#include "test_sandbox.h"

#include <QtTest>

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// One step of a row: what happens, and what the pacer must answer.
struct Step
{
    enum Op { Restart, DigestAt, Admit, Wait, Release, ReleaseAll } op;
    qint64 value;  // MiB, or milliseconds for Wait
    int expected;  // Admit: 1 back at once, 0 held; Release: pieces let go; else unused
};

Step restart(qint64 keptMiB) { return {Step::Restart, keptMiB, -1}; }
Step digestAt(qint64 mib) { return {Step::DigestAt, mib, -1}; }
Step back(qint64 endMiB) { return {Step::Admit, endMiB, 1}; }
Step held(qint64 endMiB) { return {Step::Admit, endMiB, 0}; }
Step wait(qint64 ms) { return {Step::Wait, ms, -1}; }
Step release(int n) { return {Step::Release, 0, n}; }
Step releaseAll(int n) { return {Step::ReleaseAll, 0, n}; }

} // namespace

// Stands outside the unnamed namespace because the macro specialises a Qt template and must be at
// global scope.
Q_DECLARE_METATYPE(QVector<Step>)

// The rule by which the network waits for a lagging digest, on a clock that
// only moves when a row says so.
class TestDigestPacer : public QObject
{
    Q_OBJECT

private slots:
    void rule_data()
    {
        QTest::addColumn<QVector<Step>>("steps");
        QTest::addColumn<int>("heldAtEnd");

        // The limit itself is allowed: 52 - 20 = 32 MiB.
        QTest::newRow("within the lag nothing waits")
            << QVector<Step>{restart(0), back(1), back(32), digestAt(20), back(52)} << 0;
        QTest::newRow("beyond the lag a piece waits")
            << QVector<Step>{restart(0), back(32), held(33), held(40), release(0)} << 2;
        // With the digest at 2 the limit is 34, so 33 and 34 go and 40 stays; at 8 the limit is 40
        // and the last one goes.
        QTest::newRow("the digest catching up lets pieces go in order")
            << QVector<Step>{restart(0), held(33), held(34), held(40), digestAt(2), release(2), digestAt(8),
                             release(1)}
            << 0;
        // 90 passes while the digest is at 39, although it is 51 ahead, because the 40 kept MiB
        // are not yet digested. At 40 the lag counts, and 91 is held.
        QTest::newRow("kept bytes never hold a piece back")
            << QVector<Step>{restart(40), back(80), digestAt(39), back(90), digestAt(40), held(91)} << 1;
        QTest::newRow("no piece waits longer than the longest hold")
            << QVector<Step>{restart(0), held(40), wait(2999), release(0), wait(1), release(1)} << 0;
        // Once a piece waited too long, holding stays off until the digest
        // is within the lag again.
        QTest::newRow("after a long hold the digest trails")
            << QVector<Step>{restart(0), held(40), wait(3000), release(1), back(60), back(70), digestAt(30),
                             release(0), back(80), digestAt(50), release(0), back(82), held(83)}
            << 1;
        // restart() does not forget the held pieces: the release after it still counts both.
        QTest::newRow("a restart lets every piece go")
            << QVector<Step>{restart(0), held(40), held(41), restart(0), releaseAll(2), back(20)} << 0;
        QTest::newRow("a stopped digest lets every piece go")
            << QVector<Step>{restart(0), held(40), held(41), releaseAll(2)} << 0;
    }

    void rule()
    {
        QFETCH(QVector<Step>, steps);
        QFETCH(int, heldAtEnd);

        DigestPacer::Clock::time_point now{};
        // The lambda reads now by reference, so a Wait step moves the pacer's clock without a call
        // to the pacer.
        DigestPacer pacer([&now] { return now; });
        for (int i = 0; i < steps.size(); ++i) {
            const Step &s = steps[i];
            // Rows share this code, so a failure needs the index of its step, counted from 0.
            const QByteArray where = "step " + QByteArray::number(i);
            switch (s.op) {
            case Step::Restart:
                pacer.restart(s.value * kMiB);
                break;
            case Step::DigestAt:
                pacer.digestAt(s.value * kMiB);
                break;
            case Step::Admit:
                QVERIFY2(pacer.admit(s.value * kMiB) == (s.expected == 1), where.constData());
                break;
            case Step::Wait:
                now += std::chrono::milliseconds(s.value);
                break;
            case Step::Release:
            case Step::ReleaseAll:
                QVERIFY2(pacer.release(s.op == Step::ReleaseAll) == s.expected, where.constData());
                break;
            }
        }
        QCOMPARE(pacer.held(), heldAtEnd);
    }
};

ZORV_TEST_GUILESS_MAIN(TestDigestPacer)
#include "tst_digest_pacer.moc"
