/*
 * Runs two sides of a benchmark in turn over one folder and turns their figures into judged lines
 * of text. For each side, runPairs empties the folder, calls the side's function and checks the
 * files it left; an empty Figures map means that the side failed. The finished pairs then go
 * through ratios or values into a plain list, which spread condenses. figureLine sets that spread
 * against a goal through met, while spreadLine only words it.
 */
#include "bench_plan.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace BenchPlan {

int pairCount(int requested)
{
    const int atLeastTwo = std::max(2, requested);
    // An odd count gains one: 5 becomes 6. Zero and negative requests have already become 2.
    return atLeastTwo + atLeastTwo % 2;
}

QList<Side> order(int pairIndex)
{
    if (pairIndex % 2 == 0)
        return {Side::Ours, Side::Reference};
    return {Side::Reference, Side::Ours};
}

bool emptyFolder(const QString &folder)
{
    QDir dir(folder);
    if (!dir.exists())
        return QDir().mkpath(folder);
    bool ok = true;
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        // isDir follows links, so a link to a folder is sent to the other branch, which removes
        // the link and leaves its target alone.
        if (entry.isDir() && !entry.isSymLink())
            ok = QDir(entry.filePath()).removeRecursively() && ok;
        else
            ok = QFile::remove(entry.filePath()) && ok;
    }
    return ok && dir.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

bool outputsComplete(const Job &job, QString *problem)
{
    for (const QString &output : job.outputs) {
        const QFileInfo file(QDir(job.folder).filePath(output));
        // Only the size is compared here; a digest has to be checked by the side itself.
        if (!file.isFile() || file.size() != job.size) {
            if (problem)
                *problem = QStringLiteral("%1 is %2, expected %3 bytes")
                               .arg(output,
                                    file.exists() ? QStringLiteral("%1 bytes").arg(file.size())
                                                  : QStringLiteral("missing"))
                               .arg(job.size);
            return false;
        }
    }
    return true;
}

QList<Pair> runPairs(int pairs, const Job &job, const SideRun &ours, const SideRun &reference, QString *problem,
                     const std::function<void(int, const Pair &)> &progress)
{
    QList<Pair> done;
    // Ends a run early: the folder is emptied here too, and the pairs finished so far are
    // returned. Callers recognise a failure by a list shorter than the count they asked for.
    const auto fail = [&](const QString &why) {
        if (problem)
            *problem = why;
        emptyFolder(job.folder);
        return done;
    };
    for (int index = 0; index < pairs; ++index) {
        Pair pair;
        const QList<Side> sides = order(index);
        pair.first = sides.first();
        for (Side side : sides) {
            const QString name = side == Side::Ours ? QStringLiteral("ours") : QStringLiteral("reference");
            if (!emptyFolder(job.folder))
                return fail(QStringLiteral("pair %1: could not empty %2").arg(index + 1).arg(job.folder));
            Figures figures = side == Side::Ours ? ours(job) : reference(job);
            QString missing;
            // Checked before the files, so a side that failed is reported as such and not as
            // having left an incomplete file.
            if (figures.isEmpty())
                return fail(QStringLiteral("pair %1: %2 failed").arg(index + 1).arg(name));
            if (!outputsComplete(job, &missing))
                return fail(QStringLiteral("pair %1: %2 left an incomplete file: %3").arg(index + 1).arg(name, missing));
            (side == Side::Ours ? pair.ours : pair.reference) = figures;
        }
        // Reached only when both sides succeeded, so a half-measured pair never enters the
        // figures.
        done << pair;
        if (progress)
            progress(index, pair);
    }
    emptyFolder(job.folder);
    return done;
}

Spread spread(QList<double> values)
{
    Spread s;
    if (values.isEmpty())
        return s;
    std::sort(values.begin(), values.end());
    const int n = values.size();
    s.count = n;
    // With an even count the two middle values are averaged: for 10 values, those at indexes 4 and
    // 5.
    s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    s.min = values.first();
    s.max = values.last();
    return s;
}

bool met(const Spread &s, const Goal &goal)
{
    // An empty spread has a median of 0, which would otherwise pass an AtMost goal.
    if (s.count == 0)
        return false;
    double judged = s.median;
    // The worst run is the smallest value for AtLeast and the largest for AtMost. With a limit of
    // 64, runs of 60, 61 and 65 miss the goal although their median meets it.
    if (goal.basis == Goal::EveryRun)
        judged = goal.direction == Goal::AtLeast ? s.min : s.max;
    return goal.direction == Goal::AtLeast ? judged >= goal.value : judged <= goal.value;
}

namespace {

QString number(double v, const QString &unit)
{
    // Rounding is for display only, as met compares the full values: 1.054 against a limit of 1.05
    // prints as 1.05 and is still not met.
    return QString::number(v, 'f', unit == QLatin1String(" MiB") ? 1 : 2) + unit;
}

QString spreadText(const QString &name, const Spread &s, const QString &unit)
{
    return QStringLiteral("%1: median %2 [%3-%4], %5 runs")
        .arg(name)
        .arg(number(s.median, unit), number(s.min, unit), number(s.max, unit))
        .arg(s.count);
}

} // namespace

QString figureLine(const QString &name, const Spread &s, const Goal &goal, const QString &unit)
{
    const QString goalText = QStringLiteral("%1 %2%3")
                                 .arg(goal.direction == Goal::AtLeast ? QStringLiteral(">=") : QStringLiteral("<="))
                                 .arg(number(goal.value, unit))
                                 .arg(goal.basis == Goal::EveryRun ? QStringLiteral(" in every run") : QString());
    return QStringLiteral("%1; goal %2: %3")
        .arg(spreadText(name, s, unit), goalText, met(s, goal) ? QStringLiteral("met") : QStringLiteral("NOT met"));
}

QString spreadLine(const QString &name, const Spread &s, const QString &unit)
{
    return spreadText(name, s, unit) + QStringLiteral("; no goal");
}

QList<double> ratios(const QList<Pair> &pairs, Side numeratorSide, const QString &numeratorKey,
                     Side denominatorSide, const QString &denominatorKey)
{
    QList<double> result;
    for (const Pair &pair : pairs) {
        const Figures &num = numeratorSide == Side::Ours ? pair.ours : pair.reference;
        const Figures &den = denominatorSide == Side::Ours ? pair.ours : pair.reference;
        const double d = den.value(denominatorKey, 0);
        // A pair without the figure, or with a denominator that is missing or not positive, is
        // left out, so the result can be shorter than pairs. Each ratio stays within its pair: a
        // reference of 6 s over ours of 4 s gives 1.5.
        if (num.contains(numeratorKey) && d > 0)
            result << num.value(numeratorKey) / d;
    }
    return result;
}

QList<double> values(const QList<Pair> &pairs, Side side, const QString &key)
{
    QList<double> result;
    for (const Pair &pair : pairs) {
        const Figures &f = side == Side::Ours ? pair.ours : pair.reference;
        if (f.contains(key))
            result << f.value(key);
    }
    return result;
}

} // namespace BenchPlan
