#pragma once

#include <QString>

#include <optional>

// Values of the configuration file that mean something beyond their text:
// paths relative to the file's own folder, so that a folder of installers
// with its deploy.ini can be copied to a share or another drive and used
// from there; and the digests that a copy of an installer must match.
namespace ConfigValues {

// value as a path: an absolute one unchanged, a relative one below
// configFolder (either separator). With mustStayInside, a relative path that
// climbs out of configFolder ("..\..\x.exe") is refused: nothing, and
// *problem says why.
std::optional<QString> resolvePath(const QString &configFolder, const QString &value, bool mustStayInside,
                                   QString *problem = nullptr);

// 32 hex digits in any letter case, as lower case; nothing otherwise.
std::optional<QString> parseMd5(const QString &value);

} // namespace ConfigValues
