#pragma once

#include <QProcess>

#include <optional>

// The process of one installer. The installer must be allowed to end when
// the deployment is interrupted, so the interrupt of a terminal or console
// (Ctrl+C, a hang-up, Ctrl+Break, its closing), which reaches every process
// attached to it, must not reach the installer: on Linux it runs in a process
// group of its own, on Windows without our console.
class InstallerProcess final : public QProcess
{
    Q_OBJECT

public:
    explicit InstallerProcess(QObject *parent = nullptr);

    // The signal that ended the installer, when one did. On Linux a process
    // killed by a signal has no exit code, and Qt hands over the signal's
    // number in its place; on Windows a crash ends with an exit code (the
    // exception's), which is reported as such.
    static std::optional<int> endingSignal(int exitCode, QProcess::ExitStatus exitStatus);

protected:
    void setupChildProcess() override;
};
