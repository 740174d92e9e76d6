#pragma once

#include <QString>

namespace FileDigest {

constexpr qint64 kReadSize = 8192;

// MD5 of a file as lower-case hex, read in kReadSize pieces. Empty when the
// file cannot be read, or when the calling QThread is asked to stop early.
QString md5Hex(const QString &filePath);

// The verdict of a finished download: the file's digest equals the expected
// one, ignoring letter case. An unreadable file never matches.
bool matchesMd5(const QString &filePath, const QString &expectedMd5);

} // namespace FileDigest
