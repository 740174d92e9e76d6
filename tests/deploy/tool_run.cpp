/*
 * Runs a program as a child process and collects its exit state and output, and looks through
 * folders for deployment logs and for files holding given bytes. runTool only supplies the tool's
 * path to runProgram, which does the work. The searches report full results as lists, where an
 * empty list means nothing was found or could be read.
 */
#include "tool_run.h"

#include "test_sandbox.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

QString toolPath()
{
    return TestSandbox::binaryDir() + QStringLiteral("/bin/ZorvDeployTool");
}

ToolRun runTool(const QStringList &args, const QMap<QString, QString> &env, int timeoutMs)
{
    return runProgram(toolPath(), args, env, timeoutMs);
}

ToolRun runProgram(const QString &program, const QStringList &args, const QMap<QString, QString> &env,
                   int timeoutMs)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = env.begin(); it != env.end(); ++it) {
        if (it.value().isEmpty())
            environment.remove(it.key());
        else
            environment.insert(it.key(), it.value());
    }
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, args);
    ToolRun run;
    // Starting has its own limit of 30 seconds, apart from timeoutMs. On failure the defaults are
    // returned: not finished, exit code -1 and no output.
    if (!process.waitForStarted(30000))
        return run;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Waiting after the kill lets the process end, so the output it wrote before can still be
        // collected below.
        process.waitForFinished();
    } else {
        // A crash also ends the wait, but leaves finished false; the exit code then has no
        // meaning.
        run.finished = process.exitStatus() == QProcess::NormalExit;
        run.exitCode = process.exitCode();
    }
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QStringList deploymentLogs(const QString &dir)
{
    const QRegularExpression name(QStringLiteral(R"(^zorv_deploy_\d{4}_\d\d_\d\d_\d\d_\d\d_\d\d\.log$)"));
    QStringList logs;
    // entryList sorts by name, and the name runs from the year down to the second with fixed
    // widths, so the oldest log comes first.
    for (const QString &f : QDir(dir).entryList(QDir::Files)) {
        if (name.match(f).hasMatch())
            logs << dir + QLatin1Char('/') + f;
    }
    return logs;
}

QStringList deploymentLogMessages(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    const QRegularExpression line(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (.*)$)"));
    QStringList messages;
    for (const QString &l : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = line.match(l);
        // A line without a time stamp is kept and marked rather than dropped, so that a test
        // comparing the messages notices it.
        messages << (m.hasMatch() ? m.captured(1) : QStringLiteral("MALFORMED: ") + l);
    }
    return messages;
}

QStringList filesContaining(const QString &root, const QByteArray &needle)
{
    QStringList found;
    // Hidden files are left out by default and have to be asked for.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            found << path;
    }
    return found;
}
