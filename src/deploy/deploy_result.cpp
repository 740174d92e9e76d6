/*
 * Keeps the record of a run and delivers it as JSON. RunRecorder gets the product list from
 * plan(); begin() then selects a product by name, and the calls that follow write to that entry
 * through current() until installed() or end() deselects it. end() settles the verdict, and
 * undelivered() can still turn it into a failure afterwards. checkWritable() and write() apply the
 * same refusal() tests to the path before they turn to PrivateFile.
 */
#include "deploy_result.h"

#include "private_file.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QString outcomeText(ProductResult::Outcome outcome)
{
    switch (outcome) {
    case ProductResult::Outcome::Installed:
        return QStringLiteral("installed");
    case ProductResult::Outcome::Failed:
        return QStringLiteral("failed");
    case ProductResult::Outcome::NotRun:
        break;
    }
    return QStringLiteral("notRun");
}

// An empty string means no objection. The path itself need not exist, but its folder must.
QString refusal(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return QStringLiteral("%1 is a folder").arg(QDir::toNativeSeparators(path));
    const QFileInfo folder(info.absolutePath());
    if (!folder.exists())
        return QStringLiteral("the folder %1 does not exist").arg(QDir::toNativeSeparators(folder.filePath()));
    if (!folder.isDir())
        return QStringLiteral("%1 is not a folder").arg(QDir::toNativeSeparators(folder.filePath()));
    return {};
}

} // namespace

