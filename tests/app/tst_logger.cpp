/*
 * Drives the logger through Qt's logging calls and reads the result back from disk, and checks the
 * console handler by catching what it puts on standard error. The logger and Qt's message handler
 * are global to the process, so cleanup() resets both between tests. A test that reads a log shuts
 * the logger down first. Log lines are matched against a timestamp pattern, since the time itself
 * cannot be predicted.
 */
#include "logger.h"
#include "test_sandbox.h"

#include <QtTest>
#include <QThread>

#include <cstdio>
#include <unistd.h>

namespace {

// A file that cannot be opened gives an empty list, which then fails the caller's count or content
// check. Empty pieces are dropped, so the newline at the end of a log adds no extra entry.
QStringList readLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromLocal8Bit(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

const QString kStamp = QStringLiteral(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})");

// Runs fn with standard error sent to a file and returns what was written.
template <typename Fn>
QByteArray captureStderr(Fn fn)
{
    QTemporaryFile capture;
    if (!capture.open())
        return "capture failed";
    // Anything buffered before the capture belongs to the real standard error, so it is pushed out
    // before the switch.
    std::fflush(stderr);
    // The duplicate keeps the real standard error open while its descriptor points at the capture
    // file, so that it can be put back afterwards.
    const int saved = dup(STDERR_FILENO);
    dup2(capture.handle(), STDERR_FILENO);
    fn();
    // Output of fn still in the buffer would otherwise land on the restored standard error and be
    // missing from the result.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    // Both descriptors share one file offset, which now stands behind the written text; reading
    // has to start from the beginning.
    capture.seek(0);
    return capture.readAll();
}

} // namespace

class TestLogger : public QObject
{
    Q_OBJECT

    QtMessageHandler m_testHandler = nullptr;

private slots:
    void initTestCase()
    {
        // Qt returns the current handler only in exchange for another, so the default goes in for
        // a moment and the old one straight back.
        m_testHandler = qInstallMessageHandler(nullptr);
        qInstallMessageHandler(m_testHandler);
    }

    void cleanup()
    {
        // Some tests have already shut the logger down and the console test never starts it, so
        // this call must do no harm then either.
        Logger::shutdown();
        qInstallMessageHandler(m_testHandler);
    }

    void headerAndLineFormat()
    {
        QCoreApplication::setApplicationVersion("1.0.1.0020");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(Logger::init("deploy_tool", dir.path()));

        const QString path = Logger::logFilePath();
        QVERIFY(QRegularExpression(QRegularExpression::escape(dir.path()) + R"(/deploy_tool_\d{8}_\d{6}\.log$)")
                    .match(path)
                    .hasMatch());

        qDebug() << "Running in GUI mode";
        // The %1 and %2 in the message would be replaced if the line were put together with
        // chained arg() calls. The inner quotes come out escaped by QDebug.
        qInfo() << "Value with %1 inside:" << QString("100%2 \"q\"");
        Logger::messageHandler(QtMsgType(42), QMessageLogContext(), "unlisted");
        Logger::shutdown();
        // Must leave no trace: one more line would make the count below 12 instead of 11.
        qInfo() << "after shutdown";

        const QStringList lines = readLines(path);
        QCOMPARE(lines.size(), 11);
        const QString rule(50, '=');
        const QStringList expected = {
            "[INFO] " + rule,
            "[INFO] Application started: \"deploy_tool\"",
            "[INFO] Log file: \"" + path + "\"",
            "[INFO] Version: \"1.0.1.0020\"",
            "[INFO] Arguments: \"" + QCoreApplication::arguments().join(' ') + "\"",
            "[INFO] " + rule,
            // The tests run on a build with the overrides, which says so
            // right after the header.
            "[WARN] Built with ZORV_RUNTIME_OVERRIDES: settings may come from the environment (not for release)",
            "[DEBUG] Running in GUI mode",
            "[INFO] Value with %1 inside: \"100%2 \\\"q\\\"\"",
            " unlisted", // empty tag: two spaces after the stamp
            "[INFO] Logger shutdown",
        };
        for (int i = 0; i < expected.size(); ++i) {
            const QRegularExpression re("^" + kStamp + " " + QRegularExpression::escape(expected.at(i)) + "$");
            QVERIFY2(re.match(lines.at(i)).hasMatch(), qPrintable(lines.at(i)));
        }
    }

