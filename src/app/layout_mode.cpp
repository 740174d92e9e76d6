/*
 * Downloads the installers into a folder and turns the outcome into the process exit code. The
 * work runs on the application's event loop, where the layout's signals redraw a progress display
 * on standard error until its finish or an interrupt calls exit. Meanwhile a message handler that
 * reaches the display through a global pointer keeps log lines and progress lines apart. The
 * verdict is logged once the layout object is gone.
 */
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
    // The pointer is set before the handler goes in and cleared after the plain one is back, since
    // it refers to a local of this function.
    g_progress = &progress;
    qInstallMessageHandler(progressAwareHandler);

    QElapsedTimer clock;
    clock.start();
    // The partial files stay for the next run to resume; no deploy.ini is
    // written, since the layout finishes only by itself.
    bool interrupted = false;
    int code = 1;
    QString configPath;
    QString error;
    {
        InstallerLayout layout;
        QObject::connect(
            &layout, &InstallerLayout::productProgress,
            [&](const QString &product, qint64 received, qint64 total, qint64 speed, qint64 left) {
                progress.update({product, received, total, speed, left}, clock.elapsed());
            });
        QObject::connect(
            &layout, &InstallerLayout::productFinished,
            [&](const QString &product, const QString &filePath, bool success) {
                progress.finish(
                    product,
                    success ? QStringLiteral("%1  done  %2").arg(product, QDir::toNativeSeparators(filePath))
                            : QStringLiteral("%1  failed").arg(product));
            });
        QObject::connect(&layout, &InstallerLayout::finished, &app,
                         [](bool success) { QCoreApplication::exit(success ? 0 : 1); });
        // An interrupt and a failed download both exit with 1; the flag tells them apart for the
        // closing message.
        QObject::connect(&interrupts, &InterruptWatch::interrupted, &layout, [&interrupted] {
            interrupted = true;
            QCoreApplication::exit(1);
        });
        // Queued so that start runs inside app.exec(): an exit() called before the loop is running
        // would have no effect.
        QTimer::singleShot(0, &layout, [&layout, folder, region] { layout.start(folder, region); });
        code = app.exec();
        // Both texts are copied out here because the layout is destroyed at the end of this block.
        configPath = layout.configPath();
        error = layout.errorText();
    }
    // The downloads have ended (and said so): the verdict is the last line.
    if (code == 0)
        qInfo().noquote() << "Installers and their configuration file are ready:"
                          << QDir::toNativeSeparators(configPath);
    else if (interrupted)
        qCritical().noquote() << QStringLiteral(
                                     "Download interrupted; a run into %1 again resumes what arrived")
                                     .arg(QDir::toNativeSeparators(folder));
    else
        qCritical().noquote() << "Download failed:" << error;
    qInstallMessageHandler(consoleMessageHandler);
    g_progress = nullptr;
    return code;
}
