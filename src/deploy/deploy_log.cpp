/*
 * Appends time-stamped lines to a file that stays open between calls. A null m_file means closed,
 * and append() then drops the message.
 */
#include "deploy_log.h"

#include "private_file.h"

#include <QDateTime>
#include <QFile>
#include <QTextStream>

DeployLog::DeployLog() = default;
// Defined where QFile is a complete type, which unique_ptr needs to delete it.
DeployLog::~DeployLog() = default;

bool DeployLog::open(const QString &path, QString *reason)
{
    auto file = std::make_unique<QFile>();
    if (!PrivateFile::openForAppend(*file, path, reason))
        return false;
    m_file = std::move(file);
    return true;
}

void DeployLog::append(const QString &message)
{
    if (!m_file)
        return;
    QTextStream out(m_file.get());
    out << QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) << ' ' << message
        << '\n';
    out.flush();
}
