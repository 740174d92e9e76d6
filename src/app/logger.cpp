/*
 * Sends Qt's messages to their destinations as single tagged lines, with one mutex guarding the
 * writes, the log file and its path. Logger::init opens the file, installs the handler, writes a
 * header and ties shutdown to the application's quit. After shutdown the handler goes on writing
 * to standard output alone. The mutex is not recursive and the handlers take it themselves, so
 * code here must not log while holding it.
 */
#include "logger.h"

#include "build_settings.h"
#include "private_file.h"
#include "system_utils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace {

// Serialises whole lines: the GUI thread and the deployment worker log at
// the same time.
std::mutex &logMutex()
{
    // A function-local static is built on first use, so the order in which other files' globals
    // are initialised does not matter here.
    static std::mutex m;
    return m;
}

QString &logPath()
{
    static QString path;
    return path;
}

std::unique_ptr<QFile> &logFile()
{
    static std::unique_ptr<QFile> file;
    return file;
}

const char *fileTag(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "[DEBUG]";
    case QtInfoMsg:
        return "[INFO]";
    case QtWarningMsg:
        return "[WARN]";
    case QtCriticalMsg:
        return "[ERROR]";
    case QtFatalMsg:
        return "[FATAL]";
    }
    return "";
}

const char *consoleTag(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "DEBUG";
    case QtInfoMsg:
        return "INFO";
    case QtWarningMsg:
        return "WARN";
    case QtCriticalMsg:
        return "ERROR";
    case QtFatalMsg:
        return "FATAL";
    }
    return "INFO";
}

} // namespace

QString Logger::logFilePath()
{
    std::lock_guard<std::mutex> lock(logMutex());
    return logPath();
}

bool Logger::init(const QString &appLabel, const QString &logDir)
{
    // The default folder lies in the temporary directory, which other users
    // may have prepared; a folder the caller names is the caller's choice.
    QString refusal;
    // An empty logDir asks for the private directory. If dir is still empty after that, no file is
    // opened, and the default directory only serves to name the path in the warning.
    QString dir = logDir;
    if (dir.isEmpty())
        dir = SystemUtils::privateLogDirectory(&refusal);
    else
        QDir().mkpath(dir);

    // The time makes the name: label deploy_tool at 14:07:09 gives a name that starts with
    // deploy_tool_ and ends in _140709.log.
    const QString path = QStringLiteral("%1/%2_%3.log")
                             .arg(dir.isEmpty() ? SystemUtils::defaultLogDirectory() : dir, appLabel,
                                  QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
    auto file = std::make_unique<QFile>();
    QString reason;
    if (dir.isEmpty() || !PrivateFile::openForAppend(*file, path, &reason)) {
        {
            // The path is kept even on failure, so logFilePath() then names a file that may not
            // exist. The inner block releases the lock before the warnings below.
            std::lock_guard<std::mutex> lock(logMutex());
            logPath() = path;
        }
        qWarning() << "Failed to open log file:" << path;
        if (!reason.isEmpty() || !refusal.isEmpty())
            qWarning() << "Log file refused:" << (reason.isEmpty() ? refusal : reason);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(logMutex());
        logPath() = path;
        logFile() = std::move(file);
    }

    // Installed only once the file is in place, so the header lines below reach it too. After a
    // failed open the previous handler stays.
    qInstallMessageHandler(Logger::messageHandler);

    const QString rule = QString(50, QLatin1Char('='));
    qInfo().noquote() << rule;
    qInfo() << "Application started:" << appLabel;
    qInfo() << "Log file:" << path;
    if (QCoreApplication::instance()) {
        qInfo() << "Version:" << QCoreApplication::applicationVersion();
        qInfo() << "Arguments:" << QCoreApplication::arguments().join(QLatin1Char(' '));
    }
    qInfo().noquote() << rule;
    // Below the header, which stays the same in every build.
    if (BuildSettings::runtimeOverrides())
        qWarning() << "Built with ZORV_RUNTIME_OVERRIDES: settings may come from the environment (not for release)";
    if (!refusal.isEmpty())
        qWarning() << "Log directory refused:" << SystemUtils::defaultLogDirectory() << refusal;

    // A direct connection closes the file during aboutToQuit itself. Slots connected to that
    // signal later run after it, so their messages miss the file.
    if (QCoreApplication *app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, &Logger::shutdown, Qt::DirectConnection);
    return true;
}

void Logger::shutdown()
{
    // The lock is held just for the look at the pointer, because the qInfo below takes it again
    // through the handler. A second call finds no file and returns.
    bool open = false;
    {
        std::lock_guard<std::mutex> lock(logMutex());
        open = logFile() != nullptr;
    }
    if (!open)
        return;
    qInfo() << "Logger shutdown";
    std::lock_guard<std::mutex> lock(logMutex());
    logFile()->close();
    logFile().reset();
}

void Logger::messageHandler(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    // The text goes in last so that place holders inside it stay as written.
    const QString line = QStringLiteral("%1 %2 %3\n").arg(time).arg(QLatin1String(fileTag(type))).arg(msg);

    {
        std::lock_guard<std::mutex> lock(logMutex());
        QTextStream out(stdout);
        out << line;
        out.flush();
        // The pointer is null once shutdown has run.
        if (QFile *file = logFile().get(); file && file->isOpen()) {
            QTextStream fileOut(file);
            fileOut << line;
            fileOut.flush();
        }
    }

    // Comes after the block above, so the fatal line is already flushed to both outputs.
    if (type == QtFatalMsg)
        std::abort();
}

void consoleMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    // qDebug puts quotes around a QString, so a message that is a single one is unwrapped: "done"
    // with its quotes is 6 bytes and leaves 4. The size test keeps a lone quote character as it
    // is.
    QByteArray text = msg.toUtf8();
    if (text.size() > 1 && text.startsWith('"') && text.endsWith('"'))
        text = text.mid(1, text.size() - 2);

    std::lock_guard<std::mutex> lock(logMutex());
    std::fprintf(stderr, "[%s] %s\n", consoleTag(type), text.constData());
    std::fflush(stderr);
}
