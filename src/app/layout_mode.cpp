#include "console_progress.h"
#include "installer_layout.h"
#include "interrupt_watch.h"
#include "logger.h"
#include "modes.h"
#include "platform.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

namespace {

ConsoleProgress *g_progress = nullptr;

// A message between two updates of a progress line starts on a line of its
// own; the progress goes on below it.
void progressAwareHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (g_progress)
        g_progress->interrupt();
    consoleMessageHandler(type, context, message);
}

} // namespace

int runLayoutDownload(QApplication &app, const QString &folder, const QString &region, InterruptWatch &interrupts)
{
    ConsoleProgress progress(platform::standardErrorIsConsole(), [](const QByteArray &bytes) {
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        std::fflush(stderr);
    });
    g_progress = &progress;
    qInstallMessageHandler(progressAwareHandler);

    QElapsedTimer clock;
    clock.start();
    InstallerLayout layout;
    QObject::connect(&layout, &InstallerLayout::productProgress,
                     [&](const QString &product, qint64 received, qint64 total, qint64 speed, qint64 left) {
                         progress.update({product, received, total, speed, left}, clock.elapsed());
                     });
    QObject::connect(&layout, &InstallerLayout::productFinished,
                     [&](const QString &product, const QString &filePath, bool success) {
                         progress.finish(product, success ? QStringLiteral("%1  done  %2")
                                                                .arg(product, QDir::toNativeSeparators(filePath))
                                                          : QStringLiteral("%1  failed").arg(product));
                     });
    QObject::connect(&layout, &InstallerLayout::finished, &app,
                     [](bool success) { QCoreApplication::exit(success ? 0 : 1); });
    // The partial files stay for the next run to resume; no deploy.ini is
    // written, since the layout finishes only by itself.
    QObject::connect(&interrupts, &InterruptWatch::interrupted, &app, [] {
        qWarning() << "Download interrupted";
        QCoreApplication::exit(1);
    });
    QTimer::singleShot(0, &layout, [&layout, folder, region] { layout.start(folder, region); });

    const int code = app.exec();
    if (code == 0)
        qInfo() << "Installers and their configuration file are ready:"
                << QDir::toNativeSeparators(layout.configPath());
    else
        qCritical() << "Download failed:" << layout.errorText();
    qInstallMessageHandler(consoleMessageHandler);
    g_progress = nullptr;
    return code;
}
