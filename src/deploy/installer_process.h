#pragma once

#include <QProcess>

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

protected:
    void setupChildProcess() override;
};
