#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Result of the install and workspace path checks. The numbers are shared
// with the window, which shows NotWritable and NotAccessible as warnings.
enum class PathCheckResult : int {
    Ok = 0,
    Empty = 1,
    InvalidFormat = 2,
    NotWritable = 3,
    InsufficientSpace = 4,
    CannotCreate = 5, // has a message, but no check returns it
    NotAccessible = 6,
    TooLong = 7,
    WorkspaceChangeNotAllowed = 8,
};

// Static operations on the machine: records left by earlier installations,
// well-known directories, path checks, processes and installer signatures.
// Paths go in and come out with forward slashes. The two caches are guarded,
// so the deployment thread may call in as well.
class SystemUtils final
{
public:
    SystemUtils() = delete;

    // Installation records and well-known paths

    // 32 lower-case hex digits shared with the Render product; created and
    // stored on first use, then cached for the process.
    static QString getCid();
    // Roaming application data + "/ZorvLauncher", mapped to the console user.
    static QString launcherDataDir();
    // The launcher's recorded workspace when it still exists, otherwise the
    // default one; *isDefault (when given) tells which.
    static QString workspacePath(bool *isDefault = nullptr);
    static QString defaultInstallPath(bool currentUserOnly, const QString &productName);
    static QString defaultLauncherInstallDir(bool currentUserOnly);
    // The launcher executable named by its uninstall record (user hive first,
    // then machine hive); *path is only written when found.
    static bool findInstalledLauncher(QString *path = nullptr);
    static bool isFirstInstall();
    static QString osVersionString();
    // "zh-cn" or "en".
    static QString systemLanguage();
    // Redirects a path inside the elevated account's profile to the same place
    // in the console user's profile, when that profile has a Downloads folder.
    static QString mapToConsoleUser(const QString &path);
    // Root of the fixed drive with the most free space, ending in "/"; cached
    // once found, empty when none.
    static QString driveWithMostFreeSpace();
    // Bytes available to the caller on the volume of dir; 0 on failure.
    static quint64 freeBytesAvailable(const QString &dir);
    // "ZorvLogs" in the temporary folder: where the diagnostic log and the
    // deployment log go unless told otherwise.
    static QString defaultLogDirectory();
    // defaultLogDirectory prepared as the running user's own folder (see
    // PrivateDirectory::prepareOrBeside); when another user prepared it, a
    // fresh private folder beside it, and *refusal says why. Empty when no
    // folder can be had.
    static QString privateLogDirectory(QString *refusal = nullptr);

    // Path validation and disk checks

    static PathCheckResult checkInstallPath(const QString &path);
    static PathCheckResult checkWorkspacePath(const QString &path, bool allowChange);
    // Translatable text of a result (context "MainWindow"); empty for Ok and
    // for numbers outside the enumeration.
    static QString pathCheckMessage(PathCheckResult result);
    // The Windows path grammar, on every host (pure; for Windows-form paths).
    static bool isValidWindowsPath(const QString &path, QString *error = nullptr);
    // The same grammar in POSIX form: absolute, no blank, "." or ".." component,
    // no control character (pure).
    static bool isValidPosixPath(const QString &path, QString *error = nullptr);
    // The syntax check of this host: isValidWindowsPath on Windows,
    // isValidPosixPath elsewhere. Every check of a user's path goes through it.
    static bool isValidPath(const QString &path, QString *error = nullptr);
    // Syntax check, then creation with all missing parents.
    static bool createDirectory(const QString &path, QString *error = nullptr);
    // False when an existing directory cannot be given another name (in use,
    // a mount point, no permission); true for an empty or missing path.
    static bool isDirectoryRenamable(const QString &path);

    // Running-process detection

    // The product executables running, in the order they are looked for.
    static QStringList runningProductProcesses(bool renderFamily, bool launcherFamily);
    // Any process whose executable file name equals name, ignoring case.
    static bool isProcessRunning(const QString &name);
    // Starts a program that outlives the installer and lets it take the
    // foreground; false when no process was started.
    static bool launchDetached(const QString &program, const QStringList &arguments = {});

    // Installer signature verification

    // True when the embedded signature verifies against the trust bundle (the
    // chain decides the trust) and the maker's thumbprint
    // (BuildSettings::signerThumbprint) is that of the signer's own
    // certificate.
    static bool verifyInstallerSignature(const QString &filePath);
    // SHA-1 of a DER certificate as 40 upper-case hex digits; empty for no data.
    static QString certificateThumbprint(const QByteArray &derCertificate);
};
