#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>

// The outcome of one command-line run as a deployment system reads it: a
// JSON file at the path given with resultPath, written after the run whether
// it succeeded or not, and replaced whole so that nobody reads half of it.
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
};

struct DeployResult
{
    bool success = false;
    int exitCode = 1;
    QString deployLogPath; // empty when the run made no deployment log
    QString message;       // the first failure, empty on success
    QList<ProductResult> products;

    QByteArray toJson() const;
};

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
    // The installer was ended by a signal. That is what the run's message
    // says, not the process error that Qt reported just before.
    void crashed(int signal, const QString &message);
    // The product's installation passed its checks.
    void installed();
    // The first one is the run's message.
    void noteError(const QString &message);
    // A product begun and not installed failed; the rest did not run.
    void end(bool success, const QString &deployLogPath);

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
