#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Reads a small regular file that lies in a folder others can write to. Opening
// never blocks (a planted pipe or device is refused, not waited on) and at most
// limit bytes are read; a longer file, or anything that is not a regular file
// once links are followed, gives nothing.
std::optional<QByteArray> readSmallRegularFile(const QString &path, qint64 limit);
