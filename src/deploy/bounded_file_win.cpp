/*
 * Reads a regular file whole, asking for one byte more than the limit so that a longer one shows
 * itself.
 */
#include "bounded_file.h"

#include <QFile>
#include <QFileInfo>

std::optional<QByteArray> readSmallRegularFile(const QString &path, qint64 limit)
{
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray data = file.read(limit + 1);
    if (data.size() > limit)
        return std::nullopt;
    return data;
}
