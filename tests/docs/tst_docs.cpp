/*
 * Checks README.md and the Markdown pages directly under docs/ against the source tree and the
 * build. Links are resolved from the page they stand on, including anchors, which are compared
 * with the headings of the target page. Each page under docs/ must be linked from the front page,
 * and each line of its fenced sh blocks is run as a program of the build. Findings about links are
 * collected and reported together.
 */
#include "test_sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

// The front page and the pages under docs/ are what a newcomer follows: their
// links must lead somewhere, and the commands the front page offers as quick
// to try must work against the build.
class TestDocs final : public QObject
{
    Q_OBJECT

private slots:
    void linksResolve_data();
    void linksResolve();
    void everyPageIsListedOnTheFrontPage();
    void safeCommandsRun_data();
    void safeCommandsRun();

private:
    static QString readText(const QString &path);
    static QStringList markdownFiles();
};

// An unreadable file gives an empty string. linksResolve() rejects that for the page itself, while
// an unreadable link target simply has no anchors.
QString TestDocs::readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// README.md comes first whether or not it exists, so a missing front page fails in linksResolve().
// Subfolders of docs/ are not searched.
QStringList TestDocs::markdownFiles()
{
    const QString source = TestSandbox::sourceDir();
    QStringList files{source + QStringLiteral("/README.md")};
    const QDir docs(source + QStringLiteral("/docs"));
    for (const QString &name : docs.entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name))
        files << docs.filePath(name);
    return files;
}

// The anchor a heading gets on the usual Markdown renderers: lower case,
// punctuation dropped, blanks turned into dashes.
static QString headingAnchor(QString heading)
{
    // For example, "Set-up & demo" becomes "set-up--demo": the ampersand is dropped, but the
    // blanks on both sides of it each leave a dash.
    heading = heading.trimmed().toLower();
    QString anchor;
    for (const QChar c : heading) {
        if (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_'))
            anchor += c;
        else if (c == QLatin1Char(' '))
            anchor += QLatin1Char('-');
    }
    return anchor;
}

static QSet<QString> anchorsOf(const QString &text)
{
    QSet<QString> anchors;
    // The multi-line option makes ^ and $ match at each line instead of at the ends of the whole
    // text.
    static const QRegularExpression heading(QStringLiteral("^#+\\s+(.*)$"), QRegularExpression::MultilineOption);
    auto it = heading.globalMatch(text);
    while (it.hasNext())
        anchors.insert(headingAnchor(it.next().captured(1)));
    return anchors;
}

void TestDocs::linksResolve_data()
{
    QTest::addColumn<QString>("file");
    for (const QString &file : markdownFiles())
        QTest::newRow(qPrintable(QDir(TestSandbox::sourceDir()).relativeFilePath(file))) << file;
}

void TestDocs::linksResolve()
{
    QFETCH(QString, file);
    const QString text = readText(file);
    QVERIFY2(!text.isEmpty(), qPrintable(file));

    // Matches the target between "](" and ")" as long as it has no blanks. Images use the same
    // form and are checked too.
    static const QRegularExpression link(QStringLiteral("\\]\\(([^)\\s]+)\\)"));
    QStringList broken;
    auto it = link.globalMatch(text);
    while (it.hasNext()) {
        const QString target = it.next().captured(1);
        // Web addresses are skipped, so the test needs no network.
        if (target.startsWith(QLatin1String("http://")) || target.startsWith(QLatin1String("https://")))
            continue;
        // "setup.md#tools" splits into the path "setup.md" and the anchor "tools". A bare "#tools"
        // leaves the path empty and means the page itself.
        const int hash = target.indexOf(QLatin1Char('#'));
        const QString path = hash < 0 ? target : target.left(hash);
        const QString anchor = hash < 0 ? QString() : target.mid(hash + 1);
        // Relative targets start from the folder of the page, not from the current directory of
        // the test.
        const QString resolved = path.isEmpty() ? file : QFileInfo(file).dir().filePath(path);
        if (!QFileInfo::exists(resolved)) {
            broken << target;
            continue;
        }
        // Reached just for files that exist, so a target is listed as broken at most once per
        // link.
        if (!anchor.isEmpty() && !anchorsOf(readText(resolved)).contains(anchor))
            broken << target;
    }
    QVERIFY2(broken.isEmpty(), qPrintable(QStringLiteral("broken links: ") + broken.join(QStringLiteral(", "))));
}

void TestDocs::everyPageIsListedOnTheFrontPage()
{
    const QString front = readText(TestSandbox::sourceDir() + QStringLiteral("/README.md"));
    const QDir docs(TestSandbox::sourceDir() + QStringLiteral("/docs"));
    QStringList orphans;
    for (const QString &name : docs.entryList({QStringLiteral("*.md")}, QDir::Files)) {
        // The closing bracket is part of the search text, so a link to a section such as
        // docs/setup.md#tools does not count as listing the page.
        if (!front.contains(QStringLiteral("](docs/") + name + QLatin1Char(')')))
            orphans << name;
    }
    QVERIFY2(orphans.isEmpty(), qPrintable(QStringLiteral("not linked from README.md: ") + orphans.join(QStringLiteral(", "))));
}

// Commands in a fenced block marked "sh" are the ones the front page offers as
// quick and safe; the long ones (set-up, demo, whole suite) are indented blocks.
void TestDocs::safeCommandsRun_data()
{
    QTest::addColumn<QString>("command");
    const QString front = readText(TestSandbox::sourceDir() + QStringLiteral("/README.md"));
    // The lazy match ends at the next closing fence; a greedy one would run on to the last fence
    // of the page and swallow the text between.
    static const QRegularExpression block(QStringLiteral("```sh\\n(.*?)```"),
                                          QRegularExpression::DotMatchesEverythingOption);
    bool any = false;
    auto it = block.globalMatch(front);
    while (it.hasNext()) {
        // One command per line: a command continued on a second line would become two rows.
        const QStringList lines = it.next().captured(1).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &line : lines) {
            QTest::newRow(qPrintable(line)) << line;
            any = true;
        }
    }
    // An empty command makes safeCommandsRun() fail, so a front page that lost its sh blocks does
    // not pass unnoticed.
    if (!any)
        QTest::newRow("no command marked safe") << QString();
}

