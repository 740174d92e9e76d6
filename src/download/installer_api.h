#pragma once

#include "download_manager.h"

#include <QByteArray>
#include <QString>

// The request and answer side of the installer-information service, kept
// free of network code so it can be checked directly.
namespace InstallerApi {

// Answers are small JSON objects; anything larger is refused before it is
// held in memory.
constexpr qint64 kMaxAnswerBytes = 1024 * 1024;

QString endpointAddress(const InstallerRequest &request);

// Only the launcher endpoint takes a JSON body; the others get an empty POST.
bool sendsJsonBody(const QString &product);
QByteArray requestBody(const QString &product);

// Fills info from an answer body; logs why an answer is refused.
bool parseAnswer(const QByteArray &body, InstallerInfo &info);

// One plain file name for the installer behind a download address: the last
// path component when it is harmless, else "installer_<version>.exe" with the
// version made harmless the same way. Never a path.
QString installerFileName(const QString &downloadUrl, const QString &version);

} // namespace InstallerApi