    void appendsToExistingFile()
    {
        QTemporaryDir dir;
        QVERIFY(Logger::init("same", dir.path()));
        const QString path = Logger::logFilePath();
        Logger::shutdown();
        // The marker is written by hand between the two starts. It survives only if the second
        // init() appends and does not truncate.
        QFile f(path);
        QVERIFY(f.open(QIODevice::Append));
        f.write("earlier line\n");
        f.close();
        // A start within the same second continues the file.
        QVERIFY(Logger::init("same", dir.path()));
        if (Logger::logFilePath() != path)
            QSKIP("the clock moved to the next second between the two starts");
        Logger::shutdown();
        QVERIFY(readLines(path).contains("earlier line"));
    }

    void unopenableFileIsReported()
    {
        QTemporaryDir dir;
        const QString blocker = dir.filePath("blocked");
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // The log folder given here is a regular file, so no log can be created below it. An
        // expected message that never arrives fails the test too.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to open log file: \".*blocked/x_.*\\.log\"$"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Log file refused: "));
        QVERIFY(!Logger::init("x", blocker));
    }

    void concurrentLinesStayWhole()
    {
        QTemporaryDir dir;
        QVERIFY(Logger::init("threads", dir.path()));
        const QString path = Logger::logFilePath();

        constexpr int kThreads = 8;
        constexpr int kLines = 1500;
        QList<QThread *> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads << QThread::create([t] {
                // Thread 0 repeats 'a' and thread 7 repeats 'h', 200 times a line, so two lines
                // running into each other show as a change of letter.
                const QString payload(200, QChar('a' + t));
                for (int i = 0; i < kLines; ++i)
                    qInfo().noquote() << QStringLiteral("T%1 L%2 %3").arg(t).arg(i).arg(payload);
            });
        }
        for (QThread *th : threads)
            th->start();
        for (QThread *th : threads) {
            QVERIFY(th->wait(60000));
            delete th;
        }
        Logger::shutdown();

        // One captured letter plus 199 repeats of it makes the full payload of 200.
        const QRegularExpression whole("^" + kStamp + R"( \[INFO\] T(\d) L\d+ ([a-h])\2{199}$)");
        int body = 0;
        for (const QString &line : readLines(path)) {
            if (!line.contains(" T"))
                continue;
            const auto m = whole.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line.left(120)));
            // The letter must also fit the thread number: a line from T3 has to carry 'd'.
            QCOMPARE(m.captured(2).at(0), QChar('a' + m.captured(1).toInt()));
            ++body;
        }
        // The loop checks only lines that are present; lost ones show up here, where 8 threads
        // with 1500 lines each must give 12000.
        QCOMPARE(body, kThreads * kLines);
    }

    void consoleHandler_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("expected");
        // Quotes go only when one pair encloses the whole text. In the next row they stand inside
        // and stay, and a lone quote, being first and last character at once, is not a pair.
        QTest::newRow("one text value") << int(QtCriticalMsg) << "\"Launcher path is required\""
                                        << QByteArray("[ERROR] Launcher path is required\n");
        QTest::newRow("mixed keeps quotes") << int(QtInfoMsg) << "-------------Region: \"cn2\" -------------"
                                            << QByteArray("[INFO] -------------Region: \"cn2\" -------------\n");
        QTest::newRow("lone quote") << int(QtWarningMsg) << "\"" << QByteArray("[WARN] \"\n");
        QTest::newRow("empty quotes") << int(QtDebugMsg) << "\"\"" << QByteArray("[DEBUG] \n");
        // The console falls back to the INFO tag for an unknown type, whereas the log file leaves
        // the tag empty.
        QTest::newRow("unlisted type") << 42 << "x" << QByteArray("[INFO] x\n");
        QTest::newRow("utf-8") << int(QtInfoMsg) << QString::fromUtf8("\"安装\"")
                               << QByteArray("[INFO] \xe5\xae\x89\xe8\xa3\x85\n");
    }

    void consoleHandler()
    {
        QFETCH(int, type);
        QFETCH(QString, text);
        QFETCH(QByteArray, expected);
        const QByteArray out =
            captureStderr([&] { consoleMessageHandler(QtMsgType(type), QMessageLogContext(), text); });
        QCOMPARE(out, expected);
    }
};

ZORV_TEST_GUILESS_MAIN(TestLogger)
#include "tst_logger.moc"
