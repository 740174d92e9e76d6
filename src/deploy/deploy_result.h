#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMetaType>
#include <QString>

// What one run of the engine did, product by product. It is the run's one
// verdict: the engine hands it over once, when the run has ended, and the
// command line's exit code, the result file (resultPath: JSON, written after
// the run whether it succeeded or not, replaced whole so that nobody reads
// half of it) and the window's result event are all taken from it.
struct ProductResult
{
    enum class Outcome { NotRun, Installed, Failed };

    QString name;          // the identifier of a Products row, or "ZorvDCCPlugin-<n>"
    QString installerPath; // as given, before staging
    bool digestChecked = false;
    bool ran = false;      // the installer started and exited
    int installerExitCode = 0;
    // Ended by a signal: it has no exit code, only the signal's number.
    bool crashed = false;
    int installerSignal = 0;
    Outcome outcome = Outcome::NotRun;
    double seconds = 0.0;
    // The product's first error, as the run's message reads when the run
    // failed on this product; empty when it installed or never ran.
    QString message;
    // The installer process itself reported an error (it could not be
    // started, it crashed): the error as installError gave it, and the
    // system's reason. The window shows these on its error page.
    QString processError;
    QString processErrorReason;
};

struct DeployResult
{
    bool success = false;
    int exitCode = 1;
    QString deployLogPath; // empty when the run made no deployment log
    QString message;       // the first failure, empty on success
    QList<ProductResult> products;

    QByteArray toJson() const;
    // The product whose installer process reported an error; null when none did.
    const ProductResult *productWithProcessError() const;
};

Q_DECLARE_METATYPE(DeployResult)

// Fills a DeployResult as a run goes: the engine tells it each step, so that
// the result says what happened even when the run stops half way.
class RunRecorder final
{
public:
    // The products the run means to install, in order, with their installers.
    void plan(const QList<ProductResult> &products);
    // The run turned to product; its clock starts.
    void begin(const QString &product);
    // The copy of this installer matched its digest.
    void digestChecked(const QString &installerPath);
    void exited(int exitCode);
    // The installer process reported an error (error is installError's text,
    // reason the system's words). The first one is the product's; the run's
    // message carries both.
    void processError(const QString &error, const QString &reason);
    // The installer was ended by a signal. That is what the run's message
    // says, not the process error that Qt reported just before.
    void crashed(int signal, const QString &message);
    // The product's installation passed its checks.
    void installed();
    // The first one is the run's message.
    void noteError(const QString &message);
    // A product begun and not installed failed; the rest did not run.
    void end(bool success, const QString &deployLogPath);
    // The result could not be handed over as promised (its file could not be
    // written): the run fails with this message unless it failed already.
    void undelivered(const QString &message);

    const DeployResult &result() const { return m_result; }

private:
    ProductResult *current();
    void stopClock();

    DeployResult m_result;
    QString m_current;
    QElapsedTimer m_clock;
};

namespace DeployResultFile {

// Whether a result can be written at path, tried for real (a scratch file
// beside it, removed again), so that a run is refused before it installs
// anything. False with the reason.
bool checkWritable(const QString &path, QString *reason);

// Writes the result to a scratch file beside path and renames it over path.
bool write(const QString &path, const DeployResult &result, QString *reason);

} // namespace DeployResultFile