void TestDocs::safeCommandsRun()
{
    QFETCH(QString, command);
    QVERIFY2(!command.isEmpty(), "README.md offers no fenced sh command to try");

    // The front page speaks of ./build; the suite may run from another build folder.
    QStringList words = QProcess::splitCommand(command);
    // splitCommand() understands quotes but is no shell, so pipes, redirections and variables
    // would reach the program as plain arguments.
    QVERIFY(!words.isEmpty());
    const QString program = words.takeFirst();
    const QString prefix = QStringLiteral("./build/");
    // Keeps the test from starting a program that is not addressed as part of the build.
    QVERIFY2(program.startsWith(prefix), qPrintable(QStringLiteral("not a program of the build: ") + program));
    // "./build/tool" becomes "tool" inside the build folder in use.
    const QString path = TestSandbox::binaryDir() + QLatin1Char('/') + program.mid(prefix.size());

    QProcess process;
    process.start(path, words);
    // Also false when the program could not be started, in which case the error string tells why.
    QVERIFY2(process.waitForFinished(30000), qPrintable(process.errorString()));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // An exit code of 1 is accepted as well as 0; a crash has already been ruled out by the exit
    // status.
    QVERIFY2(process.exitCode() == 0 || process.exitCode() == 1, qPrintable(QString::number(process.exitCode())));
    // Just standard output counts, so a command that writes its complaint to standard error and
    // nothing else fails.
    QVERIFY2(!process.readAllStandardOutput().trimmed().isEmpty(), "printed nothing");
}

ZORV_TEST_GUILESS_MAIN(TestDocs)
#include "tst_docs.moc"
