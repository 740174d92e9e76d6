#pragma once

#include <QString>
#include <QtGlobal>

// Destinations of every Qt message of the process. Window mode installs
// Logger::messageHandler (log file and standard output); command-line mode
// installs consoleMessageHandler (standard error).
class Logger final
{
public:
    Logger() = delete;

    static bool init(const QString &appLabel, const QString &logDir);
    static void shutdown();
    static void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg);

    static QString logFilePath();
};

void consoleMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg);
