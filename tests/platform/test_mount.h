#pragma once

#include <QString>

// A tmpfs mounted on an existing directory for the life of the object, so a
// test can see a real filesystem of a chosen size or a read-only one.
// Mounting needs root; skipReason() says why it did not happen.
class TmpfsMount final
{
public:
    TmpfsMount(const QString &dir, const QString &options);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount &) = delete;
    TmpfsMount &operator=(const TmpfsMount &) = delete;

    bool isMounted() const { return m_mounted; }
    QString skipReason() const { return m_skipReason; }

private:
    QString m_dir;
    bool m_mounted = false;
    QString m_skipReason;
};

// Writes a file at path until its file system has no byte left; true when
// it ended that way (and not on another error).
bool fillFileSystem(const QString &path);
