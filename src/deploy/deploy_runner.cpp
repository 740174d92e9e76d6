#include "deploy_tool.h"

#include "app_environment.h"
#include "bounded_file.h"
#include "installer_arguments.h"
#include "installer_process.h"
#include "installer_staging.h"
#include "interrupt_watch.h"
#include "system_utils.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

namespace {

const QString kPluginPrefix = Products::pluginPrefix();

constexpr int kPollIntervalMs = 200;
// The file holds a number from 0 to 100; anything longer is not progress and
// is not read further, since the folder is shared with other programs.
constexpr qint64 kProgressFileLimit = 64;

} // namespace

bool DeployTool::installSelectedProducts()
{
    m_completed = false;
    // Planned before validation, so that a result written after a refusal
    // still lists what would have run.
    QStringList queue;
    for (const Products::Product &product : Products::all()) {
        if (!installerPathSetting(product.id).isEmpty())
            queue << product.identifier;
    }
    for (int i = 0; i < pluginPaths.size(); ++i)
        queue << QStringLiteral("%1-%2").arg(kPluginPrefix).arg(i + 1);
    QList<ProductResult> planned;
    for (const QString &product : qAsConst(queue)) {
        ProductResult entry;
        entry.name = product;
        entry.installerPath = installerPathFor(product);
        planned << entry;
    }
    m_record.plan(planned);

    if (m_interrupted) {
        completeRun(false);
        return false;
    }
    if (!validateSettings()) {
        completeRun(false);
        return false;
    }

    productQueue = queue;
    currentIndex = 0;

    if (productQueue.isEmpty()) {
        logError(QStringLiteral("No products selected for installation"));
        completeRun(false);
        return false;
    }

    logInfo(QStringLiteral("Starting Zorv Product Deployment..."));
    return installNextProduct();
}

bool DeployTool::installNextProduct()
{
    // Also a request that came while the settings were being checked, before
    // the event loop could deliver it.
    if (interruptRequested()) {
        completeRun(false);
        return false;
    }
    if (currentIndex >= productQueue.size()) {
        logInfo(QStringLiteral("Deployment completed successfully!"));
        completeRun(true);
        return true;
    }

    const QString product = productQueue.at(currentIndex);
    m_record.begin(product);
    emit installStarted(product);

    const QString installer = installerPathFor(product);
    if (installer.isEmpty() || !QFile::exists(installer)) {
        logError(QStringLiteral("Installer not found for %1: %2").arg(product, installer));
        completeRun(false);
        return false;
    }
    if (!installProduct(product, installer, installPath)) {
        completeRun(false);
        return false;
    }
    return true;
}

QString DeployTool::installerPathFor(const QString &productName) const
{
    if (const Products::Product *product = Products::find(productName))
        return installerPathSetting(product->id);
    if (productName.startsWith(kPluginPrefix)) {
        bool ok = false;
        const int n = productName.split(QLatin1Char('-')).last().toInt(&ok, 10);
        if (ok && n >= 1 && n <= pluginPaths.size())
            return pluginPaths.at(n - 1);
    }
    return {};
}