QByteArray DeployResult::toJson() const
{
    QJsonArray list;
    for (const ProductResult &p : products) {
        QJsonObject o;
        o.insert(QStringLiteral("name"), p.name);
        o.insert(QStringLiteral("installerPath"), p.installerPath);
        o.insert(QStringLiteral("digestChecked"), p.digestChecked);
        // Null keeps "no exit code" apart from a real 0. Both flags are needed, since crashed()
        // sets ran as well.
        o.insert(QStringLiteral("installerExitCode"),
                 p.ran && !p.crashed ? QJsonValue(p.installerExitCode) : QJsonValue());
        o.insert(QStringLiteral("installerSignal"), p.crashed ? QJsonValue(p.installerSignal) : QJsonValue());
        o.insert(QStringLiteral("outcome"), outcomeText(p.outcome));
        // Milliseconds are noise to a deployment system; a tenth is plenty.
        o.insert(QStringLiteral("seconds"), qRound(p.seconds * 10.0) / 10.0);
        list.append(o);
    }
    QJsonObject root;
    root.insert(QStringLiteral("outcome"), success ? QStringLiteral("success") : QStringLiteral("failure"));
    root.insert(QStringLiteral("exitCode"), exitCode);
    root.insert(QStringLiteral("message"), message);
    root.insert(QStringLiteral("deployLog"), deployLogPath.isEmpty() ? QJsonValue() : QJsonValue(deployLogPath));
    root.insert(QStringLiteral("products"), list);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

const ProductResult *DeployResult::productWithProcessError() const
{
    for (const ProductResult &p : products) {
        if (!p.processError.isEmpty())
            return &p;
    }
    return nullptr;
}

// A fresh DeployResult drops the verdict of an earlier run. It starts as a failure with exit code
// 1, and only end() can make it a success.
void RunRecorder::plan(const QList<ProductResult> &products)
{
    m_result = DeployResult();
    m_result.products = products;
    m_current.clear();
}

// The first entry with the name is taken, so product names must differ within a plan. Null between
// products, which is why each caller tests the pointer.
ProductResult *RunRecorder::current()
{
    for (ProductResult &p : m_result.products) {
        if (p.name == m_current)
            return &p;
    }
    return nullptr;
}

void RunRecorder::begin(const QString &product)
{
    // Has to come before m_current changes, or the time of the previous product would be booked to
    // the new one.
    stopClock();
    m_current = product;
    m_clock.start();
}

// Goes by installer path, not by the current product, so entries that share an installer are all
// marked.
void RunRecorder::digestChecked(const QString &installerPath)
{
    for (ProductResult &p : m_result.products) {
        if (p.installerPath == installerPath)
            p.digestChecked = true;
    }
}

void RunRecorder::exited(int exitCode)
{
    if (ProductResult *p = current()) {
        p->ran = true;
        p->installerExitCode = exitCode;
    }
}

void RunRecorder::processError(const QString &error, const QString &reason)
{
    if (ProductResult *p = current()) {
        if (p->processError.isEmpty()) {
            p->processError = error;
            p->processErrorReason = reason;
        }
    }
    // Runs after the fields above are set and joins both texts, as in "error (reason)".
    // noteError() keeps it only where no message stands yet.
    noteError(reason.isEmpty() ? error : QStringLiteral("%1 (%2)").arg(error, reason));
}

// Overwrites both messages where noteError() would keep them, because a process error reported
// earlier may already have filled them.
void RunRecorder::crashed(int signal, const QString &message)
{
    if (ProductResult *p = current()) {
        p->ran = true;
        p->crashed = true;
        p->installerSignal = signal;
        p->message = message;
    }
    m_result.message = message;
}

void RunRecorder::installed()
{
    if (ProductResult *p = current())
        p->outcome = ProductResult::Outcome::Installed;
    // The clock needs m_current to find its entry, so it is stopped before the name is cleared.
    stopClock();
    m_current.clear();
}

// The product and the run each keep their own first message. A second product's error is thus
// stored with that product while the run still shows the earlier one.
void RunRecorder::noteError(const QString &message)
{
    if (ProductResult *p = current()) {
        if (p->message.isEmpty())
            p->message = message;
    }
    if (m_result.message.isEmpty())
        m_result.message = message;
}

void RunRecorder::end(bool success, const QString &deployLogPath)
{
    // Only a product still selected is touched: one that passed installed() was deselected there,
    // and those never begun stay NotRun.
    if (ProductResult *p = current()) {
        if (p->outcome == ProductResult::Outcome::NotRun)
            p->outcome = success ? ProductResult::Outcome::Installed : ProductResult::Outcome::Failed;
    }
    stopClock();
    m_current.clear();
    m_result.success = success;
    m_result.exitCode = success ? 0 : 1;
    m_result.deployLogPath = deployLogPath;
    // Errors noted along the way do not remain as the message of a successful run, though the
    // products keep theirs.
    if (success)
        m_result.message.clear();
}

// Call it after end(), which would set the verdict anew. The outcomes of the products stay as they
// are.
void RunRecorder::undelivered(const QString &message)
{
    if (m_result.success)
        m_result.message = message;
    m_result.success = false;
    m_result.exitCode = 1;
}

void RunRecorder::stopClock()
{
    if (!m_clock.isValid())
        return;
    if (ProductResult *p = current())
        p->seconds = m_clock.elapsed() / 1000.0;
    // Makes a second call do nothing, so the seconds already stored are not overwritten; 1500 ms
    // are stored as 1.5.
    m_clock.invalidate();
}

bool DeployResultFile::checkWritable(const QString &path, QString *reason)
{
    QString why = refusal(path);
    // canReplace() is tried only when refusal() has no objection, so the more specific reason is
    // the one reported.
    if (why.isEmpty() && PrivateFile::canReplace(path, &why))
        return true;
    if (reason)
        *reason = why;
    return false;
}

bool DeployResultFile::write(const QString &path, const DeployResult &result, QString *reason)
{
    // The folder may be one that anyone can add names to (a temporary
    // folder): the result never goes through a name someone else put there.
    QString why = refusal(path);
    // The path is tested again because the folder may have changed since checkWritable(). The JSON
    // is built only if that test passes.
    if (why.isEmpty() && PrivateFile::replaceWhole(path, result.toJson(), &why))
        return true;
    if (reason)
        *reason = why;
    return false;
}
