#pragma once

#include "download_result.h"
#include "file_lock.h"

#include <QObject>
#include <QString>
#include <QStringList>

class ProductDownloads;

// Downloads the latest installers of the Launcher and the Render, as the
// window would get them, into one folder that machines without network can
// deploy from: "<folder>/<product>/<installer>" and, written last and whole,
// "<folder>/deploy.ini" naming them relative to itself with their digests.
// The folder holds a deploy.ini only while everything it names is in place
// and verified. Runs into one folder (of other users, from other machines
// where it is a share) take turns: each holds the lock file
// "<folder>/.zorv-download.lock" from before it removes an earlier
// deploy.ini until it has written its own, and a run that finds the folder
// locked waits for it. Runs once; finished() comes exactly once.
class InstallerLayout final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InstallerLayout)

public:
    static constexpr char kConfigFileName[] = "deploy.ini";
    static constexpr char kLockFileName[] = ".zorv-download.lock";

    explicit InstallerLayout(QObject *parent = nullptr);
    ~InstallerLayout() override;

    // In the order they are fetched.
    static QStringList products();
    // The configuration key of a product's installer and of its digest:
    // "launcherPath" and "launcherMd5" for the Launcher.
    static QString pathKey(const QString &product);
    static QString digestKey(const QString &product);

    void start(const QString &folder, const QString &region);

    QString configPath() const;
    // Why the layout failed; names the file or folder concerned.
    QString errorText() const { return m_error; }

signals:
    void productStarted(const QString &product);
    void productProgress(const QString &product, qint64 bytesReceived, qint64 bytesTotal, qint64 bytesPerSecond,
                         qint64 secondsLeft);
    // filePath empty on failure.
    void productFinished(const QString &product, const QString &filePath, bool success);
    void finished(bool success);

private:
    enum class State { Idle, Locking, Downloading, Finished };

    bool prepareFolder();
    // Takes the folder's lock, or tries again shortly while another run has it.
    void takeFolder();
    bool removeEarlierConfig();
    void startDownloads();
    // Whether an installer that arrived may stand in the folder; fails the
    // result when not.
    void checkInstaller(DownloadResult &result) const;
    void onProductFinished(const DownloadResult &result);
    void onDownloadsFinished(const ProductDownloadsResult &result);
    // Names every installer of the result, relative to the folder, with the
    // digest it was verified against.
    bool writeConfig(const ProductDownloadsResult &result);
    void finish(bool success, const QString &error = {});
    void releaseDownloads();

    State m_state = State::Idle;
    QString m_folder;
    QString m_region;
    ProductDownloads *m_downloads = nullptr;
    QString m_error;
    FileLock m_lock;
    bool m_waitingForLock = false; // said once
};
