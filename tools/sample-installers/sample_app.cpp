// The program every sample installer leaves behind (ZorvLauncher.exe,
// zorv_launcher.exe, ZorvLite.exe). It tells what it is from the product.ini
// beside it; as the launcher it also lists the products recorded on the
// machine and notes each start in the launcher's data folder.

#include "installed_product.h"
#include "platform.h"
#include "system_utils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <cstdio>

namespace {

// Once main installs it, this handler swallows the debug, warning and critical text that Qt and
// the helpers log; a fatal message still ends the program after the handler returns.
void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

// A missing value, a value of another type and an empty text all come back as an empty string, so
// the caller needs only one isEmpty test.
QString recordedText(platform::Hive hive, const QString &key, const char *name)
{
    const auto value = platform::readRegistryValue(hive, key.toStdString(), name);
    if (!value || value->type != platform::RegistryValue::Type::Text)
        return {};
    return QString::fromStdString(value->text);
}

void listRecordedProducts(QTextStream &out)
{
    for (const SampleProduct &product : sampleProducts()) {
        if (product.id == QLatin1String("ZorvLauncher"))
            continue;
        // Both hives are asked, so a product recorded for the current user and for all users gets
        // two lines, the current user's first.
        for (const auto hive : {platform::Hive::CurrentUser, platform::Hive::LocalMachine}) {
            const QString folder = recordedText(hive, product.recordKey, "InstallPath");
            if (folder.isEmpty())
                continue;
            // The record only says where the product should lie; the version comes from the
            // manifest in that folder. A record whose folder has no readable manifest is still
            // listed, as "(files missing)".
            const auto manifest = readManifest(folder);
            out << "  " << product.displayName << ' '
                << (manifest ? manifest->version : QStringLiteral("(files missing)")) << " in " << folder
                << (hive == platform::Hive::CurrentUser ? " (current user)" : " (all users)") << '\n';
        }
    }
}

void noteStart(const QString &program)
{
    const QString dir = SystemUtils::launcherDataDir() + QStringLiteral("/logs");
    // QFile does not create folders, so without this the open below would fail on a first start.
    QDir().mkpath(dir);
    QFile log(dir + QStringLiteral("/launcher.log"));
    if (log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        log.write((QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss ")) +
                   QStringLiteral("started: ") + program + QLatin1Char('\n'))
                      .toUtf8());
}

} // namespace

int main(int argc, char *argv[])
{
    // applicationDirPath() and applicationFilePath() need the application object, so it has to
    // exist before the manifest is looked up.
    QCoreApplication app(argc, argv);
    // The system helpers log their lookups; this program only prints its report.
    qInstallMessageHandler(quiet);

    const QString dir = QCoreApplication::applicationDirPath();
    const auto manifest = readManifest(dir);
    if (!manifest) {
        std::fprintf(stderr, "%s: no product.ini beside the program; run its installer first\n",
                     qPrintable(QCoreApplication::applicationFilePath()));
        return 1;
    }

    QTextStream out(stdout);
    out << manifest->name << ' ' << manifest->version << " (sample build) is running\n"
        << "  installed in " << dir << (manifest->forCurrentUser ? " for the current user" : " for all users")
        << " on " << manifest->installedAt.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) << '\n';

    if (manifest->id == QLatin1String("ZorvLauncher")) {
        bool isDefault = true;
        const QString workspace = SystemUtils::workspacePath(&isDefault);
        out << "  workspace: " << workspace << (isDefault ? " (default, not recorded yet)" : "") << '\n';
        out << "Products recorded on this machine:\n";
        listRecordedProducts(out);
        // The stream buffers its text; flushing here puts the whole report on stdout before the
        // log file is touched.
        out.flush();
        noteStart(QCoreApplication::applicationFilePath());
    }
    return 0;
}
