// The catalogue against the code: every text that the code passes to tr() or
// QCoreApplication::translate() has an entry, and every entry still has its
// text in the code. lupdate reads the sources exactly as the application's
// lookup will see them (context, source text, escapes, trailing spaces).

#include "catalogue_file.h"
#include "test_sandbox.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString cataloguePath()
{
    return TestSandbox::sourceDir() + QStringLiteral("/resources/translations/DeployTool_zh-CN.ts");
}

// Identifies an entry by context and source text, both for comparing and for reports. A line break
// is written as the two characters \n, which keeps each report on one line. The translation and
// its type play no part.
QString keyText(const CatalogueEntry &e)
{
    QString source = e.source;
    source.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return QStringLiteral("[%1] \"%2\"").arg(e.context, source);
}

// Entries with the same key collapse into one here, so duplicates need the separate check in
// everyEntryTranslatedOnceButTheEstimates().
QSet<QString> keys(const QVector<CatalogueEntry> &entries)
{
    QSet<QString> result;
    for (const CatalogueEntry &e : entries)
        result.insert(keyText(e));
    return result;
}

// A QSet has no dependable order; sorting gives the same report on each run.
QStringList sorted(const QSet<QString> &set)
{
    QStringList list(set.begin(), set.end());
    list.sort();
    return list;
}

// Returns the numbered place holders, sorted because a translation may put them in another order.
// Repeats are kept, so using %1 twice differs from using it once. "Installing %1 - %2%" gives %1
// and %2; the last percent sign has no digit after it and is skipped.
QStringList placeHolders(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("%\\d"));
    QStringList found;
    for (auto it = pattern.globalMatch(text); it.hasNext();)
        found.append(it.next().captured());
    found.sort();
    return found;
}

// The markup of a text with links: every tag with its attributes, in order.
QStringList tags(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("<[^>]*>"));
    QStringList found;
    for (auto it = pattern.globalMatch(text); it.hasNext();)
        found.append(it.next().captured());
    return found;
}

bool isEstimate(const CatalogueEntry &e)
{
    return e.source.startsWith(QLatin1String("ETA: "));
}

} // namespace

// initTestCase() fills m_catalogue and the tests only read it. When it fails, Qt Test runs none of
// them.
class TestCatalogue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(readCatalogue(cataloguePath(), &m_catalogue, &error), qPrintable(error));
        // With no entries, the tests that loop over the catalogue would pass without checking
        // anything.
        QVERIFY(!m_catalogue.isEmpty());
    }

    void codeAndCatalogueHoldTheSameTexts()
    {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        // Written into a new, empty directory, so the file lupdate makes holds what it finds in
        // the code now and nothing merged from an earlier run.
        const QString codeTs = work.filePath(QStringLiteral("code.ts"));

        QProcess lupdate;
        lupdate.setWorkingDirectory(work.path());
        // Warnings may come on the error channel; merging puts them into the one output searched
        // below.
        lupdate.setProcessChannelMode(QProcess::MergedChannels);
        lupdate.start(QStringLiteral(ZORV_LUPDATE),
                      {QStringLiteral("-locations"), QStringLiteral("none"), QStringLiteral("-no-obsolete"),
                       TestSandbox::sourceDir() + QStringLiteral("/src"), QStringLiteral("-ts"), codeTs});
        // Also false when lupdate could not be started. The limit is two minutes.
        QVERIFY2(lupdate.waitForFinished(120000), "lupdate did not finish");
        const QString output = QString::fromLocal8Bit(lupdate.readAll());
        // The exit code means something only after a normal exit, so the status is tested first.
        QVERIFY2(lupdate.exitStatus() == QProcess::NormalExit && lupdate.exitCode() == 0, qPrintable(output));
        // A tr() that lupdate cannot read (a variable, a concatenation) is a
        // text no catalogue can hold.
        QVERIFY2(!output.contains(QLatin1String("warning"), Qt::CaseInsensitive), qPrintable(output));

        QVector<CatalogueEntry> code;
        QString error;
        QVERIFY2(readCatalogue(codeTs, &code, &error), qPrintable(error));

        const QSet<QString> inCode = keys(code);
        const QSet<QString> inCatalogue = keys(m_catalogue);
        QStringList report;
        // A changed source text shows up in both differences: the new wording is missing from the
        // catalogue, and the old one is no longer in the code.
        for (const QString &k : sorted(inCode - inCatalogue))
            report << QStringLiteral("in the code, missing from the catalogue: ") + k;
        for (const QString &k : sorted(inCatalogue - inCode))
            report << QStringLiteral("in the catalogue, no longer in the code: ") + k;
        QVERIFY2(report.isEmpty(), qPrintable(listed(report)));
    }

    void everyEntryTranslatedOnceButTheEstimates()
    {
        QStringList report;
        QSet<QString> seen;
        for (const CatalogueEntry &e : qAsConst(m_catalogue)) {
            // Looked up before the insert below; the other way round, each entry would count as
            // its own duplicate.
            if (seen.contains(keyText(e)))
                report << QStringLiteral("twice: ") + keyText(e);
            seen.insert(keyText(e));
            if (isEstimate(e)) {
                // Left unfinished, so lrelease leaves it out and the English
                // text is shown.
                if (e.type != QLatin1String("unfinished") || !e.translation.isEmpty())
                    report << QStringLiteral("should stay untranslated: ") + keyText(e);
            } else if (!e.type.isEmpty() || e.translation.isEmpty()) {
                report << QStringLiteral("not translated (%1): ").arg(e.type) + keyText(e);
            }
        }
        QVERIFY2(report.isEmpty(), qPrintable(listed(report)));
    }

    void placeHoldersAndMarkupSurvive()
    {
        QStringList report;
        for (const CatalogueEntry &e : qAsConst(m_catalogue)) {
            // An entry without a translation has nothing to compare; the test above decides
            // whether it may be empty.
            if (e.translation.isEmpty())
                continue;
            if (placeHolders(e.source) != placeHolders(e.translation))
                report << QStringLiteral("place holders differ: ") + keyText(e);
            // Compared unsorted and with attributes, so swapping two links or altering an href or
            // style in the translation is reported.
            if (tags(e.source) != tags(e.translation))
                report << QStringLiteral("links or markup differ: ") + keyText(e);
        }
        QVERIFY2(report.isEmpty(), qPrintable(listed(report)));
    }

private:
    QVector<CatalogueEntry> m_catalogue;
};

ZORV_TEST_GUILESS_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
