/*
 * Plays through one product installation: it parses and checks the arguments, then creates the
 * files and records while a progress file climbs from 0 to 100. runSampleInstaller drives
 * everything; the other functions either answer a question about the request or do one piece of
 * work and return false on failure. The work is a table of steps, each bound to a tick, that share
 * the folder, program path and manifest by reference, so those are complete before the loop
 * starts. The first failing step ends the run, and what earlier steps wrote stays in place.
 */
#include "sample_installer.h"

#include "build_settings.h"
#include "installed_product.h"
#include "platform.h"
#include "system_utils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSettings>
#include <QThread>

#include <cstdio>
#include <functional>

namespace {

constexpr int kDefaultDurationMs = 3000;
// Percentages are computed as tick * 10, so the last tick reports 100 only while this is 10. A
// step in runSampleInstaller whose tick lies outside 1 to this count would never run.
constexpr int kProgressTicks = 10;
// Where an installation asked to fail stops: half done, after the program
// was copied.
constexpr int kFailTick = 5;

// Holds only the path. Each write opens, appends and closes the file, so the lines logged before
// an early return are already in it.
class SetupLog final
{
public:
    SetupLog(const QString &dir, const QString &productId)
        : m_path(dir + QLatin1Char('/') + productId + QStringLiteral("_setup.log"))
    {
        QDir().mkpath(dir);
    }