bool DeployTool::installProduct(const QString &productName, const QString &installerPath,
                                const QString &targetPath)
{
    logInfo(
        QStringLiteral("Installing %1 from: %2").arg(productName, QDir::toNativeSeparators(installerPath)));
    if (!QFile::exists(installerPath)) {
        logError(QStringLiteral("Installer not found: %1").arg(QDir::toNativeSeparators(installerPath)));
        return false;
    }
    // A file that was missing while the settings were validated has not been
    // copied and checked yet; it is never run unchecked.
    if (!stageInstaller(installerPath))
        return false;

    auto *process = new InstallerProcess(this);
    m_process = process;
    currentProduct = productName;
    QFile::remove(progressFilePath());

    auto *timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &DeployTool::pollInstallProgress);
    timer->start(kPollIntervalMs);
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), timer, &QTimer::stop);
    m_pollTimer = timer;

    QStringList arguments;
    QString skipMessage;
    if (const Products::Product *product = Products::find(productName)) {
        if (product->needsInstallPath && targetPath.isEmpty()) {
            logError(QStringLiteral("installPath is required for %1 installation").arg(product->identifier));
            stopPolling();
            return false;
        }
        arguments = InstallerArguments::build(product->arguments, *this, targetPath);
        skipMessage = product->installSourceSkipped;
    } else if (productName.startsWith(kPluginPrefix)) {
        arguments = InstallerArguments::build(Products::slashSwitches(), *this, targetPath);
    } else {
        logError(QStringLiteral("Unknown product: %1").arg(productName));
        stopPolling();
        return false;
    }
    if (!skipMessage.isEmpty()) {
        if (AppEnvironment::passesInstallSource(region))
            arguments << InstallerArguments::kInstallSource;
        else
            logWarning(skipMessage);
    }

    // clang-format off
    connect(process, SIGNAL(finished(int,QProcess::ExitStatus)), this, SLOT(onProcessFinished(int,QProcess::ExitStatus)));
    connect(process, SIGNAL(started()), this, SLOT(onProcessStarted()));
    connect(process, SIGNAL(error(QProcess::ProcessError)), this, SLOT(onProcessError(QProcess::ProcessError)));
    // clang-format on

    logInfo(QStringLiteral("Launching installer for %1...").arg(productName));
    // Nobody reads the installers' output; discarding it keeps a talkative
    // installer from filling our memory during a long run.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // The checked copy, by its absolute path (never looked up in PATH).
    process->start(m_checkedCopies.value(installerPath), arguments, QIODevice::ReadWrite);
    return true;
}

void DeployTool::pollInstallProgress()
{
    const std::optional<QByteArray> content = readSmallRegularFile(progressFilePath(), kProgressFileLimit);
    if (!content)
        return;
    const std::optional<int> value = m_progress.take(QString::fromLocal8Bit(*content));
    if (!value)
        return;
    emit installProgress(currentProduct, *value);
    logInfo(QStringLiteral("Installation progress for %1: %2%").arg(currentProduct, QString::number(*value)));
}

void DeployTool::onProcessStarted()
{
    logInfo(QStringLiteral("Installer started for %1").arg(currentProduct));
}

void DeployTool::onProcessError(QProcess::ProcessError error)
{
    const QString message = QStringLiteral("Failed to start installer for %1 - Error: %2")
                                .arg(currentProduct, QString::number(int(error)));
    // The number alone ("Error: 0") says nothing of why; Qt's text does, on
    // a line of its own after the error.
    const QString reason = m_process ? m_process->errorString() : QString();
    // A deployment system reads the result's message alone: it carries both.
    m_record.processError(message, reason);
    logError(message);
    if (!reason.isEmpty())
        logError(QStringLiteral("Reason: %1").arg(reason));
    emit installErrorReason(currentProduct, reason);
    emit installError(currentProduct, message);
    // Any other error is followed by the process's finished signal, which
    // ends the run; after a failed start nothing follows, so the run ends
    // here, reported by installError alone and then by its result.
    if (error == QProcess::FailedToStart) {
        stopPolling();
        completeRun(false, false);
    }
}

