#pragma once

#include <QString>

#include <memory>

class QFile;

// The deployment log of one run: opened once, without following a link, and
// kept open, so that a name swapped in its folder later is never written
// through. One line per message, "yyyy-MM-dd hh:mm:ss message", flushed at
// once so that the file is complete whenever the run stops.
class DeployLog final
{
public:
    DeployLog();
    ~DeployLog();
    DeployLog(const DeployLog &) = delete;
    DeployLog &operator=(const DeployLog &) = delete;

    // Opens (creating) the file at path for appending. False, with the
    // reason, when it cannot be ours; the log stays closed then.
    bool open(const QString &path, QString *reason = nullptr);
    bool isOpen() const { return m_file != nullptr; }
    // Does nothing while the log is closed.
    void append(const QString &message);

private:
    std::unique_ptr<QFile> m_file;
};
