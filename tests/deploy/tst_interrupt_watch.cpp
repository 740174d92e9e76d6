#include "interrupt_watch.h"
#include "test_sandbox.h"

#include <QtTest>

#include <csignal>

namespace {

using Handler = void (*)(int);

Handler dispositionOf(int signal)
{
    struct sigaction current
    {
    };
    ::sigaction(signal, nullptr, &current);
    return current.sa_handler;
}

} // namespace

class TestInterruptWatch : public QObject
{
    Q_OBJECT

private slots:
    void signalsAreReportedInsteadOfEndingTheProcess_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
    }

    void signalsAreReportedInsteadOfEndingTheProcess()
    {
        QFETCH(int, signal);
        // Qt Test has a handler of its own for these.
        const Handler before = dispositionOf(signal);
        {
            InterruptWatch watch;
            QSignalSpy interrupted(&watch, &InterruptWatch::interrupted);
            QVERIFY(!InterruptWatch::requested());
            QCOMPARE(::raise(signal), 0);
            // Known at once, before the event loop has turned.
            QVERIFY(InterruptWatch::requested());
            QVERIFY(interrupted.wait(10000));
            QCOMPARE(interrupted.size(), 1);
        }
        // Gone with the watch; the next watch starts without a request.
        QVERIFY(dispositionOf(signal) == before);
        InterruptWatch next;
        QVERIFY(!InterruptWatch::requested());
    }

    // Started under nohup, a hang-up must still not reach us, nor the
    // installers we start.
    void anIgnoredSignalStaysIgnored()
    {
        struct sigaction ignore
        {
        };
        ignore.sa_handler = SIG_IGN;
        struct sigaction before
        {
        };
        QCOMPARE(::sigaction(SIGHUP, &ignore, &before), 0);
        {
            InterruptWatch watch;
            QSignalSpy interrupted(&watch, &InterruptWatch::interrupted);
            QVERIFY(dispositionOf(SIGHUP) == SIG_IGN);
            QCOMPARE(::raise(SIGHUP), 0);
            QVERIFY(!InterruptWatch::requested());
            QCOMPARE(::raise(SIGTERM), 0);
            QVERIFY(interrupted.wait(10000));
            QCOMPARE(interrupted.size(), 1);
        }
        QVERIFY(dispositionOf(SIGHUP) == SIG_IGN);
        ::sigaction(SIGHUP, &before, nullptr);
    }
};

ZORV_TEST_GUILESS_MAIN(TestInterruptWatch)
#include "tst_interrupt_watch.moc"
