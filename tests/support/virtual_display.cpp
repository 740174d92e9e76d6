/*
 * Starts Xvfb, reads the display number it prints, and stops it again on destruction.
 */
#include "virtual_display.h"

#include <QElapsedTimer>
#include <QStandardPaths>

VirtualDisplay::VirtualDisplay(const QString &screen)
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        return;
    m_process.start(QStringLiteral("Xvfb"),
                    {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-ac"});
    if (!m_process.waitForStarted())
        return;
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    // The number may arrive in pieces, so reading goes on until the newline, for about 30 seconds
    // at most or until Xvfb exits.
    while (!out.contains('\n') && clock.elapsed() < 30000 && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(100);
        out += m_process.readAllStandardOutput();
    }
    bool ok = false;
    // A line reading 99 becomes ":99".
    const int number = out.trimmed().toInt(&ok);
    if (ok)
        m_display = QStringLiteral(":%1").arg(number);
}

VirtualDisplay::~VirtualDisplay()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // Xvfb gets ten seconds to end by itself before it is killed.
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished();
    }
}
