// Start-up installs the catalogue on a Chinese system only. The language tag
// comes from the locale environment, so the real executable runs with each
// locale and the test reads its diagnostic log while the window is open.

#include "test_sandbox.h"

#include <QDir>
#include <QProcess>
#include <QtTest>

namespace {

// Returns the lines of the one log in the directory, or nothing while there is none, when there
// are several, or when it cannot be opened. The file is read afresh on each call, so a caller can
// poll it while the program is still writing.
QStringList logLines(const QString &logDir)
{
    const QStringList logs = QDir(logDir).entryList({QStringLiteral("deploy_tool_*.log")}, QDir::Files);
    if (logs.size() != 1)
        return {};
    QFile file(logDir + QLatin1Char('/') + logs.first());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
}

bool anyLineContains(const QStringList &lines, const QString &text)
{
    for (const QString &line : lines) {
        if (line.contains(text))
            return true;
    }
    return false;
}

} // namespace

class TestTranslationLoading : public QObject
{
    Q_OBJECT

private slots:
    void chineseLocalesOnly_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<bool>("loaded");

        QTest::newRow("LANG zh_CN") << "LANG"
                                    << "zh_CN.UTF-8"
                                    << "zh-cn" << true;
        // LC_MESSAGES outranks LANG in the locale environment. The row also expects the tag
        // "zh-cn" for zh_TW: both Chinese locales share the one catalogue.
        QTest::newRow("LC_MESSAGES zh_TW") << "LC_MESSAGES"
                                           << "zh_TW.UTF-8"
                                           << "zh-cn" << true;
        QTest::newRow("LANG en_US") << "LANG"
                                    << "en_US.UTF-8"
                                    << "en" << false;
        // A language that is neither Chinese nor English is expected to be tagged "en" and to load
        // nothing.
        QTest::newRow("LANG de_DE") << "LANG"
                                    << "de_DE.UTF-8"
                                    << "en" << false;
    }

    void chineseLocalesOnly()
    {
        QFETCH(QString, variable);
        QFETCH(QString, locale);
        QFETCH(QString, tag);
        QFETCH(bool, loaded);

        const QString logDir = TestSandbox::instance()->tmp() + QStringLiteral("/ZorvLogs");
        // An earlier row's log would satisfy the wait below at once, and a second file would make
        // logLines() return nothing. Removing a directory that does not exist counts as success,
        // so the first row passes too.
        QVERIFY(QDir(logDir).removeRecursively());

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Replaces the value if the variable is already set; the rest of the environment is
        // inherited.
        env.insert(variable, locale);
        // Every service the window talks to is a closed loopback port.
        const QString closed = QStringLiteral("http://127.0.0.1:9");
        env.insert(QStringLiteral("ZORV_SERVICE_URL"), closed);
        env.insert(QStringLiteral("ZORV_GA4_ENDPOINT"), closed + QStringLiteral("/mp/collect"));
        env.insert(QStringLiteral("ZORV_SENSORS_URL_PRODUCTION"), closed + QStringLiteral("/sa"));
        env.insert(QStringLiteral("ZORV_SENSORS_URL_TEST"), closed + QStringLiteral("/sa"));

        QProcess tool;
        tool.setProcessEnvironment(env);
        tool.start(TestSandbox::binaryDir() + QStringLiteral("/bin/ZorvDeployTool"), QStringList{});
        QVERIFY(tool.waitForStarted());
        // The window is built after the translator step; its first line
        // means that step is over.
        QTRY_VERIFY_WITH_TIMEOUT(
            anyLineContains(logLines(logDir), QStringLiteral("MainWindow constructor started")), 20000);
        // The program would otherwise stay open with its window. Waiting for its end means that
        // the log no longer grows when it is read below.
        tool.kill();
        tool.waitForFinished();

        const QStringList lines = logLines(logDir);
        QVERIFY2(anyLineContains(lines, QStringLiteral("[INFO] System language: \"%1\"").arg(tag)),
                 qPrintable(lines.join('\n')));
        // Works in both directions: the Chinese rows need the line, the others need it to be
        // absent.
        QCOMPARE(anyLineContains(lines, QStringLiteral("[INFO] Loaded Chinese translation")), loaded);
        // Checked for all rows, so a missing "Loaded" line on the English and German rows cannot
        // stem from a load that was tried and logged as failed.
        QVERIFY(!anyLineContains(lines, QStringLiteral("Failed to load Chinese translation")));
    }
};

ZORV_TEST_GUILESS_MAIN(TestTranslationLoading)
#include "tst_translation_loading.moc"