void DeployTool::onProcessFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    // A crash has no exit code; the signal's number is not one.
    if (const std::optional<int> signal = InstallerProcess::endingSignal(exitCode, exitStatus)) {
        const QString message =
            QStringLiteral("%1 installer crashed (killed by signal %2)").arg(currentProduct).arg(*signal);
        m_record.crashed(*signal, message);
        logError(message);
        completeRun(false);
        return;
    }
    m_record.exited(exitCode);
    if (exitCode != 0) {
        logError(
            QStringLiteral("%1 installation failed with exit code: %2").arg(currentProduct).arg(exitCode));
        completeRun(false);
        return;
    }

    logInfo(QStringLiteral("%1 installed successfully").arg(currentProduct));
    emit installProgress(currentProduct, 100);
    logInfo(QStringLiteral("Start check installation files..."));

    const Products::Product *product = Products::find(currentProduct);
    if (product && product->installedAt != Products::InstalledAt::NotChecked) {
        QString dir;
        QString executable;
        if (product->installedAt == Products::InstalledAt::LauncherFolder) {
            dir = SystemUtils::defaultLauncherInstallDir(false);
            executable = dir + QLatin1Char('/') + product->installedProgram;
        } else {
            dir = installPath;
            executable = installPath + QDir::separator() + product->installedProgram;
        }
        if (!QFile::exists(executable)) {
            logError(QStringLiteral("%1 installation verification failed at path: %2")
                         .arg(product->identifier, executable));
            completeRun(false);
            return;
        }
        logInfo(QStringLiteral("%1 install success, installPath: %2").arg(product->identifier, dir));
    } else if (currentProduct.startsWith(kPluginPrefix)) {
        logInfo(QStringLiteral("%1 installed successfully").arg(currentProduct));
    }

    m_record.installed();
    ++currentIndex;
    installNextProduct();
}

void DeployTool::stopPolling()
{
    if (m_pollTimer)
        m_pollTimer->stop();
}

bool DeployTool::interruptRequested() const
{
    return m_interrupted || InterruptWatch::requested();
}

bool DeployTool::installerRuns() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

void DeployTool::interrupt()
{
    if (m_interrupted || m_completed)
        return;
    m_interrupted = true;
    if (installerRuns()) {
        logWarning(QStringLiteral("Interrupted: no further installer starts; waiting for the installer of %1 to end")
                       .arg(currentProduct));
        return;
    }
    // Otherwise no installer of the run is running: installSelectedProducts
    // or installNextProduct ends the run before it starts one.
}

void DeployTool::completeRun(bool success, bool announce)
{
    if (m_completed)
        return;
    m_completed = true;
    if (interruptRequested()) {
        m_interrupted = true;
        logError(QStringLiteral("Deployment interrupted"));
        success = false;
    }
    m_record.end(success, deployLogPath);
    // No installer of this run is running any more.
    m_checkedCopies.clear();
    m_staging.reset();
    if (announce)
        emit installCompleted(success);
    if (m_commandLine)
        finishCommandLineDeployment(success);
    if (!resultPath.isEmpty())
        writeResultFile();
    // The last word of the run. Whoever runs the engine ends the process or
    // turns the page from this; the engine never ends the process itself.
    emit finished(m_record.result());
}

void DeployTool::writeResultFile()
{
    // A deployment system reads the paths as the machine writes them.
    DeployResult written = m_record.result();
    written.deployLogPath = QDir::toNativeSeparators(written.deployLogPath);
    for (ProductResult &product : written.products)
        product.installerPath = QDir::toNativeSeparators(product.installerPath);
    const QString shown = QDir::toNativeSeparators(resultPath);
    QString reason;
    if (!DeployResultFile::write(resultPath, written, &reason)) {
        // The run promised its result; a run whose result is lost fails, so
        // that the exit code says what the missing file cannot.
        qCritical().noquote() << "Cannot write the result file:" << shown << reason;
        m_record.undelivered(QStringLiteral("Cannot write the result file: %1 %2").arg(shown, reason));
        return;
    }
    qInfo().noquote() << "Result written to:" << shown;
}

void DeployTool::startCommandLineDeployment()
{
    logInfo(QStringLiteral("Starting Zorv Product Deployment..."));
    // Every end of the run gets its closing line, also the failed start of
    // an installer, which installCompleted does not report.
    m_commandLine = true;
    installSelectedProducts();
}

void DeployTool::finishCommandLineDeployment(bool success)
{
    if (success)
        logInfo(QStringLiteral("Deployment completed successfully!"));
    else
        logError(QStringLiteral("Deployment failed."));
}
