/*
 * Builds fake installers and reads back how they were called. create copies the helper, appends
 * the control dir, makes the copy executable and writes its script; the running copy adds to its
 * record, which calls parses. Both sides rely on the same naming, the copy's file name plus
 * ".fake" or ".calls" in the control dir.
 */
#include "fake_installer_kit.h"

#include "test_sandbox.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace FakeInstaller {

QString helperPath()
{
    return TestSandbox::binaryDir() + QStringLiteral("/tests/deploy/fake_installer");
}

QString create(const QString &dir, const QString &name, const QStringList &script)
{
    const QString path = dir + QLatin1Char('/') + name;
    // QFile::copy refuses to overwrite, so an earlier copy goes first. Its call record stays, and
    // a new copy of the same name in the same folder adds to it.
    QFile::remove(path);
    if (!QFile::copy(helperPath(), path))
        return {};
    // The engine runs a private copy of each installer, away from its script
    // and call record; the copy finds them through this line (see
    // fake_installer.cpp).
    QFile copy(path);
    if (!copy.open(QIODevice::Append))
        return {};
    // The leading line feed is part of what the copy searches for, and the absolute path keeps the
    // line valid from any working directory.
    copy.write("\n" + QByteArray(kControlDirMarker) + QFileInfo(dir).absoluteFilePath().toUtf8() + "\n");
    copy.close();
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!writeScript(dir, name, script))
        return {};
    return path;
}

bool writeScript(const QString &controlDir, const QString &name, const QStringList &script)
{
    QFile file(controlDir + QLatin1Char('/') + name + QStringLiteral(".fake"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    file.write(script.join(QLatin1Char('\n')).toUtf8());
    file.write("\n");
    return true;
}

QList<QStringList> calls(const QString &installerPath, const QString &controlDir)
{
    const QFileInfo info(installerPath);
    const QString dir = controlDir.isEmpty() ? info.absolutePath() : controlDir;
    QFile file(dir + QLatin1Char('/') + info.fileName() + QStringLiteral(".calls"));
    QList<QStringList> result;
    // No record means that no call was recorded, which gives an empty list.
    if (!file.open(QIODevice::ReadOnly))
        return result;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // The record ends in a line feed, so the split leaves an empty last piece. A call without
        // arguments is "[]" and still counts, as an empty entry.
        if (line.trimmed().isEmpty())
            continue;
        QStringList args;
        const QJsonArray array = QJsonDocument::fromJson(line).array();
        for (const QJsonValue &v : array)
            args << v.toString();
        result << args;
    }
    return result;
}

} // namespace FakeInstaller