    void write(const QString &message) const
    {
        const QByteArray line =
            (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss ")) + message)
                .toUtf8();
        // Goes to stderr first, so the message still shows when the log file cannot be opened.
        std::fprintf(stderr, "%s\n", line.constData());
        QFile file(m_path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
            file.write(line + '\n');
    }

private:
    QString m_path;
};

// Replaced in one step, so the deployment engine never reads half a number.
bool writeProgress(int percent)
{
    QSaveFile file(QDir::tempPath() + QStringLiteral("/zorv_install_progress.txt"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A failed write needs no check here: QSaveFile remembers it, and commit() then returns false
    // and leaves the previous file as it was.
    file.write(QByteArray::number(percent) + '\n');
    return file.commit();
}

// A new file replaces the old one, so a copy of the program that is still
// running keeps its own.
bool installProgram(const QString &target)
{
    QFile payload(QStringLiteral(":/payload/app"));
    QSaveFile out(target);
    if (!payload.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return false;
    out.write(payload.readAll());
    // Set before commit(), so the program is already executable when it appears under its final
    // name.
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                       QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                       QFileDevice::ExeOther);
    return out.commit();
}

// The type tag has to match the field that is filled: a reader such as recordedText in
// sample_app.cpp drops a value not tagged Text.
bool writeText(platform::Hive hive, const QString &key, const char *name, const QString &text)
{
    platform::RegistryValue value;
    value.type = platform::RegistryValue::Type::Text;
    value.text = text.toStdString();
    return platform::writeRegistryValue(hive, key.toStdString(), name, value);
}

bool writeNumber(platform::Hive hive, const QString &key, const char *name, qint64 number)
{
    platform::RegistryValue value;
    value.type = platform::RegistryValue::Type::Number;
    value.number = number;
    return platform::writeRegistryValue(hive, key.toStdString(), name, value);
}

bool recordWorkspace(const QString &workspace)
{
    // mkpath also succeeds when the folder already exists, so installing again over the same
    // workspace works.
    if (!QDir().mkpath(workspace))
        return false;
    QSettings launcherSettings(SystemUtils::launcherDataDir() + QStringLiteral("/usr/usr.ini"),
                               QSettings::IniFormat);
    launcherSettings.setValue(QStringLiteral("libPath/Dir"), workspace);
    // Writes the file now; otherwise that would wait for the destructor, and status() could not
    // report a failed write.
    launcherSettings.sync();
    return launcherSettings.status() == QSettings::NoError;
}

// What Windows would learn from the product's own installer: where it lies
// and which version it is; for the launcher also its uninstall record, its
// first-install marker and the workspace it will use.
bool writeRecords(const SampleProduct &product, const SetupRequest &request, const QString &folder,
                  const QString &version)
{
    const platform::Hive hive =
        request.forCurrentUser ? platform::Hive::CurrentUser : platform::Hive::LocalMachine;
    // The && chains stop at the first failed write, so later records are not attempted; the ones
    // already written remain.
    bool ok = writeText(hive, product.recordKey, "InstallPath", folder) &&
              writeText(hive, product.recordKey, "Version", version);
    if (product.id != QLatin1String("ZorvLauncher"))
        return ok;

    const QString uninstallKey =
        QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zorv Launcher");
    ok = ok && writeText(hive, uninstallKey, "DisplayIcon", folder + QLatin1Char('/') + product.executable) &&
         writeText(hive, uninstallKey, "DisplayName", product.displayName) &&
         writeText(hive, uninstallKey, "DisplayVersion", version) &&
         writeNumber(hive, product.recordKey, "FirstInstall", 1);
    // Without a workspace in the request, a setting from an earlier installation is left
    // untouched.
    if (ok && !request.workspacePath.isEmpty())
        ok = recordWorkspace(request.workspacePath);
    return ok;
}

// Only ZorvRender is placed by the request's installPath, which checkRequest has made sure is not
// empty. The launcher and the remaining products go to default folders that depend on
// forCurrentUser.
QString installFolder(const SampleProduct &product, const SetupRequest &request)
{
    if (product.id == QLatin1String("ZorvLauncher"))
        return SystemUtils::defaultLauncherInstallDir(request.forCurrentUser);
    if (product.id == QLatin1String("ZorvRender"))
        return request.installPath;
    return SystemUtils::defaultInstallPath(request.forCurrentUser, product.displayName);
}

// The reason the request cannot be served, or an empty text.
QString checkRequest(const SampleProduct &product, const SetupRequest &request, SetupExit *code)
{
    *code = SetupExit::BadArguments;
    QString why;
    // The order decides the exit code. With no arguments at all, a DashOptions product is refused
    // here with EulaNotAccepted, while a SlashSwitches product passes on and is refused below with
    // NotSilent. After these two, the code is BadArguments even on success, so the caller must
    // judge by the returned text.
    if (product.style == ArgumentStyle::DashOptions && !request.agreeEula) {
        *code = SetupExit::EulaNotAccepted;
        return QStringLiteral("the licence agreement was not accepted (-agreeEula=true)");
    }
    if (!request.silent) {
        *code = SetupExit::NotSilent;
        return QStringLiteral("this installer only installs silently");
    }
    if (product.id == QLatin1String("ZorvRender") && request.installPath.isEmpty())
        return QStringLiteral("-installPath= is required");
    if (!request.installPath.isEmpty() && !SystemUtils::isValidPath(request.installPath, &why))
        return QStringLiteral("install path %1: %2").arg(request.installPath, why);
    if (!request.workspacePath.isEmpty() && !SystemUtils::isValidPath(request.workspacePath, &why))
        return QStringLiteral("workspace path %1: %2").arg(request.workspacePath, why);
    return {};
}

} // namespace

SetupExit runSampleInstaller(const QString &productId, const QString &version, const QStringList &arguments)
{
    const SampleProduct *product = findSampleProduct(productId);
    if (!product)
        return SetupExit::BadArguments;

    SetupRequest request;
    QString error;
    // The result is kept rather than acted on, because the log must exist before a refusal can be
    // written. Parsing stops at the first bad argument, so a logPath given before it is honoured,
    // while one given after it is not and the default folder is used.
    const bool parsed = parseSetupArguments(product->style, arguments, request, &error);
    const SetupLog log(request.logPath.isEmpty() ? QDir::tempPath() + QStringLiteral("/ZorvLogs")
                                                 : request.logPath,
                       product->id);
    log.write(QStringLiteral("%1 setup %2 (sample) started: %3")
                  .arg(product->displayName, version, loggableArguments(arguments).join(QLatin1Char(' '))));

    // This value stands when parsing failed, since checkRequest is then skipped and error already
    // holds the parser's reason.
    SetupExit refusal = SetupExit::BadArguments;
    if (parsed)
        error = checkRequest(*product, request, &refusal);
    if (!error.isEmpty()) {
        log.write(QStringLiteral("refused: %1").arg(error));
        return refusal;
    }

    const QString folder = installFolder(*product, request);
    const QString program = folder + QLatin1Char('/') + product->executable;
    ProductManifest manifest;
    manifest.id = product->id;
    manifest.name = product->displayName;
    manifest.version = version;
    manifest.forCurrentUser = request.forCurrentUser;
    manifest.workspacePath = request.workspacePath;
    // Taken before the first tick, so the manifest records when the installation began, not when
    // it ended.
    manifest.installedAt = QDateTime::currentDateTime();

    // The work is spread over the ticks of the progress file, as a real
    // installer's copying would be.
    const QList<std::pair<int, std::function<bool()>>> steps = {
        {2, [&] { return QDir().mkpath(folder); }},
        {4, [&] { return installProgram(program); }},
        {6, [&] { return writeManifest(folder, manifest); }},
        {8, [&] { return writeRecords(*product, request, folder, version); }},
    };
    // Integer division: the default gives 3000 / 10 = 300 ms per tick, and a setting from 0 to 9
    // gives 0, so the ticks run without a pause.
    const int tickMs = BuildSettings::intValue("ZORV_SAMPLE_INSTALL_MS", kDefaultDurationMs) / kProgressTicks;
    const bool failOnRequest = qEnvironmentVariable("ZORV_SAMPLE_INSTALL_FAIL") == product->id;

    // Replaces the number an earlier run may have left, which could be 100. Results of
    // writeProgress are ignored here and below, so a progress file that cannot be written does not
    // stop the installation.
    writeProgress(0);
    for (int tick = 1; tick <= kProgressTicks; ++tick) {
        QThread::msleep(static_cast<unsigned long>(tickMs));
        // Tested before the steps of the tick. At tick 5 the folder (2) and the program (4) are
        // there, but the manifest (6) and the records (8) are not, and the progress file still
        // says 40.
        if (failOnRequest && tick == kFailTick) {
            log.write(QStringLiteral("failed at %1% as asked by ZORV_SAMPLE_INSTALL_FAIL").arg(tick * 10));
            return SetupExit::InstallFailed;
        }
        for (const auto &step : steps) {
            // The tick is compared first, so a step's function runs only on its own tick.
            if (step.first == tick && !step.second()) {
                log.write(QStringLiteral("failed at %1%: cannot write below %2").arg(tick * 10).arg(folder));
                return SetupExit::InstallFailed;
            }
        }
        // Written after the tick's steps, so a number means that work is done: if the manifest
        // step fails at tick 6, the file stays at 50.
        writeProgress(tick * 10);
    }
    log.write(QStringLiteral("%1 %2 installed: %3").arg(product->displayName, version, program));
    return SetupExit::Installed;
}
